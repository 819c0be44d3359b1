// A folder of 100,000 files listed into the pane model (to the first published listing), beside
// `ls -la` and `ls -f | wc -l` on the same folder, with the longest stretch the main thread spent
// away from its event loop while the listing ran; the same for a re-listing of the folder shown (whose
// rows are diffed against the rows on screen); and sorting 100,000 items by name in natural order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/pane_model.hpp"
#include "main_thread_stretch.hpp"

namespace {

constexpr int kFiles = 100000;

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  static bool filled = [] {
    for (int i = 0; i < kFiles; ++i) {
      const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("file %1.txt").arg(i)));
      ::close(::open(name.constData(), O_CREAT | O_WRONLY, 0644));
    }
    return true;
  }();
  (void)filled;
  return dir;
}

// Runs the event loop until the pane has its listing, timing each turn whole. A turn does not wait
// for events (the dispatcher does not announce every wake-up, so a waiting turn's work could not be
// told from its wait); between turns the thread sleeps briefly.
void untilListed(const navrillo::PaneModel& pane, bench_support::MainThreadStretch& stretch) {
  while (pane.isLoading()) {
    stretch.begin();
    QCoreApplication::processEvents();
    stretch.end();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Lists the pane's folder once; returns how long the call that starts the listing took (ns).
qint64 listOnce(navrillo::PaneModel& pane, bench_support::MainThreadStretch& stretch) {
  const qint64 before = stretch.now();
  pane.reload();
  const qint64 call = stretch.now() - before;
  untilListed(pane, stretch);
  return call;
}

void PaneListing(benchmark::State& state) {
  QTemporaryDir storeDir;
  navrillo::UserDefaults store(storeDir.filePath("d.json"));
  navrillo::Defaults defaults(store);
  const QString path = folder().path();
  // The call that starts the listing (which also arms the folder watch) is timed on its own beside
  // the longest stretch of the event loop.
  bench_support::MainThreadStretch stretch;
  // One listing untimed first: the first read of files just made costs several times a later one,
  // and `ls -la`, which runs after this case, meets the folder warm as well.
  {
    navrillo::PaneModel pane(QStringLiteral("bench"), path, defaults);
    listOnce(pane, stretch);
  }
  stretch.reset();
  qint64 reloadCall = 0;
  for (auto _ : state) {
    navrillo::PaneModel pane(QStringLiteral("bench"), path, defaults);
    reloadCall = std::max(reloadCall, listOnce(pane, stretch));
    if (pane.items().size() != kFiles) state.SkipWithError("listing incomplete");
  }
  state.counters["main_blocked_ms"] = std::max(stretch.longestMs(), double(reloadCall) / 1e6);
  state.counters["reload_call_ms"] = double(reloadCall) / 1e6;
  state.counters["event_ms"] = stretch.longestMs();
}
BENCHMARK(PaneListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The folder listed again into the pane that shows it: the new rows are matched to the shown ones.
void PaneRelisting(benchmark::State& state) {
  QTemporaryDir storeDir;
  navrillo::UserDefaults store(storeDir.filePath("d.json"));
  navrillo::Defaults defaults(store);
  navrillo::PaneModel pane(QStringLiteral("bench"), folder().path(), defaults);
  bench_support::MainThreadStretch stretch;
  listOnce(pane, stretch);
  stretch.reset();
  qint64 reloadCall = 0;
  for (auto _ : state) {
    reloadCall = std::max(reloadCall, listOnce(pane, stretch));
    if (pane.publishedItems().size() != kFiles) state.SkipWithError("listing incomplete");
  }
  state.counters["main_blocked_ms"] = std::max(stretch.longestMs(), double(reloadCall) / 1e6);
}
BENCHMARK(PaneRelisting)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The read alone (statx and the item of every entry), without the sort.
void Contents(benchmark::State& state) {
  const QString path = folder().path();
  for (auto _ : state) {
    const auto items = navrillo::FileSystemService::contents(path, false);
    if (!items || items->size() != kFiles) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(Contents)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void LsLong(benchmark::State& state) {
  const QByteArray cmd = "cd '" + QFile::encodeName(folder().path()) + "' && ls -la >/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.constData()));
}
BENCHMARK(LsLong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void LsCount(benchmark::State& state) {
  const QByteArray cmd = "cd '" + QFile::encodeName(folder().path()) + "' && ls -f | wc -l";
  for (auto _ : state) {
    FILE* f = ::popen(cmd.constData(), "r");
    char buf[64] = {};
    benchmark::DoNotOptimize(std::fgets(buf, sizeof buf, f));
    ::pclose(f);
  }
}
BENCHMARK(LsCount)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void SortByName(benchmark::State& state) {
  QList<navrillo::FileItem> items;
  auto* rng = QRandomGenerator::global();
  for (int i = 0; i < kFiles; ++i) {
    navrillo::FileItem item;
    item.name = QStringLiteral("Report %1 v%2.pdf").arg(rng->bounded(100000)).arg(rng->bounded(20));
    item.url = QStringLiteral("/bench/") + item.name;
    items.append(item);
  }
  for (auto _ : state) {
    QList<navrillo::FileItem> copy = items;
    navrillo::PaneModel::sortItems(copy, true, navrillo::SortKey::name, true);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(SortByName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
