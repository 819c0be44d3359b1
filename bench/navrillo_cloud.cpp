// Multipart upload throughput of the S3 client beside `curl -T` of the same 1 GB file, against two
// local peers of tests/peers/s3rver on 127.0.0.1 (started and stopped here), both checking every
// signature: s3rver itself, which stores each part and then rewrites the whole object when the
// upload completes, and the same front in its drain mode, which keeps nothing, so the client's own
// rate shows apart from the store's. bench/navrillo_cloud.sh prints the ratios.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <stdexcept>

#include "cloud/s3_client.hpp"
#include "navrillo/cloud/s3_peer.hpp"
#include "pattern_file.hpp"

namespace {

constexpr qint64 kSize = 1000LL * 1000 * 1000;

struct Setup {
  navrillo::test::S3Peer store;
  navrillo::test::S3Peer drain{0, false, true};
  QTemporaryDir dir;
  QString file;
  Setup() {
    if (!store.running() || !drain.running())
      throw std::runtime_error("the S3 store did not start (npm ci in tests/peers/s3rver)");
    file = dir.filePath(QStringLiteral("upload.bin"));
    if (!bench_support::writePatternFile(file, kSize))
      throw std::runtime_error("the file to upload was not written");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

navrillo::test::S3Peer& peer(const benchmark::State& state) {
  return state.range(0) == 0 ? setup().store : setup().drain;
}

void S3ClientMultipart(benchmark::State& state) {
  const navrillo::S3Client client(peer(state).configuration(60000));
  for (auto _ : state) {
    const auto done = client.upload(setup().file, QStringLiteral("ours.bin"), {}, {});
    if (!done) state.SkipWithError(done.error().localizedDescription().toStdString().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

void CurlPut(benchmark::State& state) {
  const auto& p = peer(state);
  const QString url = QStringLiteral("http://127.0.0.1:%1/%2/curl.bin").arg(p.port()).arg(p.kBucket);
  for (auto _ : state) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {"-sS", "-f", "-o", "/dev/null", "--aws-sigv4", "aws:amz:auto:s3",
                                        "--user", p.kAccess + u':' + p.kSecret, "-T", setup().file, url});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
      state.SkipWithError(curl.readAllStandardError().toStdString().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}

// Argument 0: s3rver; 1: the drain peer. Each pair runs side by side, so the shared machine's load
// falls on both sides of a ratio alike.
BENCHMARK(S3ClientMultipart)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlPut)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(S3ClientMultipart)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlPut)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
