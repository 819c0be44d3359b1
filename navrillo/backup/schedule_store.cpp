/*
 * Holds the job list in memory, starts the due in-app jobs and records how they ended. Each tick
 * goes from runDueJobs to run, which queues the transfers, marks the run and leaves watchOutcome
 * to correct that mark once they finish. Methods that change the list first call reloadIfReplaced,
 * so that a replaced data folder is picked up before anything is written over it. persist may swap
 * jobs_ for the merged list, so references into jobs_ must not be used after it.
 */
#include "backup/schedule_store.hpp"

#include <QFileInfo>

#include "cloud/transfer_manager.hpp"
#include "foundation/data_generation.hpp"
#include "foundation/defaults.hpp"

namespace navrillo {
namespace {

// Both halves of the owner are needed: jobs are stamped with the pair, and runDueJobs compares
// both.
bool ownerNamed() {
  return NativeFileOwner::ownerId().has_value() && NativeFileOwner::storePath().has_value();
}

}  // namespace

TransferManagerQueue::TransferManagerQueue(TransferManager& manager, QObject* parent)
    : TransferQueue(parent), manager_(&manager) {
  connect(&manager, &TransferManager::transfersChanged, this, &TransferQueue::transfersChanged);
}

QList<QUuid> TransferManagerQueue::enqueue(const QStringList& sources, const BackupTarget& target,
                                           const QString& targetName) {
  return manager_ ? manager_->enqueue(sources, target, targetName) : QList<QUuid>{};
}

QList<Transfer> TransferManagerQueue::transfers() const {
  return manager_ ? manager_->transfers() : QList<Transfer>{};
}

ScheduleStore::ScheduleStore(TransferQueue* transfers, Setup setup, QObject* parent)
    : QObject(parent), transfers_(transfers), setup_(std::move(setup)) {
  // Read before the load: a replacement that lands between the two then shows as a newer
  // generation and is loaded at the next check.
  generation_ = DataFiles::generation();
  jobs_ = load(setup_.fileURL, setup_.activity);
  timer_.setInterval(setup_.tickMs);
  // Coarse: the system may fold the tick into other wake-ups; a minute schedule needs no more.
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { runDueJobs(); });
  watch();
  // watch comes first because QFileSystemWatcher drops a file that was renamed over or removed;
  // without adding it again, later changes to the file itself would go unnoticed.
  auto changed = [this] {
    watch();
    takeRecordedRuns();
  };
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, changed);
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, changed);
}

void ScheduleStore::watch() {
  const QString folder = QFileInfo(setup_.fileURL).absolutePath();
  // The folder or file may not exist yet, and such a path cannot be watched; persist calls this
  // again after writing.
  if (!watcher_.directories().contains(folder) && QFileInfo(folder).isDir()) watcher_.addPath(folder);
  if (!watcher_.files().contains(setup_.fileURL) && QFileInfo::exists(setup_.fileURL))
    watcher_.addPath(setup_.fileURL);
}

// A file that cannot be read or decoded leaves the list as it is.
void ScheduleStore::takeRecordedRuns() {
  reloadIfReplaced();
  const auto bytes = readWholeFile(setup_.fileURL);
  if (!bytes) return;
  const auto recorded = JobsFile::decode(*bytes);
  if (recorded && JobsFile::foldRuns(jobs_, *recorded)) Q_EMIT jobsChanged();
}

// Replaces the whole list instead of merging, so it has to run before a caller edits or iterates
// jobs_.
void ScheduleStore::reloadIfReplaced() {
  const quint64 now = DataFiles::generation();
  if (now == generation_) return;
  generation_ = now;
  jobs_ = load(setup_.fileURL, setup_.activity);
  Q_EMIT jobsChanged();
}

// Overwrites an earlier stamp, so a job passed to run or upsert becomes the current owner's. With
// no complete owner the job keeps what it had.
BackupJob ScheduleStore::stamped(BackupJob job) const {
  if (!ownerNamed()) return job;
  job.ownerId = NativeFileOwner::ownerId();
  job.ownerStorePath = NativeFileOwner::storePath();
  return job;
}

void ScheduleStore::persist() {
  // The headless runner may have recorded results since: the merge brings them into the list.
  QList<BackupJob> merged = jobs_;
  JobsFile::writeMerged(setup_.fileURL, merged);
  watch();
  if (merged != jobs_) {
    jobs_ = merged;
    Q_EMIT jobsChanged();
  }
}

void ScheduleStore::start() {
  reloadIfReplaced();
  const QDateTime now = setup_.now();
  int missed = 0;
  // Counted before runDueJobs, which gives the jobs it runs a new lastRun. A job that has never
  // run is not missed: of three due jobs, one of them new, two count.
  for (const BackupJob& job : jobs_)
    if (job.mode == ScheduleMode::inApp && job.isDue(now) && job.lastRun) ++missed;
  if (missed != missedOnLaunch_) {
    missedOnLaunch_ = missed;
    Q_EMIT missedOnLaunchChanged();
  }
  timer_.start();  // restarting replaces the running timer: there is only ever one
  runDueJobs();
  syncBackgroundAgent();
}

void ScheduleStore::stop() {
  timer_.stop();
}

void ScheduleStore::runDueJobs() {
  reloadIfReplaced();
  const QDateTime now = setup_.now();
  // run can replace jobs_ through persist or a reload, so the loop walks its own copy.
  const QList<BackupJob> snapshot = jobs_;
  for (const BackupJob& job : snapshot) {
    if (job.mode != ScheduleMode::inApp || !job.isDue(now)) continue;
    if (!ownerNamed() || job.needsOwnerGrant()) continue;
    // Has to be checked here, since run stamps the job with the current owner and the difference
    // would be gone.
    if (job.ownerId != NativeFileOwner::ownerId() || job.ownerStorePath != NativeFileOwner::storePath())
      continue;
    run(job);
  }
}

// A job that is no longer in the list is still queued, but no result is recorded for it.
void ScheduleStore::run(const BackupJob& job) {
  reloadIfReplaced();
  if (!transfers_ || !ownerNamed()) return;
  const BackupJob copy = stamped(job);
  for (BackupJob& j : jobs_) {
    if (j.id != copy.id) continue;
    j = copy;
    persist();
    Q_EMIT jobsChanged();
    break;
  }
  const QList<QUuid> ids = transfers_->enqueue(copy.sources(), copy.target, copy.targetName);
  // A provisional success that sets lastRun while the transfers are still going. It must precede
  // watchOutcome, which may record a failure at once; the other way round would overwrite that
  // failure.
  markRun(copy.id, true, std::nullopt);
  watchOutcome(QSet<QUuid>(ids.begin(), ids.end()), copy.id);
}

void ScheduleStore::watchOutcome(const QSet<QUuid>& ids, const QUuid& jobId) {
  if (!transfers_) return;
  // Returns true once every transfer of the run has finished, after recording the outcome.
  auto settle = [this, ids, jobId]() -> bool {
    if (!transfers_) return false;
    QList<Transfer> mine;
    // Only transfers still listed are looked at; one that has left the list is not waited for.
    for (const Transfer& t : transfers_->transfers())
      if (ids.contains(t.id)) mine.append(t);
    for (const Transfer& t : mine)
      if (!t.state.isFinished()) return false;
    std::optional<QString> error;
    bool cancelled = false;
    for (const Transfer& t : mine) {
      // The first failure in list order is kept, and it wins over a cancellation.
      if (t.state.value == Transfer::StateCase::failed && !error) error = t.state.failure;
      if (t.state.value == Transfer::StateCase::cancelled) cancelled = true;
    }
    // A run stopped by a cancellation did not back anything up: it is not a success.
    if (!error && cancelled) error = QStringLiteral("cancelled");
    // This moves lastRun to the end of the run: queued at 10:00 and finished at 10:07, the job
    // shows 10:07.
    markRun(jobId, !error.has_value(), error);
    return true;
  };
  // Transfers that have already finished may cause no further signal, so the state is checked
  // before connecting.
  if (settle()) return;
  // On the heap because the lambda needs the handle that connect only returns after the lambda has
  // been made.
  auto* connection = new QMetaObject::Connection;
  *connection = connect(transfers_, &TransferQueue::transfersChanged, this, [connection, settle] {
    if (!settle()) return;
    QObject::disconnect(*connection);
    delete connection;
  });
}

void ScheduleStore::markRun(const QUuid& id, bool success, const std::optional<QString>& error) {
  reloadIfReplaced();
  for (BackupJob& job : jobs_) {
    if (job.id != id) continue;
    job.lastRun = setup_.now();
    job.lastSucceeded = success;
    job.lastError = error;
    persist();
    Q_EMIT jobsChanged();
    // Leaves at once, as persist may have replaced the list this loop walks.
    return;
  }
}

void ScheduleStore::upsert(const BackupJob& job) {
  reloadIfReplaced();
  const BackupJob copy = stamped(job);
  bool replaced = false;
  for (BackupJob& j : jobs_) {
    if (j.id != copy.id) continue;
    j = copy;
    replaced = true;
    break;
  }
  if (!replaced) jobs_.append(copy);
  Q_EMIT jobsChanged();
  // Written first: an agent that the synchronisation starts reads the jobs from the file.
  persist();
  syncBackgroundAgent();
}

void ScheduleStore::remove(const BackupJob& job) {
  reloadIfReplaced();
  const qsizetype removed = jobs_.removeIf([&](const BackupJob& j) { return j.id == job.id; });
  if (removed) Q_EMIT jobsChanged();
  persist();
  syncBackgroundAgent();
}

// Stores the whole job as passed, not just the flag, and adds it if the list has no such id.
void ScheduleStore::setEnabled(const BackupJob& job, bool enabled) {
  BackupJob copy = job;
  copy.isEnabled = enabled;
  upsert(copy);
}

BackgroundScheduler::Status ScheduleStore::syncBackgroundAgent() {
  const bool wanted = needsBackgroundAgent(jobs_, setup_.hostStorePath);
  const auto status = setup_.agent ? setup_.agent(wanted)
                                   : BackgroundScheduler::Status::unavailable(
                                         QStringLiteral("background jobs are not supported in this build"));
  if (!(status == agentStatus_)) {
    agentStatus_ = status;
    Q_EMIT agentStatusChanged();
  }
  return status;
}

// Units are cut, not rounded: 7199 s gives "in 1 hr.", and a past date gives "in 0 sec."
// "tomorrow" means 24 to under 48 hours ahead, whatever the calendar day.
QString ScheduleStore::relativeText(const QDateTime& date, const QDateTime& now) {
  const qint64 s = std::max<qint64>(0, now.secsTo(date));
  if (s < 60) return QStringLiteral("in %1 sec.").arg(s);
  if (s < 3600) return QStringLiteral("in %1 min.").arg(s / 60);
  if (s < 86400) return QStringLiteral("in %1 hr.").arg(s / 3600);
  const qint64 days = s / 86400;
  return days == 1 ? QStringLiteral("tomorrow") : QStringLiteral("in %1 days").arg(days);
}

std::optional<QString> ScheduleStore::nextRunDescription() const {
  const QDateTime now = setup_.now();
  std::optional<QDateTime> earliest;
  for (const BackupJob& job : jobs_) {
    const auto next = job.nextRun(now);
    // An overdue job has no future time to show, so it is passed over; if no other is left, there
    // is no description.
    if (!next || *next <= now) continue;
    if (!earliest || *next < *earliest) earliest = next;
  }
  if (!earliest) return std::nullopt;
  return relativeText(*earliest, now);
}

}  // namespace navrillo
