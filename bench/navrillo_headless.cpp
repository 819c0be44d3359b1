// The headless runner's start to its first byte: the real executable started as the login agent
// starts it, asked for a job that does not exist, until its "navrillo: job ... not found" line
// arrives; and a due-jobs start with one due mount job, until the process has ended.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "backup/jobs.hpp"

namespace {

QProcessEnvironment environment(const QTemporaryDir& dir) {
  QProcessEnvironment env;
  env.insert("PATH", "/usr/bin:/bin");
  env.insert("HOME", dir.path());
  env.insert("BREVANE_DATA_DIR", dir.filePath("data"));
  env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
  return env;
}

void FirstByte(benchmark::State& state) {
  QTemporaryDir dir;
  for (auto _ : state) {
    QProcess p;
    p.setProcessEnvironment(environment(dir));
    // The runner's lines go to standard error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(BREVANE_EXECUTABLE), {"--run-job", "0A1B2C3D-0000-4000-8000-00000000ABCD"});
    if (!p.waitForReadyRead(30000)) state.SkipWithError("no output from the runner");
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    p.waitForFinished(30000);
  }
}
BENCHMARK(FirstByte)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void DueMountJob(benchmark::State& state) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("src"));
  QFile f(dir.filePath("src/a.txt"));
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(1 << 20, 'x'));
  f.close();
  QFile store(dir.filePath("data/brevane-store.json"));
  QDir().mkpath(dir.filePath("data/Navrillo"));
  store.open(QIODevice::WriteOnly);
  store.write(R"({"users":[{"id":"u1","role":"admin"}]})");
  store.close();
  for (auto _ : state) {
    navrillo::BackupJob job;
    job.name = "bench";
    job.mode = navrillo::ScheduleMode::launchd;
    job.sourcePaths = {dir.filePath("src")};
    job.target = navrillo::BackupTarget::mountPath(dir.filePath("mount"));
    job.ownerId = "u1";
    job.ownerStorePath = dir.filePath("data/brevane-store.json");
    QFile jobs(dir.filePath("data/Navrillo/jobs.json"));
    jobs.open(QIODevice::WriteOnly);
    jobs.write(navrillo::JobsFile::encode({job}));
    jobs.close();
    QProcess p;
    p.setProcessEnvironment(environment(dir));
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(BREVANE_EXECUTABLE), {"--run-due-jobs"});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) state.SkipWithError("the due job did not succeed");
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(DueMountJob)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
