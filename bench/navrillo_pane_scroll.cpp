// One scroll step of a file pane showing 100,000 items: the list moves by three rows and the grid
// by one row of cells, and the newly visible viewport is painted offscreen at twice the layout
// scale. The report sets each step beside one 60 Hz frame (16.7 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <memory>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "panes/file_grid_view.hpp"
#include "panes/file_list_view.hpp"

namespace {

using namespace navrillo;

using bench_support::NoDesktop;

// The models of one pane over a listing of 100,000 made-up items (no disk is read).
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
  Graph() {
    PaneModel& pane = *app.left();
    pane.setLister([](const QString& folder, bool) -> FsResult<QList<FileItem>> {
      QList<FileItem> items;
      items.reserve(100000);
      const QDateTime when = QDateTime::currentDateTime();
      for (int i = 0; i < 100000; ++i) {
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

template <class View>
void scrollStep(benchmark::State& state, View& view, int step) {
  setEnvironmentPalette(&view, Palette::light());
  view.resize(800, 600);
  view.show();
  QCoreApplication::processEvents();
  QImage image(view.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  QScrollBar* bar = view.verticalScrollBar();
  for (auto _ : state) {
    const int next = bar->value() + step;
    bar->setValue(next > bar->maximum() ? 0 : next);
    view.viewport()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void ListScrollStep(benchmark::State& state) {
  Graph g;
  FileListView list(*g.app.left(), true, {}, g.environment());
  scrollStep(state, list, int(3 * list.layout().rowHeight));
}
BENCHMARK(ListScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void GridScrollStep(benchmark::State& state) {
  Graph g;
  FileGridView grid(*g.app.left(), true, {}, g.environment());
  scrollStep(state, grid, grid.gridSize().height());
}
BENCHMARK(GridScrollStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
