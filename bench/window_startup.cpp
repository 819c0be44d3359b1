// The reference of the start-up benchmark: a bare QWebEngineView that loads a blank page, the least
// any window of this kind does before it shows something. Prints "loaded" on standard output once
// the page has loaded, then keeps running until it is ended. bench/window_startup.mjs starts it
// beside the real window.
#include <QApplication>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.resize(1320, 860);
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
    std::printf(ok ? "loaded\n" : "failed\n");
    std::fflush(stdout);
  });
  view.show();
  view.setUrl(QUrl(QStringLiteral("about:blank")));
  return app.exec();
}
