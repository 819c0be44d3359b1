/*
 * Answers the web view's requests for the app scheme out of the embedded asset table. Registration
 * comes first, at start-up; after that each request is checked for method and host, looked up by
 * path, and ends in one reply or one failure.
 */
#include "scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <cstdio>

namespace framework {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  if (url.host() != QLatin1String(kHost)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  auto served = assets::serve(table_, std::string_view(path.constData(), static_cast<std::size_t>(path.size())));
  if (!served) {
    std::fprintf(stderr, "brevane: %s\n", served.error().message.c_str());
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job owns the buffer, because the engine reads from it after this method has returned.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(served->bytes.data(), static_cast<qsizetype>(served->bytes.size())));
  job->reply(QByteArray::fromStdString(served->mime), buffer);
}

}  // namespace framework
