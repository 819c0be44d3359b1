#include "monitor/process_sampler.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>

#include "foundation/defaults.hpp"
#include "monitor/proc_reader.hpp"

namespace navrillo {

MonotonicClock steadyClock() {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return double(timer->nsecsElapsed()) / 1e9; };
}

namespace {

struct StatLine {
  std::string_view comm;
  qint32 ppid = 0;
  quint64 utime = 0, stime = 0, startTime = 0;
  int threads = 0;
  quint64 rssPages = 0;
};

// The name sits in parentheses and may hold spaces and parentheses itself: the fields start after
// the last ')'. The comm view points into `text`.
std::optional<StatLine> parseStat(std::string_view text) {
  const size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  StatLine s;
  s.comm = text.substr(open + 1, close - open - 1);
  // Field 3 (state) comes first after the name; field n is the (n - 2)th from here.
  procfs::Fields f(text.substr(close + 1));
  std::optional<quint64> v[6];
  if (!f.skip(1)) return std::nullopt;
  v[0] = procfs::toUnsigned(f.next());  // 4 ppid
  if (!f.skip(9)) return std::nullopt;
  v[1] = procfs::toUnsigned(f.next());  // 14 utime
  v[2] = procfs::toUnsigned(f.next());  // 15 stime
  if (!f.skip(4)) return std::nullopt;
  v[3] = procfs::toUnsigned(f.next());  // 20 threads
  if (!f.skip(1)) return std::nullopt;
  v[4] = procfs::toUnsigned(f.next());  // 22 start time
  if (!f.skip(1)) return std::nullopt;
  v[5] = procfs::toUnsigned(f.next());  // 24 rss
  for (const auto& x : v)
    if (!x) return std::nullopt;
  s.ppid = qint32(*v[0]);
  s.utime = *v[1];
  s.stime = *v[2];
  s.threads = int(*v[3]);
  s.startTime = *v[4];
  s.rssPages = *v[5];
  return s;
}

// "<pid>/<leaf>" without allocating.
struct PidPath {
  char text[48];
  PidPath(qint32 pid, const char* leaf) { std::snprintf(text, sizeof text, "%d/%s", int(pid), leaf); }
};

std::optional<StatLine> readStat(procfs::Reader& reader, qint32 pid) {
  const auto bytes = reader.read(PidPath(pid, "stat").text, 8192);
  if (!bytes) return std::nullopt;
  return parseStat(*bytes);
}

std::optional<QString> exePath(procfs::Reader& reader, qint32 pid) {
  const auto target = reader.readLink(PidPath(pid, "exe").text);
  if (!target) return std::nullopt;
  return QFile::decodeName(QByteArray(target->data(), qsizetype(target->size())));
}

// The executable's file name when it is known and begins with the kernel's 15-character name,
// else that name.
std::optional<QString> processName(procfs::Reader& reader, qint32 pid, const std::optional<QString>& path) {
  auto stat = readStat(reader, pid);
  if (!stat || stat->comm.empty()) return std::nullopt;
  const QString comm = QString::fromUtf8(stat->comm.data(), qsizetype(stat->comm.size()));
  if (path) {
    const QString base = QFileInfo(*path).fileName().remove(QStringLiteral(" (deleted)"));
    if (!base.isEmpty() && base.startsWith(comm)) return base;
  }
  return comm;
}

// read_bytes and write_bytes of /proc/<pid>/io; zero where a line is missing.
void parseIO(std::string_view text, quint64& read, quint64& written) {
  procfs::forEachLine(text, [&](std::string_view line) {
    const auto take = [&](std::string_view key, quint64& out) {
      if (line.substr(0, key.size()) != key) return;
      procfs::Fields f(line.substr(key.size()));
      if (const auto v = procfs::toUnsigned(f.next())) out = *v;
    };
    take("read_bytes:", read);
    take("write_bytes:", written);
  });
}

const double kTicksPerSecond = [] {
  const long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? double(t) : 100.0;
}();
const quint64 kPageSize = [] {
  const long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? quint64(p) : 4096;
}();

}  // namespace

ProcessSampler::ProcessSampler(SystemRoot root, MonotonicClock clock, ProcessTable table)
    : root_(std::move(root)), clock_(std::move(clock)), table_(table) {}

bool ProcessSampler::fullTable() const {
  switch (table_) {
    case ProcessTable::full:
      return true;
    case ProcessTable::restricted:
      return false;
    case ProcessTable::fromCapabilities:
      break;
  }
  return Capabilities::fullProcessTable();
}

QList<qint32> ProcessSampler::listPIDs(const SystemRoot& root) {
  procfs::Reader reader(root.proc);
  return listPIDs(reader);
}

QList<qint32> ProcessSampler::listPIDs(procfs::Reader& reader) {
  QList<qint32> out;
  const int dir = reader.openFolder(".");
  if (dir < 0) return out;
  procfs::forEachNumber(reader, dir, [&](qint32 pid) { out.append(pid); });
  ::close(dir);
  return out;
}

std::optional<quint64> ProcessSampler::startTime(qint32 pid, const SystemRoot& root) {
  procfs::Reader reader(root.proc);
  auto s = readStat(reader, pid);
  if (!s) return std::nullopt;
  return s->startTime;
}

ProcessSampler::Identity ProcessSampler::identity(qint32 pid, quint64 startTime) {
  if (auto it = identityCache_.constFind(pid); it != identityCache_.constEnd() && it->startTime == startTime)
    return it->identity;
  Identity id;
  id.path = exePath(reader_, pid);
  id.name = processName(reader_, pid, id.path).value_or(QStringLiteral("pid ") + QString::number(pid));
  // Linux keeps no register of running applications, so no process is reported as one.
  id.isApp = false;
  identityCache_.insert(pid, {startTime, id});
  return id;
}

void ProcessSampler::pruneIdentityCache(const QSet<qint32>& livePIDs) {
  if (identityCache_.size() <= livePIDs.size() + 128) return;
  for (auto it = identityCache_.begin(); it != identityCache_.end();)
    it = livePIDs.contains(it.key()) ? std::next(it) : identityCache_.erase(it);
}

ProcessSampler::Result ProcessSampler::sample() {
  // The root is opened once per pass, so a fixture tree may be built after the sampler.
  reader_.open(root_.proc);
  const QList<qint32> pids = listPIDs(reader_);
  const bool full = fullTable();
  // Without the full table only the user's own processes can be looked into, as on a system where
  // another user's process answers no query; the superuser sees every process either way.
  const uid_t viewer = ::geteuid();
  const double now = clock_();
  next_.clear();
  next_.reserve(pids.size());
  Result result;
  result.rows.reserve(pids.size());
  for (qint32 pid : pids) {
    if (!full) {
      if (pid <= 1) continue;
      struct stat owner {};
      if (::fstatat(reader_.rootFd(), PidPath(pid, "").text, &owner, 0) != 0) continue;
      if (viewer != 0 && owner.st_uid != viewer) continue;
    }
    const auto stat = readStat(reader_, pid);
    if (!stat) continue;  // gone, or a line we cannot read
    Snapshot snap;
    snap.cpuTicks = stat->utime + stat->stime;
    snap.timestamp = now;
    // /proc/<pid>/io is readable for one's own processes (or as root); others show no disk rates.
    if (full)
      if (const auto io = reader_.read(PidPath(pid, "io").text, 4096))
        parseIO(*io, snap.diskBytesRead, snap.diskBytesWritten);
    next_.insert(pid, snap);
    ProcessRow row;
    row.pid = pid;
    row.parentPID = stat->ppid;
    row.threads = stat->threads;
    row.memory = stat->rssPages * kPageSize;
    row.startTime = stat->startTime;
    if (auto old = previous_.constFind(pid); old != previous_.constEnd()) {
      const double elapsed = now - old->timestamp;
      if (elapsed > 0.05) {
        if (snap.cpuTicks >= old->cpuTicks)
          row.cpu = double(snap.cpuTicks - old->cpuTicks) / kTicksPerSecond / elapsed * 100.0;
        if (full && snap.diskBytesWritten >= old->diskBytesWritten)
          row.diskWriteRate = double(snap.diskBytesWritten - old->diskBytesWritten) / elapsed;
        if (full && snap.diskBytesRead >= old->diskBytesRead)
          row.diskReadRate = double(snap.diskBytesRead - old->diskBytesRead) / elapsed;
      }
    }
    const Identity id = identity(pid, stat->startTime);
    row.name = id.name;
    row.executablePath = id.path;
    row.isApplication = id.isApp;
    result.rows.append(std::move(row));
  }
  // The two maps swap roles, so neither is rebuilt from nothing on the next pass.
  std::swap(previous_, next_);
  if (identityCache_.size() > pids.size() + 128) pruneIdentityCache(QSet<qint32>(pids.begin(), pids.end()));
  result.processCount = int(result.rows.size());
  return result;
}

std::optional<ProcessUsage> ProcessSampler::describe(qint32 pid, double value, const SystemRoot& root) {
  if (pid <= 0) return std::nullopt;
  procfs::Reader reader(root.proc);
  const auto path = exePath(reader, pid);
  const auto name = processName(reader, pid, path);
  if (!name) return std::nullopt;
  auto stat = readStat(reader, pid);
  return ProcessUsage{pid, *name, std::nullopt, path, value, false, stat ? stat->startTime : 0};
}

}  // namespace navrillo
