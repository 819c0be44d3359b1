// The module's own secrets (S3 secret keys, OAuth client secrets and refresh tokens) as Secret
// Service items of the service "com.morvenly.navrillo.credentials", one item per reference, apart
// from the host's vault. Every call blocks on D-Bus and is safe from any thread.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <expected>
#include <optional>

namespace navrillo {

struct KeychainStore {
  static inline const QString kService = QStringLiteral("com.morvenly.navrillo.credentials");
  // The longest secret a snapshot may restore, in UTF-8 bytes.
  static constexpr qsizetype kMaxRestoredValueBytes = 1048576;

  struct Failure {
    int status = 0;
    QString message;  // the Secret Service's own sentence, when it gave one
    QString localizedDescription() const;
  };

  // Absent for a missing item, a value that is not UTF-8 and every failure.
  static std::optional<QString> get(const QString& account);
  static std::expected<void, Failure> set(const QString& value, const QString& account);
  // The raw value bytes, for values that are not text.
  static std::expected<void, Failure> setData(const QByteArray& value, const QString& account);
  static std::expected<void, Failure> remove(const QString& account);

  // Every existing secret that an account of the "remotes.json" at `remotesPath` refers to.
  static QMap<QString, QString> referencedSecrets(const QString& remotesPath);
  // Writes a snapshot's secrets back when every one belongs to an account of `remotesData`: the
  // number of failed writes, or absent when the set was refused before anything was written.
  static std::optional<int> restoreReferencedSecrets(const QMap<QString, QString>& secrets,
                                                     const std::optional<QByteArray>& remotesData);
  // The three references of every account with a usable "id" in a JSON array of objects; absent
  // when the bytes are not such an array.
  static std::optional<QSet<QString>> referencesIn(const QByteArray& remotesData);
};

}  // namespace navrillo
