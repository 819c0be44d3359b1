// Host counters, the memory breakdown, the battery and the machine's description, read from the
// kernel's /proc and /sys files. Every probe takes the roots it reads from, so tests point it at a
// fixture tree; the live roots are /proc, /sys and /etc. The probes keep no state; BatteryReader
// remembers the layout of the power supplies for a caller that reads them on every tick.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

namespace navrillo {

struct SystemRoot {
  QString proc = QStringLiteral("/proc");
  QString sys = QStringLiteral("/sys");
  QString etc = QStringLiteral("/etc");
  static SystemRoot live() { return {}; }
  static SystemRoot under(const QString& dir) {
    return {dir + QStringLiteral("/proc"), dir + QStringLiteral("/sys"), dir + QStringLiteral("/etc")};
  }
};

namespace sysfs {
// At most `cap` bytes of a small kernel file; nothing when it cannot be opened.
std::optional<QByteArray> read(const QString& path, qint64 cap = 1 << 20);
// The file's first line trimmed, parsed as a signed 64-bit number.
std::optional<qint64> readInteger(const QString& path);
// The text's first line trimmed, parsed as a signed 64-bit number.
std::optional<qint64> parseInteger(const QByteArray& bytes);
QString readText(const QString& path);
}  // namespace sysfs

struct SystemProbe {
  struct CPUTicks {
    quint64 user = 0, system = 0, idle = 0, nice = 0;
    quint64 total() const { return user + system + idle + nice; }
    quint64 busy() const { return user + system + nice; }
  };
  struct MemorySnapshot {
    quint64 total = 0, app = 0, wired = 0, compressed = 0, cached = 0, free = 0;
    quint64 used() const { return app + wired + compressed; }
    double fraction() const { return total == 0 ? 0.0 : double(used()) / double(total); }
  };
  struct NetworkCounters {
    quint64 received = 0, sent = 0;
  };
  struct DiskCounters {
    quint64 read = 0, written = 0;
  };

  // The "cpu" line of /proc/stat: user, nice, system, idle; irq, softirq and steal count as system
  // time and iowait as idle, so that busy + idle covers every tick.
  static std::optional<CPUTicks> cpuTicks(const SystemRoot& root);
  // The number of "cpuN" lines of /proc/stat (at least 1).
  static int activeProcessorCount(const SystemRoot& root);
  static std::optional<MemorySnapshot> memory(const SystemRoot& root);
  // /proc/net/dev summed over every interface but the loopback ones.
  static NetworkCounters networkCounters(const SystemRoot& root);
  // /proc/diskstats (512-byte sectors) summed over the whole disks that have a device behind them in
  // /sys/block, so partitions, loop, device-mapper and RAID layers are not counted twice.
  static DiskCounters diskCounters(const SystemRoot& root);
};

struct MemorySnapshot {
  enum class Pressure { normal = 1, warning = 2, critical = 4 };
  static std::optional<Pressure> pressureFromRaw(int raw);
  static QString labelKey(Pressure p);

  qint64 total = 0, app = 0, wired = 0, compressed = 0, cached = 0, free = 0, swapTotal = 0, swapUsed = 0;
  Pressure pressure = Pressure::normal;
  int freePercent = 100;
  qint64 used() const { return app + wired + compressed; }
  double pressureFraction() const { return (100 - freePercent) / 100.0; }
  bool operator==(const MemorySnapshot&) const = default;
};

struct MemoryProbe {
  // /proc/meminfo for the breakdown and swap, MemAvailable for the free share, and the kernel's
  // pressure stall figures (/proc/pressure/memory) for the level: a tenth of the last ten seconds
  // with some task stalled on memory is a warning, a twentieth with all tasks stalled is critical.
  static MemorySnapshot read(const SystemRoot& root);
};

struct BatterySnapshot {
  int percent = 0;
  bool isCharging = false;
  bool onACPower = false;
  double watts = 0;
  double batteryWatts = 0;
  std::optional<int> healthPercent;
  bool isDischarging = false;
  std::optional<int> minutesRemaining;
  int cycleCount = 0;
  bool operator==(const BatterySnapshot&) const = default;
};

struct BatteryProbe {
  // The batteries of /sys/class/power_supply taken together (charge summed by energy, or averaged
  // when a battery reports only its capacity); none without a battery that reports a charge.
  static std::optional<BatterySnapshot> read(const SystemRoot& root);
};

struct BatterySupply;

// What BatteryProbe::read gives, for a caller that asks every few seconds. Most of the names the
// probe tries do not exist on a given machine (a battery reports energy or charge, power or current),
// and each try is a failed open: the reader remembers the supplies, their types and the files each
// has, and reads only those. It lists the folder again every `rescanSeconds` of `now` (so a battery
// put in is seen within that time), and at once when a remembered file can no longer be read (so a
// battery taken out is seen at the next read).
class BatteryReader {
 public:
  explicit BatteryReader(SystemRoot root, double rescanSeconds = 10);
  ~BatteryReader();
  BatteryReader(const BatteryReader&) = delete;
  BatteryReader& operator=(const BatteryReader&) = delete;
  // `now` in seconds of a monotonic clock.
  std::optional<BatterySnapshot> read(double now);

 private:
  void scan(double now);
  SystemRoot root_;
  double rescanSeconds_;
  std::optional<double> scannedAt_;
  std::unique_ptr<QList<BatterySupply>> supplies_;
};

struct SystemInfo {
  QString chip;
  int totalCores = 0;
  QList<std::pair<QString, int>> coreClasses;
  QString gpuName;
  int gpuCores = 0;
  qint64 memory = 0;
  bool operator==(const SystemInfo&) const = default;
};

struct SystemInfoProbe {
  // The live machine's description, computed once.
  static const SystemInfo& current();
  // /proc/cpuinfo for the processor name and logical count; physical cores per class from the
  // topology in /sys (on hybrid processors the "cpu_core" and "cpu_atom" lists name the classes);
  // the graphics name and core count have no kernel source and stay empty and 0.
  static SystemInfo read(const SystemRoot& root);
};

}  // namespace navrillo
