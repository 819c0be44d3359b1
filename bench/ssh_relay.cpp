// Terminal relay throughput and connect time against a local sshd that bench/ssh_relay.sh starts
// (BV_BENCH_SSH_PORT, BV_BENCH_SSH_USER, BV_BENCH_SSH_KEY, BV_BENCH_SSH_FILE).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "session/sessions.hpp"
#include "ssh/connect.hpp"
#include "ssh/terminal.hpp"
#include "util/app_handle.hpp"

namespace {

std::string env(const char* k) {
  const char* v = std::getenv(k);
  return v ? v : "";
}

ssh::SshTarget bench_target() {
  std::ifstream in(env("BV_BENCH_SSH_KEY"));
  std::stringstream ss;
  ss << in.rdbuf();
  return ssh::SshTarget("127.0.0.1", static_cast<std::uint16_t>(std::atoi(env("BV_BENCH_SSH_PORT").c_str())),
                        env("BV_BENCH_SSH_USER"), "ssh-key", ss.str());
}

using util::run_sync;

// Counts the bytes of "term://data" and wakes when the end marker arrives.
class Sink : public util::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json& payload) override {
    const auto& d = payload.at("data").get_ref<const std::string&>();
    std::lock_guard lk(mu_);
    bytes_ += d.size();
    tail_ += d;
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    if (tail_.find("BV-END-MARK") != std::string::npos) {
      done_ = true;
      cv_.notify_all();
    }
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("not supported in benchmarks"); }
  void open_dialog(util::OpenDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void reset() {
    std::lock_guard lk(mu_);
    bytes_ = 0;
    tail_.clear();
    done_ = false;
  }
  std::size_t wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return done_; });
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t bytes_ = 0;
  std::string tail_;
  bool done_ = false;
};

void BM_ConnectKey(benchmark::State& state) {
  util::Runtime rt(2);
  auto t = bench_target();
  std::string pins = env("BV_BENCH_PINS");
  for (auto _ : state) {
    auto h = run_sync(rt, ssh::connect(t, pins, {}));
    if (!h) {
      state.SkipWithError(h.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ConnectKey)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_TerminalCat(benchmark::State& state) {
  util::Runtime rt(2);
  auto t = bench_target();
  std::string pins = env("BV_BENCH_PINS");
  auto sink = std::make_shared<Sink>();
  session::Sessions sessions([]() -> util::Task<std::optional<std::string>> { co_return std::string("bench"); });
  auto id = run_sync(rt, ssh::open_terminal(t, {"srv", "bench", {200, 50}, "bench"}, sink, sessions, pins, {}));
  if (!id) {
    state.SkipWithError(id.error().message.c_str());
    return;
  }
  std::size_t total = 0;
  for (auto _ : state) {
    sink->reset();
    run_sync(rt, [&]() -> util::Task<int> {
      (void)co_await ssh::write_terminal(sessions, *id, "cat " + env("BV_BENCH_SSH_FILE") + "; echo BV-END-MAR''K\n");
      co_return 0;
    }());
    total += sink->wait();
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  run_sync(rt, [&]() -> util::Task<int> {
    co_await sessions.end_connections();
    co_return 0;
  }());
}
BENCHMARK(BM_TerminalCat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
