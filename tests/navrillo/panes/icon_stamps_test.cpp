// Icons laid as kept stamps give exactly the pixels QPainter::drawImage gives, at every scale, box,
// opacity and background, wherever the same box falls again by whole pixels; a changed icon or box
// is drawn anew, and the kept stamps stay bounded.
#include "panes/detail/icon_stamps.hpp"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRadialGradient>

namespace navrillo {
namespace {

// A picture with every kind of pixel a theme icon has: opaque, soft edges, holes.
QImage icon(QSize size, QColor tint) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient g(QPointF(size.width() * 0.4, size.height() * 0.4), size.width() * 0.6);
  g.setColorAt(0, tint);
  g.setColorAt(0.6, QColor(20, 200, 90, 160));
  g.setColorAt(1, QColor(0, 0, 0, 0));
  p.fillRect(image.rect(), g);
  p.setPen(QPen(QColor(250, 250, 250, 220), 1.5));
  p.drawLine(QPointF(0, size.height() - 1), QPointF(size.width() - 1, 0));
  return image;
}

// The background a cell may have under its icon: none, a flat fill, a translucent selection.
QImage background(QSize device, int kind) {
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  if (kind == 1) p.fillRect(image.rect(), QColor(246, 246, 248));
  if (kind == 2) {
    p.fillRect(image.rect(), QColor(30, 30, 34));
    p.fillRect(QRect(QPoint(0, 0), device / 2), QColor(10, 132, 255, 71));
  }
  return image;
}

// How many pixels of `a` and `b` differ (all of them when the sizes do).
int differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.format() != b.format()) return a.width() * a.height();
  int n = 0;
  for (int y = 0; y < a.height(); ++y) {
    const QRgb* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const QRgb* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) n += pa[x] != pb[x];
  }
  return n;
}

struct Case {
  double scale;
  QSize iconSize;
  QRectF box;
  double opacity;
  QPointF again;  // a second box at this offset, whole device pixels away
};

QImage paintWith(const Case& c, int kind, const std::function<void(QPainter&, const QRectF&)>& draw) {
  QImage image = background(QSize(480, 400), kind);
  image.setDevicePixelRatio(c.scale);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(1, 2);
  p.setOpacity(c.opacity);
  draw(p, c.box);
  draw(p, c.box.translated(c.again));
  return image;
}

TEST(IconStamps, LayTheSamePixelsAsDrawingTheIconDirectly) {
  const Case cases[] = {
      {2, {48, 48}, {20.3, 13.7, 44, 44}, 1, {55, 49}},       // a theme's 48 px icon in a 44 pt box
      {2, {64, 40}, {7.25, 31.6, 44, 27.5}, 0.5, {60.5, 0}},  // wider than tall, hidden item
      {2, {88, 88}, {11.1, 9.9, 43.9, 43.9}, 0.4, {0, 50}},   // nearly pixel for pixel, dragged
      {1.5, {48, 48}, {3.3, 5.1, 35, 35}, 1, {40, 42}},       // a fractional screen scale
      {1, {32, 32}, {9.5, 4.25, 20, 20}, 1, {30, 70}},        // shrunk at scale 1
      {2, {48, 48}, {20.3, -14.4, 44, 44}, 1, {100, 0}},      // scrolled half out at the top
      {2, {48, 48}, {-6.2, 4.4, 44, 44}, 1, {100, 0}},        // cut at the left: drawn directly
  };
  for (const Case& c : cases) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(testing::Message()
                   << "scale " << c.scale << " icon " << c.iconSize.width() << "x" << c.iconSize.height()
                   << " opacity " << c.opacity << " background " << kind);
      const QImage picture = icon(c.iconSize, QColor(200, 60, 40));
      const QImage direct =
          paintWith(c, kind, [&](QPainter& p, const QRectF& box) { p.drawImage(box, picture); });
      IconStamps stamps;
      const QImage stamped =
          paintWith(c, kind, [&](QPainter& p, const QRectF& box) { stamps.draw(p, box, picture); });
      EXPECT_EQ(differing(stamped, direct), 0);
      EXPECT_EQ(stamps.size(), 1);  // the second box reused the first one's stamp
    }
  }
}

TEST(IconStamps, AChangedIconOrBoxIsDrawnAnewAndTheStampsStayBounded) {
  const Case c{2, {48, 48}, {20.3, 13.7, 44, 44}, 1, {0, 0}};
  IconStamps stamps;
  QImage picture = icon(c.iconSize, QColor(200, 60, 40));
  paintWith(c, 1, [&](QPainter& p, const QRectF& box) { stamps.draw(p, box, picture); });
  // The same picture changed in place (a new theme's icon drawn into it) has a new key.
  {
    QPainter p(&picture);
    p.fillRect(QRect(0, 0, 20, 48), QColor(0, 90, 200));
  }
  const QImage direct = paintWith(c, 1, [&](QPainter& p, const QRectF& box) { p.drawImage(box, picture); });
  EXPECT_EQ(differing(paintWith(c, 1, [&](QPainter& p, const QRectF& box) { stamps.draw(p, box, picture); }),
                      direct),
            0);
  // A larger icon size.
  Case larger = c;
  larger.box.setSize({52.8, 52.8});
  EXPECT_EQ(
      differing(paintWith(larger, 1, [&](QPainter& p, const QRectF& box) { stamps.draw(p, box, picture); }),
                paintWith(larger, 1, [&](QPainter& p, const QRectF& box) { p.drawImage(box, picture); })),
      0);
  EXPECT_EQ(stamps.size(), 3);

  // Boxes at ever new places within a pixel: each needs a stamp of its own, in bounded memory.
  IconStamps one;
  paintWith(c, 0, [&](QPainter& p, const QRectF& box) { one.draw(p, box, picture); });
  const qsizetype each = one.bytes();
  for (qsizetype i = 0; i < IconStamps::kByteLimit / each + 10; ++i) {
    Case moved = c;
    moved.box.translate(double(i) / 4096, 0);
    paintWith(moved, 0, [&](QPainter& p, const QRectF& box) { stamps.draw(p, box, picture); });
    ASSERT_LE(stamps.bytes(), IconStamps::kByteLimit);
  }
  EXPECT_LE(stamps.size(), IconStamps::kByteLimit / each);
}

}  // namespace
}  // namespace navrillo
