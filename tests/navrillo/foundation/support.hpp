// Small helpers of the foundation tests: a temporary folder, files in it, a store in it, a desktop
// that does nothing.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <ostream>

#include "foundation/desktop_services.hpp"

// Readable QString values in assertion messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace navrillo::test {

inline void writeFile(const QString& path, const QByteArray& bytes = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// Runs the event loop until `done` holds or the bound passes (a hang guard, not a timing check).
inline bool waitUntil(const std::function<bool()>& done, int boundMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > boundMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The desktop's actions, doing nothing, for tests that open no file or terminal.
struct QuietDesktop : DesktopServices {
  void open(const QString&) override {}
  void reveal(const QString&) override {}
  void openTerminal(const QString&) override {}
  void openSystemMonitor() override {}
};

}  // namespace navrillo::test
