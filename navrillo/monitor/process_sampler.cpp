#include "monitor/process_sampler.hpp"

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <memory>

#include "foundation/defaults.hpp"

namespace navrillo {

MonotonicClock steadyClock() {
  auto timer = std::make_shared<QElapsedTimer>();
  timer->start();
  return [timer] { return double(timer->nsecsElapsed()) / 1e9; };
}

namespace {

struct StatLine {
  QByteArray comm;
  qint32 ppid = 0;
  quint64 utime = 0, stime = 0, startTime = 0;
  int threads = 0;
  quint64 rssPages = 0;
};

// The name sits in parentheses and may hold spaces and parentheses itself: the fields start after
// the last ')'.
std::optional<StatLine> parseStat(const QByteArray& text) {
  const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
  if (open < 0 || close < open) return std::nullopt;
  const QList<QByteArray> f = text.mid(close + 1).simplified().split(' ');
  // f[0] is field 3 (state); field n is f[n - 3].
  if (f.size() < 22) return std::nullopt;
  bool ok[6] = {};
  StatLine s;
  s.comm = text.mid(open + 1, close - open - 1);
  s.ppid = f[1].toInt(&ok[0]);
  s.utime = f[11].toULongLong(&ok[1]);
  s.stime = f[12].toULongLong(&ok[2]);
  s.threads = f[17].toInt(&ok[3]);
  s.startTime = f[19].toULongLong(&ok[4]);
  s.rssPages = f[21].toULongLong(&ok[5]);
  for (bool b : ok)
    if (!b) return std::nullopt;
  return s;
}

std::optional<StatLine> readStat(const SystemRoot& root, qint32 pid) {
  auto bytes =
      sysfs::read(root.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/stat"), 8192);
  if (!bytes) return std::nullopt;
  return parseStat(*bytes);
}

std::optional<QString> exePath(const SystemRoot& root, qint32 pid) {
  const QString target =
      QFileInfo(root.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe")).symLinkTarget();
  if (target.isEmpty()) return std::nullopt;
  return target;
}

// The executable's file name when it is known and begins with the kernel's 15-character name,
// else that name.
std::optional<QString> processName(const SystemRoot& root, qint32 pid, const std::optional<QString>& path) {
  auto stat = readStat(root, pid);
  if (!stat || stat->comm.isEmpty()) return std::nullopt;
  const QString comm = QString::fromUtf8(stat->comm);
  if (path) {
    const QString base = QFileInfo(*path).fileName().remove(QStringLiteral(" (deleted)"));
    if (!base.isEmpty() && base.startsWith(comm)) return base;
  }
  return comm;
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

ProcessSampler::ProcessSampler(SystemRoot root, MonotonicClock clock)
    : root_(std::move(root)), clock_(std::move(clock)) {}

QList<qint32> ProcessSampler::listPIDs(const SystemRoot& root) {
  QList<qint32> out;
  QDir dir(root.proc);
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort)) {
    bool ok = false;
    const int pid = name.toInt(&ok);
    if (ok && pid > 0 && QString::number(pid) == name) out.append(pid);
  }
  return out;
}

std::optional<quint64> ProcessSampler::startTime(qint32 pid, const SystemRoot& root) {
  auto s = readStat(root, pid);
  if (!s) return std::nullopt;
  return s->startTime;
}

ProcessSampler::Identity ProcessSampler::identity(qint32 pid) {
  if (auto it = identityCache_.constFind(pid); it != identityCache_.constEnd()) return *it;
  Identity id;
  id.path = exePath(root_, pid);
  id.name = processName(root_, pid, id.path).value_or(QStringLiteral("pid ") + QString::number(pid));
  // Linux keeps no register of running applications, so no process is reported as one.
  id.isApp = false;
  identityCache_.insert(pid, id);
  return id;
}

void ProcessSampler::pruneIdentityCache(const QSet<qint32>& livePIDs) {
  if (identityCache_.size() <= livePIDs.size() + 128) return;
  for (auto it = identityCache_.begin(); it != identityCache_.end();)
    it = livePIDs.contains(it.key()) ? std::next(it) : identityCache_.erase(it);
}

ProcessSampler::Result ProcessSampler::sample() {
  const QList<qint32> pids = listPIDs(root_);
  const bool full = Capabilities::fullProcessTable();
  const double now = clock_();
  QHash<qint32, Snapshot> next;
  next.reserve(pids.size());
  Result result;
  result.rows.reserve(pids.size());
  for (qint32 pid : pids) {
    if (!full && pid <= 1) continue;
    const auto stat = readStat(root_, pid);
    if (!stat) continue;  // gone, or a line we cannot read
    Snapshot snap;
    snap.cpuNanoseconds = quint64(double(stat->utime + stat->stime) / kTicksPerSecond * 1e9);
    snap.timestamp = now;
    if (full) {
      // /proc/<pid>/io is readable for one's own processes (or as root); others show no disk rates.
      if (auto io = sysfs::read(root_.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/io"),
                                4096)) {
        for (const QByteArray& line : io->split('\n')) {
          if (line.startsWith("read_bytes:"))
            snap.diskBytesRead = line.mid(11).trimmed().toULongLong();
          else if (line.startsWith("write_bytes:"))
            snap.diskBytesWritten = line.mid(12).trimmed().toULongLong();
        }
      }
    }
    next.insert(pid, snap);
    ProcessRow row;
    row.pid = pid;
    row.parentPID = stat->ppid;
    row.threads = stat->threads;
    row.memory = stat->rssPages * kPageSize;
    row.startTime = stat->startTime;
    if (auto old = previous_.constFind(pid); old != previous_.constEnd()) {
      const double elapsed = now - old->timestamp;
      if (elapsed > 0.05) {
        if (snap.cpuNanoseconds >= old->cpuNanoseconds)
          row.cpu = double(snap.cpuNanoseconds - old->cpuNanoseconds) / 1e9 / elapsed * 100.0;
        if (full && snap.diskBytesWritten >= old->diskBytesWritten)
          row.diskWriteRate = double(snap.diskBytesWritten - old->diskBytesWritten) / elapsed;
        if (full && snap.diskBytesRead >= old->diskBytesRead)
          row.diskReadRate = double(snap.diskBytesRead - old->diskBytesRead) / elapsed;
      }
    }
    const Identity id = identity(pid);
    row.name = id.name;
    row.executablePath = id.path;
    row.isApplication = id.isApp;
    result.rows.append(std::move(row));
  }
  previous_ = std::move(next);
  pruneIdentityCache(QSet<qint32>(pids.begin(), pids.end()));
  result.processCount = int(result.rows.size());
  return result;
}

std::optional<ProcessUsage> ProcessSampler::describe(qint32 pid, double value, const SystemRoot& root) {
  if (pid <= 0) return std::nullopt;
  const auto path = exePath(root, pid);
  const auto name = processName(root, pid, path);
  if (!name) return std::nullopt;
  return ProcessUsage{pid, *name, std::nullopt, path, value, false, startTime(pid, root).value_or(0)};
}

}  // namespace navrillo
