// What the inspector view tests share: a real data folder with settings and texts, a manual clock
// for the debounced saves, and screenshots under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "foundation/clock.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/localization.hpp"
#include "foundation/support.hpp"
#include "foundation/user_defaults.hpp"
#include "looks.hpp"
#include "test_output.hpp"

namespace navrillo::test {

class ViewFixture : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  ManualClock clock;

  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }
  QString folder(const QString& rel) const {
    QDir().mkpath(p(rel));
    return p(rel);
  }

  // `w` in every look, over the window's background as over the pane: the views that draw no
  // background of their own sit on it.
  static void screenshots(QWidget& w, const QString& name) {
    for (const test::Look& look : test::looks()) {
      test::dress(w, look);
      QCoreApplication::processEvents();
      test::screenshot(w, name + QLatin1Char('-') + QLatin1String(look.name), look.palette.windowBackground);
    }
    test::dress(w, test::looks().front());
  }
};

inline void click(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(w, button, Qt::NoModifier, at.toPoint());
}

}  // namespace navrillo::test
