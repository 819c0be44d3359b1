// Fuzz target: the system monitor's readers of kernel files and replies, on whatever a broken or
// hostile /proc holds. The input is cut at NUL bytes into the files of a fixture tree (the host
// counters, one process's stat, io, comm and links, the four socket tables, then a battery's
// files as "name=value" lines), which the probes, the process sampler, the connection sampler and
// the battery readers read as they read the live tree; what follows is read as one sock_diag reply
// batch. What they report must hold together: a process row names the one process, rates are
// never negative, a connection has an address, a battery's charge is a percentage.
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/connections.hpp"
#include "monitor/probes.hpp"
#include "monitor/proc_reader.hpp"
#include "monitor/process_sampler.hpp"
#include "monitor/sock_diag.hpp"

using namespace navrillo;

namespace {

// The files the pieces fill, in input order; a missing piece leaves its file out of the tree.
const char* const kFiles[] = {
    "proc/stat",  "proc/meminfo", "proc/net/dev", "proc/diskstats", "proc/pressure/memory", "proc/42/stat",
    "proc/42/io", "proc/42/comm", "proc/net/tcp", "proc/net/tcp6",  "proc/net/udp",         "proc/net/udp6"};
constexpr size_t kFileCount = sizeof kFiles / sizeof *kFiles;

const QString& tree() {
  static QTemporaryDir* dir = [] {
    auto* d = new QTemporaryDir;  // lives for the whole run
    for (const char* folder :
         {"proc/net", "proc/pressure", "proc/42/fd", "sys/block/sda/device", "sys/class/power_supply/BAT0"})
      QDir().mkpath(d->filePath(QString::fromLatin1(folder)));
    return d;
  }();
  static const QString path = dir->path();
  return path;
}

void place(const char* relative, std::string_view piece, bool present) {
  const QByteArray path = QFile::encodeName(tree() + QLatin1Char('/') + QLatin1String(relative));
  if (!present) {
    ::unlink(path.constData());
    return;
  }
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
  f.write(piece.data(), qint64(piece.size()));
}

// A link whose target is the piece, as /proc's exe and fd links are (the kernel writes
// "socket:[inode]" for a socket).
void link(const char* relative, std::string_view target, bool present) {
  const QByteArray path = QFile::encodeName(tree() + QLatin1Char('/') + QLatin1String(relative));
  ::unlink(path.constData());
  if (!present || target.empty() || target.find('\0') != std::string_view::npos) return;
  const std::string text(target.substr(0, 4000));
  if (::symlink(text.c_str(), path.constData()) != 0) return;
}

// The battery's files: each "name=value" line of the piece whose name is one the readers know.
void battery(std::string_view piece, bool present) {
  static const char* const known[] = {"type",
                                      "status",
                                      "present",
                                      "capacity",
                                      "energy_now",
                                      "energy_full",
                                      "energy_full_design",
                                      "charge_now",
                                      "charge_full",
                                      "charge_full_design",
                                      "current_now",
                                      "power_now",
                                      "voltage_now",
                                      "cycle_count",
                                      "online"};
  for (const char* name : known)
    place((std::string("sys/class/power_supply/BAT0/") + name).c_str(), "", false);
  if (!present) return;
  procfs::forEachLine(piece, [](std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    for (const char* name : known)
      if (line.substr(0, eq) == name)
        place((std::string("sys/class/power_supply/BAT0/") + name).c_str(), line.substr(eq + 1), true);
  });
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The files' pieces, the link's target and the battery end at a NUL each; what follows is the reply.
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  bool more = true;
  while (more && pieces.size() <= kFileCount + 1) {
    const size_t cut = rest.find('\0');
    pieces.push_back(rest.substr(0, cut));
    more = cut != std::string_view::npos;
    rest = more ? rest.substr(cut + 1) : std::string_view();
  }
  for (size_t i = 0; i < kFileCount; ++i)
    place(kFiles[i], i < pieces.size() ? pieces[i] : "", i < pieces.size());
  const bool linked = pieces.size() > kFileCount;
  const std::string_view target = linked ? pieces[kFileCount] : std::string_view();
  link("proc/42/exe", target, linked);
  link("proc/42/fd/3", target, linked);
  battery(pieces.size() > kFileCount + 1 ? pieces[kFileCount + 1] : "", pieces.size() > kFileCount + 1);

  const SystemRoot root = SystemRoot::under(tree());
  (void)SystemProbe::cpuTicks(root);
  check(SystemProbe::activeProcessorCount(root) >= 1);
  if (const auto memory = SystemProbe::memory(root)) check(std::isfinite(memory->fraction()));
  (void)SystemProbe::networkCounters(root);
  (void)SystemProbe::diskCounters(root);
  const MemorySnapshot memory = MemoryProbe::read(root);
  check(memory.freePercent >= 0 && memory.freePercent <= 100);

  for (const auto& b : {BatteryProbe::read(root), BatteryReader(root).read(0)})
    if (b) check(b->percent >= 0 && b->percent <= 100 && std::isfinite(b->watts));

  double now = 0;
  ProcessSampler sampler(
      root, [&now] { return now; }, ProcessTable::full);
  for (int pass = 0; pass < 2; ++pass) {
    const ProcessSampler::Result result = sampler.sample();
    check(result.processCount == int(result.rows.size()) && result.rows.size() <= 1);
    for (const ProcessRow& row : result.rows) {
      check(row.pid == 42 && !row.name.isEmpty());
      check(row.cpu >= 0 && row.diskReadRate >= 0 && row.diskWriteRate >= 0);
    }
    now += 1;
  }
  if (const auto usage = ProcessSampler::describe(42, 1, root))
    check(usage->pid == 42 && !usage->name.isEmpty());
  (void)ProcessSampler::startTime(42, root);

  SocketOwnerIndex index(root);
  for (const NetworkConnection& c : ConnectionSampler::sample(root, index))
    check(c.pid == 42 && !c.localAddress.isEmpty());
  if (pieces.size() > 8) {
    const QByteArray table(pieces[8].data(), qsizetype(pieces[8].size()));
    for (bool tcp : {true, false})
      for (bool v6 : {true, false})
        for (const ConnectionSampler::TableRow& row : ConnectionSampler::parseTable(table, tcp, v6))
          check(!row.local.isEmpty());
  }

  // The reply batch, in a buffer aligned as the receive buffer is. Every socket it yields lies
  // within the batch: the family picks 4 or 16 address bytes of a message that holds both.
  if (!rest.empty()) {
    std::vector<uint64_t> aligned(rest.size() / 8 + 1);
    std::memcpy(aligned.data(), rest.data(), rest.size());
    for (bool withBytes : {false, true}) {
      size_t sockets = 0;
      (void)sockdiag::readBatch(aligned.data(), rest.size(), withBytes,
                                [&](const sockdiag::Socket&) { ++sockets; });
      check(sockets <= rest.size() / 16);
    }
  }
  return 0;
}
