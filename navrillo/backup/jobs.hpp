// Backup jobs: how often (ScheduleInterval), who runs them (ScheduleMode), the job record with its
// schedule arithmetic, and "jobs.json". The window's schedule store and the headless runner are two
// processes that both rewrite the file, so every write holds an exclusive lock on "jobs.json.lock"
// and folds in what the other one recorded since (run fields from the newer lastRun), instead of
// letting the last writer erase the other's results.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>

#include "cloud/transfer.hpp"

namespace navrillo {

class ActivityCenter;

struct ScheduleInterval {
  enum class Kind { hourly, daily, weekly, minutes };
  Kind kind = Kind::daily;
  qint64 minutes = 0;  // kept as read; only the schedule treats values below 1 as 1

  static ScheduleInterval hourly() { return {Kind::hourly, 0}; }
  static ScheduleInterval daily() { return {Kind::daily, 0}; }
  static ScheduleInterval weekly() { return {Kind::weekly, 0}; }
  static ScheduleInterval everyMinutes(qint64 n) { return {Kind::minutes, n}; }
  static QList<ScheduleInterval> presets();

  // Seconds between runs; a huge minute count is clamped so the sum with a date cannot overflow.
  qint64 seconds() const;
  QString labelKey() const;
  bool operator==(const ScheduleInterval& o) const {
    return kind == o.kind && (kind != Kind::minutes || minutes == o.minutes);
  }
  QJsonObject toJson() const;
  static std::expected<ScheduleInterval, QString> fromJson(const QJsonValue& value);
};

enum class ScheduleMode { inApp, launchd };
QString rawValue(ScheduleMode mode);
std::optional<ScheduleMode> makeScheduleMode(const QString& raw);
QList<ScheduleMode> allScheduleModes();
QString labelKey(ScheduleMode mode);
QString helpKey(ScheduleMode mode);

struct BackupJob {
  QUuid id = QUuid::createUuid();
  std::optional<QString> ownerId;
  std::optional<QString> ownerStorePath;
  QString name;
  QStringList sourcePaths;
  BackupTarget target = BackupTarget::mountPath({});
  QString targetName;
  ScheduleInterval interval = ScheduleInterval::daily();
  ScheduleMode mode = ScheduleMode::inApp;
  bool isEnabled = true;
  std::optional<QDateTime> lastRun;
  std::optional<QString> lastError;
  std::optional<bool> lastSucceeded;

  QStringList sources() const;  // file URLs of sourcePaths, in order
  bool needsOwnerGrant() const;
  std::optional<QDateTime> nextRun(const QDateTime& now) const;
  std::optional<QDateTime> nextRun() const { return nextRun(QDateTime::currentDateTimeUtc()); }
  bool isDue(const QDateTime& now) const;
  bool isDue() const { return isDue(QDateTime::currentDateTimeUtc()); }
  bool operator==(const BackupJob&) const = default;

  QJsonObject toJson() const;
  static std::expected<BackupJob, QString> fromJson(const QJsonValue& value);
};

// Whether some job is run by the login agent: a background job, enabled, stamped by an owner against
// the host store at `hostStorePath`.
bool needsBackgroundAgent(const QList<BackupJob>& jobs, const QString& hostStorePath);

// A whole file's bytes; nothing when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString& path);

// Dates in the module's files: seconds with a fraction since 2001-01-01 00:00:00 UTC.
double referenceSeconds(const QDateTime& date);
QDateTime fromReferenceSeconds(double seconds);

struct JobsFile {
  // Compact JSON array; decoding is all or nothing.
  static QByteArray encode(const QList<BackupJob>& jobs);
  static std::expected<QList<BackupJob>, QString> decode(const QByteArray& bytes);

  // Missing or unreadable: empty. Undecodable: the bytes are copied to "<path>.bak" (replacing an
  // older copy), `activity` (when given) shows that the jobs were set aside, and the list is empty.
  static QList<BackupJob> load(const QString& path, ActivityCenter* activity = nullptr);

  // How long a writer waits for the other process's lock before it gives up on this write.
  static constexpr std::chrono::milliseconds kLockWait{10000};

  // Writes `jobs` (the caller's list decides which jobs exist) after folding into it the run fields
  // of every job whose lastRun on disk is newer; `jobs` is updated with them. False when the lock
  // could not be had in time or the file could not be replaced (the old file then stays).
  // Takes into `jobs` the run fields of each job whose lastRun in `recorded` is newer; true when any
  // job changed.
  static bool foldRuns(QList<BackupJob>& jobs, const QList<BackupJob>& recorded);
  static bool writeMerged(const QString& path, QList<BackupJob>& jobs,
                          std::chrono::milliseconds lockWait = kLockWait);
  // Reads, changes and writes the file under one hold of the lock; false as above.
  static bool update(const QString& path, const std::function<void(QList<BackupJob>&)>& change,
                     std::chrono::milliseconds lockWait = kLockWait);
};

}  // namespace navrillo
