// The module-wide queue of long file jobs (cloud transfers, URL downloads, server-file transfers):
// at most two run at once, the others start in submission order. A reset moves the queue to a new
// generation, so a job of an older generation that ends later frees its slot and changes nothing else.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/transfer_jobs.hpp"

namespace navrillo {

// The error a submitter receives: the cancellation error, or domain "Brevane.FileJob" with code 1
// (the operation failed) or 2 (the id is already active).
struct FileJobError {
  static inline const QString kDomain = QStringLiteral("Brevane.FileJob");
  QString domain;
  int code = 0;
  QString localizedDescription;
  bool isCancellation = false;

  static FileJobError cancellation() {
    return {QStringLiteral("Cancellation"), 0, QStringLiteral("cancelled"), true};
  }
  static FileJobError failed(const QString& text) { return {kDomain, 1, text, false}; }
  static FileJobError alreadyActive() {
    return {kDomain, 2, QStringLiteral("This file job is already active."), false};
  }
  bool operator==(const FileJobError&) const = default;
};

using FileJobResult = std::expected<void, FileJobError>;

// The task a started job's operation runs in. The operation watches `isCancelled` and ends by calling
// exactly one of succeed / fail / failCancelled (later calls are ignored), on any thread.
class FileJobTask {
 public:
  bool isCancelled() const { return cancelled_.load(); }
  void succeed() { end(std::nullopt, false); }
  void fail(const QString& text) { end(text, false); }
  void failCancelled() { end(std::nullopt, true); }
  // Runs `handler` once on the main thread when the queue cancels the job (at once when it already
  // has), so an operation that waits on something else can withdraw it instead of polling.
  void onCancel(std::function<void()> handler);

 private:
  friend class NativeFileJobCenter;
  void end(std::optional<QString> failure, bool cancelledError);
  void markCancelled();
  std::atomic<bool> cancelled_{false};
  std::mutex cancelLock_;
  std::function<void()> cancelHandler_;
  std::atomic<bool> ended_{false};
  std::function<void(std::optional<QString>, bool)> onEnd_;
};

// The submitter's own task: cancelling it while it waits cancels its job.
class FileJobCaller {
 public:
  bool isCancelled() const;
  void cancel();

 private:
  friend class NativeFileJobCenter;
  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::function<void()> handler_;
};

// Local copies and moves (begin()) run beside the queued jobs at once, as rows of the same list with
// the same Cancel: they need no slot, and one must not wait behind two slow uploads.
class NativeFileJobCenter : public QObject, public TransferJobs {
  Q_OBJECT
 public:
  enum class Kind { transfer, download, server };
  enum class StateCase { queued, running, cancelling, completed, cancelled, failed };
  struct State {
    StateCase value = StateCase::queued;
    QString failure;  // the text of `failed`
    QString label() const;
    bool isFinished() const;
    bool operator==(const State&) const = default;
  };
  struct Job {
    QUuid id;
    Kind kind = Kind::transfer;
    QString label;
    QString source;
    QString target;
    State state;
    qint64 transferred = 0;
    qint64 total = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> finishedAt;
    double fraction() const;
    // Bytes per second since the start, at `now`; none before a byte or a second has passed.
    std::optional<double> rate(const QDateTime& now) const;
    // The state, and while it runs with a known size the bytes done of all, the share and the rate
    // at `now` ("Transferring · 8.4 MB of 25.2 MB · 33% · 4.2 MB/s").
    QString stateText(const QDateTime& now) const;
    bool operator==(const Job&) const = default;
  };
  using Operation = std::function<void(std::shared_ptr<FileJobTask>)>;
  using Completion = std::function<void(FileJobResult)>;

  explicit NativeFileJobCenter(QObject* parent = nullptr);

  // Submits a job; `completion` receives its outcome on the main thread (at once for a refusal).
  void perform(const QUuid& id, const QString& label, const QString& source, const QString& target, Kind kind,
               Operation operation, Completion completion, std::shared_ptr<FileJobCaller> caller = nullptr);
  bool canSubmit(const QUuid& id) const;
  void cancel(const QUuid& id);
  void cancelAll();
  void reset();
  void updateProgress(const QUuid& id, qint64 transferred, qint64 total);
  void clearFinished();
  // Whether clearFinished() has a job to remove.
  bool hasFinished() const;
  std::shared_ptr<Run> begin(const QUuid& id, const QString& label, const QString& source,
                             const QString& target) override;
  // The local copies and moves still running.
  qsizetype localCount() const { return local_.size(); }
  const QList<Job>& jobs() const { return jobs_; }
  quint64 generation() const { return generation_; }
  qsizetype runningCount() const { return workers_.size(); }

 Q_SIGNALS:
  void jobsChanged();

 private:
  void pump();
  void finish(const QUuid& id, std::optional<QString> failure, bool cancelled, quint64 generation);
  // The task's end calls finish() of the generation it was started under.
  void bindEnd(const std::shared_ptr<FileJobTask>& task, const QUuid& id);
  Job* record(const QUuid& id);
  Job& appendRecord(const QUuid& id, Kind kind, const QString& label, const QString& source,
                    const QString& target);
  void resume(const QUuid& id, FileJobResult result);

  QList<Job> jobs_;
  QList<QUuid> waiting_;
  QHash<QUuid, Operation> operations_;
  QHash<QUuid, Completion> continuations_;
  QHash<QUuid, std::shared_ptr<FileJobTask>> workers_;
  QHash<QUuid, std::shared_ptr<FileJobTask>> local_;
  quint64 generation_ = 0;
};

QString rawValue(NativeFileJobCenter::Kind kind);
std::optional<NativeFileJobCenter::Kind> fileJobKind(const QString& raw);

}  // namespace navrillo
