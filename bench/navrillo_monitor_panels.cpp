// The ribbon's system group over an engine on a fixture /proc whose counters move between ticks:
//  - RibbonRefresh: one refresh as the window sees it: the engine ticks and publishes, the ribbon
//    hands each live tile its new figures, and the popover's window repaints what changed into its
//    backing store (at twice the layout scale); `tile_paints` counts the tiles drawn per refresh.
//    The trends are full (a minute of samples) before the timing starts.
//  - RibbonFullDraw: the same refresh with the whole group drawn again into an image, as a window
//    newly uncovered draws it.
//  - PanelsOpenClose: every detail panel and the transfers popover opened and closed 100 times and
//    100 times more, the event loop run after each round as a window runs it, with the resident size
//    (after handing freed memory back) before, between and after, and the count of live widgets
//    before and after.
// The engine ticks every 2 s, so the report sets one refresh beside a 60 Hz frame (16.7 ms). The CPU
// time of the two refreshes is the whole process's: the raster engine hands large fills to its
// worker threads, and their time (and the kernel's in waking them) is part of what a refresh costs.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QWindow>
#include <memory>

#include "cloud/accounts.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "peak_memory.hpp"
#include "test_graph.hpp"

namespace {

using bench_support::NoDesktop;

void put(const QTemporaryDir& dir, const QString& relative, const QByteArray& text) {
  const QString path = dir.filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
}

// Counts the paint events the tiles receive.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A machine with a battery, one disk and one interface, and the ribbon with its system group open.
struct Fixture {
  QTemporaryDir dir;
  navrillo::UserDefaults store{dir.filePath("defaults.json")};
  navrillo::Defaults defaults{store};
  navrillo::LocalizationManager texts{defaults, navrillo::AppLanguage::en};
  double now = 0;
  quint64 busy = 0, bytes = 0, step = 0;
  NoDesktop desktop;
  std::unique_ptr<navrillo::MetricsEngine> engine;
  std::unique_ptr<navrillo::AppState> app;
  navrillo::test::TestGraph world{dir.path(), defaults, texts, desktop};
  std::unique_ptr<navrillo::ToolPanel> ribbon;
  PaintCounter counter;

  Fixture() {
    put(dir, "proc/meminfo", "MemTotal: 16000000 kB\nMemFree: 4000000 kB\nMemAvailable: 8000000 kB\n");
    put(dir, "sys/block/sda/device/model", "disk");
    put(dir, "sys/class/power_supply/BAT0/type", "Battery");
    put(dir, "sys/class/power_supply/BAT0/energy_now", "19000000");
    put(dir, "sys/class/power_supply/BAT0/energy_full", "20000000");
    QDir().mkpath(dir.filePath("home"));
    advance();
    engine = std::make_unique<navrillo::MetricsEngine>(
        texts, defaults, navrillo::SystemRoot::under(dir.path()), [this] { return now; });
    app = std::make_unique<navrillo::AppState>(defaults, dir.filePath("home"), desktop);
    navrillo::PanelGraph graph(
        world.over(*app, [this](navrillo::test::GraphParts& parts) { parts.metrics = engine.get(); }));
    graph.root = navrillo::SystemRoot::under(dir.path());
    graph.reduceMotion = true;
    ribbon = std::make_unique<navrillo::ToolPanel>(graph);
    navrillo::setEnvironmentPalette(ribbon.get(), navrillo::Palette::dark());
    ribbon->resize(900, 48);
    ribbon->show();
    ribbon->toggleSystem();
    // The popover's window draws once the platform has exposed it.
    for (int i = 0; i < 100 && !ribbon->systemPopover()->windowHandle()->isExposed(); ++i)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    // A full minute of samples in every trend, as a ribbon shows after its first two minutes: each
    // refresh then moves the trends by one sample instead of growing them.
    for (int i = 0; i < navrillo::metrics::kHistoryLength + 1; ++i) {
      advance();
      repaint();
    }
    for (navrillo::MetricTile* t : ribbon->tiles())
      if (auto* tile = t->findChild<navrillo::PanelTile*>()) tile->installEventFilter(&counter);
  }

  // New counters in the fixture's /proc: some CPU time, traffic and disk writes since the last tick,
  // by a different amount each time, so that the readings and the trends of those tiles move.
  void advance() {
    ++step;
    now += 2;
    busy += 40 + (step * 53) % 150;
    bytes += 400'000 + (step * 370'001) % 1'200'000;
    put(dir, "proc/stat",
        "cpu  " + QByteArray::number(busy) + " 0 0 " + QByteArray::number(now * 100) + " 0 0 0 0\n");
    put(dir, "proc/net/dev",
        "h\nh\n  eth0: " + QByteArray::number(bytes) + " 0 0 0 0 0 0 0 " + QByteArray::number(bytes / 2) +
            " 0 0 0 0 0 0 0\n");
    put(dir, "proc/diskstats",
        "8 0 sda 0 0 " + QByteArray::number(bytes / 512) + " 0 0 0 " + QByteArray::number(bytes / 1024) +
            " 0 0 0 0\n");
  }

  // What the window does after a tick: the posted layout requests, then the repaint of what changed
  // into the popover's backing store. Out of line, so that a profiler can collect it alone
  // (valgrind --tool=callgrind --toggle-collect='*Fixture::refresh*').
  [[gnu::noinline]] void refresh() { repaint(); }
  // The same outside the profiler's collection, for the refreshes before the timing.
  void repaint() {
    engine->tick();
    QCoreApplication::sendPostedEvents();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(ribbon->systemPopover(), &request);
  }
};

void RibbonRefresh(benchmark::State& state) {
  Fixture f;
  f.counter.paints = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.advance();
    state.ResumeTiming();
    f.refresh();
  }
  state.counters["tile_paints"] =
      benchmark::Counter(double(f.counter.paints), benchmark::Counter::kAvgIterations);
}
BENCHMARK(RibbonRefresh)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void RibbonFullDraw(benchmark::State& state) {
  Fixture f;
  QWidget* group = f.ribbon->systemPopover()->content();
  QImage image(group->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  for (auto _ : state) {
    state.PauseTiming();
    f.advance();
    state.ResumeTiming();
    f.engine->tick();
    QCoreApplication::sendPostedEvents();
    QPainter p(&image);
    group->render(&p);
    benchmark::DoNotOptimize(image.bits());
  }
}
BENCHMARK(RibbonFullDraw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Opens and closes each tile's detail panel and the transfers popover once.
void openAndCloseEveryPanel(Fixture& f) {
  for (navrillo::MetricTile* t : f.ribbon->tiles()) {
    f.ribbon->setExpandedKind(t->kind());
    f.refresh();
    f.ribbon->setExpandedKind(std::nullopt);
  }
  f.app->setShowTransfers(true);
  f.refresh();
  f.app->setShowTransfers(false);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents();
  // The platform's news of each popover shown and hidden (exposure, activation) waits in the window
  // system's queue until the event loop delivers it, as a running window's loop does between
  // frames; left there, the queue grows by every opening and reads as a leak.
  QCoreApplication::processEvents();
}

double residentMiB() {
  malloc_trim(0);
  return double(bench_support::status_kib("VmRSS")) / 1024.0;
}

void PanelsOpenClose(benchmark::State& state) {
  Fixture f;
  // The first opening fills the caches every later one shares (fonts, glyphs, symbol images).
  openAndCloseEveryPanel(f);
  const double before = residentMiB();
  const auto widgetsBefore = QApplication::allWidgets().size();
  double middle = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) openAndCloseEveryPanel(f);
    middle = residentMiB();
    // A second hundred: memory that only settles (the allocator's arenas, caches filling up) grows
    // in the first; what each opening leaks grows in both alike.
    for (int i = 0; i < 100; ++i) openAndCloseEveryPanel(f);
  }
  const double after = residentMiB();
  state.counters["rss_before_mib"] = before;
  state.counters["rss_100_mib"] = middle;
  state.counters["rss_200_mib"] = after;
  state.counters["widgets_before"] = double(widgetsBefore);
  state.counters["widgets_after"] = double(QApplication::allWidgets().size());
  state.counters["panels"] = double(f.ribbon->tiles().size() + 1);
}
BENCHMARK(PanelsOpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The popover's backing store at twice the layout scale, as on a high-density screen.
  if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR")) qputenv("QT_SCALE_FACTOR", "2");
  return bench_support::runWidgetBenchmarks(argc, argv);
}
