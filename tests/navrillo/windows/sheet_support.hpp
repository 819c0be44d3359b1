// Helpers of the compare and search sheet tests: a temporary tree, the texts, files with chosen
// sizes and dates, mouse events sent straight to a widget, and screenshots of a sheet in each look
// under <build>/tests/navrillo/windows/shots.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>

#include "foundation/background.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/localization.hpp"
#include "foundation/support.hpp"
#include "looks.hpp"
#include "test_output.hpp"

namespace navrillo::test {

class SheetFixture : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};

  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }
  QString mkdir(const QString& rel) const {
    QDir().mkpath(p(rel));
    return p(rel);
  }
  // A file of `size` bytes, modified `ageDays` days ago when given.
  QString file(const QString& rel, qint64 size = 1, std::optional<int> ageDays = std::nullopt) const {
    writeFile(p(rel), QByteArray(size, 'x'));
    if (ageDays) age(rel, *ageDays);
    return p(rel);
  }
  void age(const QString& rel, int days) const {
    const time_t when = ::time(nullptr) - time_t(days) * 86400;
    utimbuf times{when, when};
    ::utime(QFile::encodeName(p(rel)).constData(), &times);
  }
  // Lets every detached walk end and its result reach the main thread.
  static void settle() {
    workPool().waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
};

inline void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, {});
  QApplication::sendEvent(w, &e);
}
inline void doubleClick(QWidget* w, QPoint at) {
  mouse(w, QEvent::MouseButtonPress, at);
  mouse(w, QEvent::MouseButtonRelease, at);
  mouse(w, QEvent::MouseButtonDblClick, at);
  mouse(w, QEvent::MouseButtonRelease, at);
}

}  // namespace navrillo::test
