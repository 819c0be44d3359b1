// The value types: fraction rounding, bounded histories, the disk chart scale, kinds by raw value.
#include "monitor/metrics.hpp"

#include <gtest/gtest.h>

#include <QSet>
#include <cmath>
#include <limits>

namespace navrillo {
namespace {

// Steps are 1/200 wide and a half rounds up: 0.0024 × 200 is 0.48 and gives 0, while 0.0025 × 200
// is 0.5 and gives one step, 0.005. Values outside 0 to 1 are clamped, and NaN becomes 0 so that a
// gauge always has a drawable value.
TEST(Metrics, FractionsRoundToTwoHundredthsWithinZeroAndOne) {
  const struct {
    double in, out;
  } cases[] = {{0.8137, 0.815}, {0.0024, 0.0}, {0.0025, 0.005},
               {1.02, 1.0},     {-0.3, 0.0},   {std::numeric_limits<double>::quiet_NaN(), 0.0},
               {0.5, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(metrics::roundFraction(c.in), c.out) << c.in;
}

TEST(Metrics, HistoriesKeepTheLastSixtyAndSanitiseValues) {
  QList<double> gauge;
  // 61 values go in, 0.00 to 0.60, so the oldest drops out and the list starts at 0.01.
  for (int i = 0; i < 61; ++i) metrics::appendHistory(gauge, i / 100.0, true);
  ASSERT_EQ(gauge.size(), 60);
  EXPECT_DOUBLE_EQ(gauge.first(), 0.01);
  EXPECT_DOUBLE_EQ(gauge.last(), 0.6);

  QList<double> rates;
  // The last argument chooses the clamp. With false, rates keep their size, and only infinite or
  // negative values turn into 0; with true, a value is also held to at most 1, so 7 is stored as
  // 1.
  metrics::appendHistory(rates, std::numeric_limits<double>::infinity(), false);
  metrics::appendHistory(rates, -5, false);
  metrics::appendHistory(rates, 5e6, false);
  metrics::appendHistory(gauge, 7, true);
  EXPECT_EQ(rates, (QList<double>{0, 0, 5e6}));
  EXPECT_DOUBLE_EQ(gauge.last(), 1.0);
}

TEST(Metrics, DiskChartScaleIsTheLargestRateAndAtLeastOne) {
  DiskIOSnapshot io;
  EXPECT_EQ(io.ceiling(), 1);
  // The floor of 1 keeps the division defined for an idle disk. Both histories share one scale, so
  // a write rate of 400 also shrinks the read curve: 100 becomes 0.25, and 800 is cut to 1.
  io.readHistory = {0, 0.5};
  EXPECT_EQ(io.ceiling(), 1);
  EXPECT_EQ(io.normalized({-1, 0.25, 3}), (QList<double>{0, 0.25, 1}));
  io.writeHistory = {400};
  EXPECT_EQ(io.ceiling(), 400);
  EXPECT_EQ(io.normalized({100, 800}), (QList<double>{0.25, 1}));
  EXPECT_TRUE(io.normalized({}).isEmpty());
}

TEST(Metrics, KindsByRawValueAndPanels) {
  EXPECT_EQ(MetricKinds::fromRaw("battery"), MetricKind::battery);
  // Raw values are matched with their case, so a capitalised name gives no kind.
  EXPECT_FALSE(MetricKinds::fromRaw("Battery"));
  for (MetricKind k : MetricKinds::all())
    EXPECT_EQ(MetricKinds::usesWidePanel(k), k != MetricKind::battery)
        << MetricKinds::rawValue(k).toStdString();
  EXPECT_EQ(MetricKinds::titleKey(MetricKind::power), "metric.power");
}

// Battery shares the network colour and power takes the danger colour, so six kinds draw on five
// palette fields. The pointers to members let one table serve the three palettes.
TEST(Metrics, EachKindTakesItsColourFromThePaletteItIsGiven) {
  const struct {
    MetricKind kind;
    QColor Palette::*colour;
  } cases[] = {{MetricKind::cpu, &Palette::cpu},         {MetricKind::memory, &Palette::memory},
               {MetricKind::network, &Palette::network}, {MetricKind::disk, &Palette::disk},
               {MetricKind::battery, &Palette::network}, {MetricKind::power, &Palette::danger}};
  for (const Palette* palette : {&Palette::light(), &Palette::dark(), &Palette::contrast()}) {
    // The five colours differ, so a kind given the wrong one shows.
    const QSet<QRgb> distinct{palette->cpu.rgba(), palette->memory.rgba(), palette->network.rgba(),
                              palette->disk.rgba(), palette->danger.rgba()};
    ASSERT_EQ(distinct.size(), 5);
    for (const auto& c : cases)
      EXPECT_EQ(metricColor(*palette, c.kind), palette->*c.colour)
          << MetricKinds::rawValue(c.kind).toStdString();
  }
}

TEST(Metrics, SnapshotsDifferingOnlyInAFormattedTextAreUnequal) {
  MetricsSnapshot a;
  a.cpu.topProcesses = {{ProcessUsage{7, "x", {}, {}, 1, false, 0}, "1.0%"}};
  MetricsSnapshot b = a;
  EXPECT_EQ(a, b);
  // Equality reaches into the text of each row, so a changed label counts as a change even when
  // the figures behind it are the same.
  b.cpu.topProcesses[0].formatted = "1.1%";
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace navrillo
