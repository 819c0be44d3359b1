// The decoders of the core's reply values for the server files model, the rule for the names they
// bring and their order: apart from the model, so they build and are fuzzed on their own.
#include <QCollator>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "embedding/server_files_model.hpp"

namespace navrillo {
namespace {

std::expected<QJsonValue, FilesError> parseValue(const QByteArray& json) {
  // The reply value is a JSON fragment; wrapping it in an array lets a scalar parse too. An array or
  // an object parses as it is, without a copy of a listing's whole text.
  QJsonParseError error{};
  if (json.startsWith('[') || json.startsWith('{')) {
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) return std::unexpected(FilesError::corrupt());
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
  }
  const QJsonDocument doc = QJsonDocument::fromJson("[" + json + "]", &error);
  if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
    return std::unexpected(FilesError::corrupt());
  return doc.array().first();
}

std::optional<quint64> unsignedNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!(d >= 0) || std::floor(d) != d) return std::nullopt;
  // Servers send all ones for a size or time they do not know; as a double that is 2^64, one past
  // what the type holds (and inf is larger still): such values stay the largest one, "unknown".
  if (d >= 18446744073709551616.0) return std::numeric_limits<quint64>::max();
  const qint64 exact = v.toInteger(-1);
  return exact >= 0 ? quint64(exact) : quint64(d);
}

// One row of a listing appended to `rows`; false when it lacks a member or has one of another type.
bool decodeRow(const QJsonValue& v, NativeFileRows& rows) {
  if (!v.isObject()) return false;
  const QJsonObject o = v.toObject();
  const QJsonValue name = o.value(QLatin1String("name")), path = o.value(QLatin1String("path")),
                   isDir = o.value(QLatin1String("isDir")), isSymlink = o.value(QLatin1String("isSymlink"));
  const auto size = unsignedNumber(o.value(QLatin1String("size")));
  const auto modified = unsignedNumber(o.value(QLatin1String("modified")));
  if (!name.isString() || !path.isString() || !isDir.isBool() || !isSymlink.isBool() || !size || !modified)
    return false;
  return rows.append(name.toString(), path.toString(), isDir.toBool(), isSymlink.toBool(), *size, *modified);
}

QString stripTrailingSlashes(QString path) {
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

}  // namespace

std::expected<NativeFileRows, FilesError> decodeRows(const QByteArray& json) {
  auto value = parseValue(json);
  if (!value) return std::unexpected(value.error());
  if (!value->isArray()) return std::unexpected(FilesError::corrupt());
  NativeFileRows rows;
  for (const QJsonValue& v : value->toArray())
    if (!decodeRow(v, rows)) return std::unexpected(FilesError::corrupt());
  rows.squeeze();
  return rows;
}

std::expected<NativeFilePermissions, FilesError> decodePermissions(const QByteArray& json) {
  auto value = parseValue(json);
  if (!value) return std::unexpected(value.error());
  const QJsonObject o = value->toObject();
  const QJsonValue writable = o.value(QStringLiteral("writable")), member = o.value(QStringLiteral("member"));
  if (!value->isObject() || !writable.isBool() || !member.isBool())
    return std::unexpected(FilesError::corrupt());
  return NativeFilePermissions{writable.toBool(), member.toBool()};
}

std::expected<QString, FilesError> decodeText(const QByteArray& json) {
  auto value = parseValue(json);
  if (!value) return std::unexpected(value.error());
  if (!value->isString()) return std::unexpected(FilesError::corrupt());
  return value->toString();
}

bool isSingleName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

QString parentPath(const QString& path) {
  const QString p = stripTrailingSlashes(path);
  const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return p.left(slash);
}

std::optional<QString> childPath(const QString& folder, const QString& name) {
  if (!isSingleName(name) || folder.isEmpty()) return std::nullopt;
  const QString base = stripTrailingSlashes(folder);
  const QString joined = base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
  if (parentPath(joined) != base) return std::nullopt;
  return joined;
}

int compareNames(QStringView a, QStringView b) {
  // Runs of digits compare by their value (file9 before file10), the text between them without
  // regard to case in the user's locale. Qt's collator does neither without ICU.
  static const QCollator collator = [] {
    QCollator c;
    c.setCaseSensitivity(Qt::CaseInsensitive);
    return c;
  }();
  auto chunk = [](QStringView s, qsizetype& at) {
    const qsizetype from = at;
    const bool digits = s[at].isDigit();
    while (at < s.size() && s[at].isDigit() == digits) ++at;
    return s.mid(from, at - from);
  };
  qsizetype i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const QStringView x = chunk(a, i), y = chunk(b, j);
    if (x.front().isDigit() && y.front().isDigit()) {
      QStringView xs = x, ys = y;
      while (xs.size() > 1 && xs.front() == u'0') xs = xs.mid(1);
      while (ys.size() > 1 && ys.front() == u'0') ys = ys.mid(1);
      if (xs.size() != ys.size()) return xs.size() < ys.size() ? -1 : 1;
      if (const int c = xs.compare(ys); c != 0) return c;
    } else if (const int c = collator.compare(x, y); c != 0) {
      return c;
    }
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

NativeFileRows NativeServerFilesModel::sorted(const NativeFileRows& rows) {
  // The order is sorted, not the rows: the texts stay where they are, shared with `rows`.
  QList<qsizetype> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    if (rows.isDir(a) != rows.isDir(b)) return rows.isDir(a);
    return compareNames(rows.name(a), rows.name(b)) < 0;
  });
  return rows.reordered(order);
}

}  // namespace navrillo
