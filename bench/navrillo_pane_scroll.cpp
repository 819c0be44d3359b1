// One scroll step of a file pane showing 100,000 items: the list moves by three rows and the grid
// by one row of cells, and the newly visible viewport is painted offscreen at twice the layout
// scale. Every step is timed on its own, by the main thread's processor time and by the clock, so
// the report gives the median and the 99th percentile of the steps beside the frame budget. Between
// two steps the main thread takes the queued calls that the app's event loop would (the icon
// workers' answers among them), timed apart from the steps.
// ListOpen and GridOpen time the view's own part of showing such a listing (of 1,000, 10,000 and
// 100,000 items, so that a part growing with the count shows): from making the view over the loaded
// pane to its first painted viewport, a fresh view each round.
#include <benchmark/benchmark.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "panes/file_grid_view.hpp"
#include "panes/file_list_view.hpp"

namespace {

using namespace navrillo;

using bench_support::NoDesktop;

// The models of one pane over a listing of `count` made-up items (no disk is read).
struct Graph {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  NoDesktop desktop;
  AppState app{defaults, dir.path(), desktop};
  DragState drag;
  FolderSizeCache sizes;
  PaneIcons icons;
  explicit Graph(int count = 100000) {
    PaneModel& pane = *app.left();
    pane.setLister([count](const QString& folder, bool) -> FsResult<QList<FileItem>> {
      QList<FileItem> items;
      items.reserve(count);
      const QDateTime when = QDateTime::currentDateTime();
      for (int i = 0; i < count; ++i) {
        FileItem f;
        f.name = QStringLiteral("document %1.txt").arg(i, 6, 10, QChar('0'));
        f.url = folder + QLatin1Char('/') + f.name;
        f.size = i * 37;
        f.modified = when;
        items.append(f);
      }
      return items;
    });
    pane.reload();
    while (pane.isLoading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  ItemViewEnvironment environment() { return {&app, &texts, &drag, &sizes, nullptr, &icons}; }
};

double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The value below which `share` of the samples lie (the nearest rank).
double quantile(std::vector<double> v, double share) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t rank = std::size_t(std::ceil(share * double(v.size())));
  return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

template <class View>
void scrollStep(benchmark::State& state, View& view, int step) {
  setEnvironmentPalette(&view, Palette::light());
  view.resize(800, 600);
  view.show();
  QCoreApplication::processEvents();
  QImage image(view.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  QScrollBar* bar = view.verticalScrollBar();
  std::vector<double> cpu, wall, between;
  for (auto _ : state) {
    const double cpu0 = threadCpuMs();
    const auto wall0 = std::chrono::steady_clock::now();
    const int next = bar->value() + step;
    bar->setValue(next > bar->maximum() ? 0 : next);
    view.viewport()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count());
    cpu.push_back(threadCpuMs() - cpu0);
    const double queued0 = threadCpuMs();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    between.push_back(threadCpuMs() - queued0);
  }
  state.counters["cpu_median_ms"] = quantile(cpu, 0.5);
  state.counters["cpu_p99_ms"] = quantile(cpu, 0.99);
  state.counters["wall_median_ms"] = quantile(wall, 0.5);
  state.counters["wall_p99_ms"] = quantile(wall, 0.99);
  state.counters["between_cpu_median_ms"] = quantile(between, 0.5);
  state.counters["between_cpu_p99_ms"] = quantile(between, 0.99);
  state.counters["steps"] = double(wall.size());
}

void ListScrollStep(benchmark::State& state) {
  Graph g;
  FileListView list(*g.app.left(), true, {}, g.environment());
  scrollStep(state, list, int(3 * list.placement().rowHeight));
}
BENCHMARK(ListScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void GridScrollStep(benchmark::State& state) {
  Graph g;
  FileGridView grid(*g.app.left(), true, {}, g.environment());
  scrollStep(state, grid, grid.gridSize().height());
}
BENCHMARK(GridScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Notes the first paint of a viewport that draws items.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QAbstractItemView& view) : view_(view) { view.viewport()->installEventFilter(this); }
  bool painted() const { return painted_; }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && view_.model() && view_.model()->rowCount() > 0) painted_ = true;
    return false;
  }

 private:
  QAbstractItemView& view_;
  bool painted_ = false;
};

template <class View>
void openView(benchmark::State& state) {
  const int count = int(state.range(0));
  Graph g(count);
  QWidget top;
  setEnvironmentPalette(&top, Palette::light());
  top.resize(800, 600);
  top.show();
  QCoreApplication::processEvents();
  std::vector<double> cpu, wall;
  for (auto _ : state) {
    const double cpu0 = threadCpuMs();
    QElapsedTimer t;
    t.start();
    auto view = std::make_unique<View>(*g.app.left(), true, ItemViewCallbacks{}, g.environment(), &top);
    FirstPaint probe(*view);
    view->setGeometry(0, 0, 800, 600);
    view->show();
    while (!probe.painted()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    wall.push_back(double(t.nsecsElapsed()) / 1e6);
    cpu.push_back(threadCpuMs() - cpu0);
    if (view->model()->rowCount() != count) state.SkipWithError("the view shows another count");
    state.PauseTiming();
    view.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["cpu_median_ms"] = quantile(cpu, 0.5);
  state.counters["cpu_max_ms"] = quantile(cpu, 1.0);
  state.counters["wall_median_ms"] = quantile(wall, 0.5);
  state.counters["wall_max_ms"] = quantile(wall, 1.0);
  state.counters["opens"] = double(wall.size());
}

// Each open case over 1,000, 10,000 and 100,000 items, seven opens a round.
void openCases(benchmark::internal::Benchmark* b) {
  b->ArgName("items")->Arg(1000)->Arg(10000)->Arg(100000);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
}

void ListOpen(benchmark::State& state) {
  openView<FileListView>(state);
}
BENCHMARK(ListOpen)->Apply(openCases);

void GridOpen(benchmark::State& state) {
  openView<FileGridView>(state);
}
BENCHMARK(GridOpen)->Apply(openCases);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
