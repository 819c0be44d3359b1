/*
 * Turns backup targets into text ids, hashes and JSON, reads them back from JSON, and works out
 * how far a copy has come. Account ids are written in one canonical form but accepted in either
 * case.
 */
#include "backup/backup_target.hpp"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

namespace navrillo {

QString canonicalText(const QUuid& id) {
  return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString& text) {
  // QUuid::fromString also takes braces and gives a null UUID for bad text, so the form is checked
  // first. The \z anchor refuses a trailing newline, which $ would let through.
  static const QRegularExpression form(
      QStringLiteral("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  return QUuid::fromString(text);
}

std::optional<QByteArray> readWholeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got before an error, so only this check tells a cut-off or failed
  // read from an empty file.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return bytes;
}

QString BackupTarget::id() const {
  // The prefix keeps a path that looks like a UUID from sharing an id with an account.
  return kind == Kind::mountPath ? QStringLiteral("mount:") + path
                                 : QStringLiteral("remote:") + canonicalText(remote);
}

std::optional<QString> BackupTarget::mountURL() const {
  if (kind != Kind::mountPath) return std::nullopt;
  return QUrl::fromLocalFile(path).toString();
}

QJsonObject BackupTarget::toJson() const {
  if (kind == Kind::mountPath)
    return {{QStringLiteral("mountPath"), QJsonObject{{QStringLiteral("_0"), path}}}};
  return {{QStringLiteral("remote"), QJsonObject{{QStringLiteral("_0"), canonicalText(remote)}}}};
}

std::expected<BackupTarget, QString> BackupTarget::fromJson(const QJsonValue& value) {
  if (!value.isObject())
    return std::unexpected(QStringLiteral("Expected to decode Dictionary but found another value."));
  const QJsonObject o = value.toObject();
  const bool mount = o.contains(QStringLiteral("mountPath"));
  const bool remote = o.contains(QStringLiteral("remote"));
  // Equal flags mean both keys or neither; other keys in the object are ignored.
  if (mount == remote) return std::unexpected(QStringLiteral("Invalid number of keys found, expected one."));
  const QJsonValue inner = o.value(mount ? QStringLiteral("mountPath") : QStringLiteral("remote"));
  if (!inner.isObject() || !inner.toObject().contains(QStringLiteral("_0")))
    return std::unexpected(QStringLiteral("No value associated with key \"_0\"."));
  const QJsonValue v = inner.toObject().value(QStringLiteral("_0"));
  if (!v.isString())
    return std::unexpected(QStringLiteral("Expected to decode String but found another value."));
  if (mount) return BackupTarget::mount(v.toString());
  const auto id = parseUuid(v.toString());
  if (!id) return std::unexpected(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
  return BackupTarget::account(*id);
}

size_t qHash(const BackupTarget& target, size_t seed) {
  // Only the field that the kind uses is hashed; equality compares all of them, so equal targets
  // still hash alike.
  seed = ::qHash(int(target.kind), seed);
  return target.kind == BackupTarget::Kind::mountPath ? ::qHash(target.path, seed)
                                                      : ::qHash(target.remote, seed);
}

double Transfer::fraction() const {
  // With no bytes to count, as for an empty file, only the state can tell: 1.0 once completed, 0.0
  // before.
  if (total <= 0) return state == State::completed ? 1.0 : 0.0;
  // 30 of 120 bytes gives 0.25; a count past the total, such as 130 of 120, is held at 1.0.
  return std::min(1.0, double(transferred) / double(total));
}

}  // namespace navrillo
