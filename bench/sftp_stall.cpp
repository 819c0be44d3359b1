// How long a transfer takes to fail, and the dropped connection to close, when the server goes
// silent in the middle: bench/sftp_stall.sh starts an sshd on 127.0.0.1 and names its pid, and
// each run freezes the per-connection processes (SIGSTOP: the connection stays open, nothing
// answers), times the failure, and thaws them again. Goals: a stalled transfer fails within 11 s,
// the teardown returns within 15 s.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "sftp/link.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) throw std::runtime_error(std::string("set ") + name + " (run through bench/sftp_stall.sh)");
  return v;
}

std::shared_ptr<sftp::Client> connect() {
  sftp::SshTarget t;
  t.host = "127.0.0.1";
  t.port = std::uint16_t(std::stoi(env("BV_SFTP_PORT")));
  t.user = env("BV_SFTP_USER");
  std::ifstream k(env("BV_SFTP_KEY"));
  std::stringstream ss;
  ss << k.rdbuf();
  t.private_key = ss.str();
  t.host_fingerprint = env("BV_SFTP_FINGERPRINT");
  auto c = sftp::open_sftp(t);
  if (!c) throw std::runtime_error(c.error().message);
  return *c;
}

// The processes below the listening sshd, stopped until the guard goes.
class Freeze {
 public:
  Freeze() {
    std::vector<pid_t> tree{pid_t(std::stol(env("BV_SFTP_SSHD_PID")))};
    for (std::size_t i = 0; i < tree.size(); ++i) {
      std::ifstream f("/proc/" + std::to_string(tree[i]) + "/task/" + std::to_string(tree[i]) + "/children");
      pid_t c;
      while (f >> c) tree.push_back(c);
    }
    for (std::size_t i = 1; i < tree.size(); ++i)
      if (::kill(tree[i], SIGSTOP) == 0) frozen_.push_back(tree[i]);
  }
  ~Freeze() {
    for (pid_t p : frozen_) ::kill(p, SIGCONT);
  }

 private:
  std::vector<pid_t> frozen_;
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

sftp::CResult<std::uint64_t> stalled_upload(sftp::Client& c, sftp::Handle& h) {
  std::uint64_t left = 256u * 1024 * 1024;
  return c.write_all(h, [&](char* buf, std::size_t n) -> sftp::CResult<std::size_t> {
    std::size_t k = std::size_t(std::min<std::uint64_t>(n, left));
    std::memset(buf, 's', k);
    left -= k;
    return k;
  });
}

void StalledDownloadFails(benchmark::State& state) {
  for (auto _ : state) {
    auto c = connect();
    auto h = c->open(env("BV_SFTP_REMOTE_FILE"), sftp::kRead);
    if (!h) throw std::runtime_error(h.error().text);
    Freeze freeze;
    const auto t0 = Clock::now();
    auto n = c->read_all(**h, ~0ull, [](std::string_view) -> sftp::CResult<> { return {}; });
    state.SetIterationTime(seconds_since(t0));
    if (n) throw std::runtime_error("the download finished against a frozen server");
  }
}

void StalledUploadFails(benchmark::State& state) {
  for (auto _ : state) {
    auto c = connect();
    auto h = c->open(env("BV_SFTP_REMOTE_DIR") + "/stall-upload.bin", sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    if (!h) throw std::runtime_error(h.error().text);
    Freeze freeze;
    const auto t0 = Clock::now();
    auto n = stalled_upload(*c, **h);
    state.SetIterationTime(seconds_since(t0));
    if (n) throw std::runtime_error("the upload finished against a frozen server");
  }
}

void TeardownAfterStalledUpload(benchmark::State& state) {
  for (auto _ : state) {
    auto c = connect();
    auto h = c->open(env("BV_SFTP_REMOTE_DIR") + "/stall-teardown.bin", sftp::kWrite | sftp::kCreate | sftp::kTruncate);
    if (!h) throw std::runtime_error(h.error().text);
    Freeze freeze;
    (void)stalled_upload(*c, **h);
    h->reset();
    const auto t0 = Clock::now();
    c.reset();
    state.SetIterationTime(seconds_since(t0));
  }
}

}  // namespace

BENCHMARK(StalledDownloadFails)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StalledUploadFails)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(TeardownAfterStalledUpload)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
