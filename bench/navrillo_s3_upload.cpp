// The S3 client's multipart upload of a 1 GB file beside `curl -T` of the same file, both sent to
// the drain store of bench/s3_drain_store.py on 127.0.0.1 (started and stopped here), which reads
// every body and keeps nothing, so the rates measured are the senders' own. The two take turns in
// each of five rounds, the first of a round alternating, so the shared machine's load falls on
// both sides of a ratio alike; after every upload the store is asked for the size it took in.
// bench/navrillo_s3_upload.sh prints the rates and ratios.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "cloud/cloud_http.hpp"
#include "cloud/s3_client.hpp"
#include "cpu_seconds.hpp"
#include "median.hpp"
#include "pattern_file.hpp"
#include "support/paths.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr qint64 kSize = 1000LL * 1000 * 1000;
constexpr int kRounds = 5;

struct Setup {
  // The network classes need an application object; no event loop of its own runs.
  int argc = 1;
  char name[16] = "bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  int port = 0;
  std::unique_ptr<testsupport::PeerProcess> store;
  QTemporaryDir dir;
  QString file;
  Setup() {
    const std::string script = testsupport::source_dir() + "/bench/s3_drain_store.py";
    for (int attempt = 0; attempt < 5 && !store; ++attempt) {
      port = testsupport::free_port();
      auto peer = std::make_unique<testsupport::PeerProcess>(
          std::vector<std::string>{"/usr/bin/python3", script, std::to_string(port)});
      if (testsupport::wait_for_own_port(*peer, port, std::chrono::seconds(20))) store = std::move(peer);
    }
    if (!store) throw std::runtime_error("the drain store did not start");
    file = dir.filePath(QStringLiteral("upload.bin"));
    if (!bench_support::writePatternFile(file, kSize))
      throw std::runtime_error("the file to upload was not written");
  }
  QString url(const QString& key) const {
    return QStringLiteral("http://127.0.0.1:%1/bench/%2").arg(port).arg(key);
  }
  // The size the store took in for `key`, or -1.
  qint64 stored(const QString& key) const {
    navrillo::BlockingHttp http(20000);
    const auto answer = http.send(http.request(QUrl(url(key))), "GET");
    bool ok = false;
    const qint64 size = answer && answer->status == 200 ? answer->body.toLongLong(&ok) : -1;
    return ok ? size : -1;
  }
};

double seconds(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}


void S3UploadBesideCurl(benchmark::State& state) {
  static Setup setup;
  navrillo::S3Client::Configuration c;
  c.endpoint = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(setup.port));
  c.region = QStringLiteral("auto");
  c.bucket = QStringLiteral("bench");
  c.accessKey = QStringLiteral("AKIABENCH");
  c.secretKey = QStringLiteral("bench");
  const navrillo::S3Client client(c);
  std::vector<double> ours, curl, ratios, oursCpu, curlCpu;
  auto runOurs = [&]() -> double {
    QElapsedTimer t;
    const double cpu = bench_support::cpu_seconds(RUSAGE_SELF);
    t.start();
    const auto done = client.upload(setup.file, QStringLiteral("ours.bin"), {}, {});
    const double s = seconds(t);
    oursCpu.push_back(bench_support::cpu_seconds(RUSAGE_SELF) - cpu);
    if (!done) throw std::runtime_error(done.error().localizedDescription().toStdString());
    if (setup.stored(QStringLiteral("ours.bin")) != kSize) throw std::runtime_error("the store missed bytes");
    return double(kSize) / s;
  };
  auto runCurl = [&]() -> double {
    QElapsedTimer t;
    const double cpu = bench_support::cpu_seconds(RUSAGE_CHILDREN);
    t.start();
    QProcess p;
    p.start(QStringLiteral("curl"),
            {"-sS", "-f", "-o", "/dev/null", "--aws-sigv4", "aws:amz:auto:s3", "--user", "AKIABENCH:bench",
             "-T", setup.file, setup.url(QStringLiteral("curl.bin"))});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
      throw std::runtime_error(p.readAllStandardError().toStdString());
    const double s = seconds(t);
    curlCpu.push_back(bench_support::cpu_seconds(RUSAGE_CHILDREN) - cpu);
    if (setup.stored(QStringLiteral("curl.bin")) != kSize) throw std::runtime_error("the store missed bytes");
    return double(kSize) / s;
  };
  for (auto _ : state) {
    try {
      for (int round = 0; round < kRounds; ++round) {
        double a, b;
        if (round % 2 == 0) {
          a = runOurs();
          b = runCurl();
        } else {
          b = runCurl();
          a = runOurs();
        }
        ours.push_back(a / 1e6);
        curl.push_back(b / 1e6);
        ratios.push_back(a / b);
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  auto put = [&](const char* name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_min"] = v.front();
    state.counters[std::string(name) + "_median"] = bench_support::median(v);
    state.counters[std::string(name) + "_max"] = v.back();
  };
  put("ours_MBps", ours);
  put("curl_MBps", curl);
  put("ratio", ratios);
  put("ours_cpu_s", oursCpu);
  put("curl_cpu_s", curlCpu);
}

BENCHMARK(S3UploadBesideCurl)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
