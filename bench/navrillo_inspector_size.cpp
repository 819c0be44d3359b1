// The file inspector's size on request beside `du -s` on the same folder: 200,000 files of 1 KB in
// 400 folders. The inspector is driven as a user drives it (Calculate, then wait for the final
// figure); a walk that hit its time budget is reported as an error, not as a figure.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "foundation/app_state.hpp"
#include "foundation/user_defaults.hpp"
#include "inspectors/file_inspector.hpp"
#include "no_desktop.hpp"
#include "offscreen_main.hpp"
#include "test_graph.hpp"

namespace {

using namespace navrillo;

constexpr int kFolders = 400, kPerFolder = 500;

QTemporaryDir& tree() {
  static QTemporaryDir dir;
  static bool made = [] {
    const QByteArray block(1024, 'x');
    for (int f = 0; f < kFolders; ++f) {
      const QString folder = dir.filePath(QStringLiteral("data/d%1").arg(f));
      QDir().mkpath(folder);
      for (int i = 0; i < kPerFolder; ++i) {
        const int fd = ::open(QFile::encodeName(QStringLiteral("%1/f%2").arg(folder).arg(i)).constData(),
                              O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (::write(fd, block.constData(), block.size()) != block.size()) std::perror("write");
        ::close(fd);
      }
    }
    return true;
  }();
  (void)made;
  return dir;
}

using bench_support::NoDesktop;

void InspectorSize(benchmark::State& state) {
  const QString root = tree().filePath("data");
  QTemporaryDir home;
  UserDefaults store(home.filePath("defaults.json"));
  Defaults defaults(store);
  LocalizationManager texts(defaults, AppLanguage::en);
  NoDesktop desktop;
  AppState app(defaults, home.path(), desktop);
  test::TestGraph world(home.path(), defaults, texts, desktop);
  const InspectorObjects objects(world.over(app));
  for (auto _ : state) {
    FileInspector inspector(objects, {FileSystemService::makeItem(root)}, *app.left(), {});
    inspector.pressMeasure();
    while (inspector.stats().summary().isComputing) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const SelectionStats::Summary& s = inspector.stats().summary();
    if (s.truncated) state.SkipWithError("the walk hit its time budget");
    if (s.fileCount != kFolders * kPerFolder) state.SkipWithError("unexpected file count");
  }
}
BENCHMARK(InspectorSize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void DuS(benchmark::State& state) {
  const QStringList args = {"-s", tree().filePath("data")};
  for (auto _ : state) {
    QProcess p;
    p.start("du", args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0) state.SkipWithError("du failed");
  }
}
BENCHMARK(DuS)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::runWidgetBenchmarks(argc, argv);
}
