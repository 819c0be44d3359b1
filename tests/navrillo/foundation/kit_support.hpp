// Rendering the kit's controls offscreen: each render is kept as a screenshot under the build folder
// for a person to look at, and the tests sample its pixels at layout coordinates. Fonts differ
// between machines, so checks look at geometry and at colours the palette predicts, never at whole
// golden images.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QWidget>
#include <cmath>
#include <ostream>
#include <string_view>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "looks.hpp"
#include "test_output.hpp"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& c, std::ostream* os) {
  *os << c.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE

namespace navrillo::test {

// Each render is drawn at twice the layout scale, so a 1-unit stroke covers whole pixels.
inline constexpr double kScale = 2;

// The looks whose colours the pixel predictions of the kit's tests model: the contrast palette draws
// the controls with other strokes and no glass, so those tests draw it in the other tests' shots only.
inline std::vector<Look> predictedLooks() {
  std::vector<Look> out;
  for (const Look& look : looks())
    if (std::string_view(look.name) != "contrast") out.push_back(look);
  return out;
}

inline Palette withGlass(Palette p, bool glass) {
  p.usesGlassEffect = glass;
  return p;
}

// Source over destination, both unpremultiplied.
inline QColor over(const QColor& src, const QColor& dst) {
  const double a = src.alphaF() + dst.alphaF() * (1 - src.alphaF());
  if (a <= 0) return QColor(0, 0, 0, 0);
  auto ch = [&](double s, double d) {
    return (s * src.alphaF() + d * dst.alphaF() * (1 - src.alphaF())) / a;
  };
  QColor out;
  out.setRgbF(float(ch(src.redF(), dst.redF())), float(ch(src.greenF(), dst.greenF())),
              float(ch(src.blueF(), dst.blueF())), float(a));
  return out;
}

inline int distance(const QColor& a, const QColor& b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                   std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
}

inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 6) {
  if (distance(actual, expected) <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << actual.name(QColor::HexArgb).toStdString() << " is not near "
                                       << expected.name(QColor::HexArgb).toStdString();
}

// Dresses `w` in a look at its preferred size unless one is given.
inline void fit(QWidget& w, const Look& look, QSize size = {}) {
  dress(w, look);
  w.ensurePolished();
  w.resize(size.isValid() ? size : w.sizeHint());
}

// Renders `w` alone over `background` (transparent when invalid), without a window's background, so
// that the pixels are the control's own.
inline QImage shot(QWidget& w, const QString& name, const QColor& background = {}) {
  return screenshot(w, name, background, QWidget::DrawChildren);
}

// The colour at a layout point.
inline QColor at(const QImage& image, QPointF p) {
  const int x = std::clamp(int(std::floor(p.x() * kScale)), 0, image.width() - 1);
  const int y = std::clamp(int(std::floor(p.y() * kScale)), 0, image.height() - 1);
  return image.pixelColor(x, y);
}

// The colours (made opaque) of the pixels inside `area` (layout units) at least `minAlpha` opaque:
// what a symbol, a text or a line drew.
inline QList<QColor> inkIn(const QImage& image, const QRectF& area, int minAlpha = 250) {
  QList<QColor> out;
  const QRect px = QRectF(area.topLeft() * kScale, area.size() * kScale).toAlignedRect() & image.rect();
  for (int y = px.top(); y <= px.bottom(); ++y)
    for (int x = px.left(); x <= px.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() >= minAlpha) out.append(QColor(c.red(), c.green(), c.blue()));
    }
  return out;
}

}  // namespace navrillo::test
