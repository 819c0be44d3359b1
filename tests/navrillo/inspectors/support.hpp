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

  // Grabs `w` in the light, dark and contrast palettes and, laid out right to left, in the light one.
  static void screenshots(QWidget& w, const QString& name) {
    const QString out = navrillo_test_output() + QStringLiteral("/screenshots");
    QDir().mkpath(out);
    struct Look {
      const char* suffix;
      const Palette* palette;
      Qt::LayoutDirection direction;
    };
    for (const Look& look :
         {Look{"light", &Palette::light(), Qt::LeftToRight}, Look{"dark", &Palette::dark(), Qt::LeftToRight},
          Look{"contrast", &Palette::contrast(), Qt::LeftToRight}, Look{"rtl", &Palette::light(), Qt::RightToLeft}}) {
      w.setLayoutDirection(look.direction);
      setEnvironmentPalette(&w, *look.palette);
      // As over the pane: the views that draw no background of their own sit on the window's.
      QPalette qp = w.palette();
      qp.setColor(QPalette::Window, look.palette->windowBackground);
      w.setPalette(qp);
      w.setAutoFillBackground(true);
      QCoreApplication::processEvents();
      EXPECT_TRUE(w.grab().save(out + QStringLiteral("/%1-%2.png").arg(name, look.suffix)));
    }
    w.setLayoutDirection(Qt::LeftToRight);
    setEnvironmentPalette(&w, Palette::light());
  }
};

inline void click(QWidget* w, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseClick(w, button, Qt::NoModifier, at.toPoint());
}

}  // namespace navrillo::test
