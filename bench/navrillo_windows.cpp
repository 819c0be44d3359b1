// The tool sheets offscreen beside the standard tools on the same data, in one run: the advanced
// search sheet over a home-like tree of 200,000 files (until its first hit is drawn, and until all
// its hits are in the list and drawn) beside `find -iname` of the same pattern that passes over
// hidden folders as the search does; and the compare sheet over two trees of 50,000 files (until its
// result is drawn) beside the engine alone and `diff -rq`.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"
#include "foundation/user_defaults.hpp"
#include "sparse_files.hpp"
#include "test_graph.hpp"
#include "windows/advanced_search_window.hpp"
#include "windows/compare_window.hpp"
#include "windows/search_results.hpp"

namespace {

using namespace navrillo;

using bench_support::makeSparseFile;

// A home folder: Documents, Pictures, Music, projects with source trees, and hidden caches, 200,000
// files in all, 1,200 of them named like "…Invoice…".
QTemporaryDir& home() {
  static QTemporaryDir dir;
  static bool made = [] {
    static const char* tops[] = {"Documents", "Pictures", "Music",       "Downloads",
                                 "projects",  ".cache",   ".local/share"};
    static const char* exts[] = {"pdf", "jpg", "txt", "mp3", "cpp", "h", "json", "png"};
    int n = 0;
    for (int t = 0; t < 7; ++t)
      for (int a = 0; a < 20 && n < 200000; ++a)
        for (int b = 0; b < 15 && n < 200000; ++b) {
          const QString folder = dir.filePath(QStringLiteral("%1/group%2/set%3").arg(tops[t]).arg(a).arg(b));
          QDir().mkpath(folder);
          for (int i = 0; i < 96 && n < 200000; ++i, ++n) {
            const bool named = n % 166 == 0;
            makeSparseFile(QStringLiteral("%1/%2%3.%4")
                               .arg(folder, named ? QStringLiteral("Invoice-") : QStringLiteral("file-"))
                               .arg(i)
                               .arg(QLatin1String(exts[i % 8])),
                           1000 + i, 1700000000 + n);
          }
        }
    return true;
  }();
  (void)made;
  return dir;
}

struct World {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  struct Desktop : DesktopServices {
    void open(const QString&) override {}
    void reveal(const QString&) override {}
    void openTerminal(const QString&) override {}
    void openSystemMonitor() override {}
  } desktop;
  AppState app{defaults, home().path(), desktop};
  CloudAccountStore cloud{dir.filePath("remotes.json"), [] { return QList<CloudMount>{}; }};
  SearchEngine search;
  CompareStore compare;
  test::TestGraph objects{dir.path(), defaults, texts, desktop};
};

World& world() {
  static World w;
  return w;
}

// Sleeps in the event loop until `done` holds after one of `source`'s change signals, so that the
// waiting main thread takes no processor time from the walk it waits for.
template <class Source>
void waitFor(Source& source, const std::function<bool()>& done) {
  if (done()) return;
  QEventLoop loop;
  QObject::connect(&source, &Source::changed, &loop, [&] {
    if (done()) loop.quit();
  });
  loop.exec();
}

// Runs one search through the sheet; `firstOnly` stops the clock when the first row is drawn.
double searchThroughTheSheet(bool firstOnly) {
  World& g = world();
  AdvancedSearchWindow sheet(g.objects.over(g.app,
                                            [&](test::GraphParts& parts) {
                                              parts.cloud = &g.cloud;
                                              parts.search = &g.search;
                                            }),
                             home().path(), {});
  sheet.show();
  QApplication::processEvents();
  sheet.nameField()->setText(QStringLiteral("invoice"));
  SearchQuery q = g.search.query();
  q.text = QStringLiteral("invoice");
  g.search.setQuery(q);
  QListView* list = sheet.results()->list();
  QElapsedTimer clock;
  clock.start();
  sheet.start();
  waitFor(g.search,
          [&] { return sheet.results()->model()->rowCount() > 0 && (firstOnly || !g.search.isRunning()); });
  list->viewport()->repaint();
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  if (g.search.hits().size() != 868)
    std::fprintf(stderr, "unexpected hits: %lld\n", (long long)g.search.hits().size());
  return ms;
}

void SearchSheetFirstHit(benchmark::State& state) {
  home();
  for (auto _ : state) state.SetIterationTime(searchThroughTheSheet(true) / 1000);
}
BENCHMARK(SearchSheetFirstHit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void SearchSheetAllHits(benchmark::State& state) {
  home();
  for (auto _ : state) state.SetIterationTime(searchThroughTheSheet(false) / 1000);
}
BENCHMARK(SearchSheetAllHits)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void FindIname(benchmark::State& state) {
  const QString root = home().path();
  for (auto _ : state) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    // Hidden folders are passed over, as the search does.
    p.start("find", {root, "-mindepth", "1", "-name", ".*", "-prune", "-o", "-iname", "*invoice*", "-print"});
    p.waitForFinished(-1);
  }
}
BENCHMARK(FindIname)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Two trees of 50,000 files in 500 folders, 40 KB each (sparse): 300 files only on the left, 30
// differing in size.
QTemporaryDir& trees() {
  static QTemporaryDir dir;
  static bool made = [] {
    for (const char* side : {"L", "R"})
      for (int f = 0; f < 500; ++f) {
        const QString folder = dir.filePath(QStringLiteral("%1/d%2").arg(QLatin1String(side)).arg(f));
        QDir().mkpath(folder);
        const bool right = side[0] == 'R';
        for (int i = 0; i < 100; ++i) {
          if (right && f < 3) continue;
          makeSparseFile(QStringLiteral("%1/f%2").arg(folder).arg(i), 40000 + (right && f % 50 == 7 && i < 3),
                         1700000000);
        }
      }
    return true;
  }();
  (void)made;
  return dir;
}

void CompareSheet(benchmark::State& state) {
  World& g = world();
  const FileItem left = FileSystemService::makeItem(trees().filePath("L"));
  const FileItem right = FileSystemService::makeItem(trees().filePath("R"));
  double sheetMs = 0;
  for (auto _ : state) {
    g.compare.clear();
    // Connected before the sheet is, so it sees the result before the sheet builds it.
    double resultAt = 0;
    QElapsedTimer clock;
    QObject probe;
    QObject::connect(&g.compare, &CompareStore::changed, &probe, [&] {
      if (g.compare.result() && resultAt == 0) resultAt = double(clock.nsecsElapsed()) / 1e6;
    });
    CompareWindow sheet(g.compare, g.texts);
    sheet.show();
    QApplication::processEvents();
    clock.start();
    g.compare.add(left);
    g.compare.add(right);
    waitFor(g.compare, [&] { return !g.compare.isWorking(); });
    sheet.repaint();
    const double drawn = double(clock.nsecsElapsed()) / 1e6;
    sheetMs += drawn - resultAt;
    state.SetIterationTime(drawn / 1000);
    const auto& c = *g.compare.result();
    if (c.onlyLeft.size() != 300 || c.differing.size() != 30) state.SkipWithError("unexpected comparison");
  }
  // What the sheet itself adds: from the published result to the result drawn.
  state.counters["sheet_ms"] = sheetMs / double(state.iterations());
}
BENCHMARK(CompareSheet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void CompareEngineAlone(benchmark::State& state) {
  const QString l = trees().filePath("L"), r = trees().filePath("R");
  for (auto _ : state) benchmark::DoNotOptimize(CompareEngine::folders(l, r));
}
BENCHMARK(CompareEngineAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void DiffRq(benchmark::State& state) {
  const QStringList args = {"-rq", trees().filePath("L"), trees().filePath("R")};
  for (auto _ : state) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start("diff", args);
    p.waitForFinished(-1);
  }
}
BENCHMARK(DiffRq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
