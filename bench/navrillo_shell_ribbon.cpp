// A minute of the whole browser view as a user leaves it open: the content layout with its sidebar
// and a pane over a home folder, the ribbon on screen with its system group open and the CPU tile's
// detail panel open beside it, over the live machine's /proc and /sys, sampled every second. Beside
// it, in the same minute on the same machine, `top -b -d 1 -n 60` samples the same machine as often:
// the report sets the view's CPU time over top's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cloud/accounts.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/pane_icons.hpp"
#include "foundation/theme.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "shell/content_view.hpp"
#include "test_graph.hpp"
#include "tools/compare.hpp"
#include "tools/drag_drop.hpp"
#include "tools/peek.hpp"
#include "tools/search.hpp"

namespace {

using namespace navrillo;

double cpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void ViewMinute(benchmark::State& state) {
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("defaults.json"));
  Defaults defaults(store);
  LocalizationManager texts(defaults, AppLanguage::en);
  bench_support::NoDesktop desktop;
  const QString home = dir.filePath("home");
  for (const char* name : {"Documents", "Pictures", "Downloads", "Music"}) QDir().mkpath(home + "/" + name);
  for (int i = 0; i < 40; ++i) {
    QFile f(home + QStringLiteral("/notes-%1.txt").arg(i));
    f.open(QIODevice::WriteOnly);
    f.write("a few words\n");
  }
  AppState app(defaults, home, desktop);
  app.start();
  CloudAccountStore cloud(dir.filePath("remotes.json"), [] { return QList<CloudMount>{}; });
  ThemeManager theme(defaults);
  MetricsEngine metrics(texts, defaults);
  metrics.setRefreshInterval(1);
  test::TestGraph world(dir.path(), defaults, texts, desktop);
  const Graph graph = world.over(app, [&](test::GraphParts& parts) {
    parts.cloud = &cloud;
    parts.theme = &theme;
    parts.metrics = &metrics;
  });
  const ContentOptions options{SidebarView::Places{[] { return QList<FileSystemService::Shortcut>{}; },
                                                   [] { return QList<FileSystemService::VolumeInfo>{}; }},
                               {},
                               {}};
  for (auto _ : state) {
    auto view = std::make_unique<ContentView>(graph, options);
    view->resize(1280, 800);
    view->show();
    QApplication::processEvents();
    ToolPanel* bar = view->ribbon();
    if (!bar->systemOpen()) bar->toggleSystem();
    QApplication::processEvents();
    metrics.start();
    bar->setExpandedKind(MetricKind::cpu);
    if (!bar->tile(MetricKind::cpu) || !bar->tile(MetricKind::cpu)->panel()) {
      state.SkipWithError("the CPU panel did not open");
      return;
    }
    const double selfBefore = cpuSeconds(RUSAGE_SELF), topBefore = cpuSeconds(RUSAGE_CHILDREN);
    // top samples beside the view, in the same minute; system() waits for it, so its time counts
    // among this process's finished children.
    int topStatus = 0;
    std::thread top([&] { topStatus = std::system("top -b -d 1 -n 60 > /dev/null"); });
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const double view60 = cpuSeconds(RUSAGE_SELF) - selfBefore;
    top.join();
    metrics.stop();
    if (topStatus != 0) state.SkipWithError("top failed");
    state.counters["view_cpu_s"] = view60;
    state.counters["top_cpu_s"] = cpuSeconds(RUSAGE_CHILDREN) - topBefore;
    state.counters["panel_open"] = bar->tile(MetricKind::cpu)->panel() ? 1 : 0;
  }
}
BENCHMARK(ViewMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
