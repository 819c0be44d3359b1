#pragma once
// The looks every view is drawn in by its tests (light, dark, contrast, and right to left in the
// light palette), how a view is dressed in one as the shell dresses it, and the one screenshot
// helper: a render at twice the layout scale kept under <build>/tests/navrillo/<suite>/screenshots,
// to be looked at (never compared).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <vector>

#include "foundation/kit/environment.hpp"
#include "test_output.hpp"

namespace navrillo::test {

struct Look {
  const char* name;
  Palette palette;
  bool rtl;
  Qt::LayoutDirection direction() const { return rtl ? Qt::RightToLeft : Qt::LeftToRight; }
};

inline std::vector<Look> looks() {
  return {{"light", Palette::light(), false},
          {"dark", Palette::dark(), false},
          {"contrast", Palette::contrast(), false},
          {"rtl", Palette::light(), true}};
}

// The palette the kit's controls draw with, the standard controls' one and the direction.
inline void dress(QWidget& w, const Look& look) {
  setEnvironmentPalette(&w, look.palette);
  w.setPalette(widgetPalette(look.palette));
  w.setLayoutDirection(look.direction());
}

// Renders `w` at twice its size over `background` (transparent when invalid) and keeps it as
// screenshots/<name>.png; the image is returned for tests that read its pixels.
inline QImage screenshot(QWidget& w, const QString& name, const QColor& background = {},
                         QWidget::RenderFlags flags = QWidget::DrawWindowBackground | QWidget::DrawChildren) {
  constexpr double scale = 2;
  QImage image(QSize(int(std::ceil(w.width() * scale)), int(std::ceil(w.height() * scale))),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(background.isValid() ? background : QColor(Qt::transparent));
  w.render(&image, QPoint(), QRegion(), flags);
  const QString folder = navrillo_test_output() + QStringLiteral("/screenshots");
  QDir().mkpath(folder);
  EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  return image;
}

// `w` dressed in `look`, its events handled, kept as screenshots/<name>-<look>.png.
inline QImage screenshot(QWidget& w, const QString& name, const Look& look) {
  dress(w, look);
  QCoreApplication::processEvents();
  return screenshot(w, name + QLatin1Char('-') + QLatin1String(look.name));
}

// `w` at its preferred size in every look, then back in the light one.
inline void viewShots(QWidget& w, const QString& name) {
  for (const Look& look : looks()) {
    dress(w, look);
    w.resize(w.sizeHint());
    QCoreApplication::processEvents();
    screenshot(w, name + QLatin1Char('-') + QLatin1String(look.name));
  }
  dress(w, looks().front());
}

}  // namespace navrillo::test
