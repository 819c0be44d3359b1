/*
 * Turns the kernel's text files under /proc and /sys into CPU, memory, network, disk, battery and
 * hardware figures. The readers prefix their paths with the folders of a SystemRoot, so a
 * directory tree of the same layout can replace the live one. File access goes through
 * sysfs::read, and callers turn its failure into an empty result or a default. Most readers are
 * stateless; BatteryReader remembers the list of supplies between reads, and
 * SystemInfoProbe::current keeps one result for the life of the process.
 */
#include "monitor/probes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <climits>
#include <string_view>

#include "monitor/proc_reader.hpp"

namespace navrillo {

namespace sysfs {

// Returns at most `cap` bytes; a longer file is cut there without an error. None means that
// opening or reading failed, while an empty file gives an empty array.
std::optional<QByteArray> read(const QString& path, qint64 cap) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  // Kernel files report size 0: read until the end, growing up to the cap.
  QByteArray out(qsizetype(std::min<qint64>(cap, 4096)), Qt::Uninitialized);
  qsizetype used = 0;
  bool ok = true;
  while (used < cap) {
    // The buffer doubles when full but stays within the cap: with a cap of 10000 it goes 4096,
    // 8192, 10000.
    if (used == out.size()) out.resize(qsizetype(std::min<qint64>(cap, qint64(out.size()) * 2)));
    const ssize_t n = ::read(fd, out.data() + used, size_t(out.size() - used));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    used += n;
  }
  ::close(fd);
  // A read error discards the bytes already received, so callers do not parse half a file.
  if (!ok) return std::nullopt;
  out.truncate(used);
  return out;
}

// Takes the first line only: "42\n" gives 42, while empty or non-numeric text gives none.
std::optional<qint64> parseInteger(const QByteArray& bytes) {
  bool ok = false;
  const qint64 v = bytes.trimmed().split('\n').value(0).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return v;
}

std::optional<qint64> readInteger(const QString& path) {
  auto bytes = read(path, 4096);
  if (!bytes) return std::nullopt;
  return parseInteger(*bytes);
}

// A missing file and an empty one both give an empty string; use `read` where the difference
// matters.
QString readText(const QString& path) {
  auto bytes = read(path, 4096);
  return bytes ? QString::fromUtf8(bytes->trimmed()) : QString();
}

}  // namespace sysfs

namespace {

QList<QByteArray> fields(const QByteArray& line) {
  return line.simplified().split(' ');
}

// Borrows the bytes: the array must outlive the view and stay unmodified meanwhile.
std::string_view view(const QByteArray& b) {
  return std::string_view(b.constData(), size_t(b.size()));
}

// "Key:   123 kB" lines of /proc/meminfo, in bytes.
QHash<QByteArray, quint64> meminfo(const SystemRoot& root) {
  QHash<QByteArray, quint64> out;
  auto bytes = sysfs::read(root.proc + QStringLiteral("/meminfo"));
  if (!bytes) return out;
  procfs::forEachLine(view(*bytes), [&](std::string_view line) {
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return;
    procfs::Fields f(line.substr(colon + 1));
    const auto v = procfs::toUnsigned(f.next());
    if (!v) return;
    // The word after the number decides the scale: "MemFree: 2048 kB" is stored as 2097152, while
    // a plain count without a unit is stored as it stands.
    out.insert(QByteArray(line.data(), qsizetype(colon)), f.next() == "kB" ? *v * 1024 : *v);
  });
  return out;
}

// Stops at zero, because an unsigned difference below it would wrap to a huge number.
quint64 sub(quint64 a, quint64 b) {
  return a > b ? a - b : 0;
}

}  // namespace

std::optional<SystemProbe::CPUTicks> SystemProbe::cpuTicks(const SystemRoot& root) {
  auto bytes = sysfs::read(root.proc + QStringLiteral("/stat"));
  if (!bytes) return std::nullopt;
  std::optional<CPUTicks> out;
  bool seen = false;
  procfs::forEachLine(view(*bytes), [&](std::string_view line) {
    if (seen) return;
    procfs::Fields f(line);
    // The bare word "cpu" marks the line that sums all processors; the lines of single ones read
    // "cpu0", "cpu1" and so on.
    if (f.next() != "cpu") return;
    seen = true;
    quint64 v[8] = {};
    int n = 0;
    for (; n < 8; ++n) {
      const std::string_view field = f.next();
      // Columns the kernel does not list stay zero, as long as the first four are there.
      if (field.empty()) break;
      const auto x = procfs::toUnsigned(field);
      if (!x) return;
      v[n] = *x;
    }
    // Each of the eight columns lands in one group: 10 2 5 80 3 1 1 0 gives user 10, system
    // 5+1+1+0 = 7, idle 80+3 = 83 and nice 2. The guest columns that follow are left out because
    // the kernel already includes them in user and nice.
    if (n < 4) return;
    // user nice system idle iowait irq softirq steal
    out = CPUTicks{v[0], v[2] + v[5] + v[6] + v[7], v[3] + v[4], v[1]};
  });
  return out;
}

int SystemProbe::activeProcessorCount(const SystemRoot& root) {
  int n = 0;
  if (auto bytes = sysfs::read(root.proc + QStringLiteral("/stat")))
    procfs::forEachLine(view(*bytes), [&](std::string_view line) {
      // The digit after "cpu" keeps the summary line out of the count.
      if (line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9') ++n;
    });
  // At least one, even when the file is unreadable, so the result can be used as a divisor.
  return std::max(n, 1);
}

std::optional<SystemProbe::MemorySnapshot> SystemProbe::memory(const SystemRoot& root) {
  const auto m = meminfo(root);
  // These two keys are required; any other missing key counts as zero.
  if (!m.contains("MemTotal") || !m.contains("MemFree")) return std::nullopt;
  MemorySnapshot s;
  s.total = m.value("MemTotal");
  // Anonymous memory of processes; the kernel's own unreclaimable memory stands for wired memory;
  // the compressed pool is zswap where the kernel has it.
  s.app = m.value("AnonPages");
  s.wired = m.value("Unevictable") + m.value("KernelStack") + m.value("PageTables") + m.value("SUnreclaim");
  s.compressed = m.value("Zswap");
  s.cached = m.value("Buffers") + m.value("Cached") + m.value("SReclaimable");
  s.free = m.value("MemFree");
  return s;
}

SystemProbe::NetworkCounters SystemProbe::networkCounters(const SystemRoot& root) {
  NetworkCounters c;
  auto bytes = sysfs::read(root.proc + QStringLiteral("/net/dev"));
  if (!bytes) return c;
  procfs::forEachLine(view(*bytes), [&](std::string_view line) {
    const size_t colon = line.find(':');
    // The two heading lines contain no colon and drop out here.
    if (colon == 0 || colon == std::string_view::npos) return;
    procfs::Fields name(line.substr(0, colon));
    if (name.next().substr(0, 2) == "lo") return;
    procfs::Fields f(line.substr(colon + 1));
    const auto in = procfs::toUnsigned(f.next());
    // Received bytes are the first of eight receive columns; skipping the other seven leads to the
    // sent bytes.
    if (!f.skip(7)) return;
    const auto out = procfs::toUnsigned(f.next());
    // Both numbers must parse before either is added, so a bad line changes neither total.
    if (!in || !out) return;
    c.received += *in;
    c.sent += *out;
  });
  return c;
}

SystemProbe::DiskCounters SystemProbe::diskCounters(const SystemRoot& root) {
  DiskCounters c;
  auto bytes = sysfs::read(root.proc + QStringLiteral("/diskstats"));
  if (!bytes) return c;
  const QByteArray block = QFile::encodeName(root.sys) + "/block/";
  QByteArray device;
  procfs::forEachLine(view(*bytes), [&](std::string_view line) {
    procfs::Fields f(line);
    if (!f.skip(2)) return;
    const std::string_view name = f.next();
    // A slash in the name would make the path built below point into some other folder.
    if (name.empty() || name.find('/') != std::string_view::npos) return;
    if (!f.skip(2)) return;
    const auto r = procfs::toUnsigned(f.next());
    // The sectors read are followed by the read time, the writes completed and the writes merged;
    // after these three come the sectors written.
    if (!f.skip(3)) return;
    const auto w = procfs::toUnsigned(f.next());
    if (!r || !w) return;
    device = block;
    device.append(name.data(), qsizetype(name.size())).append("/device");
    // Counts only entries with a device behind them. Partitions have no folder directly under
    // /sys/block, and loop or mapped devices have no "device" link, so the same transfer is not
    // added twice.
    if (::access(device.constData(), F_OK) != 0) return;
    // The kernel counts these sectors in units of 512 bytes whatever the disk's own sector size:
    // 2048 sectors are 1048576 bytes.
    c.read += *r * 512;
    c.written += *w * 512;
  });
  return c;
}

std::optional<MemorySnapshot::Pressure> MemorySnapshot::pressureFromRaw(int raw) {
  switch (raw) {
    case 1:
      return Pressure::normal;
    case 2:
      return Pressure::warning;
    case 4:
      return Pressure::critical;
    default:
      return std::nullopt;
  }
}

QString MemorySnapshot::labelKey(Pressure p) {
  switch (p) {
    case Pressure::warning:
      return QStringLiteral("memory.pressure.warning");
    case Pressure::critical:
      return QStringLiteral("memory.pressure.critical");
    case Pressure::normal:
      break;
  }
  return QStringLiteral("memory.pressure.normal");
}

MemorySnapshot MemoryProbe::read(const SystemRoot& root) {
  MemorySnapshot s;
  const auto m = meminfo(root);
  s.total = qint64(m.value("MemTotal"));
  // Without MemFree only the total is filled in and the other fields keep their defaults.
  if (!m.contains("MemFree")) return s;
  // This reads meminfo a second time, so these figures can be slightly newer than those taken from
  // `m`. The fallback covers a read that fails in between.
  const auto fast = SystemProbe::memory(root).value_or(SystemProbe::MemorySnapshot{});
  s.app = qint64(fast.app);
  s.wired = qint64(fast.wired);
  s.compressed = qint64(fast.compressed);
  s.cached = qint64(fast.cached);
  s.free = qint64(fast.free);
  s.swapTotal = qint64(m.value("SwapTotal"));
  s.swapUsed = qint64(sub(m.value("SwapTotal"), m.value("SwapFree")));
  // With 4 GiB available of 16 the result is 25. The total is checked first because it is the
  // divisor.
  if (s.total > 0 && m.contains("MemAvailable"))
    // In 128 bits: a hundred times a byte count may not fit in 64.
    s.freePercent = int(std::min<unsigned __int128>(
        (unsigned __int128)m.value("MemAvailable") * 100 / quint64(s.total), 100));
  // Kernels without pressure accounting lack this file, and `pressure` then keeps its default.
  if (auto psi = sysfs::read(root.proc + QStringLiteral("/pressure/memory"))) {
    double some = 0, full = 0;
    for (const QByteArray& line : psi->split('\n')) {
      const QList<QByteArray> f = fields(line);
      for (const QByteArray& part : f)
        if (part.startsWith("avg10=")) (f.value(0) == "full" ? full : some) = part.mid(6).toDouble();
    }
    // `full` is tested first: some 12.5 with full 1.2 is a warning, while full 5 is critical
    // whatever `some` says.
    s.pressure = full >= 5    ? MemorySnapshot::Pressure::critical
                 : some >= 10 ? MemorySnapshot::Pressure::warning
                              : MemorySnapshot::Pressure::normal;
  }
  return s;
}

// One entry of /sys/class/power_supply: its folder (with the trailing slash), its type and, when known,
// the names of the files in it.
struct BatterySupply {
  QString dir, type;
  QSet<QString> files;
};

namespace {

// Sorted by name. The type is read here once, so a caller that keeps the list does not read it
// again. `files` stays empty unless asked for.
QList<BatterySupply> listSupplies(const SystemRoot& root, bool withFiles) {
  const QString base = root.sys + QStringLiteral("/class/power_supply/");
  QList<BatterySupply> out;
  for (const QString& name : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    BatterySupply s;
    s.dir = base + name + QLatin1Char('/');
    s.type = sysfs::readText(s.dir + QStringLiteral("type"));
    if (withFiles)
      for (const QString& file : QDir(s.dir).entryList(QDir::Files | QDir::System | QDir::Hidden))
        s.files.insert(file);
    out.append(std::move(s));
  }
  return out;
}

// The batteries of `supplies` taken together, each file read through `readInteger` and `readText`.
// Every reading is held within a petawatt-hour (or its µA, µV and µW kin), far past any battery, so
// that the sums and products below stay within 64 bits whatever a driver writes.
template <typename ReadInteger, typename ReadText>
std::optional<BatterySnapshot> combineBatteries(const QList<BatterySupply>& supplies, ReadInteger readInteger,
                                                ReadText readText) {
  static constexpr qint64 kLimit = 1'000'000'000'000'000;
  const auto reading = [&readInteger](const BatterySupply& supply,
                                      const QString& name) -> std::optional<qint64> {
    const auto v = readInteger(supply, name);
    if (!v) return v;
    // At the limit, a hundredfold is 1e17, still far below the 64-bit maximum of about 9.2e18.
    return std::clamp<qint64>(*v, -kLimit, kLimit);
  };
  BatterySnapshot s;
  int batteries = 0, capacitySum = 0;
  qint64 now = 0, full = 0, design = 0, watts = 0, amps = 0;  // µWh or µAh, µW, µA
  bool energyForAll = true, usesEnergy = false, usesCharge = false, anyCharging = false,
       anyDischarging = false;
  for (const BatterySupply& supply : supplies) {
    const QString& type = supply.type;
    if (type == QLatin1String("Mains") || type == QLatin1String("USB")) {
      if (reading(supply, QStringLiteral("online")).value_or(0) == 1) s.onACPower = true;
      continue;
    }
    if (type != QLatin1String("Battery")) continue;
    // Not every driver offers this file; a battery without it counts as present.
    if (reading(supply, QStringLiteral("present")).value_or(1) == 0) continue;
    auto eNow = reading(supply, QStringLiteral("energy_now"));
    auto eFull = reading(supply, QStringLiteral("energy_full"));
    auto eDesign = reading(supply, QStringLiteral("energy_full_design"));
    if (eNow && eFull) usesEnergy = true;
    // Falls back for all three values together, so that energy and charge are not mixed within one
    // battery.
    if (!eNow || !eFull) {
      usesCharge = true;
      eNow = reading(supply, QStringLiteral("charge_now"));
      eFull = reading(supply, QStringLiteral("charge_full"));
      eDesign = reading(supply, QStringLiteral("charge_full_design"));
    }
    const auto capacity = reading(supply, QStringLiteral("capacity"));
    // Must come before the count: a battery with neither a capacity nor a usable pair would pull
    // the average down.
    if (!capacity && !(eNow && eFull && *eFull > 0)) continue;
    ++batteries;
    // The check above guarantees a positive `eFull` whenever `capacity` is missing. With 30 of 40
    // this gives 75.
    capacitySum += int(std::clamp<qint64>(capacity ? *capacity : *eNow * 100 / *eFull, 0, 100));
    if (eNow && eFull && *eFull > 0) {
      now += *eNow;
      full += *eFull;
      design += eDesign.value_or(0);
    } else {
      // One battery without amounts makes the sums incomplete, so the percentage falls back to the
      // average below, and health and remaining time are withheld.
      energyForAll = false;
    }
    // Drivers differ on the sign of the current, so only its size is used; the direction comes
    // from `status`.
    const qint64 i = std::llabs(reading(supply, QStringLiteral("current_now")).value_or(0));
    qint64 w = reading(supply, QStringLiteral("power_now")).value_or(0);
    // Derives the power from current and voltage: 1500000 µA times 12000000 µV over 1e6 is
    // 18000000 µW, or 18 W. The product is formed in double because it may exceed 64 bits, and it
    // is clamped before the conversion back.
    if (w == 0)
      w = qint64(
          std::clamp(double(i) * double(reading(supply, QStringLiteral("voltage_now")).value_or(0)) / 1e6,
                     -double(kLimit), double(kLimit)));
    amps += i;
    watts += std::llabs(w);
    const QString status = readText(supply, QStringLiteral("status"));
    anyCharging = anyCharging || status == QLatin1String("Charging");
    anyDischarging = anyDischarging || status == QLatin1String("Discharging");
    // The highest count among the batteries, not their sum.
    s.cycleCount = std::max(
        s.cycleCount,
        int(std::clamp<qint64>(reading(supply, QStringLiteral("cycle_count")).value_or(0), 0, INT_MAX)));
  }
  // A machine with only a mains supply also gives none, even though `onACPower` was set.
  if (batteries == 0) return std::nullopt;
  // The sums weigh batteries by size: 20 of 50 plus 10 of 10 is 30 of 60, hence 50 percent, where
  // averaging 40 and 100 would give 70.
  s.percent = std::clamp(energyForAll && full > 0 ? int(now * 100 / full) : capacitySum / batteries, 0, 100);
  s.isCharging = anyCharging;
  s.isDischarging = anyDischarging;
  s.batteryWatts = double(watts) / 1e6;
  s.watts = s.batteryWatts;
  // No health is given when the full amount is more than twice the design; slightly above it, the
  // result is capped at 100.
  if (energyForAll && design > 0 && full > 0 && full <= 2 * design)
    s.healthPercent = int(std::min<qint64>(full * 100 / design, 100));
  // The kernel gives no estimate of its own: time to empty (or to full) from the present draw.
  // Energy divides by power, charge by current; batteries that mix the two give no estimate.
  const qint64 flow = usesEnergy && !usesCharge ? watts : !usesEnergy && usesCharge ? amps : 0;
  if (energyForAll && flow > 0 && (anyCharging || anyDischarging)) {
    // Charging takes precedence when batteries differ: 30 of 50 Wh at 10 W leaves 20 Wh, which is
    // 2 hours or 120 minutes.
    const double hours = double(anyCharging ? std::max<qint64>(full - now, 0) : now) / double(flow);
    const qint64 minutes = qint64(hours * 60);
    // Results outside this range, such as those from a draw close to zero, leave the estimate
    // unset.
    if (minutes >= 1 && minutes <= 65534) s.minutesRemaining = int(minutes);
  }
  return s;
}

}  // namespace

// Lists the folder anew on each call and tries every file, existing or not. BatteryReader gives
// the same sums from a remembered list.
std::optional<BatterySnapshot> BatteryProbe::read(const SystemRoot& root) {
  return combineBatteries(
      listSupplies(root, false),
      [](const BatterySupply& s, const QString& name) { return sysfs::readInteger(s.dir + name); },
      [](const BatterySupply& s, const QString& name) { return sysfs::readText(s.dir + name); });
}

BatteryReader::BatteryReader(SystemRoot root, double rescanSeconds)
    : root_(std::move(root)), rescanSeconds_(rescanSeconds) {}

// Defined here because destroying `supplies_` needs the complete BatterySupply type, which this
// file defines.
BatteryReader::~BatteryReader() = default;

std::optional<BatterySnapshot> BatteryReader::read(double now) {
  // The first call has to scan, since `supplies_` is dereferenced below. A clock that has gone
  // backwards also forces a scan; otherwise the old list could stay in use far too long.
  if (!scannedAt_ || now - *scannedAt_ >= rescanSeconds_ || now < *scannedAt_) scan(now);
  // A remembered file that can no longer be read means the folder changed under us (a battery
  // taken out, a supply gone): scan again at once and read what is there now.
  for (int attempt = 0;; ++attempt) {
    bool stale = false;
    auto file = [&stale](const BatterySupply& s, const QString& name) -> std::optional<QByteArray> {
      // A name missing from the list is a normal absence: it costs no system call and does not
      // mark the list as stale.
      if (!s.files.contains(name)) return std::nullopt;
      auto bytes = sysfs::read(s.dir + name, 4096);
      if (!bytes) stale = true;
      return bytes;
    };
    auto snapshot = combineBatteries(
        *supplies_,
        [&file](const BatterySupply& s, const QString& name) -> std::optional<qint64> {
          auto bytes = file(s, name);
          if (!bytes) return std::nullopt;
          return sysfs::parseInteger(*bytes);
        },
        [&file](const BatterySupply& s, const QString& name) {
          auto bytes = file(s, name);
          return bytes ? QString::fromUtf8(bytes->trimmed()) : QString();
        });
    // One rescan at most: a listed file that keeps failing to read would otherwise loop forever,
    // so the second result is returned as it is.
    if (!stale || attempt > 0) return snapshot;
    scan(now);
  }
}

void BatteryReader::scan(double now) {
  supplies_ = std::make_unique<QList<BatterySupply>>(listSupplies(root_, true));
  scannedAt_ = now;
}

namespace {

// Expands the kernel's list format: "0-3,8" gives 0, 1, 2, 3, 8. Empty text gives an empty list.
QList<int> cpuList(const QString& text) {
  QList<int> out;
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const QStringList range = part.trimmed().split(QLatin1Char('-'));
    bool ok1 = false, ok2 = true;
    const int a = range.value(0).toInt(&ok1);
    const int b = range.size() > 1 ? range.value(1).toInt(&ok2) : a;
    // Malformed, reversed or oversized ranges are dropped one by one and the remaining parts still
    // count.
    if (!ok1 || !ok2 || b < a || b - a > 65536) continue;
    for (int i = a; i <= b; ++i) out.append(i);
  }
  return out;
}

int physicalCores(const SystemRoot& root, const QList<int>& cpus) {
  QSet<QString> cores;
  for (int cpu : cpus) {
    const QString topo = root.sys + QStringLiteral("/devices/system/cpu/cpu%1/topology/").arg(cpu);
    const QString pkg = sysfs::readText(topo + QStringLiteral("physical_package_id"));
    const QString core = sysfs::readText(topo + QStringLiteral("core_id"));
    // Threads of one core share the pair and collapse into one entry. The package is part of the
    // key because core numbers repeat between packages; a processor without a core number counts
    // as its own core.
    cores.insert(core.isEmpty() ? QString::number(cpu) : pkg + QLatin1Char(':') + core);
  }
  return int(cores.size());
}

}  // namespace

SystemInfo SystemInfoProbe::read(const SystemRoot& root) {
  SystemInfo info;
  // The file holds a block for each processor and grows with their number, hence a cap of 8 MiB.
  if (auto bytes = sysfs::read(root.proc + QStringLiteral("/cpuinfo"), 8 << 20)) {
    for (const QByteArray& line : bytes->split('\n')) {
      const int colon = line.indexOf(':');
      if (colon <= 0) continue;
      // The comparison is case-sensitive, so the numeric "model" line of x86 is not taken for
      // "Model".
      const QByteArray key = line.left(colon).trimmed();
      if (key == "processor")
        ++info.totalCores;
      else if (info.chip.isEmpty() && (key == "model name" || key == "Model" || key == "Hardware"))
        info.chip = QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
  }
  const struct {
    const char* list;
    const char* name;
  } hybrid[] = {{"/devices/cpu_core/cpus", "Performance"}, {"/devices/cpu_atom/cpus", "Efficiency"}};
  for (const auto& h : hybrid) {
    const QList<int> cpus = cpuList(sysfs::readText(root.sys + QLatin1String(h.list)));
    if (!cpus.isEmpty()) info.coreClasses.append({QString::fromLatin1(h.name), physicalCores(root, cpus)});
  }
  // Processors without the two hybrid lists are reported as a single class made of the online
  // CPUs.
  if (info.coreClasses.isEmpty()) {
    const QList<int> cpus = cpuList(sysfs::readText(root.sys + QStringLiteral("/devices/system/cpu/online")));
    if (!cpus.isEmpty()) info.coreClasses.append({QStringLiteral("CPU"), physicalCores(root, cpus)});
  }
  info.memory = qint64(meminfo(root).value("MemTotal"));
  return info;
}

// Read on the first call, which the language makes thread-safe; processors brought online later do
// not show up.
const SystemInfo& SystemInfoProbe::current() {
  static const SystemInfo info = read(SystemRoot::live());
  return info;
}

}  // namespace navrillo
