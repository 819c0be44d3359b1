/*
 * Turns backup targets and ids into text and JSON and back, and computes the progress of a
 * transfer. A target holds either a path or an account id, and the accessors return an empty value
 * for the kind it is not. Reading JSON checks the shape step by step and returns the first
 * mismatch as a sentence, so a target is built from complete input alone.
 */
#include "cloud/transfer.hpp"

#include <QHash>
#include <QRegularExpression>

#include "cloud/mounts.hpp"

namespace navrillo {

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> parseUuid(const QString& text) {
  // The pattern decides before QUuid::fromString, which also takes braces and answers unreadable
  // text with a null id instead of an error.
  static const QRegularExpression form(
      QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  return QUuid::fromString(text);
}

BackupTarget BackupTarget::mount(const CloudMount& mount) { return mountPath(mount.url); }

QString BackupTarget::path() const {
  if (const QString* p = std::get_if<QString>(&value_)) return *p;
  return {};
}

QUuid BackupTarget::account() const {
  if (const QUuid* id = std::get_if<QUuid>(&value_)) return *id;
  return {};
}

QString BackupTarget::id() const {
  // The prefix keeps the two kinds apart, whatever text a path holds.
  if (kind() == Case::mountPath) return QStringLiteral("mount:") + path();
  return QStringLiteral("remote:") + uuidText(account());
}

std::optional<QString> BackupTarget::mountURL() const {
  if (kind() == Case::mountPath) return path();
  return std::nullopt;
}

QJsonObject BackupTarget::toJson() const {
  if (kind() == Case::mountPath) return {{QStringLiteral("mountPath"), QJsonObject{{QStringLiteral("_0"), path()}}}};
  return {{QStringLiteral("remote"), QJsonObject{{QStringLiteral("_0"), uuidText(account())}}}};
}

std::expected<BackupTarget, QString> BackupTarget::fromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::unexpected(QStringLiteral("Expected to decode Dictionary but found another value."));
  const QJsonObject o = value.toObject();
  const bool hasMount = o.contains(QStringLiteral("mountPath"));
  const bool hasRemote = o.contains(QStringLiteral("remote"));
  // Equal flags mean neither key or both keys, and both cases are refused. Other keys beside a
  // valid one are ignored.
  if (hasMount == hasRemote) return std::unexpected(QStringLiteral("Invalid number of keys found, expected one."));
  const QJsonValue inner = o.value(hasMount ? QStringLiteral("mountPath") : QStringLiteral("remote"));
  if (!inner.isObject()) return std::unexpected(QStringLiteral("Expected to decode Dictionary but found another value."));
  const QJsonValue v = inner.toObject().value(QStringLiteral("_0"));
  if (v.isUndefined()) return std::unexpected(QStringLiteral("No value associated with key \"_0\"."));
  if (!v.isString()) return std::unexpected(QStringLiteral("Expected to decode String but found another value."));
  if (hasMount) return mountPath(v.toString());
  const std::optional<QUuid> id = parseUuid(v.toString());
  if (!id) return std::unexpected(QStringLiteral("Attempted to decode UUID from invalid UUID string."));
  return remote(*id);
}

size_t qHash(const BackupTarget& target, size_t seed) {
  // The leading 0 or 1 tells the kinds apart, and the one held value follows, so equal targets
  // hash equally.
  if (target.kind() == BackupTarget::Case::mountPath) return qHashMulti(seed, 0, target.path());
  return qHashMulti(seed, 1, target.account());
}

double Transfer::fraction() const {
  // Without a known total there is nothing to divide by: the fraction stays 0 until completion
  // makes it 1.
  if (total <= 0) return state.value == StateCase::completed ? 1.0 : 0.0;
  // Capped because a source may grow after it was measured: 120 bytes sent of 100 gives 1.0.
  return std::min(1.0, double(transferred) / double(total));
}

}  // namespace navrillo
