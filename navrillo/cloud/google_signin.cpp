/*
 * Runs a browser sign-in on the calling thread and trades its result for a refresh token.
 * `authorize` binds a loopback listener first, because the port goes into the redirect address,
 * then hands the page's URL to `openUrl` and blocks in `waitForCode`. There a nested event loop
 * drives the listener: `accept` collects a request, `handle` checks the state and writes the page,
 * and `finish` records the first outcome. Once `quitSoon` has ended the loop, the code goes to the
 * token endpoint together with the PKCE verifier.
 */
#include "cloud/google_signin.hpp"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "cloud/replies.hpp"

namespace navrillo {

namespace {

using Failure = GoogleDriveClient::Failure;

QString base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Drawn from the system's random source rather than the seeded global generator, since the
// verifier and the state must be unpredictable.
QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return bytes;
}

// With a repeated name the first value wins. An item that is present but empty gives an empty
// string, not an absent value.
std::optional<QString> firstItem(const QUrlQuery& query, const QString& name) {
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
    if (key == name) return value;
  return std::nullopt;
}

}  // namespace

PkcePair PkcePair::make() {
  PkcePair pair;
  pair.verifier = base64Url(randomBytes(64));
  // The hash runs over the verifier's text, not the 64 raw bytes, because that text is what the
  // token endpoint receives as `code_verifier` and hashes for the comparison.
  pair.challenge = base64Url(QCryptographicHash::hash(pair.verifier.toUtf8(), QCryptographicHash::Sha256));
  return pair;
}

std::expected<std::unique_ptr<LoopbackListener>, Failure> LoopbackListener::create(QString state) {
  std::unique_ptr<LoopbackListener> listener(new LoopbackListener(std::move(state)));
  if (!listener->server_.listen(QHostAddress::LocalHost, 0))
    return std::unexpected(Failure::platform(listener->server_.errorString()));
  listener->port_ = listener->server_.serverPort();
  if (listener->port_ == 0)
    return std::unexpected(Failure::authorizationFailed(QStringLiteral("could not bind loopback port")));
  return listener;
}

LoopbackListener::~LoopbackListener() {
  server_.close();
}

QByteArray LoopbackListener::page(bool succeeded) {
  QByteArray page =
      "<!doctype html><meta charset=\"utf-8\"><body style=\"font-family:-apple-system;padding:40px\">";
  page +=
      succeeded
          ? QStringLiteral("<h2>Navrillo</h2><p>Yetkilendirme tamamlandı. Bu sekmeyi kapatabilirsiniz.</p>")
                .toUtf8()
          : QByteArray("<h2>Navrillo</h2><p>Yetkilendirme iptal edildi.</p>");
  return page + "</body>";
}

// Content-Length counts bytes, so the body is measured after its UTF-8 encoding: the "ı" in the
// success page counts as two.
QByteArray LoopbackListener::answer(bool succeeded) {
  const QByteArray body = page(succeeded);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

GoogleDriveClient::Result<QString> LoopbackListener::waitForCode(double timeoutSeconds) {
  connect(&server_, &QTcpServer::newConnection, this, &LoopbackListener::accept);
  QEventLoop loop;
  loop_ = &loop;
  QTimer::singleShot(int(timeoutSeconds * 1000), this, [this] {
    finish(std::unexpected(Failure::authorizationFailed(QStringLiteral("timed out"))));
  });
  // Connections that were queued before the wait began are handled now.
  if (server_.hasPendingConnections()) accept();
  // `accept` may already have taken the redirect from a queued connection. The loop must still run
  // then, because the answer is written to the browser from the event loop.
  if (!outcome_ || answering_) loop.exec();
  loop_ = nullptr;
  return *outcome_;
}

void LoopbackListener::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    socket->setParent(this);
    // Only the request line matters: it is read from the first piece of at most 8,192 bytes, or
    // from the pieces that arrive until its line ends.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      QByteArray& seen = received_[socket];
      // The read is capped by what is left of the limit: with 5,000 bytes collected, at most 3,192
      // more are taken. A full buffer without a line end is handled as it stands.
      seen += socket->read(kMaxRequest - seen.size());
      if (!seen.contains('\n') && seen.size() < kMaxRequest) return;
      disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
      QStringDecoder decoder(QStringDecoder::Utf8);
      // The conversion to QString is what runs the decoder, so `hasError` has to be asked after
      // this line.
      const QString text = decoder.decode(received_.take(socket));
      // Bytes that are not UTF-8 are no redirect: closed unanswered, the wait goes on.
      if (decoder.hasError() || outcome_) return socket->abort();
      handle(socket, text);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Drops the partial request of a connection that closed before its line ended, so no entry
    // outlives its socket and a later socket at the same address starts empty.
    connect(socket, &QObject::destroyed, this, [this, socket] { received_.remove(socket); });
    // Bytes buffered before the handler was connected may not be announced again, so the signal is
    // raised by hand.
    if (socket->bytesAvailable() > 0) emit socket->readyRead();
  }
}

void LoopbackListener::handle(QTcpSocket* socket, const QString& request) {
  QString line;
  for (const QString& l : request.split(QStringLiteral("\r\n")))
    if (!l.isEmpty()) {
      line = l;
      break;
    }
  // For "GET /?state=S&code=C HTTP/1.1" the second word is "/?state=S&code=C", which becomes a
  // full URL once the host is put in front. A line of fewer than two words leaves the target
  // empty, so no state is found and the connection is aborted.
  const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
  const QString target = words.size() >= 2 ? words[1] : QString();
  const QUrl url(QStringLiteral("http://127.0.0.1") + target);
  const QUrlQuery query(url);
  const auto state = url.isValid() ? firstItem(query, QStringLiteral("state")) : std::nullopt;
  if (!state || *state != state_) return socket->abort();
  const auto code = firstItem(query, QStringLiteral("code"));
  const auto error = firstItem(query, QStringLiteral("error"));
  // What the browser sent beyond the bytes read is dropped, so closing does not reset the
  // connection under the page.
  socket->readAll();
  connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
  socket->write(answer(code.has_value()));
  socket->disconnectFromHost();  // closes once the answer is written
  // The wait ends once the browser has its page (or after a bounded grace), so the listener is
  // not torn down under an answer still being written.
  answering_ = socket;
  // The socket is destroyed after it disconnects, which marks the answer as delivered; the
  // two-second timer covers a browser that keeps the connection open. `answering_` is already set
  // here, so `finish` below leaves the quitting to these two.
  connect(socket, &QObject::destroyed, this, [this] { quitSoon(); });
  QTimer::singleShot(2000, this, [this] { quitSoon(); });
  // A code wins over an "error" item in the same redirect. With "error=access_denied" and no code
  // the failure's message is "access_denied"; with neither it is "no code".
  if (code)
    finish(*code);
  else
    finish(std::unexpected(Failure::authorizationFailed(error.value_or(QStringLiteral("no code")))));
}

void LoopbackListener::finish(GoogleDriveClient::Result<QString> outcome) {
  // The redirect and the time-out both end up here, and the later one is ignored, so an outcome
  // stays as first recorded.
  if (outcome_) return;
  outcome_ = std::move(outcome);
  // The listener stops taking connections; the answer already queued still goes out.
  server_.close();
  if (!answering_) quitSoon();
}

void LoopbackListener::quitSoon() {
  // Quitting goes through a zero timer because a quit made before `exec` starts would be lost.
  // Outside the wait `loop_` is null, so a late grace timer does nothing.
  if (loop_ && outcome_) QTimer::singleShot(0, loop_, &QEventLoop::quit);
}

GoogleDriveClient::Result<QString> GoogleDriveClient::authorize(const QString& clientId,
                                                                const QString& clientSecret,
                                                                const OpenUrl& openUrl,
                                                                const GoogleEndpoints& endpoints,
                                                                double waitSeconds) {
  if (clientId.isEmpty() || clientSecret.isEmpty()) return std::unexpected(Failure::notConfigured());
  const PkcePair pkce = PkcePair::make();
  const QString state = base64Url(randomBytes(32));
  auto listener = LoopbackListener::create(state);
  if (!listener) return std::unexpected(listener.error());
  const QString redirect = QStringLiteral("http://127.0.0.1:%1").arg((*listener)->port());

  QUrl url = endpoints.authorization;
  url.setPath(QStringLiteral("/o/oauth2/v2/auth"));
  QStringList items;
  for (const auto& [key, value] :
       QList<QPair<QString, QString>>{{QStringLiteral("client_id"), clientId},
                                      {QStringLiteral("redirect_uri"), redirect},
                                      {QStringLiteral("response_type"), QStringLiteral("code")},
                                      {QStringLiteral("scope"), endpoints.scope},
                                      {QStringLiteral("code_challenge"), pkce.challenge},
                                      {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                      {QStringLiteral("access_type"), QStringLiteral("offline")},
                                      {QStringLiteral("prompt"), QStringLiteral("consent")},
                                      {QStringLiteral("state"), state}})
    items << QString::fromLatin1(QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value));
  url.setQuery(items.join(u'&'), QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::unexpected(Failure::notConfigured());
  if (openUrl) openUrl(url);

  const auto code = (*listener)->waitForCode(waitSeconds);
  // The port is released before the token request, which needs the redirect address only as text:
  // it must equal the one sent in the authorisation URL.
  listener->reset();
  if (!code) return std::unexpected(code.error());
  const auto body =
      postTokenForm(endpoints, {{QStringLiteral("code"), *code},
                                {QStringLiteral("client_id"), clientId},
                                {QStringLiteral("client_secret"), clientSecret},
                                {QStringLiteral("code_verifier"), pkce.verifier},
                                {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                {QStringLiteral("redirect_uri"), redirect}});
  if (!body) return std::unexpected(body.error());
  // A successful exchange without a refresh token still counts as a failed sign-in, since that
  // token is the whole result.
  const auto refresh = DriveReplies::text(*body, QStringLiteral("refresh_token"));
  if (!refresh)
    return std::unexpected(Failure::authorizationFailed(QStringLiteral("no refresh_token in response")));
  return *refresh;
}

}  // namespace navrillo
