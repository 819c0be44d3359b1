// The kit's drawings: the gauge's ring and value arc, sparklines with their clamping, and the cloud
// provider icons with their holes, sampled offscreen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPainter>
#include <QtMath>
#include <functional>
#include <limits>
#include <map>

#include "foundation/kit/cloud_icons.hpp"
#include "foundation/kit/gauges.hpp"
#include "kit_support.hpp"

namespace navrillo {
namespace {

using test::at;
using test::fit;
using test::inkIn;
using test::near;
using test::shot;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BrevaneGauge, MeasuresAreFractionsOfTheDiameter) {
  BrevaneGauge gauge(0.3, Qt::red, QStringLiteral("30%"), 60);
  fit(gauge, test::looks()[1]);
  EXPECT_DOUBLE_EQ(gauge.lineWidth(), 4.38);
  ASSERT_TRUE(gauge.textRect());
  EXPECT_DOUBLE_EQ(gauge.textRect()->width(), 78);
  EXPECT_GE(gauge.width(), 78);
  EXPECT_EQ(gauge.ringRect().size(), QSizeF(60, 60));
  BrevaneGauge bare(0.3, Qt::red, QStringLiteral("30%"), 60, {}, false);
  EXPECT_FALSE(bare.textRect());
  EXPECT_EQ(bare.sizeHint(), QSize(60, 60));
  // A text too wide for its frame shrinks, but never below half its size.
  BrevaneGauge wordy(0.3, Qt::red, QStringLiteral("123456789012345678901234567890"), 60);
  EXPECT_LT(wordy.textSize(), 0.235 * 60);
  EXPECT_DOUBLE_EQ(wordy.textSize(), 0.235 * 60 / 2);
  EXPECT_DOUBLE_EQ(gauge.textSize(), 0.235 * 60);
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&gauge);
  ASSERT_TRUE(a11y);
  EXPECT_EQ(a11y->text(QAccessible::Value), QStringLiteral("30%"));
}

TEST(BrevaneGauge, ValueArcRunsClockwiseFromLowerLeftAndStaysOnTheTrack) {
  // Angles on screen, clockwise from the positive x axis: 135 lower left, 270 straight up, 405 lower
  // right. Each case says which sample angles the value arc covers.
  struct Case {
    const char* name;
    double fraction;
    std::vector<double> covered, bare;
  };
  const Case cases[] = {
      {"zero", 0, {}, {160, 270, 380}},   {"half", 0.5, {160, 250}, {290, 380}},
      {"full", 1, {160, 270, 380}, {}},   {"over", 1.7, {160, 270, 380}, {}},
      {"negative", -0.2, {}, {160, 270}}, {"nan", std::nan(""), {}, {160, 270}},
      {"infinite", kInf, {}, {160, 270}},
  };
  const QColor value(0xFF, 0x20, 0x20);
  for (const auto& look : test::looks())
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(look.name) + " " + c.name);
      BrevaneGauge gauge(c.fraction, value, QStringLiteral("42%"), 120, QStringLiteral("cpu"));
      fit(gauge, look);
      const QImage img =
          shot(gauge, QStringLiteral("gauge-%1-%2").arg(look.name, c.name), look.palette.surface);
      const QRectF ring = gauge.ringRect();
      const double d = 120, t = gauge.lineWidth();
      const double r = d / 2 - 0.09 * d - t / 2;
      auto onTrack = [&](double degrees) {
        const double a = qDegreesToRadians(degrees);
        return at(img, ring.center() + QPointF(std::cos(a), std::sin(a)) * r);
      };
      const QColor track = test::over(look.palette.border, look.palette.surface);
      for (double a : c.covered) EXPECT_TRUE(near(onTrack(a), value, 8)) << a;
      for (double a : c.bare) EXPECT_TRUE(near(onTrack(a), track, 8)) << a;
      // The gap at the bottom stays empty.
      EXPECT_TRUE(near(onTrack(90), look.palette.surface, 4));
    }
}

TEST(Sparkline, DrawsNothingWithoutTwoSamplesOrRoom) {
  struct Case {
    QList<double> values;
    QSize size;
  };
  const Case cases[] = {{{}, {80, 20}}, {{0.5}, {80, 20}}, {{0.2, 0.8}, {0, 20}}, {{0.2, 0.8}, {80, 0}}};
  for (const Case& c : cases) {
    Sparkline line(c.values, Qt::blue);
    line.resize(c.size);
    QImage img(QSize(80, 20), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    if (!c.size.isEmpty()) line.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    QPainter p(&img);
    paintSparkline(p, QRectF(QPointF(0, 0), QSizeF(c.size)), c.values, Qt::blue, true);
    p.end();
    EXPECT_TRUE(inkIn(img, QRectF(0, 0, 40, 10), 1).isEmpty()) << c.values.size() << " samples";
  }
}

TEST(Sparkline, SamplesSpanTheWidthAndClampToTheEdges) {
  const QColor blue(0x20, 0x40, 0xFF);
  Sparkline rising({0, 1}, blue);
  fit(rising, test::looks()[0], QSize(100, 40));
  const QImage img = shot(rising, QStringLiteral("sparkline-rising"));
  // From the bottom-left to the top-right corner: the middle is on the line, the fill lies under it
  // and nothing above it.
  EXPECT_TRUE(near(at(img, {50, 20}), blue, 30));
  EXPECT_EQ(at(img, {20, 6}).alpha(), 0);
  EXPECT_GT(at(img, {80, 34}).alpha(), 0);
  EXPECT_LT(at(img, {80, 34}).alpha(), 120);

  // A flat line of each value shows where it is drawn: 2 at the top edge, the rest at the bottom.
  const std::pair<double, double> cases[] = {{2, 0}, {-1, 40}, {std::nan(""), 40}, {kInf, 40}, {0.5, 20}};
  for (const auto& [v, y] : cases) {
    SCOPED_TRACE(v);
    Sparkline flat({v, v, v}, blue, false);
    fit(flat, test::looks()[0], QSize(100, 40));
    const QImage f = shot(flat, QStringLiteral("sparkline-flat-%1").arg(v));
    const double inside = std::clamp(y, 0.25, 39.75);
    EXPECT_GT(at(f, {50, inside}).alpha(), 100);
    EXPECT_EQ(at(f, {50, y < 20 ? inside + 4 : inside - 4}).alpha(), 0);
  }
}

// The largest difference of any channel (and the device pixel where it is), the mean of all
// channels' differences, and the share of pixels with a channel off by more than 16.
struct Difference {
  int most = 0;
  QPoint where;
  double mean = 0, offShare = 0;
};
Difference difference(const QImage& a, const QImage& b) {
  Difference d;
  double sum = 0;
  int off = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      int worst = 0;
      for (int c : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q), qAlpha(p) - qAlpha(q)}) {
        worst = std::max(worst, std::abs(c));
        sum += std::abs(c);
      }
      if (worst > d.most) d.where = QPoint(x, y);
      d.most = std::max(d.most, worst);
      off += worst > 16;
    }
  d.mean = sum / (4.0 * a.width() * a.height());
  d.offShare = double(off) / (double(a.width()) * a.height());
  return d;
}

// What the chart covers, measured by 16 x 16 point samples in every device pixel: the band of half
// the stroke's width around the line (its caps and joins round), and the area between the line and
// the strip's bottom, each composed over `background` as the painter composes a fill and a stroke.
QImage sampledSparkline(QSize pixels, double scale, const QRectF& rect, const QList<double>& values,
                        const QColor& color, bool filled, const QColor& background) {
  std::vector<QPointF> pts;
  for (qsizetype i = 0; i < values.size(); ++i) {
    const double v = std::isfinite(values[i]) ? std::clamp(values[i], 0.0, 1.0) : 0.0;
    pts.emplace_back((rect.left() + rect.width() * double(i) / double(values.size() - 1)) * scale,
                     (rect.bottom() - v * rect.height()) * scale);
  }
  const double r = 0.75 * scale, top = rect.top() * scale, bottom = rect.bottom() * scale;
  auto segmentDistance = [&](QPointF c, size_t k) {
    const QPointF a = pts[k], d = pts[k + 1] - a;
    const double t = std::clamp(QPointF::dotProduct(c - a, d) / QPointF::dotProduct(d, d), 0.0, 1.0);
    const QPointF off = c - (a + t * d);
    return std::hypot(off.x(), off.y());
  };
  auto distance = [&](QPointF c, const std::vector<size_t>& segments) {
    double best = 1e300;
    for (size_t k : segments) best = std::min(best, segmentDistance(c, k));
    return best;
  };
  std::vector<size_t> all, near;
  for (size_t k = 0; k + 1 < pts.size(); ++k) all.push_back(k);
  const double step = pts[1].x() - pts[0].x();
  auto under = [&](QPointF c) {
    if (c.x() < pts.front().x() || c.x() > pts.back().x() || c.y() > bottom) return false;
    const size_t k = std::min(pts.size() - 2, size_t((c.x() - pts.front().x()) / step));
    const QPointF a = pts[k], b = pts[k + 1];
    return c.y() >= a.y() + (b.y() - a.y()) * (c.x() - a.x()) / (b.x() - a.x());
  };
  QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
  img.fill(background);
  constexpr int n = 16;
  for (int y = 0; y < pixels.height(); ++y)
    for (int x = 0; x < pixels.width(); ++x) {
      const QPointF middle(x + 0.5, y + 0.5);
      const double centre = distance(middle, all);
      // A point of the pixel lies within half a diagonal of its middle: a segment farther than
      // that beyond the band from the middle reaches none of its samples.
      near.clear();
      for (size_t k : all)
        if (segmentDistance(middle, k) <= r + M_SQRT1_2) near.push_back(k);
      int band = 0, area = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const QPointF c(x + (i + 0.5) / n, y + (j + 0.5) / n);
          band += centre < r + 1 && distance(c, near) <= r;
          area += filled && under(c);
        }
      const double g = std::clamp((y + 0.5 - top) / (bottom - top), 0.0, 1.0);
      const double fa = color.alphaF() * (0.3 + (0.02 - 0.3) * g) * area / (n * n);
      const double sa = color.alphaF() * band / (n * n);
      const QColor bg = img.pixelColor(x, y);
      auto mix = [&](double c, double b) { return c * sa + (c * fa + b * (1 - fa)) * (1 - sa); };
      img.setPixelColor(
          x, y,
          QColor::fromRgbF(float(mix(color.redF(), bg.redF())), float(mix(color.greenF(), bg.greenF())),
                           float(mix(color.blueF(), bg.blueF()))));
    }
  return img;
}

// The strip computed pixel by pixel covers what the chart's geometry covers (point samples of the
// round-capped band and of the area under the line), and keeps the look of the painter's stroke and
// gradient fill of the same samples: steep and flat runs, samples out of range, a strip off the
// pixel grid, the fill off, at the scales of ordinary and dense screens and under the opacity the
// tiles draw it at. The painter's stroker overshoots the band by up to a third of a pixel at joins,
// so against its picture only the mean and the share of pixels that differ are held tight. Against
// the samples a round cap one device pixel wide is off by up to an eighth of a pixel's cover (25 of
// 255 in the blue channel): the bound is 32.
TEST(Sparkline, ThePixelByPixelStripCoversTheChartAndLooksAsThePaintersPaths) {
  struct Case {
    const char* name;
    QList<double> values;
    QRectF rect;
  };
  QList<double> sixty, jagged;
  for (int i = 0; i < 60; ++i) sixty.append(0.5 + 0.45 * std::sin(i * 0.7) * std::cos(i * 0.13));
  // A busy processor in a tile of the ribbon: a sample every eight and a half pixels at 2x, runs
  // as steep as the strip is tall and as flat as a held value.
  for (int i = 0; i < 60; ++i) jagged.append(i % 9 < 3 ? 0.4 : (i * 37 % 11) / 10.0);
  const Case cases[] = {
      {"sixty-samples", sixty, QRectF(8, 40, 204, 12)},
      {"ribbon-tile", jagged, QRectF(8, 6, 250, 12)},
      {"zigzag", {0, 1, 0, 1, 0, 1, 0}, QRectF(4, 4, 90, 30)},
      {"flat-edges", {1, 1, 0, 0, 1}, QRectF(6, 6, 80, 20)},
      {"out-of-range", {-1, 2, std::nan(""), kInf, 0.5}, QRectF(5, 5, 60, 24)},
      {"off-the-grid", {0.2, 0.9, 0.4, 0.6}, QRectF(3.3, 7.6, 71.45, 18.2)},
      {"two-samples", {0.1, 0.8}, QRectF(10, 10, 40, 16)},
  };
  const QColor color(0x30, 0x9C, 0xF0), background(0x1E, 0x1E, 0x22);
  for (const Case& c : cases)
    for (double scale : {1.0, 2.0, 3.0})
      for (bool filled : {true, false})
        for (double opacity : {1.0, 0.8}) {
          SCOPED_TRACE(testing::Message()
                       << c.name << " at " << scale << "x, filled " << filled << ", opacity " << opacity);
          const QSize size(int(std::ceil(c.rect.right() + 6)), int(std::ceil(c.rect.bottom() + 6)));
          auto draw = [&](auto&& paint) {
            QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(scale);
            img.fill(background);
            QPainter p(&img);
            p.setOpacity(opacity);
            paint(p);
            return img;
          };
          bool raster = false;
          const QImage mine =
              draw([&](QPainter& p) { raster = rasterSparkline(p, c.rect, c.values, color, filled); });
          const QImage theirs =
              draw([&](QPainter& p) { paintSparklinePaths(p, c.rect, c.values, color, filled); });
          ASSERT_TRUE(raster);
          const Difference look = difference(mine, theirs);
          EXPECT_LT(look.mean, 0.25) << "against the painter's paths";
          EXPECT_LT(look.offShare, 0.01)
              << "against the painter's paths, the worst at " << look.where.x() << "," << look.where.y();
          if (opacity == 1 && scale < 3) {
            const QImage sampled =
                sampledSparkline(mine.size(), scale, c.rect, c.values, color, filled, background);
            const Difference geometry = difference(mine, sampled);
            EXPECT_LE(geometry.most, 32) << "against the sampled chart, at device pixel "
                                         << geometry.where.x() << "," << geometry.where.y();
            if (geometry.most > 32) {
              const QString dir = navrillo_test_output() + QStringLiteral("/kit-shots/");
              QDir().mkpath(dir);
              const QString name = QStringLiteral("sparkline-%1-%2x-%3").arg(c.name).arg(scale).arg(filled);
              mine.save(dir + name + QStringLiteral("-pixels.png"));
              sampled.save(dir + name + QStringLiteral("-sampled.png"));
              theirs.save(dir + name + QStringLiteral("-paths.png"));
            }
          }
        }
}

// The ribbon draws its tiles' strips one after another, each in its tile's colour, and the strip keeps
// the colour tables of the last few: drawn in turn in more colours than it keeps, each strip is the
// one its colour drew first, with that colour's ink on the line.
TEST(Sparkline, StripsOfManyColoursInTurnKeepEachItsOwnInk) {
  const QList<double> values{0.2, 0.9, 0.4, 0.7, 0.1};
  QList<QColor> colours;
  for (int i = 0; i < 11; ++i) colours.append(QColor::fromHsv(i * 33, 220, 240));
  auto draw = [&](const QColor& colour) {
    QImage img(QSize(90, 30) * 2, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(2);
    img.fill(Qt::transparent);
    QPainter p(&img);
    EXPECT_TRUE(rasterSparkline(p, QRectF(5, 5, 80, 20), values, colour, true));
    return img;
  };
  QList<QImage> first;
  for (const QColor& c : colours) first.append(draw(c));
  for (int round = 0; round < 2; ++round)
    for (qsizetype i = 0; i < colours.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "colour " << i << ", round " << round);
      EXPECT_EQ(draw(colours[i]), first[i]);
      // The line's middle at the third sample (x 45, y 5 + 0.6 * 20) in full ink.
      EXPECT_TRUE(near(at(first[i], {45, 17}), colours[i], 40));
    }
}

// A transform the device's pixel grid cannot take one to one leaves the strip to the painter's paths.
TEST(Sparkline, OffTheDevicesPixelGridThePathsDrawIt) {
  const QList<double> values{0.2, 0.9, 0.4};
  const std::pair<const char*, std::function<void(QPainter&)>> cases[] = {
      {"half-pixel move", [](QPainter& p) { p.translate(0.5, 0); }},
      {"rotation", [](QPainter& p) { p.rotate(10); }},
      {"shrunk", [](QPainter& p) { p.scale(0.5, 0.5); }},
      {"stretched", [](QPainter& p) { p.scale(2, 1); }},
      {"composition", [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Plus); }},
  };
  for (const auto& [name, transform] : cases) {
    SCOPED_TRACE(name);
    QImage img(QSize(120, 60), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    transform(p);
    EXPECT_FALSE(rasterSparkline(p, QRectF(10, 10, 40, 20), values, Qt::blue, true));
    EXPECT_TRUE(inkIn(img, img.rect(), 1).isEmpty()) << "nothing drawn by the declined call";
    paintSparkline(p, QRectF(10, 10, 40, 20), values, Qt::blue, true);
    p.end();
    EXPECT_FALSE(inkIn(img, img.rect(), 1).isEmpty()) << "the paths drew it";
  }
}

QPointF frac(double x, double y, double size) {
  return {x * size, y * size};
}

// A label laid out once draws what drawText draws, pixel for pixel, and one kept line follows every
// change of its text, the painter's font or the direction: the cases run through one LaidOutLine in
// turn, each drawn twice (the second time from the kept layout), at one, one and a half and two
// pixels a point.
// Tall translucent fills and square outlines are drawn in bands of device rows (each blend then stays
// on the painting thread): the pixels are those of one fill or one stroke, over a background that
// shows any difference of blending, on and off the pixel grid, with and without antialiasing, a
// clip and an opacity, and at the scales that keep the bands on whole device rows.
TEST(Banding, TallFillsAndOutlinesLookAsOneFillOrStroke) {
  struct Case {
    const char* name;
    QRectF rect;
    double width;
  };
  const Case cases[] = {
      {"separator", QRectF(20, 0, 1, 420), 1},
      {"handle", QRectF(3.5, 2.25, 6, 401.5), 1},
      {"pane-frame", QRectF(0, 0, 300, 420), 1},
      {"thick-frame-off-the-grid", QRectF(4.3, 7.6, 180.45, 388.2), 2},
      {"short", QRectF(10, 10, 40, 60), 1},  // too short for bands: one fill
  };
  std::map<double, QImage> backgrounds;
  for (double scale : {1.0, 2.0, 1.5}) {
    QImage& img = backgrounds[scale] = QImage(QSize(320, 430) * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        img.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x + y) % 256));
  }
  const auto draw = [&](double scale, bool antialiased, bool clipped, double opacity, auto&& paint) {
    QImage img = backgrounds[scale].copy();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, antialiased);
    p.setOpacity(opacity);
    if (clipped) p.setClipRect(QRectF(0, 37.5, 320, 300));
    paint(p);
    return img;
  };
  const QColor colors[] = {QColor(10, 132, 255, 128), QColor(68, 68, 68, 178), QColor(255, 255, 255)};
  for (const Case& c : cases)
    for (double scale : {1.0, 2.0, 1.5})
      for (bool antialiased : {false, true})
        for (bool clipped : {false, true})
          for (double opacity : {1.0, 0.6})
            for (const QColor& color : colors) {
              SCOPED_TRACE(testing::Message() << c.name << " at " << scale << "x, antialiased " << antialiased
                                              << ", clipped " << clipped << ", opacity " << opacity
                                              << ", colour " << color.name(QColor::HexArgb).toStdString());
              EXPECT_TRUE(draw(scale, antialiased, clipped, opacity, [&](QPainter& p) {
                            fillRectInBands(p, c.rect, color);
                          }) == draw(scale, antialiased, clipped, opacity, [&](QPainter& p) {
                            p.fillRect(c.rect, color);
                          }));
              // One stroke of the outline's path, as the frame was drawn before bands.
              const double half = c.width / 2;
              QPainterPath outline;
              outline.addRect(c.rect.adjusted(half, half, -half, -half));
              EXPECT_TRUE(draw(scale, antialiased, clipped, opacity, [&](QPainter& p) {
                            strokeInside(p, c.rect, 0, color, c.width);
                          }) == draw(scale, antialiased, clipped, opacity, [&](QPainter& p) {
                            p.setPen(QPen(color, c.width));
                            p.drawPath(outline);
                          }));
            }
}

TEST(LaidOutLine, DrawsAsDrawTextAndFollowsItsTextFontAndDirection) {
  const QFont base = kitFont(12), bold = kitFont(12, QFont::DemiBold), small = kitFont(9.5);
  struct Case {
    QString text;
    QFont font;
    int flags;
    Qt::LayoutDirection direction;
    QRectF rect;
  };
  const int vcenter = Qt::AlignVCenter | Qt::TextSingleLine;
  const QList<Case> cases = {
      {QStringLiteral("CPU"), base, vcenter | Qt::AlignLeft, Qt::LeftToRight, {4.5, 3, 60, 16}},
      {QStringLiteral("CPU"), bold, vcenter | Qt::AlignLeft, Qt::LeftToRight, {4.5, 3, 60, 16}},
      {QStringLiteral("12.5 MB/s"),
       bold,
       vcenter | Qt::AlignLeft | Qt::TextForceLeftToRight,
       Qt::RightToLeft,
       {10, 2.25, 70, 15}},
      {QStringLiteral("4 cores · 212 processes"),
       small,
       vcenter | Qt::AlignLeft,
       Qt::LeftToRight,
       {3, 20, 150, 13}},
      {QStringLiteral("4 cores · 212 processes"),
       small,
       vcenter | Qt::AlignRight,
       Qt::RightToLeft,
       {3, 20, 150, 13}},
      {QStringLiteral("CPU 12% · Memory 50%"),
       base,
       vcenter | Qt::AlignHCenter,
       Qt::LeftToRight,
       {7, 5, 131, 17}},
      {QStringLiteral("שלום עולם 42%"), base, vcenter | Qt::AlignLeft, Qt::RightToLeft, {2, 4, 120, 16}},
      {QStringLiteral("A title far too long for its box"),
       base,
       vcenter | Qt::AlignLeft,
       Qt::LeftToRight,
       {5, 4, 40, 10}},
  };
  LaidOutLine kept;
  for (const double scale : {1.0, 1.5, 2.0})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text.toStdString() + " at " + std::to_string(scale));
      auto draw = [&](const std::function<void(QPainter&)>& text) {
        QImage image(QSize(180, 40) * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(QColor(30, 30, 40));
        QPainter p(&image);
        // As a child widget's painter is moved to its place in the window.
        p.translate(3, 5);
        p.setLayoutDirection(c.direction);
        p.setFont(c.font);
        p.setPen(QColor(230, 230, 235));
        text(p);
        return image;
      };
      const QImage expected = draw([&](QPainter& p) { p.drawText(c.rect, c.flags, c.text); });
      for (int round = 0; round < 2; ++round)
        EXPECT_EQ(draw([&](QPainter& p) { kept.draw(p, c.rect, c.flags, c.text); }), expected) << round;
    }
}

TEST(CloudProviderIcon, ShapesHolesAndFillRules) {
  const double s = 100;
  const QRectF frame(0, 0, s, s);
  struct Case {
    CloudProvider provider;
    std::vector<std::pair<double, double>> filled, empty;
  };
  const Case cases[] = {
      {CloudProvider::googleDrive, {{0.5, 0.2}, {0.2, 0.8}}, {{0.5, 0.6}, {0.5, 0.95}}},
      // The two upper diamonds overlap around (0.50, 0.24) and fill there as one area.
      {CloudProvider::dropbox, {{0.28, 0.24}, {0.50, 0.24}, {0.5, 0.82}}, {{0.5, 0.04}, {0.5, 0.47}}},
      {CloudProvider::iCloud, {{0.5, 0.6}, {0.3, 0.45}, {0.66, 0.3}}, {{0.1, 0.2}, {0.5, 0.9}}},
      {CloudProvider::box, {{0.37, 0.6}, {0.6, 0.26}, {0.73, 0.5}}, {{0.9, 0.9}, {0.1, 0.1}}},
      {CloudProvider::mega, {{0.15, 0.5}, {0.5, 0.2}}, {{0.33, 0.5}, {0.67, 0.5}, {0.5, 0.55}}},
      {CloudProvider::yandex, {{0.15, 0.5}, {0.3, 0.7}}, {{0.5, 0.65}, {0.4, 0.3}}},
      {CloudProvider::protonDrive, {{0.3, 0.6}, {0.5, 0.7}}, {{0.5, 0.58}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.provider).toStdString());
    const QPainterPath path = providerIconPath(c.provider, frame);
    for (auto [x, y] : c.filled) EXPECT_TRUE(path.contains(frac(x, y, s))) << x << "," << y;
    for (auto [x, y] : c.empty) EXPECT_FALSE(path.contains(frac(x, y, s))) << x << "," << y;
  }
  // pCloud, OneDrive and the rest draw iCloud's plain cloud; Proton Drive's hole is not in it.
  const QPainterPath cloud = providerIconPath(CloudProvider::iCloud, frame);
  for (CloudProvider p : {CloudProvider::pCloud, CloudProvider::oneDrive, CloudProvider::other})
    EXPECT_EQ(providerIconPath(p, frame), cloud);
  EXPECT_TRUE(cloud.contains(frac(0.5, 0.58, s)));
  // A frame that is not square stretches each axis on its own.
  const QRectF wide = googleDriveShape(QRectF(0, 0, 40, 20)).boundingRect();
  EXPECT_NEAR(wide.left(), 0.03 * 40, 1e-9);
  EXPECT_NEAR(wide.right(), 0.97 * 40, 1e-9);
  EXPECT_NEAR(wide.top(), 0.06 * 20, 1e-9);
  EXPECT_NEAR(wide.bottom(), 0.86 * 20, 1e-9);
}

TEST(CloudProviderIcon, RendersAtItsSizeInTheGivenColourWithTheBackgroundShowingThroughHoles) {
  for (CloudProvider p : kCloudProviders) {
    SCOPED_TRACE(rawValue(p).toStdString());
    CloudProviderIcon small(p, 16, tint(p));
    EXPECT_EQ(small.sizeHint(), QSize(16, 16));
    for (const auto& look : test::looks()) {
      CloudProviderIcon icon(p, 48, tint(p));
      fit(icon, look);
      const QColor bg(0x30, 0xC0, 0x90);  // a coloured background, to show holes are transparent
      const QImage img = shot(icon, QStringLiteral("cloud-%1-%2").arg(rawValue(p), look.name), bg);
      const QList<QColor> ink = inkIn(img, QRectF(0, 0, 48, 48));
      const int provider =
          int(std::count_if(ink.begin(), ink.end(), [&](const QColor& k) { return near(k, tint(p), 3); }));
      EXPECT_GT(provider, 200);
    }
  }
  CloudProviderIcon proton(CloudProvider::protonDrive, 48, tint(CloudProvider::protonDrive));
  fit(proton, test::looks()[1]);
  const QColor bg(0xF0, 0xD0, 0x20);
  const QImage img = shot(proton, QStringLiteral("cloud-protonDrive-hole"), bg);
  EXPECT_TRUE(near(at(img, {24, 24 + 0.08 * 48}), bg, 2));
  EXPECT_TRUE(near(at(img, {24, 24 + 0.08 * 48 + 8}), tint(CloudProvider::protonDrive), 2));
  // Without a colour the icon takes the palette's primary text colour.
  CloudProviderIcon plain(CloudProvider::iCloud, 48);
  fit(plain, test::looks()[0]);
  const QImage pi = shot(plain, QStringLiteral("cloud-iCloud-palette"));
  EXPECT_TRUE(near(at(pi, {24, 30}), Palette::light().textPrimary, 2));
}

TEST(CloudProvider, RawValuesAndTints) {
  EXPECT_EQ(makeCloudProvider(QStringLiteral("googleDrive")), CloudProvider::googleDrive);
  EXPECT_EQ(makeCloudProvider(QStringLiteral("GoogleDrive")), std::nullopt);
  EXPECT_EQ(tint(CloudProvider::mega), QColor(0xD9, 0x27, 0x2E));
  EXPECT_EQ(tint(CloudProvider::other), QColor(0x8E, 0x8E, 0x93));
  for (CloudProvider p : kCloudProviders) EXPECT_EQ(makeCloudProvider(rawValue(p)), p);
}

}  // namespace
}  // namespace navrillo
