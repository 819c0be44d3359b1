// Where a copy goes (a mounted folder or a remote account), the record of one queued copy, and the
// flag by which a running copy learns it was cancelled. Jobs store their target in "jobs.json".
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <expected>
#include <optional>

namespace navrillo {

// The canonical text of a UUID: upper case, 8-4-4-4-12, no braces.
QString canonicalText(const QUuid& id);
// Parses the 8-4-4-4-12 form in either case; nothing else (no braces, no other widths).
std::optional<QUuid> parseUuid(const QString& text);
// A whole file's bytes; nothing when it cannot be opened or read.
std::optional<QByteArray> readWholeFile(const QString& path);

struct BackupTarget {
  enum class Kind { mountPath, remote };
  Kind kind = Kind::mountPath;
  QString path;  // mountPath
  QUuid remote;  // remote

  static BackupTarget mount(const QString& path) { return {Kind::mountPath, path, {}}; }
  static BackupTarget account(const QUuid& id) { return {Kind::remote, {}, id}; }

  QString id() const;
  std::optional<QString> mountURL() const;
  bool operator==(const BackupTarget&) const = default;

  // {"mountPath":{"_0":path}} or {"remote":{"_0":UUID}}.
  QJsonObject toJson() const;
  static std::expected<BackupTarget, QString> fromJson(const QJsonValue& value);
};

size_t qHash(const BackupTarget& target, size_t seed = 0);

struct Transfer {
  enum class State { queued, running, completed, cancelled, failed };
  QUuid id;
  QString source;
  BackupTarget target;
  QString targetName;
  State state = State::queued;
  QString failure;  // the error's description while state is failed
  qint64 transferred = 0;
  qint64 total = 0;
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> finishedAt;

  bool isFinished() const { return state != State::queued && state != State::running; }
  double fraction() const;
  bool operator==(const Transfer&) const = default;
};

// Shared between whoever cancels and the work on another thread; goes from false to true only.
class FileCancellationFlag {
 public:
  void cancel() {
    QMutexLocker guard(&lock_);
    cancelled_ = true;
  }
  bool isCancelled() const {
    QMutexLocker guard(&lock_);
    return cancelled_;
  }

 private:
  mutable QMutex lock_;
  bool cancelled_ = false;
};

}  // namespace navrillo
