/*
 * Sends HTTP requests and blocks the calling thread until the answer is in, in two ways.
 * BlockingHttp runs a Qt network reply inside a local event loop and takes the body up to the
 * caller's limit. HttpConnection writes HTTP/1.1 itself over a socket it keeps between requests:
 * send() builds the head, and attempt() connects, writes and reads. Its waits are cut into slices,
 * so that the stop flag and the time-out are looked at in between. Both give an HttpAnswer
 * whatever its status, or an error text when there was no usable answer.
 */
#include "cloud/cloud_http.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <memory>
#include <utility>

namespace navrillo {

// The first match wins. An absent header and an empty one look alike here; hasHeader() tells them
// apart.
QByteArray HttpAnswer::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers)
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  return {};
}

bool HttpAnswer::hasHeader(const QByteArray& name) const {
  for (const auto& pair : headers)
    if (pair.first.compare(name, Qt::CaseInsensitive) == 0) return true;
  return false;
}

// A body that is not valid UTF-8 gives a null string, not text with replacement characters.
QString HttpAnswer::text() const {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString decoded = decoder.decode(body);
  return decoder.hasError() ? QString() : decoded;
}

// The shift turns bytes into whole MiB: 33554432 becomes 32.
QString answerTooLongText(qint64 limit) {
  return QStringLiteral("The server's answer was longer than %1 MiB and was not read to its end")
      .arg(limit >> 20);
}

BlockingHttp::BlockingHttp(int timeoutMs, QList<QSslCertificate> extraCa)
    : timeoutMs_(timeoutMs), extraCa_(std::move(extraCa)) {
  // Redirects are not followed: the caller gets the 3xx answer itself.
  session_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QList<QSslCertificate> BlockingHttp::certificatesFrom(const QString& pemFile) {
  return QSslCertificate::fromPath(pemFile, QSsl::Pem);
}

QNetworkRequest BlockingHttp::request(const QUrl& url) const {
  QNetworkRequest r(url);
  // Qt counts this time-out from the last progress, so a long transfer that keeps moving is not
  // cut off.
  r.setTransferTimeout(timeoutMs_);
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  if (!extraCa_.isEmpty() && url.scheme() == QLatin1String("https")) {
    // Works on a copy of the default configuration, so the extra authorities are added to the
    // system's for this request alone.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraCa_);
    r.setSslConfiguration(tls);
  }
  return r;
}

std::expected<HttpAnswer, QString> BlockingHttp::send(const QNetworkRequest& request,
                                                      const QByteArray& method, const QByteArray& body,
                                                      qint64 limit) {
  return wait(session_.sendCustomRequest(request, method, body), limit);
}

// Qt reads from `body` while the request runs and does not own it, so the device has to stay open
// until this call returns.
std::expected<HttpAnswer, QString> BlockingHttp::send(const QNetworkRequest& request,
                                                      const QByteArray& method, QIODevice* body,
                                                      qint64 limit) {
  return wait(session_.sendCustomRequest(request, method, body), limit);
}

std::expected<HttpAnswer, QString> BlockingHttp::wait(QNetworkReply* reply, qint64 limit) {
  // Deleted here, not later: a worker thread may never run another event loop.
  const std::unique_ptr<QNetworkReply> owned(reply);
  // The body is taken as it comes, so the network layer holds little of it at a time, and the
  // exchange ends as soon as it (or its announced length) passes the limit.
  reply->setReadBufferSize(256 << 10);
  QByteArray body;
  bool tooLong = false;
  QEventLoop loop;
  // Runs when the headers arrive, whenever data arrives and once after the loop.
  const auto take = [&] {
    if (tooLong || !reply->isOpen()) return;  // a reply ended by its time-out is closed
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // With a limit of 10 MiB, an announced 20 MiB ends the exchange at the headers; without a
    // length, 9 MiB held and 2 MiB waiting end it before those 2 are copied.
    if ((length.isValid() && length.toLongLong() > limit) || body.size() + reply->bytesAvailable() > limit) {
      // Set before abort(), which may signal back into this function; abort() also emits finished,
      // and that ends the loop.
      tooLong = true;
      reply->abort();
      return;
    }
    body += reply->readAll();
  };
  // `loop` is the context of the connections and is destroyed before the reply, so deleting the
  // reply cannot call into locals that are gone.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, take);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished does not signal again, and the loop would never quit. User
  // input is held back so that a click cannot start other work in the middle of the call.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Fetches what arrived between the last readyRead and the end.
  take();
  // Has to come before the error is read: abort() leaves OperationCanceledError, which is reported
  // below as a time-out.
  if (tooLong) return std::unexpected(answerTooLongText(limit));
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // An HTTP error status also sets the reply's error; only an exchange without any status is a
  // transport failure.
  if (!status.isValid() || status.toInt() <= 0) {
    const QString text = reply->error() == QNetworkReply::OperationCanceledError
                             ? QStringLiteral("The request timed out")
                             : reply->errorString();
    return std::unexpected(text.isEmpty() ? QStringLiteral("The request failed") : text);
  }
  HttpAnswer answer;
  answer.status = status.toInt();
  answer.body = std::move(body);
  answer.headers = reply->rawHeaderPairs();
  return answer;
}

}  // namespace navrillo

namespace navrillo {

namespace {

// How long one socket wait lasts before `stop` and the transfer time-out are looked at again.
constexpr int kSliceMs = 50;
// The body goes to the socket in steps of this size, with at most one step queued beside the
// kernel's buffer: the socket's own buffer stays small, whatever the body's size.
constexpr qint64 kWriteStep = 1024 * 1024;

// Also compared by value in attempt() to tell a time-out from other failures, so each time-out
// must return this very text.
const QString kTimedOut = QStringLiteral("The request timed out");

QString originOf(const QUrl& url) {
  return url.scheme() + u'|' + url.host() + u'|' +
         QString::number(url.port(url.scheme() == u"https" ? 443 : 80));
}

}  // namespace

HttpConnection::HttpConnection(int timeoutMs, QList<QSslCertificate> extraCa, const std::atomic<bool>& stop)
    : timeoutMs_(timeoutMs), extraCa_(std::move(extraCa)), stop_(stop) {}

HttpConnection::~HttpConnection() {
  if (socket_) socket_->abort();
}

// Like the other steps of this class, returns nothing on success and the error text on failure. A
// kept socket is used again only for the same origin and with no unread bytes, since such bytes
// would be taken for the next answer.
std::optional<QString> HttpConnection::connectTo(const QUrl& url) {
  if (socket_ && socket_->state() == QAbstractSocket::ConnectedState && origin_ == originOf(url) &&
      socket_->bytesAvailable() == 0)
    return std::nullopt;
  if (socket_) socket_->abort();
  socket_ = std::make_unique<QSslSocket>();
  // Bytes left from the old connection would otherwise be parsed as the start of the new one's
  // answer.
  in_.clear();
  origin_ = originOf(url);
  const bool tls = url.scheme() == QLatin1String("https");
  const quint16 port = quint16(url.port(tls ? 443 : 80));
  if (tls) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!extraCa_.isEmpty()) config.addCaCertificates(extraCa_);
    socket_->setSslConfiguration(config);
    socket_->connectToHostEncrypted(url.host(), port);
  } else {
    socket_->connectToHost(url.host(), port);
  }
  QElapsedTimer waited;
  // Never restarted: name lookup, connection and TLS handshake share one time-out.
  waited.start();
  for (;;) {
    if (stop_) return stoppedText();
    // A TLS socket reports ConnectedState before its handshake is over, so encryption is what
    // counts there.
    const bool ready = tls ? socket_->isEncrypted() : socket_->state() == QAbstractSocket::ConnectedState;
    if (ready) break;
    if (socket_->state() == QAbstractSocket::UnconnectedState) return socket_->errorString();
    if (waited.hasExpired(timeoutMs_)) return kTimedOut;
    if (tls)
      socket_->waitForEncrypted(kSliceMs);
    else
      socket_->waitForConnected(kSliceMs);
  }
  // Turns off the delay for small packets, so the head and a short last piece leave at once.
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  return std::nullopt;
}

// Waits until at most `queued` bytes wait in the socket's own buffer.
std::optional<QString> HttpConnection::flushBelow(qint64 queued) {
  // Measures time without progress, not the whole upload: it restarts whenever the queue has
  // shrunk, so a slow but moving body never times out.
  QElapsedTimer idle;
  idle.start();
  while (socket_->bytesToWrite() > queued) {
    if (stop_) return stoppedText();
    if (socket_->state() != QAbstractSocket::ConnectedState) return socket_->errorString();
    const qint64 before = socket_->bytesToWrite();
    socket_->waitForBytesWritten(kSliceMs);
    if (socket_->bytesToWrite() < before)
      idle.restart();
    else if (idle.hasExpired(timeoutMs_))
      return kTimedOut;
  }
  return std::nullopt;
}

// Appends what arrives next to `in_`.
std::optional<QString> HttpConnection::readMore() {
  QElapsedTimer idle;
  idle.start();
  for (;;) {
    // Looked at before the stop flag and the state, so that what a peer sent before it closed is
    // still delivered.
    if (socket_->bytesAvailable() > 0) {
      in_ += socket_->readAll();
      return std::nullopt;
    }
    if (stop_) return stoppedText();
    if (socket_->state() != QAbstractSocket::ConnectedState)
      return socket_->error() == QAbstractSocket::RemoteHostClosedError || socket_->errorString().isEmpty()
                 ? QStringLiteral("The remote host closed the connection")
                 : socket_->errorString();
    if (idle.hasExpired(timeoutMs_)) return kTimedOut;
    socket_->waitForReadyRead(kSliceMs);
  }
}

// Works on `in_`, which may hold more than the part being read: each step asks readMore() until
// its part is complete and then removes just that part. On success `answer` holds the final
// status, headers and body.
std::optional<QString> HttpConnection::readAnswer(HttpAnswer& answer) {
  bool keepAlive = true;
  qsizetype end;
  for (;;) {  // interim 1xx answers are skipped
    while ((end = in_.indexOf("\r\n\r\n")) < 0) {
      if (in_.size() > kAnswerHeadLimit) return answerTooLongText(kAnswerHeadLimit);
      if (auto failure = readMore()) return failure;
    }
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() takes off.
    const QList<QByteArray> lines = in_.left(end).split('\n');
    in_.remove(0, end + 4);
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    bool ok = false;
    // "HTTP/1.1 200 OK" splits into three parts and gives 200. When the first two tests fail,
    // toInt() is not reached and `ok` stays false, so the next line refuses the answer.
    answer.status = status.size() >= 2 && status[0].startsWith("HTTP/1.") ? status[1].toInt(&ok) : 0;
    if (!ok || answer.status <= 0) return QStringLiteral("The server answered something that is not HTTP");
    keepAlive = status[0] != "HTTP/1.0";
    answer.headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      const qsizetype colon = line.indexOf(':');
      // Cut at the first colon, so a value such as "host:80" stays whole. Lines without a name are
      // passed over.
      if (colon > 0) answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (answer.status >= 200) break;
  }
  if (answer.header("Connection").compare("close", Qt::CaseInsensitive) == 0) keepAlive = false;
  answer.body.clear();
  // These statuses have no body even when a length is given; waiting for one would last until the
  // time-out.
  if (answer.status == 204 || answer.status == 304) {
    // no body
  } else if (answer.header("Transfer-Encoding").toLower().contains("chunked")) {
    // For "4", "Wiki", "0" and an empty line, the first round reads size 4 and appends "Wiki"; the
    // second reads 0 and leaves after the empty line.
    for (;;) {
      qsizetype eol;
      while ((eol = in_.indexOf("\r\n")) < 0) {
        if (in_.size() > kAnswerHeadLimit) return answerTooLongText(kAnswerLimit);
        if (auto failure = readMore()) return failure;
      }
      bool ok = false;
      // The size is hexadecimal and may be followed by extensions, which are ignored: "1a;x=y"
      // gives 26.
      const qint64 size = in_.left(eol).split(';').first().trimmed().toLongLong(&ok, 16);
      if (!ok || size < 0) return QStringLiteral("The server's chunked answer is malformed");
      // Written as a subtraction because adding a huge announced size to the body's could
      // overflow.
      if (size > kAnswerLimit - answer.body.size()) return answerTooLongText(kAnswerLimit);
      in_.remove(0, eol + 2);
      if (size == 0) {  // trailers, up to the empty line
        // Adds up the lines so that many short trailers are bounded too; the inner check only
        // limits a single unfinished line. "X: 1" counts as 6 with its line end.
        for (qint64 trailers = 0;; trailers += eol + 2) {
          while ((eol = in_.indexOf("\r\n")) < 0) {
            if (in_.size() > kAnswerHeadLimit) return answerTooLongText(kAnswerHeadLimit);
            if (auto failure = readMore()) return failure;
          }
          if (trailers > kAnswerHeadLimit) return answerTooLongText(kAnswerHeadLimit);
          in_.remove(0, eol + 2);
          if (eol == 0) break;
        }
        break;
      }
      // Waits for the two bytes that close the chunk as well; left behind, they would be read as
      // the next size line.
      while (in_.size() < size + 2)
        if (auto failure = readMore()) return failure;
      answer.body += in_.left(size);
      in_.remove(0, size + 2);
    }
  } else if (answer.hasHeader("Content-Length")) {
    bool ok = false;
    const qint64 length = answer.header("Content-Length").toLongLong(&ok);
    if (!ok || length < 0) return QStringLiteral("The server's answer has a malformed length");
    // Refused on the announced length, before the body is read.
    if (length > kAnswerLimit) return answerTooLongText(kAnswerLimit);
    while (in_.size() < length)
      if (auto failure = readMore()) return failure;
    answer.body = in_.left(length);
    in_.remove(0, length);
  } else {  // the body runs to the end of the connection
    keepAlive = false;
    while (socket_->state() == QAbstractSocket::ConnectedState || socket_->bytesAvailable() > 0) {
      if (in_.size() > kAnswerLimit) return answerTooLongText(kAnswerLimit);
      if (readMore()) break;
    }
    if (in_.size() > kAnswerLimit) return answerTooLongText(kAnswerLimit);
    answer.body = std::exchange(in_, {});
  }
  // Bytes beyond this answer belong to no request. After abort() the socket is no longer
  // connected, so the next connectTo() opens a new one.
  if (!keepAlive || !in_.isEmpty()) socket_->abort();
  return std::nullopt;
}

// `closedUnanswered` tells send() that a repeat makes sense: a kept connection failed before an
// answer began, and neither a stop nor a time-out was the cause.
std::expected<HttpAnswer, QString> HttpConnection::attempt(const QUrl& url, const QByteArray& head,
                                                           const char* body, qint64 size,
                                                           bool& closedUnanswered) {
  closedUnanswered = false;
  // Noted before connectTo(), after which a new connection looks the same as a kept one.
  const bool reused =
      socket_ && socket_->state() == QAbstractSocket::ConnectedState && origin_ == originOf(url);
  if (auto failure = connectTo(url)) return std::unexpected(*failure);
  socket_->write(head);
  std::optional<QString> failure;
  // A body of 2.5 MiB goes out as 1, 1 and 0.5 MiB, each written once at most one step is still
  // queued. With size 0 the loop is skipped and `body` is not touched.
  for (qint64 at = 0; at < size && !failure; at += kWriteStep) {
    socket_->write(body + at, qMin(kWriteStep, size - at));
    failure = flushBelow(kWriteStep);
  }
  if (!failure) failure = flushBelow(0);
  HttpAnswer answer;
  // A store may refuse a request before its body is in and close: its answer is the news then.
  if (failure && (stop_ || *failure == kTimedOut || socket_->bytesAvailable() == 0)) {
    // A server may close an idle connection unnoticed, which shows only when it is used again; on
    // a fresh connection the same failure is final.
    closedUnanswered = reused && !stop_ && *failure != kTimedOut;
    socket_->abort();
    return std::unexpected(*failure);
  }
  if (auto unread = readAnswer(answer)) {
    // Bytes in `in_` mean that an answer had begun, so the request did arrive and is not sent
    // again.
    closedUnanswered = reused && in_.isEmpty() && !stop_ && *unread != kTimedOut;
    socket_->abort();
    return std::unexpected(*unread);
  }
  return answer;
}

// Host and Content-Length are added only when the caller's headers lack them, so neither is sent
// twice.
std::expected<HttpAnswer, QString> HttpConnection::send(const QByteArray& method, const QUrl& url,
                                                        const QList<QPair<QByteArray, QByteArray>>& headers,
                                                        const char* body, qint64 size) {
  QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (target.isEmpty() || target[0] != '/') target.prepend('/');
  QByteArray head = method + ' ' + target + " HTTP/1.1\r\n";
  bool host = false, length = false;
  for (const auto& [name, value] : headers) {
    host = host || name.compare("Host", Qt::CaseInsensitive) == 0;
    length = length || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
    head += name + ": " + value + "\r\n";
  }
  if (!host) head += "Host: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
  if (!length) head += "Content-Length: " + QByteArray::number(size) + "\r\n";
  head += "\r\n";
  bool closedUnanswered = false;
  auto answer = attempt(url, head, body, size, closedUnanswered);
  // At most one repeat: the first attempt has aborted the socket, so the second starts on a new
  // connection. The body is in memory and can be sent again from its start.
  if (!answer && closedUnanswered) answer = attempt(url, head, body, size, closedUnanswered);
  return answer;
}

}  // namespace navrillo
