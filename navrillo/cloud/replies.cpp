/*
 * Extracts values from the answers of S3 stores and Google Drive without sending anything itself.
 * On the S3 side, one function picks a single element by plain text search and another streams a
 * whole listing into objects and folder prefixes. The Drive functions share two small helpers that
 * let malformed JSON, a missing member or a wrong type fall through to an empty result.
 */
#include "cloud/replies.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <limits>

#include "cloud/s3_client.hpp"

namespace navrillo {

namespace S3ListParser {

// Finds the first element written exactly as the bare tag, without attributes, and returns the
// text between the tags verbatim. In "<Code>SlowDown</Code>" the open tag is 6 long and the close
// tag starts at 14, so 8 characters are taken.
std::optional<QString> valueOf(const QString& name, const QByteArray& body) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(body);
  if (decoder.hasError()) return std::nullopt;
  const QString open = u'<' + name + u'>', close = QStringLiteral("</") + name + u'>';
  const qsizetype start = text.indexOf(open);
  if (start < 0) return std::nullopt;
  const qsizetype end = text.indexOf(close, start + open.size());
  if (end < 0) return std::nullopt;
  return text.mid(start + open.size(), end - start - open.size());
}

namespace {
// A date that cannot be read becomes no date, so it does not fail the listing.
std::optional<QDateTime> isoDate(const QString& text) {
  QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!date.isValid()) date = QDateTime::fromString(text, Qt::ISODate);
  if (!date.isValid()) return std::nullopt;
  return date.toUTC();
}
}  // namespace

std::expected<QList<S3Client::Object>, QString> parse(const QByteArray& body) {
  QList<S3Client::Object> objects;
  QXmlStreamReader xml(body);
  xml.setNamespaceProcessing(false);
  QString buffer, key;
  qint64 size = 0;
  std::optional<QDateTime> modified;
  bool inContents = false, inCommonPrefix = false;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        // Starting afresh at each tag keeps the whitespace between elements, and a parent's text,
        // out of the next value.
        buffer.clear();
        if (xml.qualifiedName() == u"Contents") {
          inContents = true;
          key.clear();
          size = 0;
          modified.reset();
        } else if (xml.qualifiedName() == u"CommonPrefixes") {
          inCommonPrefix = true;
        }
        break;
      case QXmlStreamReader::Characters:
        // The reader may deliver one text in several pieces, so they are joined until the end tag.
        buffer += xml.text();
        break;
      case QXmlStreamReader::EndElement: {
        const QString text = buffer.trimmed();
        const auto name = xml.qualifiedName();
        if (name == u"Key" && inContents) {
          key = text;
        } else if (name == u"Size" && inContents) {
          bool ok = false;
          size = text.toLongLong(&ok);
          if (!ok) size = 0;
        } else if (name == u"LastModified" && inContents) {
          modified = isoDate(text);
        } else if (name == u"Prefix" && inCommonPrefix) {
          // A listing also carries a top-level Prefix that echoes the request; the flag keeps it
          // from appearing as a folder.
          objects.append({text, 0, std::nullopt, true});
        } else if (name == u"Contents") {
          inContents = false;
          // The entry is added at the closing tag, so its fields may come in any order. Keys
          // ending in a slash are folder placeholders and are skipped.
          if (!key.isEmpty() && !key.endsWith(u'/')) objects.append({key, size, modified, false});
        } else if (name == u"CommonPrefixes") {
          inCommonPrefix = false;
        }
        buffer.clear();
        break;
      }
      default:
        break;
    }
  }
  // A body cut off midway ends the loop with an error; the objects gathered so far are discarded
  // rather than passed off as a full listing.
  if (xml.hasError()) return std::unexpected(xml.errorString());
  return objects;
}

}  // namespace S3ListParser

namespace DriveReplies {

namespace {
QJsonObject object(const QByteArray& body) {
  // Unparsable input gives a null document, whose object is empty, so member lookups on it find
  // nothing.
  return QJsonDocument::fromJson(body).object();
}
std::optional<QString> textOf(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  return value.toString();
}
}  // namespace

std::optional<QString> text(const QByteArray& body, const QString& member) {
  return textOf(object(body).value(member));
}

std::optional<QString> firstFileId(const QByteArray& body) {
  const QJsonArray files = object(body).value(QStringLiteral("files")).toArray();
  if (files.isEmpty()) return std::nullopt;
  return textOf(files.first().toObject().value(QStringLiteral("id")));
}

std::optional<QString> userEmail(const QByteArray& body) {
  return textOf(object(body).value(QStringLiteral("user")).toObject().value(QStringLiteral("emailAddress")));
}

std::optional<qint64> storedBytes(const QByteArray& range) {
  static const QRegularExpression stored(QStringLiteral("^bytes=0-(\\d+)$"));
  const auto match = stored.match(QString::fromLatin1(range));
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 last = match.captured(1).toLongLong(&ok);
  // The second test keeps the addition below from overflowing; a number too long for 64 bits
  // already fails the conversion.
  if (!ok || last >= std::numeric_limits<qint64>::max()) return std::nullopt;
  return last + 1;
}

}  // namespace DriveReplies

}  // namespace navrillo
