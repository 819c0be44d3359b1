#include "cloud/s3_client.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QXmlStreamReader>

#include "cloud/cloud_http.hpp"
#include "cloud/sigv4.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

namespace {

const QString kEmptyHash = SigV4Signer::sha256Hex(QByteArray());

using Query = QList<QPair<QString, QString>>;

// Signs and sends one request of the client and turns a status outside 200-299 into `http`.
class Exchange {
 public:
  explicit Exchange(const S3Client& client)
      : client_(client),
        http_(client.configuration().timeoutMs, client.configuration().extraCaCertificates),
        signer_{client.configuration().accessKey, client.configuration().secretKey,
                client.configuration().region, QStringLiteral("s3")} {}

  template <class Body>
  S3Client::Result<HttpAnswer> send(const QByteArray& method, const std::optional<QString>& key,
                                    const Query& query, const QList<QPair<QByteArray, QByteArray>>& headers,
                                    const QString& payloadHash, Body body) {
    auto url = client_.url(key, query);
    if (!url) return std::unexpected(url.error());
    QNetworkRequest request = http_.request(*url);
    // HTTP/1.1 only: over HTTP/2 the network layer writes its own ":authority" in place of the
    // signed "Host".
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    signer_.sign(request, method, payloadHash);
    auto answer = http_.send(request, method, body);
    if (!answer) return std::unexpected(S3Client::Failure::platform(answer.error()));
    if (!answer->ok()) return std::unexpected(S3Client::Failure::http(answer->status, answer->text()));
    return std::move(*answer);
  }

 private:
  const S3Client& client_;
  BlockingHttp http_;
  SigV4Signer signer_;
};

S3Client::Result<void> singleUpload(Exchange& exchange, const QString& fileAt, const QString& key,
                                    qint64 total, const S3Client::Progress& progress) {
  auto hash = SigV4Signer::sha256Hex(fileAt);
  if (!hash) return std::unexpected(S3Client::Failure::platform(hash.error()));
  QFile file;
  if (auto failure = NativePath::openToRead(file, fileAt))
    return std::unexpected(S3Client::Failure::platform(*failure));
  const auto sent = exchange.send("PUT", key, {},
                                  {{"Content-Length", QByteArray::number(total)},
                                   {"Content-Type", S3Client::contentType(fileAt).toUtf8()}},
                                  *hash, static_cast<QIODevice*>(&file));
  if (!sent) return std::unexpected(sent.error());
  if (progress) progress(total, total);
  return {};
}

QByteArray completeBody(const QList<QPair<int, QByteArray>>& parts) {
  QByteArray body = "<CompleteMultipartUpload>";
  for (const auto& [number, etag] : parts)
    body +=
        "<Part><PartNumber>" + QByteArray::number(number) + "</PartNumber><ETag>" + etag + "</ETag></Part>";
  return body + "</CompleteMultipartUpload>";
}

S3Client::Result<void> sendParts(Exchange& exchange, QFile& file, const QString& key, const QString& uploadId,
                                 qint64 total, const S3Client::Progress& progress,
                                 const S3Client::IsCancelled& isCancelled) {
  QList<QPair<int, QByteArray>> parts;
  qint64 sent = 0;
  for (int number = 1;; ++number) {
    QByteArray chunk(S3Client::kPartSize, Qt::Uninitialized);
    qint64 got = 0;
    // A regular file gives whole parts; a short read of a pipe-like file is topped up.
    while (got < chunk.size()) {
      const qint64 n = file.read(chunk.data() + got, chunk.size() - got);
      if (n < 0)
        return std::unexpected(S3Client::Failure::platform(
            QStringLiteral("The file “%1” could not be read: %2").arg(file.fileName(), file.errorString())));
      if (n == 0) break;
      got += n;
    }
    chunk.truncate(got);
    if (chunk.isEmpty()) break;
    if (isCancelled && isCancelled()) return std::unexpected(S3Client::Failure::cancelled());
    const auto answer = exchange.send(
        "PUT", key,
        {{QStringLiteral("partNumber"), QString::number(number)}, {QStringLiteral("uploadId"), uploadId}},
        {{"Content-Length", QByteArray::number(chunk.size())}}, SigV4Signer::sha256Hex(chunk), chunk);
    if (!answer) return std::unexpected(answer.error());
    if (!answer->hasHeader("ETag"))
      return std::unexpected(S3Client::Failure::http(200, QStringLiteral("Missing ETag")));
    parts.append({number, answer->header("ETag")});
    sent += chunk.size();
    if (progress) progress(sent, total);
  }
  const QByteArray body = completeBody(parts);
  const auto done = exchange.send(
      "POST", key, {{QStringLiteral("uploadId"), uploadId}},
      {{"Content-Length", QByteArray::number(body.size())}, {"Content-Type", "application/xml"}},
      SigV4Signer::sha256Hex(body), body);
  if (!done) return std::unexpected(done.error());
  // A store may answer 200 and still report the completion failed inside the body.
  const QString text = done->text();
  if (text.contains(QStringLiteral("<Error>")))
    return std::unexpected(S3Client::Failure::http(
        200,
        QStringLiteral("CompleteMultipartUpload error in body: ") +
            S3ListParser::valueOf(QStringLiteral("Code"), done->body).value_or(QStringLiteral("unknown"))));
  return {};
}

S3Client::Result<void> multipartUpload(Exchange& exchange, const QString& fileAt, const QString& key,
                                       qint64 total, const S3Client::Progress& progress,
                                       const S3Client::IsCancelled& isCancelled) {
  const auto begun =
      exchange.send("POST", key, {{QStringLiteral("uploads"), QString()}},
                    {{"Content-Type", S3Client::contentType(fileAt).toUtf8()}}, kEmptyHash, QByteArray());
  if (!begun) return std::unexpected(begun.error());
  const auto uploadId = S3ListParser::valueOf(QStringLiteral("UploadId"), begun->body);
  if (!uploadId) return std::unexpected(S3Client::Failure::http(200, QStringLiteral("Missing UploadId")));

  QFile file;
  S3Client::Result<void> result;
  if (auto failure = NativePath::openToRead(file, fileAt))
    result = std::unexpected(S3Client::Failure::platform(*failure));
  else
    result = sendParts(exchange, file, key, *uploadId, total, progress, isCancelled);
  if (!result) {
    // Parts already stored are billed and hidden until the upload is aborted; the abort's own
    // failure is not the caller's news, the first failure is.
    (void)exchange.send("DELETE", key, {{QStringLiteral("uploadId"), *uploadId}}, {}, kEmptyHash,
                        QByteArray());
  }
  return result;
}

}  // namespace

QString S3Client::Failure::localizedDescription() const {
  switch (kind_) {
    case Case::http: {
      const auto message = S3ListParser::valueOf(QStringLiteral("Message"), body_.toUtf8());
      return QStringLiteral("HTTP %1: %2").arg(status_).arg(message ? *message : body_.left(200));
    }
    case Case::invalidURL:
      return QStringLiteral("Invalid endpoint URL");
    case Case::cancelled:
      return QStringLiteral("Cancelled");
    case Case::platform:
      return body_;
  }
  return body_;
}

S3Client::Result<QUrl> S3Client::url(const std::optional<QString>& key, const Query& query) const {
  QUrl url = configuration_.endpoint;
  if (!url.isValid()) return std::unexpected(Failure::invalidURL());
  QString path;
  if (configuration_.usePathStyle) {
    path = u'/' + configuration_.bucket;
  } else if (!url.host().isEmpty() && !url.host().startsWith(configuration_.bucket + u'.')) {
    url.setHost(configuration_.bucket + u'.' + url.host());
  }
  if (key && !key->isEmpty())
    path += u'/' + *key;
  else if (path.isEmpty())
    path = QStringLiteral("/");
  QStringList pieces = path.split(u'/');
  for (QString& piece : pieces) piece = SigV4Signer::uriEncode(piece, true);
  url.setPath(pieces.join(u'/'), QUrl::TolerantMode);
  // Names and values are sent fully encoded, so every store decodes them to what was signed.
  QStringList items;
  for (const auto& [name, value] : query)
    items << SigV4Signer::uriEncode(name, true) + u'=' + SigV4Signer::uriEncode(value, true);
  if (items.isEmpty())
    url.setQuery(QString());
  else
    url.setQuery(items.join(u'&'), QUrl::TolerantMode);
  url.setFragment(QString());
  if (!url.isValid()) return std::unexpected(Failure::invalidURL());
  return url;
}

QString S3Client::contentType(const QString& fileAt) {
  const QMimeType type = QMimeDatabase().mimeTypeForFile(fileAt);
  if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
  return type.name();
}

S3Client::Result<void> S3Client::upload(const QString& fileAt, const QString& key, const Progress& progress,
                                        const IsCancelled& isCancelled) const {
  struct stat st {};
  if (::stat(NativePath::encode(fileAt).constData(), &st) != 0 || S_ISDIR(st.st_mode))
    return std::unexpected(Failure::platform(
        QStringLiteral("The file “%1” could not be read").arg(NativePath::display(fileAt))));
  const qint64 total = qint64(st.st_size);
  Exchange exchange(*this);
  if (total < kMultipartThreshold) return singleUpload(exchange, fileAt, key, total, progress);
  return multipartUpload(exchange, fileAt, key, total, progress, isCancelled);
}

S3Client::Result<QList<S3Client::Object>> S3Client::listObjects(const std::optional<QString>& prefix,
                                                                const std::optional<QString>& delimiter,
                                                                int maxKeys) const {
  Query query{{QStringLiteral("list-type"), QStringLiteral("2")},
              {QStringLiteral("max-keys"), QString::number(maxKeys)}};
  if (prefix && !prefix->isEmpty()) query.append({QStringLiteral("prefix"), *prefix});
  if (delimiter) query.append({QStringLiteral("delimiter"), *delimiter});
  Exchange exchange(*this);
  const auto answer = exchange.send("GET", std::nullopt, query, {}, kEmptyHash, QByteArray());
  if (!answer) return std::unexpected(answer.error());
  auto objects = S3ListParser::parse(answer->body);
  if (!objects)
    return std::unexpected(
        Failure::http(answer->status, QStringLiteral("Incomplete listing: ") + objects.error()));
  return *objects;
}

S3Client::Result<void> S3Client::testConnection() const {
  const auto listed = listObjects(std::nullopt, QStringLiteral("/"), 1);
  if (!listed) return std::unexpected(listed.error());
  return {};
}

namespace S3ListParser {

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
          objects.append({text, 0, std::nullopt, true});
        } else if (name == u"Contents") {
          inContents = false;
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
  if (xml.hasError()) return std::unexpected(xml.errorString());
  return objects;
}

}  // namespace S3ListParser

}  // namespace navrillo
