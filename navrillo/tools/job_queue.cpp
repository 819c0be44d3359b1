/*
 * Runs submitted file jobs two at a time and keeps a list row for each. perform() queues a job,
 * pump() fills the free slots, and the task's end is posted to the main thread, where finish()
 * settles the row, calls the completion and pumps again. Local copies enter through begin() as
 * running rows and share the same ending and cancel path, but take no slot. The tables are keyed
 * by job id and have no lock, so the center belongs to the main thread; the task and caller
 * objects guard their own state for other threads.
 */
#include "tools/job_queue.hpp"

#include <QCoreApplication>
#include <algorithm>

#include "foundation/formatters.hpp"

namespace navrillo {

void FileJobTask::end(std::optional<QString> failure, bool cancelledError) {
  // The exchange lets exactly one call through, even when two threads end the task together; a
  // fail() after succeed() is dropped.
  if (ended_.exchange(true)) return;
  // The queue lives on the main thread; an operation may end from a worker thread.
  auto onEnd = std::move(onEnd_);
  if (!onEnd) return;
  // Posted even when already on the main thread, so finish() does not run inside the operation's
  // own call or inside a cancel handler.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [onEnd = std::move(onEnd), failure, cancelledError] { onEnd(failure, cancelledError); },
      Qt::QueuedConnection);
}

void FileJobTask::onCancel(std::function<void()> handler) {
  {
    // The check and the store share one lock with markCancelled(). Otherwise a cancel could slip
    // between them and the stored handler would never be called.
    std::lock_guard guard(cancelLock_);
    if (!cancelled_.load()) {
      cancelHandler_ = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

void FileJobTask::markCancelled() {
  std::function<void()> handler;
  {
    std::lock_guard guard(cancelLock_);
    cancelled_ = true;
    handler = std::move(cancelHandler_);
  }
  // Called after the lock is released, because a handler that calls onCancel() again would
  // deadlock on it.
  if (handler) handler();
}

bool FileJobCaller::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void FileJobCaller::cancel() {
  std::function<void()> handler;
  {
    std::lock_guard guard(lock_);
    // Repeated cancels stop here, so the handler runs once at most.
    if (cancelled_) return;
    cancelled_ = true;
    handler = std::move(handler_);
  }
  if (handler) handler();
}

QString NativeFileJobCenter::State::label() const {
  switch (value) {
    case StateCase::queued:
      return QStringLiteral("Queued");
    case StateCase::running:
      return QStringLiteral("Transferring");
    case StateCase::cancelling:
      return QStringLiteral("Stopping");
    case StateCase::completed:
      return QStringLiteral("Completed");
    case StateCase::cancelled:
      return QStringLiteral("Cancelled");
    case StateCase::failed:
      return QStringLiteral("Failed: ") + failure;
  }
  return {};
}

// A job that is still stopping does not count as finished: clearFinished() keeps its row until the
// operation has really ended.
bool NativeFileJobCenter::State::isFinished() const {
  return value == StateCase::completed || value == StateCase::cancelled || value == StateCase::failed;
}

std::optional<double> NativeFileJobCenter::Job::rate(const QDateTime& now) const {
  if (!startedAt || transferred <= 0) return std::nullopt;
  const qint64 ms = startedAt->msecsTo(finishedAt ? *finishedAt : now);
  // Also rules out a zero division and a clock that was set back. 8,400,000 bytes in 2000 ms give
  // 4,200,000 bytes per second; a finished job is measured up to its end, not to `now`.
  if (ms < 1000) return std::nullopt;
  return double(transferred) * 1000.0 / double(ms);
}

QString NativeFileJobCenter::Job::stateText(const QDateTime& now) const {
  QString text = state.label();
  // Without a known size there is no share to show, so the label stands alone. The percentage
  // below is cut, not rounded: 99.9 shows as 99%.
  if (state.isFinished() || total <= 0) return text;
  // Fixed English words, as the state labels are.
  text += QStringLiteral(" · ") + Formatters::bytes(transferred) + QStringLiteral(" of ") +
          Formatters::bytes(total) + QStringLiteral(" · ") + QString::number(int(fraction() * 100)) +
          QStringLiteral("%");
  if (const auto r = rate(now))
    text += QStringLiteral(" · ") + Formatters::bytes(qint64(*r)) + QStringLiteral("/s");
  return text;
}

// A job of unknown size stays at 0 until it completes and then jumps to 1. The cap covers progress
// that runs past the announced total.
double NativeFileJobCenter::Job::fraction() const {
  if (total > 0) return std::min(1.0, double(transferred) / double(total));
  return state.value == StateCase::completed ? 1.0 : 0.0;
}

QString rawValue(NativeFileJobCenter::Kind kind) {
  switch (kind) {
    case NativeFileJobCenter::Kind::transfer:
      return QStringLiteral("transfer");
    case NativeFileJobCenter::Kind::download:
      return QStringLiteral("download");
    case NativeFileJobCenter::Kind::server:
      return QStringLiteral("server");
  }
  return {};
}

// Tries the kinds in rawValue()'s own spelling, so the two cannot drift apart, but a new kind has
// to be added to this list as well.
std::optional<NativeFileJobCenter::Kind> fileJobKind(const QString& raw) {
  for (auto k : {NativeFileJobCenter::Kind::transfer, NativeFileJobCenter::Kind::download,
                 NativeFileJobCenter::Kind::server})
    if (rawValue(k) == raw) return k;
  return std::nullopt;
}

NativeFileJobCenter::NativeFileJobCenter(QObject* parent) : QObject(parent) {}

NativeFileJobCenter::Job* NativeFileJobCenter::record(const QUuid& id) {
  for (Job& job : jobs_)
    if (job.id == id) return &job;
  return nullptr;
}

void NativeFileJobCenter::resume(const QUuid& id, FileJobResult result) {
  auto it = continuations_.find(id);
  if (it == continuations_.end()) return;
  Completion completion = std::move(it.value());
  // Erased before the call, so a completion that submits the same id again does not meet its old
  // entry, and a second resume() for the same run does nothing.
  continuations_.erase(it);
  if (completion) completion(std::move(result));
}

// The reference points into jobs_ and holds only until that list changes, so it must be used
// before jobsChanged is emitted.
NativeFileJobCenter::Job& NativeFileJobCenter::appendRecord(const QUuid& id, Kind kind, const QString& label,
                                                            const QString& source, const QString& target) {
  // The record of an earlier, finished run of the same id gives way to the new one at the end.
  for (qsizetype i = 0; i < jobs_.size(); ++i)
    if (jobs_[i].id == id) {
      jobs_.removeAt(i);
      break;
    }
  Job job;
  job.id = id;
  job.kind = kind;
  job.label = label;
  job.source = source;
  job.target = target;
  jobs_.append(job);
  return jobs_.last();
}

void NativeFileJobCenter::perform(const QUuid& id, const QString& label, const QString& source,
                                  const QString& target, Kind kind, Operation operation,
                                  Completion completion, std::shared_ptr<FileJobCaller> caller) {
  // Both refusals answer inside this call, before a row or table entry exists, so there is nothing
  // to undo.
  if (caller && caller->isCancelled()) {
    if (completion) completion(std::unexpected(FileJobError::cancellation()));
    return;
  }
  if (!canSubmit(id)) {
    if (completion) completion(std::unexpected(FileJobError::alreadyActive()));
    return;
  }
  if (caller) {
    std::lock_guard guard(caller->lock_);
    QPointer<NativeFileJobCenter> self(this);
    // The caller may cancel from another thread, so the cancel is posted to the main thread, and
    // only there is the guarded pointer tested and used.
    caller->handler_ = [self, id] {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [self, id] {
            if (self) self->cancel(id);
          },
          Qt::QueuedConnection);
    };
  }
  appendRecord(id, kind, label, source, target);
  operations_.insert(id, std::move(operation));
  continuations_.insert(id, std::move(completion));
  waiting_.append(id);
  Q_EMIT jobsChanged();
  pump();
}

// A cancelled running job has already answered its submitter but stays in workers_ until its
// operation ends, and its id is refused until then.
bool NativeFileJobCenter::canSubmit(const QUuid& id) const {
  return !workers_.contains(id) && !local_.contains(id) && !continuations_.contains(id) &&
         !waiting_.contains(id);
}

void NativeFileJobCenter::pump() {
  bool changed = false;
  while (!waiting_.isEmpty() && workers_.size() < 2) {
    const QUuid id = waiting_.takeFirst();
    auto op = operations_.find(id);
    if (op == operations_.end()) continue;
    if (Job* job = record(id)) {
      job->state = State{StateCase::running, {}};
      job->startedAt = QDateTime::currentDateTimeUtc();
      changed = true;
    }
    auto task = std::make_shared<FileJobTask>();
    bindEnd(task, id);
    // Takes the slot now, although the operation starts later, so the loop's limit holds: of five
    // submitted jobs two start and the third waits for a finish().
    workers_.insert(id, task);
    // The operation runs in its own task: started from the event loop, not inside this call.
    Operation operation = op.value();
    // A cancel that arrives before this runs does not withdraw the call: the operation still
    // starts, finds isCancelled() set and has to end the task itself to free the slot.
    QMetaObject::invokeMethod(
        this, [operation = std::move(operation), task] { operation(task); }, Qt::QueuedConnection);
  }
  if (changed) Q_EMIT jobsChanged();
}

void NativeFileJobCenter::bindEnd(const std::shared_ptr<FileJobTask>& task, const QUuid& id) {
  const quint64 generation = generation_;
  QPointer<NativeFileJobCenter> self(this);
  // The task owns this callback, so a shared pointer to the task in it would be a cycle that keeps
  // both alive.
  std::weak_ptr<FileJobTask> weakTask = task;
  task->onEnd_ = [self, id, generation, weakTask](std::optional<QString> failure, bool cancelledError) {
    const auto t = weakTask.lock();
    // An operation that reports success or failure after it was cancelled still counts as
    // cancelled.
    const bool flag = t && t->isCancelled();
    if (self) self->finish(id, cancelledError ? std::nullopt : failure, cancelledError || flag, generation);
  };
}

namespace {
// Lets a local copy report through a FileJobTask like a queued job. Progress that arrives after a
// cancel is dropped, and the guarded pointer allows a run to outlive the center.
class LocalRun final : public TransferJobs::Run {
 public:
  LocalRun(NativeFileJobCenter& center, QUuid id, std::shared_ptr<FileJobTask> task)
      : center_(&center), id_(id), task_(std::move(task)) {}
  bool isCancelled() const override { return task_->isCancelled(); }
  void progress(qint64 done, qint64 total) override {
    if (center_ && !task_->isCancelled()) center_->updateProgress(id_, done, total);
  }
  void end(const std::optional<QString>& failure, bool cancelled) override {
    if (cancelled)
      task_->failCancelled();
    else if (failure)
      task_->fail(*failure);
    else
      task_->succeed();
  }

 private:
  QPointer<NativeFileJobCenter> center_;
  QUuid id_;
  std::shared_ptr<FileJobTask> task_;
};
}  // namespace

// No completion is stored, so the outcome shows only in the row. The end is bound before the run
// is handed out, as the copy may end at any moment after that.
std::shared_ptr<TransferJobs::Run> NativeFileJobCenter::begin(const QUuid& id, const QString& label,
                                                              const QString& source, const QString& target) {
  Job& job = appendRecord(id, Kind::transfer, label, source, target);
  job.state = State{StateCase::running, {}};
  job.startedAt = QDateTime::currentDateTimeUtc();
  auto task = std::make_shared<FileJobTask>();
  bindEnd(task, id);
  local_.insert(id, task);
  Q_EMIT jobsChanged();
  return std::make_shared<LocalRun>(*this, id, task);
}

void NativeFileJobCenter::finish(const QUuid& id, std::optional<QString> failure, bool cancelled,
                                 quint64 generation) {
  // The worker keeps its own task alive until here so its end can still be read.
  local_.remove(id);
  workers_.remove(id);
  operations_.remove(id);
  // A job from before a reset must not touch a row of the new generation; it only gives back its
  // slot.
  if (generation == generation_) {
    if (Job* job = record(id)) {
      if (cancelled || job->state.value == StateCase::cancelling) {
        job->state = State{StateCase::cancelled, {}};
      } else if (failure) {
        job->state = State{StateCase::failed, *failure};
      } else {
        job->state = State{StateCase::completed, {}};
        // The last progress report may fall short of the total; a completed row shows the full
        // size.
        if (job->total > 0) job->transferred = job->total;
      }
      job->finishedAt = QDateTime::currentDateTimeUtc();
      Q_EMIT jobsChanged();
    }
  }
  // The id has left the tables by now, so the completion may submit it again. After a cancel or
  // reset the submitter was already answered, and this finds nothing.
  if (cancelled)
    resume(id, std::unexpected(FileJobError::cancellation()));
  else if (failure)
    resume(id, std::unexpected(FileJobError::failed(*failure)));
  else
    resume(id, {});
  pump();
}

// A waiting job is settled on the spot. A running one answers its submitter at once but keeps its
// slot and the cancelling state until its operation ends and finish() closes the row. An id in
// none of the tables is ignored.
void NativeFileJobCenter::cancel(const QUuid& id) {
  if (waiting_.contains(id)) {
    waiting_.removeAll(id);
    operations_.remove(id);
    if (Job* job = record(id)) {
      job->state = State{StateCase::cancelled, {}};
      job->finishedAt = QDateTime::currentDateTimeUtc();
    }
    Q_EMIT jobsChanged();
    resume(id, std::unexpected(FileJobError::cancellation()));
    pump();
  } else if (auto worker = workers_.find(id); worker != workers_.end()) {
    if (Job* job = record(id)) job->state = State{StateCase::cancelling, {}};
    worker.value()->markCancelled();
    Q_EMIT jobsChanged();
    resume(id, std::unexpected(FileJobError::cancellation()));
  } else if (auto local = local_.find(id); local != local_.end()) {
    // The copy sees the flag between two pieces, removes what it made and then ends the row.
    if (Job* job = record(id)) job->state = State{StateCase::cancelling, {}};
    local.value()->markCancelled();
    Q_EMIT jobsChanged();
  }
}

void NativeFileJobCenter::cancelAll() {
  // cancel() changes rows and emits signals whose receivers may change the list, so the loop walks
  // a copy.
  const QList<Job> copy = jobs_;
  for (const Job& job : copy)
    if (!job.state.isFinished()) cancel(job.id);
}

void NativeFileJobCenter::reset() {
  // Raised first, so that ends of jobs started before this point are recognised as old.
  ++generation_;
  const QList<QUuid> waiting = waiting_;
  for (const QUuid& id : waiting) {
    resume(id, std::unexpected(FileJobError::cancellation()));
    operations_.remove(id);
  }
  waiting_.clear();
  // Completions called in the loop may submit jobs and change the table, hence the copy. workers_
  // itself is not cleared: two old operations still running keep new jobs waiting until one ends.
  const auto workers = workers_;
  for (auto it = workers.begin(); it != workers.end(); ++it) {
    it.value()->markCancelled();
    resume(it.key(), std::unexpected(FileJobError::cancellation()));
  }
  const auto local = local_;
  for (const auto& task : local) task->markCancelled();
  jobs_.clear();
  Q_EMIT jobsChanged();
}

void NativeFileJobCenter::updateProgress(const QUuid& id, qint64 transferred, qint64 total) {
  Job* job = record(id);
  // Late reports for a row that was removed end here. Negative numbers become 0, and a total of 0
  // means the size is unknown.
  if (!job) return;
  job->transferred = std::max<qint64>(transferred, 0);
  job->total = std::max<qint64>(total, 0);
  Q_EMIT jobsChanged();
}

void NativeFileJobCenter::clearFinished() {
  const qsizetype before = jobs_.size();
  jobs_.removeIf([](const Job& job) { return job.state.isFinished(); });
  if (jobs_.size() != before) Q_EMIT jobsChanged();
}

bool NativeFileJobCenter::hasFinished() const {
  return std::ranges::any_of(jobs_, [](const Job& job) { return job.state.isFinished(); });
}

}  // namespace navrillo
