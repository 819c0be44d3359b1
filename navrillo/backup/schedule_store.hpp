// The window process's backup jobs: "jobs.json" loaded and written back after every change, the
// in-app jobs run from a one-minute timer through the transfer queue, each run's outcome recorded
// in its job, and the login agent kept in step with the background jobs.
#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <optional>

#include "backup/jobs.hpp"
#include "backup/login_agent.hpp"
#include "cloud/transfer.hpp"

namespace navrillo {

class ActivityCenter;

// What the store needs of the transfer queue: one transfer per source, and the list of transfers
// with a signal whenever it changes (on the main thread).
class TransferQueue : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual QList<QUuid> enqueue(const QStringList& sources, const BackupTarget& target,
                               const QString& targetName) = 0;
  virtual QList<Transfer> transfers() const = 0;

 Q_SIGNALS:
  void transfersChanged();
};

class TransferManager;

// The module's transfer queue as the store sees it.
class TransferManagerQueue : public TransferQueue {
  Q_OBJECT
 public:
  explicit TransferManagerQueue(TransferManager& manager, QObject* parent = nullptr);
  QList<QUuid> enqueue(const QStringList& sources, const BackupTarget& target,
                       const QString& targetName) override;
  QList<Transfer> transfers() const override;

 private:
  QPointer<TransferManager> manager_;
};

class ScheduleStore : public QObject {
  Q_OBJECT
 public:
  struct Setup {
    QString fileURL;        // NavrilloStorage::file("jobs.json")
    QString hostStorePath;  // NavrilloStorage::brevaneStoreURL()
    std::function<BackgroundScheduler::Status(bool hasBackgroundJobs)> agent;
    ActivityCenter* activity = nullptr;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    int tickMs = 60000;
  };

  ScheduleStore(TransferQueue* transfers, Setup setup, QObject* parent = nullptr);

  static QList<BackupJob> load(const QString& url, ActivityCenter* activity = nullptr) {
    return JobsFile::load(url, activity);
  }

  const QList<BackupJob>& jobs() const { return jobs_; }
  int missedOnLaunch() const { return missedOnLaunch_; }
  const BackgroundScheduler::Status& agentStatus() const { return agentStatus_; }
  const QString& fileURL() const { return setup_.fileURL; }
  bool isStarted() const { return timer_.isActive(); }

  void start();
  void stop();
  void run(const BackupJob& job);
  void upsert(const BackupJob& job);
  void remove(const BackupJob& job);
  void setEnabled(const BackupJob& job, bool enabled);
  void markRun(const QUuid& id, bool success, const std::optional<QString>& error);
  BackgroundScheduler::Status syncBackgroundAgent();
  std::optional<QString> nextRunDescription() const;
  // Takes the results the headless runner recorded in "jobs.json" since (a newer lastRun); the
  // store does this by itself whenever the file changes.
  void takeRecordedRuns();
  // A short relative phrase ("in 5 min", "in 2 hr", "in 3 days") of `date` from `now`.
  static QString relativeText(const QDateTime& date, const QDateTime& now);

 Q_SIGNALS:
  void jobsChanged();
  void missedOnLaunchChanged();
  void agentStatusChanged();

 private:
  void persist();
  void watch();
  void runDueJobs();
  void watchOutcome(const QSet<QUuid>& ids, const QUuid& jobId);
  BackupJob stamped(BackupJob job) const;
  // The snapshot restore replaced the data files: take the file's jobs before changing anything,
  // so the restored list is the one the next write builds on.
  void reloadIfReplaced();

  QPointer<TransferQueue> transfers_;
  Setup setup_;
  QList<BackupJob> jobs_;
  int missedOnLaunch_ = 0;
  BackgroundScheduler::Status agentStatus_;
  QTimer timer_;
  quint64 generation_ = 0;
  // The file and its folder: the runner replaces the file by a rename, which the folder sees.
  QFileSystemWatcher watcher_;
};

}  // namespace navrillo
