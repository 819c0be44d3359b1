// Files mode as the window shows it, offscreen: the whole file manager over a real graph (two panes
// over a home folder of 60 entries, the ribbon, the sidebar) placed by the embedding over a stand-in
// for the web view, then widened and narrowed by 8 points a step as a window resize drag does. One
// step is the layout call of the embedding and everything the next frame of the window does for it:
// the layouts the new size asks for and the repaint of the backing store. The time is the processor
// time of every thread of the process (the raster engine hands large fills to worker threads);
// `paints` counts the widgets painted per step.
//   bench_navrillo_embed_resize [--benchmark_filter=...]   (QT_SCALE_FACTOR=2 for a 2x screen)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "embedding/nvl_embed.hpp"
#include "navrillo_abi.h"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"

namespace {

using namespace navrillo;

// Turns the event loop until `done` holds, for 10 s at most.
template <class F>
bool waitFor(F done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 10000) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// Counts the paint events that reach widgets.
struct PaintCount : QObject {
  int paints = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && o->isWidgetType()) ++paints;
    return false;
  }
};

struct Fixture {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  bench_support::NoDesktop desktop;
  QWidget window;  // the web view
  NVLEmbed& embed = NVLEmbed::shared();

  explicit Fixture(bool dark) {
    const QDir home(dir.filePath("home"));
    home.mkpath(".");
    for (int i = 0; i < 20; ++i) home.mkpath(QStringLiteral("Folder %1").arg(i));
    for (int i = 0; i < 40; ++i) {
      QFile f(home.filePath(QStringLiteral("file-%1.txt").arg(i)));
      if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(100 * i, 'x'));
    }
    embed.setRootViewFactory(NVLEmbed::shellRootView());
    embed.setGraphSetup([this] {
      GraphSetup s{Defaults(store),
                   dir.filePath("data"),
                   dir.filePath("store.json"),
                   dir.filePath("home"),
                   &desktop,
                   {},
                   {}};
      s.mounts = [] { return QList<CloudMount>{}; };
      return s;
    });
    window.resize(1400, 900);
    window.show();
    if (!waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }))
      qFatal("the window was not shown");
    bv_nvl_attach(static_cast<void*>(&window), 0, 0, 1000, 860);
    GraphObjects* graph = embed.graph();
    graph->theme->setMode(dark ? ThemeMode::dark : ThemeMode::light);
    graph->appState->setDualPane(true);
    graph->appState->left()->navigate(home.path());
    graph->appState->right()->navigate(home.filePath("Folder 1"));
    if (!waitFor([&] { return graph->appState->left()->publishedItems().size() >= 60; }))
      qFatal("the home folder was not listed");
    // Let the first showing settle: lazy icons, the first samples, deferred layouts.
    for (int i = 0; i < 20; ++i) {
      QApplication::processEvents();
      QThread::msleep(10);
    }
  }
  ~Fixture() {
    bv_nvl_reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    embed.setGraphSetup({});
    embed.setRootViewFactory({});
  }
};

// One frame of a resize drag: the new width from the page, then what the window does for it.
void ResizeFrame(benchmark::State& state) {
  Fixture f(state.range(0) != 0);
  PaintCount count;
  qApp->installEventFilter(&count);
  double w = 1000;
  int direction = 1, steps = 0;
  for (auto _ : state) {
    w += 8 * direction;
    if (w > 1300 || w < 900) direction = -direction;
    bv_nvl_layout(0, 0, w, 860);
    // Layout requests first, then the window's update request, which repaints and flushes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    ++steps;
  }
  qApp->removeEventFilter(&count);
  state.counters["paints"] = double(count.paints) / std::max(1, steps);
}
BENCHMARK(ResizeFrame)
    ->ArgName("dark")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
