#include "web_page.hpp"

#include <QDesktopServices>
#include <cstdio>

#include "scheme_handler.hpp"
#include "url_policy.hpp"

namespace framework {
namespace {

void open_outside(const QUrl& url) {
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  if (auto ok = check_external_url(text); ok)
    QDesktopServices::openUrl(url);
  else
    std::fprintf(stderr, "brevane: refused to open %s: %s\n", text.c_str(), ok.error().message.c_str());
}

// Stands in for a page that asked for a new window: the first address it is sent to is handed
// to the user's browser, then it goes away.
class ExternalLinkPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    open_outside(url);
    deleteLater();
    return false;
  }
};

}  // namespace

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  if (url.scheme() == QLatin1String(kScheme) && url.host() == QLatin1String(kHost)) return true;
  if (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("blob")) return !is_main_frame;
  if (type == NavigationTypeLinkClicked) open_outside(url);
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return new ExternalLinkPage(profile(), this); }

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                       const QString& source) {
  if (!log_console_) return;
  std::fprintf(stderr, "page: %s (%s:%d)\n", message.toStdString().c_str(), source.toStdString().c_str(), line);
}

}  // namespace framework
