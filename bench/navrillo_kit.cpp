// Drawing the kit offscreen at twice the layout scale: one refresh of a monitor ribbon (eight panel
// tiles with a 60-sample trend line and a fill bar each), one ring gauge, and one sidebar row (a
// compact tile with an accessory button). The monitor redraws its ribbon once a second, so the
// report sets a ribbon refresh beside one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QtMath>
#include <memory>
#include <vector>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "offscreen_main.hpp"

namespace {

// The pixel size is doubled and the ratio set to 2, so painting stays in layout points: a
// 200-point-wide tile gets 400 pixels across. The new image's pixels are uninitialized, so callers
// fill it before they render.
QImage canvas(QSize size) {
  QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  return image;
}

// The sine keeps the values between 0.05 and 0.95. Raising the phase by one shifts the curve one
// sample to the left, as a live trend line moves.
QList<double> samples(int phase) {
  QList<double> v;
  for (int i = 0; i < 60; ++i) v.append(0.5 + 0.45 * std::sin((i + phase) * 0.3));
  return v;
}

void RibbonRefresh(benchmark::State& state) {
  std::vector<std::unique_ptr<navrillo::PanelTile>> tiles;
  for (int i = 0; i < 8; ++i) {
    navrillo::PanelTile::Config c;
    c.symbol = QStringLiteral("cpu");
    c.title = QStringLiteral("Processor %1").arg(i);
    c.subtitle = QStringLiteral("8 cores");
    c.value = QStringLiteral("42%");
    c.trendLine = samples(i);
    c.backdrop = navrillo::PanelTile::Backdrop::fill(0.42);
    tiles.push_back(std::make_unique<navrillo::PanelTile>(c));
    navrillo::setEnvironmentPalette(tiles.back().get(), navrillo::Palette::dark());
    tiles.back()->resize(200, tiles.back()->sizeHint().height());
  }
  // The tiles differ only in title digit and trend phase, so the first one's height serves for the
  // single image they share.
  QImage image = canvas(QSize(200, tiles.front()->height()));
  int phase = 0;
  for (auto _ : state) {
    ++phase;
    for (auto& t : tiles) {
      // The config is copied, changed and handed back whole; building the samples is therefore
      // part of the measured time.
      auto c = t->config();
      c.trendLine = samples(phase);
      t->setConfig(std::move(c));
      // Without DrawWindowBackground, render leaves earlier pixels showing wherever the tile is
      // transparent, so the previous tile is cleared first.
      image.fill(Qt::transparent);
      t->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(RibbonRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void Gauge(benchmark::State& state) {
  navrillo::BrevaneGauge gauge(0.42, QColor(0x72, 0xB1, 0xF2), QStringLiteral("42%"), 120,
                               QStringLiteral("cpu"));
  navrillo::setEnvironmentPalette(&gauge, navrillo::Palette::dark());
  gauge.resize(gauge.sizeHint());
  QImage image = canvas(gauge.size());
  double f = 0;
  for (auto _ : state) {
    // The test reads the old value, so the sweep goes slightly above 1 once before it restarts at
    // 0. The text stays "42%" throughout.
    f = f > 1 ? 0 : f + 0.01;
    gauge.setFraction(f);
    image.fill(Qt::transparent);
    gauge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(Gauge)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

void SidebarRow(benchmark::State& state) {
  navrillo::PanelTile::Config c;
  c.symbol = QStringLiteral("folder");
  c.title = QStringLiteral("Projects");
  c.density = navrillo::PanelTile::Density::compact;
  c.primaryAction = [] {};
  navrillo::PanelTile tile(c, new navrillo::TileTreeButton(false, QStringLiteral("Show"), [] {}));
  navrillo::setEnvironmentPalette(&tile, navrillo::Palette::light());
  tile.resize(220, tile.sizeHint().height());
  QImage image = canvas(tile.size());
  // Nothing on the tile changes between passes: this times repainting an unchanged row.
  for (auto _ : state) {
    image.fill(Qt::transparent);
    tile.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(SidebarRow)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Widgets can't be constructed before a QApplication exists, so a plain BENCHMARK_MAIN() would
  // not do here.
  return bench_support::runWidgetBenchmarks(argc, argv);
}
