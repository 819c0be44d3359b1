// Where a copy goes (a folder on a mounted volume or a remote account), the record of one queued
// copy, and the flag by which the queue tells a running copy or upload that it was cancelled.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <expected>
#include <mutex>
#include <optional>
#include <variant>

namespace navrillo {

struct CloudMount;

// Canonical upper-case 8-4-4-4-12 text of an id, as keychain references and targets write it.
QString uuidText(const QUuid& id);
// Any letter case; braces or other forms are refused.
std::optional<QUuid> parseUuid(const QString& text);

class BackupTarget {
 public:
  enum class Case { mountPath, remote };

  static BackupTarget mountPath(QString path) { return BackupTarget(std::move(path)); }
  static BackupTarget remote(const QUuid& account) { return BackupTarget(account); }
  static BackupTarget mount(const CloudMount& mount);

  Case kind() const { return value_.index() == 0 ? Case::mountPath : Case::remote; }
  // The folder of a mountPath target; empty for a remote one.
  QString path() const;
  // The account of a remote target; null for a mountPath one.
  QUuid account() const;

  QString id() const;
  std::optional<QString> mountURL() const;

  // {"mountPath":{"_0":path}} or {"remote":{"_0":UUID}}.
  QJsonObject toJson() const;
  static std::expected<BackupTarget, QString> fromJson(const QJsonValue& value);

  bool operator==(const BackupTarget&) const = default;

 private:
  explicit BackupTarget(QString path) : value_(std::move(path)) {}
  explicit BackupTarget(const QUuid& account) : value_(account) {}
  std::variant<QString, QUuid> value_;
};

size_t qHash(const BackupTarget& target, size_t seed = 0);

struct Transfer {
  enum class StateCase { queued, running, completed, cancelled, failed };
  struct State {
    StateCase value = StateCase::queued;
    QString failure;  // the text of `failed`
    static State failed(QString text) { return {StateCase::failed, std::move(text)}; }
    bool isFinished() const {
      return value == StateCase::completed || value == StateCase::cancelled || value == StateCase::failed;
    }
    bool operator==(const State&) const = default;
  };

  QUuid id;
  QString source;  // local path of the file or folder
  BackupTarget target = BackupTarget::mountPath({});
  QString targetName;
  State state;
  qint64 transferred = 0;
  qint64 total = 0;
  std::optional<QDateTime> startedAt;
  std::optional<QDateTime> finishedAt;

  double fraction() const;
  bool operator==(const Transfer&) const = default;
};

// Set once on the main thread, read by the work on any thread; never reset.
class FileCancellationFlag {
 public:
  void set() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
  }
  bool isSet() const {
    std::lock_guard guard(lock_);
    return cancelled_;
  }

 private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
};

}  // namespace navrillo
