/*
 * Keeps a JSON object in memory behind a mutex and writes the whole of it to disk at each change.
 * The constructor reads the file once; from then on the getters answer from memory, and the
 * mutators change the object and save it under the same lock. A failed save keeps the new values
 * in memory and leaves its reason in saveError_.
 */
#include "foundation/user_defaults.hpp"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

namespace navrillo {

QString writeFileAtomically(const QString& path, const QByteArray& bytes) {
  const QFileInfo info(path);
  QDir dir = info.absoluteDir();
  if (!dir.exists()) {
    if (!QDir().mkpath(dir.absolutePath())) return QStringLiteral("The folder could not be created: ") + dir.path();
    // mkpath may create several levels; the owner-only mode is set on the last one.
    QFile::setPermissions(dir.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QStringLiteral("The file could not be opened: ") + file.errorString();
  // Restricted before the bytes go in, so the contents are not first written under wider
  // permissions.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  if (file.write(bytes) != bytes.size()) {
    // Drops the temporary file, so the file at `path` keeps its old contents.
    file.cancelWriting();
    return QStringLiteral("The file could not be written: ") + file.errorString();
  }
  if (!file.commit()) return QStringLiteral("The file could not be replaced: ") + file.errorString();
  return {};
}

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath)) {
  QFile file(path_);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray bytes = file.readAll();
  file.close();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error == QJsonParseError::NoError && doc.isObject()) {
    values_ = doc.object();
    return;
  }
  // Damaged: keep the bytes beside it for a person to look at, then start from the defaults. The
  // damaged file itself is replaced at the next change only.
  QString candidate = path_ + QStringLiteral(".damaged");
  // With ".damaged" and ".damaged-2" taken, the copy goes to ".damaged-3", so earlier copies are
  // not overwritten.
  for (int n = 2; QFileInfo::exists(candidate); ++n) candidate = path_ + QStringLiteral(".damaged-%1").arg(n);
  if (QFile::copy(path_, candidate)) recovery_ = candidate;
}

QString UserDefaults::standardPath() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored like an unset one.
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/com.morvenly.brevane/navrillo-defaults.json");
}

UserDefaults& UserDefaults::standard() {
  static UserDefaults store(standardPath());
  return store;
}

QJsonValue UserDefaults::value(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return values_.value(key);
}

void UserDefaults::setValue(const QString& key, const QJsonValue& value) {
  QMutexLocker lock(&mutex_);
  // Setting null or undefined is the same as removing the key; setValues inserts a null as it is.
  if (value.isUndefined() || value.isNull())
    values_.remove(key);
  else
    values_.insert(key, value);
  saveLocked();
}

void UserDefaults::remove(const QString& key) {
  QMutexLocker lock(&mutex_);
  values_.remove(key);
  saveLocked();
}

void UserDefaults::setValues(const QJsonObject& entries) {
  QMutexLocker lock(&mutex_);
  for (auto it = entries.begin(); it != entries.end(); ++it) values_.insert(it.key(), it.value());
  saveLocked();
}

QJsonObject UserDefaults::snapshot() const {
  QMutexLocker lock(&mutex_);
  return values_;
}

QString UserDefaults::recoveryPath() const {
  QMutexLocker lock(&mutex_);
  return recovery_;
}

QString UserDefaults::lastSaveError() const {
  QMutexLocker lock(&mutex_);
  return saveError_;
}

// The caller must hold mutex_. It is not recursive, so locking it here again would deadlock.
void UserDefaults::saveLocked() {
  saveError_ = writeFileAtomically(path_, QJsonDocument(values_).toJson(QJsonDocument::Indented));
}

}  // namespace navrillo
