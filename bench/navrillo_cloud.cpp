// Multipart upload throughput of the S3 client beside `curl -T` of the same 1 GB file to the same
// local S3-compatible store (tests/peers/s3rver on 127.0.0.1, started and stopped here).
// bench/navrillo_cloud.sh prints the ratio.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

#include "cloud/s3_client.hpp"
#include "navrillo/cloud/s3_peer.hpp"

namespace {

constexpr qint64 kSize = 1000LL * 1000 * 1000;

struct Setup {
  navrillo::test::S3Peer peer;
  QTemporaryDir dir;
  QString file;
  Setup() {
    if (!peer.running())
      throw std::runtime_error("the S3 store did not start (npm ci in tests/peers/s3rver)");
    file = dir.filePath(QStringLiteral("upload.bin"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) block[i] = char(i * 31 + (i >> 12));
    for (qint64 left = kSize; left > 0; left -= block.size())
      f.write(block.constData(), qMin<qint64>(left, block.size()));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void S3ClientMultipart(benchmark::State& state) {
  auto& s = setup();
  const navrillo::S3Client client(s.peer.configuration(60000));
  for (auto _ : state) {
    const auto done = client.upload(s.file, QStringLiteral("ours.bin"), {}, {});
    if (!done) state.SkipWithError(done.error().localizedDescription().toStdString().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void CurlPut(benchmark::State& state) {
  auto& s = setup();
  const QString url =
      QStringLiteral("http://127.0.0.1:%1/%2/curl.bin").arg(s.peer.port()).arg(s.peer.kBucket);
  for (auto _ : state) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-sS", "-f", "-o", "/dev/null", "--aws-sigv4", "aws:amz:auto:s3",
                                        "--user", s.peer.kAccess + u':' + s.peer.kSecret, "-T", s.file, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
      state.SkipWithError(curl.readAllStandardError().toStdString().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

BENCHMARK(S3ClientMultipart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlPut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
