#include "cloud/cloud_http.hpp"

#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <memory>

namespace navrillo {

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

QString HttpAnswer::text() const {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString decoded = decoder.decode(body);
  return decoder.hasError() ? QString() : decoded;
}

BlockingHttp::BlockingHttp(int timeoutMs, QList<QSslCertificate> extraCa)
    : timeoutMs_(timeoutMs), extraCa_(std::move(extraCa)) {
  session_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QList<QSslCertificate> BlockingHttp::certificatesFrom(const QString& pemFile) {
  return QSslCertificate::fromPath(pemFile, QSsl::Pem);
}

QNetworkRequest BlockingHttp::request(const QUrl& url) const {
  QNetworkRequest r(url);
  r.setTransferTimeout(timeoutMs_);
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  if (!extraCa_.isEmpty() && url.scheme() == QLatin1String("https")) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(extraCa_);
    r.setSslConfiguration(tls);
  }
  return r;
}

std::expected<HttpAnswer, QString> BlockingHttp::send(const QNetworkRequest& request,
                                                      const QByteArray& method, const QByteArray& body) {
  return wait(session_.sendCustomRequest(request, method, body));
}

std::expected<HttpAnswer, QString> BlockingHttp::send(const QNetworkRequest& request,
                                                      const QByteArray& method, QIODevice* body) {
  return wait(session_.sendCustomRequest(request, method, body));
}

std::expected<HttpAnswer, QString> BlockingHttp::wait(QNetworkReply* reply) {
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Deleted here, not later: a worker thread may never run another event loop.
  const std::unique_ptr<QNetworkReply> owned(reply);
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
  answer.body = reply->readAll();
  answer.headers = reply->rawHeaderPairs();
  return answer;
}

}  // namespace navrillo
