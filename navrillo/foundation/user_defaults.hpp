// The typed defaults store: one JSON object in one file, values keeping their JSON types (booleans,
// numbers, texts, arrays), rewritten atomically after every change. QSettings' INI form is not used
// because it hands booleans, numbers and lists back as text in the next process.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QString>

namespace navrillo {

class UserDefaults {
 public:
  // Loads `filePath` when it exists. A file that is not a JSON object is kept aside as a recovery
  // copy (recoveryPath()) and the store starts empty, so every getter falls back to its default.
  explicit UserDefaults(QString filePath);

  // $XDG_CONFIG_HOME/com.morvenly.brevane/navrillo-defaults.json (XDG default ~/.config).
  static QString standardPath();
  // The process's store at standardPath(), opened on first use. The shared objects made on first
  // use keep their settings here, so that no two stores of one file overwrite each other's keys.
  static UserDefaults& standard();

  // Undefined when the key holds nothing.
  QJsonValue value(const QString& key) const;
  void setValue(const QString& key, const QJsonValue& value);
  void remove(const QString& key);
  // Writes several entries with one save.
  void setValues(const QJsonObject& entries);
  QJsonObject snapshot() const;

  QString filePath() const { return path_; }
  QString recoveryPath() const;
  // The last save's failure as a sentence; empty after a successful one.
  QString lastSaveError() const;

 private:
  void saveLocked();

  QString path_;
  mutable QMutex mutex_;
  QJsonObject values_;
  QString recovery_;
  QString saveError_;
};

// Replaces `path` with `bytes` through a temporary file in the same folder (write, flush, rename),
// creating the folder (0700) when missing. Returns an empty text on success, else the reason.
QString writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace navrillo
