// The two long lists of the monitor panels beside the system tools that list the same things.
// The connections tab with 10,000 loopback sockets of this process: one sample of the connection
// sampler (with the owner index the engine keeps between samples), handed to the open tab, laid out
// and drawn, beside one run of `ss -tanp`; wall time and CPU time of each. And the disk panel's
// largest-files tab over a home-like tree of 200,000 files (a few of them over 100 MB, allocated):
// from the scan to the drawn list, beside `find -size +100M` over the same tree, both on a warm cache.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

#include "../tests/navrillo/monitor/loopback.hpp"
#include "foundation/kit/environment.hpp"
#include "monitor/connections.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/detail/network_rows.hpp"
#include "monitor_panels/disk_detail_panel.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "no_desktop.hpp"
#include "test_graph.hpp"

namespace {

using bench_support::NoDesktop;

double processCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double childrenCpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a system tool and reads its output away.
void runCommand(const QByteArray& command) {
  FILE* f = ::popen(command.constData(), "r");
  char buf[4096];
  while (std::fread(buf, 1, sizeof buf, f) > 0) {
  }
  ::pclose(f);
}

struct Panels {
  QTemporaryDir dir;
  navrillo::UserDefaults store{dir.filePath("defaults.json")};
  navrillo::Defaults defaults{store};
  navrillo::LocalizationManager texts{defaults, navrillo::AppLanguage::en};
  navrillo::MetricsEngine engine{texts, defaults};
  NoDesktop desktop;
  navrillo::AppState app{defaults, dir.filePath("home"), desktop};
  navrillo::test::TestGraph world{dir.path(), defaults, texts, desktop};
  // The graph over the engine, and over `disks` when given.
  navrillo::PanelGraph graph(navrillo::DiskInventory* disks = nullptr) {
    navrillo::PanelGraph g(world.over(app, [&](navrillo::test::GraphParts& parts) {
      parts.metrics = &engine;
      if (disks) parts.disks = disks;
    }));
    g.capabilities.wifiKillSwitch = false;
    return g;
  }
};

void draw(QWidget& w) {
  QCoreApplication::processEvents();
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  w.render(&image);
  benchmark::DoNotOptimize(image.bits());
}

constexpr int kConnections = 5000;  // both ends held here: 10,000 sockets

void ConnectionsTab10000(benchmark::State& state) {
  navrillo::test::LoopbackConnections many(kConnections);
  if (!many.complete(kConnections)) return state.SkipWithError("could not open the loopback connections");
  Panels env;
  navrillo::NetworkDetailPanel panel(env.graph(), [](const navrillo::ProcessUsage&, bool) {});
  navrillo::setEnvironmentPalette(&panel, navrillo::Palette::dark());
  panel.show();
  navrillo::SocketOwnerIndex owners;
  navrillo::PanelFigures figures;
  figures.connections = navrillo::ConnectionSampler::sample(navrillo::SystemRoot::live(), owners);
  panel.setFigures(figures);
  draw(panel);
  double cpu = 0;
  int flip = 0;
  for (auto _ : state) {
    const double before = processCpu();
    figures.connections = navrillo::ConnectionSampler::sample(navrillo::SystemRoot::live(), owners);
    // Every other sample shows the list in another order, so the tab applies real changes.
    if (++flip % 2) std::reverse(figures.connections.begin(), figures.connections.end());
    panel.setFigures(figures);
    draw(panel);
    cpu += processCpu() - before;
    if (panel.connectionModel()->rowCount() < 2 * kConnections) state.SkipWithError("sockets missing");
  }
  state.counters["cpu_ms"] = cpu * 1000 / double(state.iterations());
}
BENCHMARK(ConnectionsTab10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void SsTanp10000(benchmark::State& state) {
  navrillo::test::LoopbackConnections many(kConnections);
  if (!many.complete(kConnections)) return state.SkipWithError("could not open the loopback connections");
  runCommand("ss -tanp 2>/dev/null");
  const double before = childrenCpu();
  for (auto _ : state) runCommand("ss -tanp 2>/dev/null");
  state.counters["cpu_ms"] = (childrenCpu() - before) * 1000 / double(state.iterations());
}
BENCHMARK(SsTanp10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

constexpr int kFiles = 200000, kLarge = 8;

// A home of 200,000 files: folders of documents, sources and photos a few levels deep, mostly
// small files, and a few disk images and videos over 100 MB with their blocks allocated.
QTemporaryDir& home() {
  static QTemporaryDir dir;
  static bool filled = [] {
    const char* tops[] = {"Documents", "Projects", "Pictures", "Music",
                          "Downloads", ".cache",   ".config",  "Videos"};
    int made = 0;
    for (int a = 0; made < kFiles; ++a)
      for (int b = 0; b < 25 && made < kFiles; ++b) {
        const QString sub = dir.filePath(QStringLiteral("%1/group%2/part%3").arg(tops[a % 8]).arg(a).arg(b));
        QDir().mkpath(sub);
        for (int i = 0; i < 40 && made < kFiles; ++i, ++made) {
          const int fd = ::open(QFile::encodeName(sub + QStringLiteral("/file%1.txt").arg(i)).constData(),
                                O_CREAT | O_WRONLY, 0644);
          if (i % 4 == 0) (void)!::write(fd, "some text of a file\n", 20);
          ::close(fd);
        }
      }
    for (int i = 0; i < kLarge; ++i) {
      const QString path = dir.filePath(QStringLiteral("Videos/large%1.mkv").arg(i));
      const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY, 0644);
      (void)!::posix_fallocate(fd, 0, 101'000'000 + i * 1'000'000);
      ::close(fd);
    }
    return true;
  }();
  (void)filled;
  return dir;
}

void LargestTab200000(benchmark::State& state) {
  const QString path = home().path();
  runCommand("find '" + QFile::encodeName(path) + "' -size +100M 2>/dev/null");  // a warm cache for both
  Panels env;
  navrillo::DiskInventory inventory(env.defaults, path, env.dir.filePath("trash"), {});
  navrillo::PanelGraph g = env.graph(&inventory);
  navrillo::DiskDetailPanel panel(g, [](const navrillo::ProcessUsage&, bool) {});
  navrillo::setEnvironmentPalette(&panel, navrillo::Palette::dark());
  panel.show();
  double cpu = 0;
  for (auto _ : state) {
    const double before = processCpu();
    inventory.scanLargest(25, navrillo::DiskPace::manual);
    while (inventory.isScanning()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    draw(panel);
    cpu += processCpu() - before;
    if (inventory.largest().size() != kLarge) state.SkipWithError("large files missing");
  }
  state.counters["cpu_ms"] = cpu * 1000 / double(state.iterations());
}
BENCHMARK(LargestTab200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void Find200000(benchmark::State& state) {
  const QByteArray command = "find '" + QFile::encodeName(home().path()) + "' -size +100M 2>/dev/null";
  runCommand(command);
  const double before = childrenCpu();
  for (auto _ : state) runCommand(command);
  state.counters["cpu_ms"] = (childrenCpu() - before) * 1000 / double(state.iterations());
}
BENCHMARK(Find200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();
  return 0;
}
