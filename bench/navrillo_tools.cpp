// The file tools beside the standard tools on the same data: comparing two trees of 50,000 files
// (2 GB, sparse) beside `diff -rq`, a search by name over 500,000 files beside `find -name`, and the
// share server sending a 1 GB file to curl beside `python3 -m http.server` serving the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "sparse_files.hpp"
#include "tools/compare.hpp"
#include "tools/search.hpp"
#include "tools/share_server.hpp"

namespace {

using bench_support::makeSparseFile;

// Two equal trees of 50,000 files in 500 folders, 40 KB each (sparse), with a few differences.
QTemporaryDir& trees() {
  static QTemporaryDir dir;
  static bool made = [] {
    for (const char* side : {"L", "R"})
      for (int f = 0; f < 500; ++f) {
        const QString folder = dir.filePath(QStringLiteral("%1/d%2").arg(QLatin1String(side)).arg(f));
        QDir().mkpath(folder);
        for (int i = 0; i < 100; ++i)
          makeSparseFile(QStringLiteral("%1/f%2").arg(folder).arg(i),
                         40000 + (f == 7 && i == 3 && side[0] == 'R'), 1700000000);
      }
    return true;
  }();
  (void)made;
  return dir;
}

void CompareTrees(benchmark::State& state) {
  const QString l = trees().filePath("L"), r = trees().filePath("R");
  for (auto _ : state) {
    const navrillo::Comparison c = navrillo::CompareEngine::folders(l, r);
    if (c.identical != 49999 || c.differing.size() != 1) state.SkipWithError("unexpected comparison");
  }
}
BENCHMARK(CompareTrees)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void DiffRq(benchmark::State& state) {
  const QStringList args = {"-rq", trees().filePath("L"), trees().filePath("R")};
  for (auto _ : state) {
    QProcess p;
    p.start("diff", args);
    p.waitForFinished(-1);
  }
}
BENCHMARK(DiffRq)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

QTemporaryDir& manyFiles() {
  static QTemporaryDir dir;
  static bool made = [] {
    for (int f = 0; f < 1000; ++f) {
      const QString folder = dir.filePath(QStringLiteral("folder%1").arg(f));
      QDir().mkpath(folder);
      for (int i = 0; i < 500; ++i)
        ::close(::open(QFile::encodeName(QStringLiteral("%1/item%2.dat").arg(folder).arg(i)).constData(),
                       O_CREAT | O_WRONLY, 0644));
    }
    return true;
  }();
  (void)made;
  return dir;
}

void SearchByName(benchmark::State& state) {
  navrillo::SearchQuery q;
  q.text = QStringLiteral("item499");
  const QString root = manyFiles().path();
  for (auto _ : state) {
    navrillo::SearchCancellation c;
    const auto out = navrillo::SearchWalker::run(q, {{root, QString()}}, c);
    if (out.hits.size() != 1000) state.SkipWithError("unexpected hits");
  }
}
BENCHMARK(SearchByName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void FindName(benchmark::State& state) {
  for (auto _ : state) {
    QProcess p;
    p.start("find", {manyFiles().path(), "-name", "*item499*"});
    p.waitForFinished(-1);
  }
}
BENCHMARK(FindName)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr qint64 kServed = 1LL << 30;

QTemporaryDir& servedFolder() {
  static QTemporaryDir dir;
  static bool made = [] {
    makeSparseFile(dir.filePath("big.bin"), kServed, 1700000000);
    // Read once, so that neither server pays for filling the page cache: whichever ran first would.
    QProcess cat;
    cat.setStandardOutputFile(QProcess::nullDevice());
    cat.start("cat", {dir.filePath("big.bin")});
    cat.waitForFinished(-1);
    return true;
  }();
  (void)made;
  return dir;
}

// curl to /dev/null while this thread's event loop serves.
bool curlWhileServing(const QString& url) {
  QProcess curl;
  QEventLoop loop;  // sleeps between events: no busy loop competing with curl for the CPU
  QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
  curl.start("curl", {"-sS", "--max-time", "120", "-o", "/dev/null", url});
  loop.exec();
  return curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
}

void ShareServerDownload(benchmark::State& state) {
  navrillo::LocalShareServer server;
  server.setListenAddress(QHostAddress::LocalHost);
  server.setPreferredPort(0);
  server.share({servedFolder().path()});
  const QString url =
      QStringLiteral("http://127.0.0.1:%1/%2/big.bin").arg(server.port()).arg(server.items().first().id);
  for (auto _ : state)
    if (!curlWhileServing(url)) state.SkipWithError("download failed");
  state.SetBytesProcessed(state.iterations() * kServed);
}
BENCHMARK(ShareServerDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PythonHttpServer(benchmark::State& state) {
  QProcess python;
  python.setWorkingDirectory(servedFolder().path());
  python.start("/usr/bin/python3", {"-m", "http.server", "--bind", "127.0.0.1", "0"});
  // Its first line names the port it bound.
  QByteArray line;
  python.setReadChannel(QProcess::StandardOutput);
  while (!line.contains("port") && python.waitForReadyRead(10000)) line += python.readAll();
  const QByteArray port = line.mid(line.indexOf("port ") + 5).split(' ').first();
  const QString url = QStringLiteral("http://127.0.0.1:%1/big.bin").arg(QString::fromLatin1(port));
  for (auto _ : state)
    if (!curlWhileServing(url)) state.SkipWithError("download failed");
  state.SetBytesProcessed(state.iterations() * kServed);
  python.terminate();
  python.waitForFinished(5000);
}
BENCHMARK(PythonHttpServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("PYTHONUNBUFFERED", "1");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
