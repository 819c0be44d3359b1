/*
 * Talks to Google Drive over its REST interface: trades a refresh token for an access token, finds
 * or creates folders, uploads files in resumable sessions and reads the account's address. Each
 * operation that needs Drive first calls accessToken, then makes a DriveSession that lives as long
 * as the call, so no token or connection is kept between operations. Requests block the calling
 * thread, and their answers go through handled, which turns transport errors and unwanted statuses
 * into a Failure that the callers pass on unchanged.
 */
#include "cloud/drive_client.hpp"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include "cloud/cloud_http.hpp"
#include "cloud/replies.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

namespace {

using Failure = GoogleDriveClient::Failure;

// The common handling of every answer: a status outside 200-299 (and 308, where the caller
// accepts it) fails with the status and the body text.
GoogleDriveClient::Result<HttpAnswer> handled(std::expected<HttpAnswer, QString> answer,
                                              bool accept308 = false) {
  // No answer at all keeps the network layer's sentence; an answer with a bad status becomes an
  // HTTP failure that carries the body, where the server explains itself.
  if (!answer) return std::unexpected(Failure::platform(answer.error()));
  if (!answer->ok() && !(accept308 && answer->status == 308))
    return std::unexpected(Failure::http(answer->status, answer->text()));
  return std::move(*answer);
}

// Replaces only the path, so scheme, host and port come from the configured endpoint.
QUrl driveUrl(const GoogleEndpoints& endpoints, const QString& path) {
  QUrl url = endpoints.drive;
  url.setPath(path);
  return url;
}

// Joins one blocking HTTP client with the access token of one operation. The endpoints are held by
// reference and must outlive the session.
class DriveSession {
 public:
  DriveSession(const GoogleEndpoints& endpoints, QString token)
      : endpoints_(endpoints),
        http_(endpoints.timeoutMs, endpoints.extraCaCertificates),
        token_(std::move(token)) {}

  QNetworkRequest request(const QUrl& url, bool bearer = true) const {
    QNetworkRequest r = http_.request(url);
    // Left out on request: upload sends its chunks without the token, to the address that the
    // server returned for the session.
    if (bearer) r.setRawHeader("Authorization", "Bearer " + token_.toUtf8());
    return r;
  }
  BlockingHttp& http() { return http_; }
  const GoogleEndpoints& endpoints() const { return endpoints_; }

 private:
  const GoogleEndpoints& endpoints_;
  BlockingHttp http_;
  QString token_;
};

}  // namespace

QString GoogleDriveClient::Failure::localizedDescription() const {
  switch (kind_) {
    case Case::authorizationFailed:
      return QStringLiteral("Authorization failed: ") + text_;
    case Case::http:
      // The body goes in last, so a "%1" inside it is not taken for a place marker. Only its first
      // 200 characters are shown, as an error page can be long.
      return QStringLiteral("HTTP %1: %2").arg(status_).arg(text_.left(200));
    case Case::notConfigured:
      return QStringLiteral("Google Drive OAuth client credentials are not set");
    case Case::cancelled:
      return QStringLiteral("Cancelled");
    case Case::platform:
      return text_;
  }
  return text_;
}

QString GoogleDriveClient::queryEscaped(const QString& name) {
  QString out = name;
  // Backslashes are doubled first; in the other order the ones added before quotes would be
  // doubled too. The name O'Brien becomes O\'Brien.
  out.replace(u'\\', QStringLiteral("\\\\"));
  out.replace(u'\'', QStringLiteral("\\'"));
  return out;
}

QByteArray GoogleDriveClient::formEncoded(const QList<QPair<QString, QString>>& pairs) {
  const auto encode = [](const QString& text) {
    QByteArray out;
    for (const uint cp : text.toUcs4()) {
      const QByteArray bytes = QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1).toUtf8();
      if (QChar::isLetterOrNumber(cp) || QChar::isMark(cp)) {
        out += bytes;
      } else {
        // Each UTF-8 byte becomes two upper-case hex digits: a space gives "%20", "€" gives
        // "%E2%82%AC". The uchar cast keeps bytes from 0x80 up from turning into negative numbers,
        // and the padding makes a line feed "%0A" rather than "%A".
        for (const char byte : bytes)
          out += '%' + QByteArray::number(uchar(byte), 16).rightJustified(2, '0').toUpper();
      }
    }
    return out;
  };
  QByteArrayList out;
  for (const auto& [key, value] : pairs) out << encode(key) + '=' + encode(value);
  return out.join('&');
}

// Posts a form to the token endpoint and returns the body of a 2xx answer. The request has no
// bearer token, since the credentials travel in the form itself.
GoogleDriveClient::Result<QByteArray> GoogleDriveClient::postTokenForm(
    const GoogleEndpoints& endpoints, const QList<QPair<QString, QString>>& form) {
  BlockingHttp http(endpoints.timeoutMs, endpoints.extraCaCertificates);
  QUrl url = endpoints.oauth;
  url.setPath(QStringLiteral("/token"));
  QNetworkRequest request = http.request(url);
  request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
  auto answer = handled(http.send(request, "POST", formEncoded(form)));
  if (!answer) return std::unexpected(answer.error());
  return answer->body;
}

GoogleDriveClient::Result<QString> GoogleDriveClient::accessToken() const {
  // Without a refresh token or client id there is nothing to exchange, so this fails before any
  // request is sent.
  if (!configuration_.refreshToken || configuration_.clientId.isEmpty())
    return std::unexpected(Failure::notConfigured());
  const auto body =
      postTokenForm(endpoints_, {{QStringLiteral("client_id"), configuration_.clientId},
                                 {QStringLiteral("client_secret"), configuration_.clientSecret},
                                 {QStringLiteral("refresh_token"), *configuration_.refreshToken},
                                 {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
  if (!body) return std::unexpected(body.error());
  const auto token = DriveReplies::text(*body, QStringLiteral("access_token"));
  // A 2xx answer can still lack the token; that counts as a failed authorization, not as an HTTP
  // error.
  if (!token) return std::unexpected(Failure::authorizationFailed(QStringLiteral("no access_token")));
  return *token;
}

// Returns the id of a folder with this name, creating the folder when the search finds none. With
// a parent given, both the search and the new folder are confined to it.
GoogleDriveClient::Result<QString> GoogleDriveClient::folderId(const QString& named,
                                                               const std::optional<QString>& parent) const {
  const auto token = accessToken();
  if (!token) return std::unexpected(token.error());
  DriveSession session(endpoints_, *token);

  // One arg call fills both places, so a "%1" in the folder name stays as it is. The name is
  // escaped because it stands between single quotes in the query.
  QString q =
      QStringLiteral("mimeType='%1' and trashed=false and name='%2'").arg(kFolderType, queryEscaped(named));
  if (parent) q += QStringLiteral(" and '") + *parent + QStringLiteral("' in parents");
  QUrl search = driveUrl(endpoints_, QStringLiteral("/drive/v3/files"));
  // Fully encoded by hand: QUrlQuery leaves "+", "&" and "=" of a name as they are.
  const auto item = [](const QString& k, const QString& v) {
    return QString::fromLatin1(QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v));
  };
  search.setQuery(QStringList{item(QStringLiteral("q"), q),
                              item(QStringLiteral("fields"), QStringLiteral("files(id,name)")),
                              item(QStringLiteral("pageSize"), QStringLiteral("1"))}
                      .join(u'&'),
                  QUrl::StrictMode);
  const auto found = handled(session.http().send(session.request(search), "GET"));
  if (!found) return std::unexpected(found.error());
  if (auto existing = DriveReplies::firstFileId(found->body)) return *existing;

  // Without "parents" Drive puts the new folder at the top of the user's My Drive.
  QJsonObject folder{{QStringLiteral("name"), named}, {QStringLiteral("mimeType"), kFolderType}};
  if (parent) folder[QStringLiteral("parents")] = QJsonArray{*parent};
  QNetworkRequest create = session.request(driveUrl(endpoints_, QStringLiteral("/drive/v3/files")));
  create.setRawHeader("Content-Type", "application/json");
  const auto made =
      handled(session.http().send(create, "POST", QJsonDocument(folder).toJson(QJsonDocument::Compact)));
  if (!made) return std::unexpected(made.error());
  const auto id = DriveReplies::text(made->body, QStringLiteral("id"));
  if (!id) return std::unexpected(Failure::authorizationFailed(QStringLiteral("folder could not be added")));
  return *id;
}

// Uploads in two stages: a POST with the file's metadata opens a resumable session, whose address
// comes back in "Location", and PUT requests then send the content there chunk by chunk.
// Cancellation is looked at before each chunk, so a chunk under way is finished first.
GoogleDriveClient::Result<void> GoogleDriveClient::upload(const QString& fileAt, const QString& name,
                                                          const std::optional<QString>& parentFolderId,
                                                          const Progress& progress,
                                                          const IsCancelled& isCancelled) const {
  const auto token = accessToken();
  if (!token) return std::unexpected(token.error());
  struct stat st {};
  if (::stat(NativePath::encode(fileAt).constData(), &st) != 0 || S_ISDIR(st.st_mode))
    return std::unexpected(Failure::platform(
        QStringLiteral("The file “%1” could not be read").arg(NativePath::display(fileAt))));
  // This size is announced to Drive and repeated in each Content-Range, so it stays fixed for the
  // whole upload; a file that changes meanwhile is caught after the loop.
  const qint64 total = qint64(st.st_size);
  DriveSession session(endpoints_, *token);

  QUrl start = driveUrl(endpoints_, QStringLiteral("/upload/drive/v3/files"));
  start.setQuery(QStringLiteral("uploadType=resumable"));
  QNetworkRequest open = session.request(start);
  open.setRawHeader("Content-Type", "application/json; charset=UTF-8");
  open.setRawHeader("X-Upload-Content-Length", QByteArray::number(total));
  QJsonObject meta{{QStringLiteral("name"), name}};
  if (parentFolderId) meta[QStringLiteral("parents")] = QJsonArray{*parentFolderId};
  const auto opened =
      handled(session.http().send(open, "POST", QJsonDocument(meta).toJson(QJsonDocument::Compact)));
  if (!opened) return std::unexpected(opened.error());
  const QUrl sessionUrl(QString::fromUtf8(opened->header("Location")), QUrl::StrictMode);
  // A relative or missing address has no host and cannot be sent to, so it is refused before the
  // file is opened.
  if (!opened->hasHeader("Location") || !sessionUrl.isValid() || sessionUrl.host().isEmpty())
    return std::unexpected(Failure::authorizationFailed(QStringLiteral("no upload session")));

  QFile file;
  if (auto failure = NativePath::openToRead(file, fileAt))
    return std::unexpected(Failure::platform(*failure));
  // Sends one piece to the session. 308 is accepted here because it is Drive's normal reply while
  // bytes are still outstanding.
  const auto put = [&](const QByteArray& chunk, const QByteArray& range) {
    QNetworkRequest r = session.request(sessionUrl, false);
    r.setRawHeader("Content-Length", QByteArray::number(chunk.size()));
    r.setRawHeader("Content-Range", range);
    return handled(session.http().send(r, "PUT", chunk), true);
  };
  if (total == 0) {
    // A session is completed only by a request that reaches the end of the file; for an empty
    // file that is one empty request.
    if (isCancelled && isCancelled()) return std::unexpected(Failure::cancelled());
    // An empty file has no first or last byte to name, so "*" stands in place of the range.
    const auto done = put(QByteArray(), "bytes */0");
    if (!done) return std::unexpected(done.error());
    if (progress) progress(0, 0);
    return {};
  }
  qint64 sent = 0;
  while (sent < total) {
    if (isCancelled && isCancelled()) return std::unexpected(Failure::cancelled());
    const QByteArray chunk = file.read(qMin(kChunkSize, total - sent));
    // read gives empty data both for an error and at the end of the file, so the error is tested
    // first; an empty chunk after that means the file became shorter.
    if (file.error() != QFileDevice::NoError)
      return std::unexpected(Failure::platform(
          QStringLiteral("The file “%1” could not be read: %2").arg(fileAt, file.errorString())));
    if (chunk.isEmpty()) break;
    // Both ends are inclusive: with 10 bytes in all and 4 to a chunk the ranges are "0-3/10",
    // "4-7/10" and "8-9/10".
    const QByteArray range = "bytes " + QByteArray::number(sent) + '-' +
                             QByteArray::number(sent + chunk.size() - 1) + '/' + QByteArray::number(total);
    const auto answer = put(chunk, range);
    if (!answer) return std::unexpected(answer.error());
    qint64 next = sent + chunk.size();
    // A 308 whose Range says Drive kept less of the chunk goes on from the first byte it lacks.
    if (answer->status == 308) {
      if (const auto stored = DriveReplies::storedBytes(answer->header("Range"))) {
        const qint64 kept = *stored;
        // With sent at 100 and a chunk of 100 bytes, a kept count of 150 moves the file back to
        // 150 and the next range starts there. A count of 100 or less would send the same bytes
        // again without end, so it fails.
        if (kept <= sent)
          return std::unexpected(
              Failure::http(308, QStringLiteral("upload made no progress at byte %1").arg(sent)));
        if (kept < next && file.seek(kept)) next = kept;
      }
    }
    sent = next;
    if (progress) progress(sent, total);
  }
  // A file that shrank ends the loop early; one that grew has bytes left after the last chunk.
  const qint64 now = file.atEnd() ? total : file.size();
  if (sent != total || now != total)
    return std::unexpected(
        Failure::http(0, QStringLiteral("source changed during upload: sent %1 of %2 bytes")
                             .arg(sent)
                             .arg(sent != total ? total : now)));
  return {};
}

GoogleDriveClient::Result<std::optional<QString>> GoogleDriveClient::userEmail() const {
  const auto token = accessToken();
  if (!token) return std::unexpected(token.error());
  DriveSession session(endpoints_, *token);
  QUrl about = driveUrl(endpoints_, QStringLiteral("/drive/v3/about"));
  // Drive requires "fields" for this address; it limits the answer to the user record.
  about.setQuery(QStringLiteral("fields=user"));
  const auto answer = handled(session.http().send(session.request(about), "GET"));
  if (!answer) return std::unexpected(answer.error());
  return DriveReplies::userEmail(answer->body);
}

// Checks the credentials by fetching an access token and dropping it; no request goes to the Drive
// endpoint itself.
GoogleDriveClient::Result<void> GoogleDriveClient::testConnection() const {
  const auto token = accessToken();
  if (!token) return std::unexpected(token.error());
  return {};
}

}  // namespace navrillo
