// Terminal relay throughput and connect time against a local sshd that bench/ssh_relay.sh starts
// (BV_BENCH_SSH_PORT, BV_BENCH_SSH_USER, BV_BENCH_SSH_KEY, BV_BENCH_SSH_FILE).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "counting_app.hpp"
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
  auto sink = std::make_shared<bench_support::CountingApp>();
  session::Sessions sessions(
      []() -> util::Task<std::optional<std::string>> { co_return std::string("bench"); });
  auto id =
      run_sync(rt, ssh::open_terminal(t, {"srv", "bench", {200, 50}, "bench"}, sink, sessions, pins, {}));
  if (!id) {
    state.SkipWithError(id.error().message.c_str());
    return;
  }
  std::size_t total = 0;
  for (auto _ : state) {
    sink->expect("BV-END-MARK");
    run_sync(rt, [&]() -> util::Task<int> {
      (void)co_await ssh::write_terminal(sessions, *id,
                                         "cat " + env("BV_BENCH_SSH_FILE") + "; echo BV-END-MAR''K\n");
      co_return 0;
    }());
    auto n = sink->wait(std::chrono::minutes(3));
    if (!n) {
      state.SkipWithError("the end mark did not arrive within 3 minutes");
      break;
    }
    total += n->bytes;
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
