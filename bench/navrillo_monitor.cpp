// One process-sampler pass over a process table of 2,000 entries (a fixture tree); one connection
// pass over 5,000 loopback connections of this process; the folder
// measurement of a 200,000-file tree at the manual pace beside `du -s` on the same tree; and the CPU
// time of one minute of the engine ticking every second on this machine (the CPU card's process
// sampler for half of it, the network card's connection and traffic samplers for the other half)
// beside the CPU time of `top -b -d 1 -n 60` over a minute.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "../tests/navrillo/monitor/loopback.hpp"
#include "cpu_seconds.hpp"
#include "foundation/localization.hpp"
#include "monitor/connections.hpp"
#include "monitor/disk_scanner.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor/process_sampler.hpp"

namespace {

void write(const QString& path, const QByteArray& text) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(text);
}

void ProcessSample2000(benchmark::State& state) {
  QTemporaryDir dir;
  for (int pid = 1; pid <= 2000; ++pid) {
    const QString base = dir.filePath(QStringLiteral("proc/%1").arg(pid));
    QDir().mkpath(base);
    write(base + "/stat", QByteArray::number(pid) + " (proc " + QByteArray::number(pid) +
                              ") S 1 0 0 0 -1 0 0 0 0 0 100 50 0 0 20 0 4 0 900 1000 250 0\n");
    write(base + "/io", "rchar: 1\nwchar: 2\nread_bytes: 4096\nwrite_bytes: 8192\n");
  }
  navrillo::ProcessSampler sampler(navrillo::SystemRoot::under(dir.path()));
  sampler.sample();
  for (auto _ : state) {
    const auto r = sampler.sample();
    if (r.processCount != 2000) state.SkipWithError("incomplete pass");
  }
}
BENCHMARK(ProcessSample2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

constexpr int kFiles = 200000;

QTemporaryDir& tree() {
  static QTemporaryDir dir;
  static bool filled = [] {
    for (int d = 0; d < 200; ++d) {
      const QString sub = dir.filePath(QStringLiteral("d%1").arg(d));
      QDir().mkpath(sub);
      for (int i = 0; i < kFiles / 200; ++i) {
        const int fd = ::open(QFile::encodeName(sub + QStringLiteral("/f%1").arg(i)).constData(),
                              O_CREAT | O_WRONLY, 0644);
        if (i % 10 == 0) (void)!::write(fd, "data", 4);
        ::close(fd);
      }
    }
    return true;
  }();
  (void)filled;
  return dir;
}

// Besides the paced time, the time without the pace's own pauses (`walk_ms`), which is what the
// walk itself costs beside du.
void DiskScan(benchmark::State& state) {
  const QString path = tree().path();
  double paused = 0;
  for (auto _ : state) {
    const auto sum =
        navrillo::DiskScanner::allocatedSize(path, std::chrono::steady_clock::now() + std::chrono::hours(1),
                                             navrillo::CancelFlag(), navrillo::DiskPace::manual);
    benchmark::DoNotOptimize(sum.bytes);
    paused += std::chrono::duration<double, std::milli>(sum.paused).count();
  }
  state.counters["paused_ms"] = paused / double(state.iterations());
}
BENCHMARK(DiskScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void DuScan(benchmark::State& state) {
  const QByteArray cmd = "du -s '" + QFile::encodeName(tree().path()) + "'";
  for (auto _ : state) {
    FILE* f = ::popen(cmd.constData(), "r");
    char buf[256] = {};
    benchmark::DoNotOptimize(std::fgets(buf, sizeof buf, f));
    ::pclose(f);
  }
}
BENCHMARK(DuScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The connection sampler over this process's 5,000 loopback connections (10,000 socket descriptors):
// a fresh owner index walks every descriptor of every process; a kept one confirms known owners.
void ConnectionSample5000(benchmark::State& state) {
  navrillo::test::LoopbackConnections many(5000);
  if (!many.complete(5000)) {
    state.SkipWithError("could not open 5000 loopback connections");
    return;
  }
  navrillo::SocketOwnerIndex kept;
  navrillo::ConnectionSampler::sample(navrillo::SystemRoot::live(), kept);
  for (auto _ : state) {
    navrillo::SocketOwnerIndex fresh;
    const auto rows =
        navrillo::ConnectionSampler::sample(navrillo::SystemRoot::live(), state.range(0) ? kept : fresh);
    if (rows.size() < 10000) state.SkipWithError("sockets missing");
  }
}
BENCHMARK(ConnectionSample5000)
    ->ArgName("kept")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);


void EngineMinute(benchmark::State& state) {
  QTemporaryDir dir;
  navrillo::UserDefaults store(dir.filePath("d.json"));
  navrillo::Defaults defaults(store);
  navrillo::LocalizationManager texts(defaults, navrillo::AppLanguage::en);
  for (auto _ : state) {
    navrillo::MetricsEngine engine(texts, defaults);
    engine.setRefreshInterval(1);
    const double before = bench_support::cpu_seconds(RUSAGE_SELF);
    engine.start();
    engine.setExpanded(navrillo::MetricKind::cpu);
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, [&] { engine.setExpanded(navrillo::MetricKind::network); });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    engine.stop();
    state.counters["cpu_s"] = bench_support::cpu_seconds(RUSAGE_SELF) - before;
  }
}
BENCHMARK(EngineMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void TopMinute(benchmark::State& state) {
  for (auto _ : state) {
    const double before = bench_support::cpu_seconds(RUSAGE_CHILDREN);
    if (::system("top -b -d 1 -n 60 > /dev/null") != 0) state.SkipWithError("top failed");
    state.counters["cpu_s"] = bench_support::cpu_seconds(RUSAGE_CHILDREN) - before;
  }
}
BENCHMARK(TopMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
