#pragma once
// The page of the main window: stays on the app scheme; links to http, https, mailto and tel addresses go to
// the user's programs; files dropped on the window never replace the page.
#include <QWebEnginePage>

namespace framework {

class WebPage : public QWebEnginePage {
  Q_OBJECT
 public:
  WebPage(QWebEngineProfile* profile, bool log_console, QObject* parent = nullptr)
      : QWebEnginePage(profile, parent), log_console_(log_console) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  bool log_console_;
};

}  // namespace framework
