// Small helpers of the foundation tests: a temporary folder, files in it, a store in it, a desktop
// that does nothing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A named pipe at `path`. Going, it opens its write side once without waiting, which frees a
// reader stuck opening it, and removes it, so a test of code that must not open it ends even when the code
// does.
struct Fifo {
  explicit Fifo(QString at) : path(std::move(at)) {
    made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
  }
  ~Fifo() {
    release();
    ::unlink(QFile::encodeName(path).constData());
  }
  // Frees a reader waiting to open the pipe now (it then reads an empty pipe).
  void release() const {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  QString path;
  bool made = false;
};

// The desktop's actions, doing nothing, for tests that open no file or terminal.
struct QuietDesktop : DesktopServices {
  void open(const QString&) override {}
  void reveal(const QString&) override {}
  void openTerminal(const QString&) override {}
  void openSystemMonitor() override {}
};

}  // namespace navrillo::test
