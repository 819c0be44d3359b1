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
#include <expected>

class QIODevice;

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

class BlockingHttp {
 public:
  // extraCa: certificates trusted beside the system's (a test's throwaway CA); verification stays on.
  explicit BlockingHttp(int timeoutMs, QList<QSslCertificate> extraCa = {});

  QNetworkRequest request(const QUrl& url) const;
  // A transport failure (refused, reset, TLS, time-out) is the network layer's sentence.
  std::expected<HttpAnswer, QString> send(const QNetworkRequest& request, const QByteArray& method,
                                          const QByteArray& body = {});
  std::expected<HttpAnswer, QString> send(const QNetworkRequest& request, const QByteArray& method,
                                          QIODevice* body);

  static QList<QSslCertificate> certificatesFrom(const QString& pemFile);

 private:
  std::expected<HttpAnswer, QString> wait(class QNetworkReply* reply);
  QNetworkAccessManager session_;
  int timeoutMs_;
  QList<QSslCertificate> extraCa_;
};

}  // namespace navrillo
