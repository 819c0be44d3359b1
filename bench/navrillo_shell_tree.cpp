// Unfolding the sidebar's inline folder tree over a folder of 10,000 subfolders: from the tree's
// creation (as the row unfolds) to its first rows drawn on screen, with the longest stretch the
// main thread spent away from its event loop meanwhile; beside `ls -d */ | wc -l` on the same
// folder in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <memory>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/localization.hpp"
#include "main_thread_stretch.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "shell/inline_folder_tree.hpp"

namespace {

using namespace navrillo;

constexpr int kFolders = 10000;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  static bool filled = [] {
    for (int i = 0; i < kFolders; ++i) QDir().mkdir(dir.filePath(QStringLiteral("Folder %1").arg(i)));
    return true;
  }();
  (void)filled;
  return dir;
}

// Notes when the tree's viewport paints while it holds item rows (not the "Loading…" placeholder).
struct FirstRows : QObject {
  InlineFolderTree* tree = nullptr;
  bool drawn = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && tree->model().isLoaded(tree->root()) && tree->model().rowCount() > 0)
      drawn = true;
    return false;
  }
};

void TreeUnfold(benchmark::State& state) {
  const QString root = folder().path();
  QTemporaryDir storeDir;
  UserDefaults store(storeDir.filePath("d.json"));
  Defaults defaults(store);
  LocalizationManager texts(defaults, AppLanguage::en);
  bench_support::NoDesktop desktop;
  AppState app(defaults, root, desktop);
  // The sidebar's column the tree unfolds into.
  QWidget column;
  setEnvironmentPalette(&column, Palette::dark());
  column.resize(240, 900);
  column.show();
  QApplication::processEvents();
  // One unfolding first, so that what a running window has done long before (its fonts loaded, the
  // read pool's threads started) is not counted.
  const auto unfold = [&](bench_support::MainThreadStretch* stretch) {
    FirstRows first;
    if (stretch) stretch->begin();
    auto tree = std::make_unique<InlineFolderTree>(root, app, texts, &column);
    first.tree = tree.get();
    tree->view()->viewport()->installEventFilter(&first);
    tree->setFixedWidth(230);
    tree->show();
    if (stretch) stretch->end();
    while (!first.drawn) {
      if (stretch) stretch->begin();
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (stretch) stretch->end();
    }
    return tree;
  };
  unfold(nullptr).reset();
  QApplication::processEvents();
  bench_support::MainThreadStretch stretch;
  int rows = 0;
  for (auto _ : state) {
    auto tree = unfold(&stretch);
    rows = tree->model().rowCount();
    state.PauseTiming();
    tree.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  if (rows != FolderTreeModel::kRowLimit) state.SkipWithError("the tree did not show its first rows");
  state.counters["rows"] = rows;
  state.counters["main_blocked_ms"] = stretch.longestMs();
}
BENCHMARK(TreeUnfold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The shell's count of the same folder's subfolders.
void LsDirs(benchmark::State& state) {
  const QByteArray cmd = "cd '" + QFile::encodeName(folder().path()) + "' && ls -d */ | wc -l";
  int count = 0;
  for (auto _ : state) {
    FILE* f = ::popen(cmd.constData(), "r");
    char buf[64] = {};
    if (std::fgets(buf, sizeof buf, f)) count = std::atoi(buf);
    ::pclose(f);
  }
  if (count != kFolders) state.SkipWithError("ls counted another number of folders");
}
BENCHMARK(LsDirs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  Motion::setReduced(true);
  return bench_support::runWidgetBenchmarks(argc, argv);
}
