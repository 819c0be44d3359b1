#pragma once
// Screenshots of a view in the light and dark palettes and, laid out right to left, in the light
// one, under <build>/tests/navrillo/<suite>/screenshots, to be looked at (never compared). The
// standard controls inside get the palette's colours too, as the shell gives them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QWidget>

#include "foundation/kit/environment.hpp"
#include "test_output.hpp"

namespace navrillo::test {

inline void viewShots(QWidget& w, const QString& name) {
  const QString out = navrillo_test_output() + QStringLiteral("/screenshots");
  QDir().mkpath(out);
  struct Look {
    const char* suffix;
    const Palette* palette;
    Qt::LayoutDirection direction;
  };
  for (const Look& look :
       {Look{"light", &Palette::light(), Qt::LeftToRight}, Look{"dark", &Palette::dark(), Qt::LeftToRight},
        Look{"rtl", &Palette::light(), Qt::RightToLeft}}) {
    w.setLayoutDirection(look.direction);
    w.setPalette(widgetPalette(*look.palette));
    setEnvironmentPalette(&w, *look.palette);
    w.resize(w.sizeHint());
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.grab().save(out + QStringLiteral("/%1-%2.png").arg(name, look.suffix)));
  }
  w.setLayoutDirection(Qt::LeftToRight);
  w.setPalette(widgetPalette(Palette::light()));
  setEnvironmentPalette(&w, Palette::light());
}

}  // namespace navrillo::test
