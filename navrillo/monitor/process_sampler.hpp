// One pass over the process table (/proc/<pid>/stat, status, io, exe) turned into ProcessRows with CPU
// and disk rates taken against the previous pass of the same sampler, and the one naming service the
// other samplers use. A process that vanishes or cannot be read mid-pass is left out.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"
#include "monitor/proc_reader.hpp"

namespace navrillo {

// Monotonic seconds; tests hand in their own.
using MonotonicClock = std::function<double()>;
MonotonicClock steadyClock();

// Which pass the sampler makes: the full table, or the restricted view of a sandboxed module (the
// user's own processes, ids above 1, no disk counters). Tests pick one; the app follows Capabilities.
enum class ProcessTable { fromCapabilities, full, restricted };

class ProcessSampler {
 public:
  struct Result {
    QList<ProcessRow> rows;
    int processCount = 0;
  };
  struct Identity {
    QString name;
    std::optional<QString> path;
    bool isApp = false;
  };

  explicit ProcessSampler(SystemRoot root = SystemRoot::live(), MonotonicClock clock = steadyClock(),
                          ProcessTable table = ProcessTable::fromCapabilities);

  // Synchronous and not thread-safe: one caller at a time (the engine's serial queue).
  Result sample();

  // Names one process for another sampler, uncached; none when the process has no name (gone).
  static std::optional<ProcessUsage> describe(qint32 pid, double value,
                                              const SystemRoot& root = SystemRoot::live());
  // The numeric entries of /proc in directory order.
  static QList<qint32> listPIDs(const SystemRoot& root);
  static QList<qint32> listPIDs(procfs::Reader& reader);
  // Field 22 of /proc/<pid>/stat; none when the process is gone or the line is malformed.
  static std::optional<quint64> startTime(qint32 pid, const SystemRoot& root);

  qsizetype identityCacheSize() const { return identityCache_.size(); }
  // Drops dead entries once the cache holds more than 128 entries beyond the live set.
  void pruneIdentityCache(const QSet<qint32>& livePIDs);
  void seedIdentity(qint32 pid, Identity identity, quint64 startTime = 0) {
    identityCache_.insert(pid, {startTime, std::move(identity)});
  }

 private:
  struct Snapshot {
    // Clock ticks of CPU time, kept as the kernel counts them so that a delta stays exact.
    quint64 cpuTicks = 0, diskBytesWritten = 0, diskBytesRead = 0;
    double timestamp = 0;
  };
  // An id the system hands to a new process names that process, not the one that ended: an entry
  // counts only for the start time it was read under.
  struct CachedIdentity {
    quint64 startTime = 0;
    Identity identity;
  };
  Identity identity(qint32 pid, quint64 startTime);
  bool fullTable() const;

  SystemRoot root_;
  MonotonicClock clock_;
  ProcessTable table_;
  procfs::Reader reader_;
  QHash<qint32, Snapshot> previous_, next_;
  QHash<qint32, CachedIdentity> identityCache_;
};

}  // namespace navrillo
