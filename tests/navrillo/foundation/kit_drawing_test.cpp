// The kit's drawings: the gauge's ring and value arc, sparklines with their clamping, and the cloud
// provider icons with their holes, sampled offscreen.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QtMath>
#include <limits>

#include "foundation/kit/cloud_icons.hpp"
#include "foundation/kit/gauges.hpp"
#include "kit_support.hpp"

namespace navrillo {
namespace {

using test::at;
using test::dress;
using test::inkIn;
using test::near;
using test::shot;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BrevaneGauge, MeasuresAreFractionsOfTheDiameter) {
  BrevaneGauge gauge(0.3, Qt::red, QStringLiteral("30%"), 60);
  dress(gauge, test::looks()[1]);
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
      dress(gauge, look);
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
  dress(rising, test::looks()[0], QSize(100, 40));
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
    dress(flat, test::looks()[0], QSize(100, 40));
    const QImage f = shot(flat, QStringLiteral("sparkline-flat-%1").arg(v));
    const double inside = std::clamp(y, 0.25, 39.75);
    EXPECT_GT(at(f, {50, inside}).alpha(), 100);
    EXPECT_EQ(at(f, {50, y < 20 ? inside + 4 : inside - 4}).alpha(), 0);
  }
}

QPointF frac(double x, double y, double size) {
  return {x * size, y * size};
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
      dress(icon, look);
      const QColor bg(0x30, 0xC0, 0x90);  // a coloured background, to show holes are transparent
      const QImage img = shot(icon, QStringLiteral("cloud-%1-%2").arg(rawValue(p), look.name), bg);
      const QList<QColor> ink = inkIn(img, QRectF(0, 0, 48, 48));
      const int provider =
          int(std::count_if(ink.begin(), ink.end(), [&](const QColor& k) { return near(k, tint(p), 3); }));
      EXPECT_GT(provider, 200);
    }
  }
  CloudProviderIcon proton(CloudProvider::protonDrive, 48, tint(CloudProvider::protonDrive));
  dress(proton, test::looks()[1]);
  const QColor bg(0xF0, 0xD0, 0x20);
  const QImage img = shot(proton, QStringLiteral("cloud-protonDrive-hole"), bg);
  EXPECT_TRUE(near(at(img, {24, 24 + 0.08 * 48}), bg, 2));
  EXPECT_TRUE(near(at(img, {24, 24 + 0.08 * 48 + 8}), tint(CloudProvider::protonDrive), 2));
  // Without a colour the icon takes the palette's primary text colour.
  CloudProviderIcon plain(CloudProvider::iCloud, 48);
  dress(plain, test::looks()[0]);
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
