/*
 * Converts notes' values between JSON and Qt types, answering malformed input with an empty
 * optional instead of a partial result.
 */
#include "tools/note_records.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace navrillo {
namespace {

const qint64 kReferenceMs = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
// About 285,000 years either side: far inside what a date and a 64-bit count of milliseconds hold.
constexpr double kMaxSeconds = 9e12;

}  // namespace

QByteArray noteJson(const QJsonValue& value) {
  // A JSON document takes an array or object at its root, so the value travels inside an array and
  // the two brackets are cut off: ["a"] becomes "a".
  const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
  return wrapped.mid(1, wrapped.size() - 2);
}

double noteSeconds(const QDateTime& when) {
  return double(when.toMSecsSinceEpoch() - kReferenceMs) / 1000.0;
}

std::optional<QDateTime> noteDate(double seconds) {
  if (!std::isfinite(seconds) || std::abs(seconds) > kMaxSeconds) return std::nullopt;
  // Rounding restores a millisecond that the division in noteSeconds left slightly low; truncation
  // would lose it.
  return QDateTime::fromMSecsSinceEpoch(kReferenceMs + qint64(std::llround(seconds * 1000)), Qt::UTC);
}

std::optional<QList<QJsonObject>> noteObjects(const QByteArray& bytes) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
  QList<QJsonObject> out;
  for (const QJsonValue& v : doc.array()) {
    if (!v.isObject()) return std::nullopt;
    out.append(v.toObject());
  }
  return out;
}

std::optional<QUuid> noteId(const QJsonValue& value) {
  const QUuid uuid(value.toString());
  // QUuid also parses the braced form; the length check turns away its 38 characters.
  if (!value.isString() || uuid.isNull() || value.toString().size() != 36) return std::nullopt;
  return uuid;
}

}  // namespace navrillo
