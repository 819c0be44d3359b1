// One HTTP exchange at a time, waited for on the calling thread: the cloud clients run on the
// worker task that called them, each with its own session, so no reply crosses threads. Every
// request is bounded by a transfer time-out, which also ends an exchange whose peer goes silent
// half way; redirects are never followed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QUrl>
#include <atomic>
#include <expected>
#include <memory>
#include <optional>

class QIODevice;
class QSslSocket;

namespace navrillo {

struct HttpAnswer {
  int status = 0;  // 0: the answer was not an HTTP answer
  QByteArray body;
  QList<QPair<QByteArray, QByteArray>> headers;
  // The first header of that name, compared without case; empty when absent.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;
  bool ok() const { return status >= 200 && status <= 299; }
  // The body read as UTF-8, or empty text when it is not valid UTF-8.
  QString text() const;
};

// The most an answer read into memory may hold: an XML answer, a token or a JSON record is a few
// KiB, a listing page of a thousand keys at most a few MiB. A longer answer fails the exchange.
inline constexpr qint64 kAnswerLimit = 1 << 20;
inline constexpr qint64 kListingPageLimit = 8 << 20;
// The status line and headers of an answer.
inline constexpr qint64 kAnswerHeadLimit = 64 << 10;
// The sentence of an answer that ran past its limit.
QString answerTooLongText(qint64 limit);

class BlockingHttp {
 public:
  // extraCa: certificates trusted beside the system's (a test's throwaway CA); verification stays on.
  explicit BlockingHttp(int timeoutMs, QList<QSslCertificate> extraCa = {});

  QNetworkRequest request(const QUrl& url) const;
  // A transport failure (refused, reset, TLS, time-out) is the network layer's sentence. An answer
  // body longer than `limit` is not read on: the exchange fails with answerTooLongText.
  std::expected<HttpAnswer, QString> send(const QNetworkRequest& request, const QByteArray& method,
                                          const QByteArray& body = {}, qint64 limit = kAnswerLimit);
  std::expected<HttpAnswer, QString> send(const QNetworkRequest& request, const QByteArray& method,
                                          QIODevice* body, qint64 limit = kAnswerLimit);

  static QList<QSslCertificate> certificatesFrom(const QString& pemFile);

 private:
  std::expected<HttpAnswer, QString> wait(class QNetworkReply* reply, qint64 limit);
  QNetworkAccessManager session_;
  int timeoutMs_;
  QList<QSslCertificate> extraCa_;
};

// One keep-alive HTTP/1.1 connection to one origin, driven on the thread that made it with waits
// of its own: for large request bodies. The network access manager hands a body to its own
// thread 32 KiB at a time through queued signals, which caps one upload far below what the socket
// takes; here the body goes from the caller's buffer straight to the socket.
//
// Every wait is bounded twice: by the transfer time-out (no byte moved for that long ends the
// exchange, as it does for BlockingHttp) and by `stop`, looked at every few tens of milliseconds,
// which ends the exchange at once and drops the connection. Redirects are answers like any other.
class HttpConnection {
 public:
  HttpConnection(int timeoutMs, QList<QSslCertificate> extraCa, const std::atomic<bool>& stop);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends `headers` as given ("Host" and "Content-Length" are added when missing) and the `size`
  // bytes at `body`. The answer's head and body are bounded as BlockingHttp's are (kAnswerLimit). A peer that
  // closed a reused connection before answering gets the request once more on a new one, as the network
  // access manager does.
  std::expected<HttpAnswer, QString> send(const QByteArray& method, const QUrl& url,
                                          const QList<QPair<QByteArray, QByteArray>>& headers,
                                          const char* body, qint64 size);
  static QString stoppedText() { return QStringLiteral("The request was stopped"); }

 private:
  std::expected<HttpAnswer, QString> attempt(const QUrl& url, const QByteArray& head, const char* body,
                                             qint64 size, bool& closedUnanswered);
  std::optional<QString> connectTo(const QUrl& url);
  std::optional<QString> flushBelow(qint64 queued);
  std::optional<QString> readMore();
  std::optional<QString> readAnswer(HttpAnswer& answer);

  int timeoutMs_;
  QList<QSslCertificate> extraCa_;
  const std::atomic<bool>& stop_;
  std::unique_ptr<QSslSocket> socket_;
  QString origin_;  // scheme, host and port of the open connection
  QByteArray in_;   // bytes received and not yet taken
};

}  // namespace navrillo
