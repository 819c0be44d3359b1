// The transfer queue's copy to a mounted folder beside `cp -r` on the same tree of 20,000 files
// (200 folders of 100 files, 4 KB each): the whole transfer, from enqueue to the final rename.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "cloud/transfer_manager.hpp"
#include "foundation/file_system.hpp"

namespace {

// The function-local statics make the first call create the folder and fill it; later calls only
// return it. The source is 200 × 100 files of 4,096 bytes, about 82 MB, and both copies land under
// this same folder, so neither side has the advantage of another disk.
QTemporaryDir& workDir() {
  static QTemporaryDir dir;
  static bool made = [] {
    const QByteArray data(4096, 'd');
    for (int f = 0; f < 200; ++f) {
      const QString folder = dir.filePath(QStringLiteral("src/Tree/d%1").arg(f));
      QDir().mkpath(folder);
      for (int i = 0; i < 100; ++i) {
        const int fd = ::open(QFile::encodeName(QStringLiteral("%1/f%2").arg(folder).arg(i)).constData(),
                              O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (::write(fd, data.constData(), size_t(data.size())) != data.size()) std::perror("write");
        ::close(fd);
      }
    }
    return true;
  }();
  (void)made;
  return dir;
}

QString source() {
  return workDir().filePath(QStringLiteral("src/Tree"));
}

// Leaves `path` as an empty folder, whatever an earlier iteration copied there.
void fresh(const QString& path) {
  navrillo::FileSystemService::removeTree(path);
  QDir().mkpath(path);
}

void MountCopy(benchmark::State& state) {
  const QString mount = workDir().filePath(QStringLiteral("mount"));
  navrillo::NativeFileJobCenter center;
  navrillo::CloudAccountStore store(workDir().filePath(QStringLiteral("remotes.json")),
                                    [] { return QList<navrillo::CloudMount>{}; });
  // Declared after the store and the center it is given, so it is destroyed before them.
  navrillo::TransferManager manager(store, center);
  for (auto _ : state) {
    // Deleting the previous 20,000 copies stays off the clock.
    state.PauseTiming();
    fresh(mount);
    state.ResumeTiming();
    manager.enqueue({source()}, navrillo::BackupTarget::mountPath(mount), QStringLiteral("bench"));
    while (!manager.transfers().last().state.isFinished())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Finished does not imply completed, so a transfer that ended otherwise is reported as an
    // error.
    if (manager.transfers().last().state.value != navrillo::Transfer::StateCase::completed)
      state.SkipWithError("copy failed");
  }
}
BENCHMARK(MountCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void CpR(benchmark::State& state) {
  const QString target = workDir().filePath(QStringLiteral("cp"));
  for (auto _ : state) {
    state.PauseTiming();
    fresh(target);
    state.ResumeTiming();
    QProcess p;
    // `fresh` leaves no `Tree` in the target, so `cp -r` creates it; an existing one would receive
    // the copy nested as `Tree/Tree`.
    p.start(QStringLiteral("cp"), {QStringLiteral("-r"), source(), target + QStringLiteral("/Tree")});
    p.waitForFinished(-1);
    if (p.exitCode() != 0) state.SkipWithError("cp failed");
  }
}
// Wall time, because the copying happens in a child process whose CPU time this process's own does
// not include.
BENCHMARK(CpR)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Writes the source tree before any benchmark starts.
  workDir();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
