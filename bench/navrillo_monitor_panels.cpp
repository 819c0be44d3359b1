// One refresh of the ribbon's system group: the engine ticks over a fixture /proc whose counters
// moved, publishes, the ribbon hands each live tile its new figures, and the group's popover is
// drawn offscreen at twice the layout scale. The engine ticks every 2 s, so the report sets one
// refresh beside a 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include "foundation/kit/environment.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "no_desktop.hpp"

namespace {

using bench_support::NoDesktop;

void put(const QTemporaryDir& dir, const QString& relative, const QByteArray& text) {
  const QString path = dir.filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
}

void RibbonRefresh(benchmark::State& state) {
  QTemporaryDir dir;
  put(dir, "proc/meminfo", "MemTotal: 16000000 kB\nMemFree: 4000000 kB\nMemAvailable: 8000000 kB\n");
  put(dir, "sys/block/sda/device/model", "disk");
  put(dir, "sys/class/power_supply/BAT0/type", "Battery");
  put(dir, "sys/class/power_supply/BAT0/energy_now", "19000000");
  put(dir, "sys/class/power_supply/BAT0/energy_full", "20000000");
  navrillo::UserDefaults store(dir.filePath("defaults.json"));
  navrillo::Defaults defaults(store);
  navrillo::LocalizationManager texts(defaults, navrillo::AppLanguage::en);
  double now = 0;
  navrillo::MetricsEngine engine(texts, defaults, navrillo::SystemRoot::under(dir.path()),
                                 [&] { return now; });
  NoDesktop desktop;
  navrillo::PanelGraph graph(engine, texts, defaults, desktop);
  navrillo::ToolPanel ribbon(graph);
  navrillo::setEnvironmentPalette(&ribbon, navrillo::Palette::dark());
  ribbon.resize(900, 48);
  ribbon.show();
  ribbon.toggleSystem();
  QWidget* group = ribbon.systemPopover()->content();
  QImage image(group->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  quint64 busy = 0, bytes = 0;
  for (auto _ : state) {
    now += 2;
    busy += 137;
    bytes += 1'000'000;
    put(dir, "proc/stat",
        "cpu  " + QByteArray::number(busy) + " 0 0 " + QByteArray::number(now * 100) + " 0 0 0 0\n");
    put(dir, "proc/net/dev",
        "h\nh\n  eth0: " + QByteArray::number(bytes) + " 0 0 0 0 0 0 0 " + QByteArray::number(bytes / 2) +
            " 0 0 0 0 0 0 0\n");
    put(dir, "proc/diskstats",
        "8 0 sda 0 0 " + QByteArray::number(bytes / 512) + " 0 0 0 " + QByteArray::number(bytes / 1024) +
            " 0 0 0 0\n");
    engine.tick();
    QPainter p(&image);
    group->render(&p);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(RibbonRefresh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
