// A folder of 100,000 files listed into the pane model (to the first published listing), beside
// `ls -f | wc -l` on the same folder; and sorting 100,000 items by name in natural order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

#include "foundation/pane_model.hpp"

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

void PaneListing(benchmark::State& state) {
  QTemporaryDir storeDir;
  navrillo::UserDefaults store(storeDir.filePath("d.json"));
  navrillo::Defaults defaults(store);
  const QString path = folder().path();
  for (auto _ : state) {
    navrillo::PaneModel pane(QStringLiteral("bench"), path, defaults);
    pane.reload();
    while (pane.isLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (pane.items().size() != kFiles) state.SkipWithError("listing incomplete");
  }
}
BENCHMARK(PaneListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
