// Terminal relay throughput and the time to run one command against a local sshd that bench/ssh_relay.sh starts
// (BV_BENCH_SSH_PORT, BV_BENCH_SSH_USER, BV_BENCH_SSH_KEY, BV_BENCH_SSH_FILE). BM_TerminalCatBesideSsh
// takes turns between the relay and the OpenSSH client (`ssh -tt`, options in BV_BENCH_SSH_OPTS)
// doing the same cat, so a machine whose speed swings moves both sides alike.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "counting_app.hpp"
#include "median.hpp"
#include "session/sessions.hpp"
#include "ssh/connect.hpp"
#include "ssh/exec.hpp"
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

// What `ssh host true` does: connect and log in, open a session channel, run `true`, read its exit
// status and disconnect. The reference the script compares with.
void BM_ExecTrue(benchmark::State& state) {
  util::Runtime rt(2);
  auto t = bench_target();
  std::string pins = env("BV_BENCH_PINS");
  for (auto _ : state) {
    auto r = run_sync(rt, ssh::exec(t, "true", pins, {}));
    if (!r || r->exit_status != 0u) {
      state.SkipWithError(r ? "`true` did not exit with status 0" : r.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ExecTrue)->Unit(benchmark::kMillisecond)->Iterations(20);

// A terminal on the bench server whose output goes to a counting sink.
struct RelayTerminal {
  util::Runtime rt{2};
  std::shared_ptr<bench_support::CountingApp> sink = std::make_shared<bench_support::CountingApp>();
  session::Sessions sessions{
      []() -> util::Task<std::optional<std::string>> { co_return std::string("bench"); }};
  util::Result<std::string> id;

  RelayTerminal()
      : id(run_sync(rt, ssh::open_terminal(bench_target(), {"srv", "bench", {200, 50}, "bench"}, sink,
                                           sessions, env("BV_BENCH_PINS"), {}))) {}
  ~RelayTerminal() {
    run_sync(rt, [&]() -> util::Task<int> {
      co_await sessions.end_connections();
      co_return 0;
    }());
  }
  // One cat of the file to the end mark: the bytes that arrived, or nothing within 3 minutes.
  std::optional<std::size_t> cat() {
    sink->expect("BV-END-MARK");
    run_sync(rt, [&]() -> util::Task<int> {
      (void)co_await ssh::write_terminal(sessions, *id,
                                         "cat " + env("BV_BENCH_SSH_FILE") + "; echo BV-END-MAR''K\n");
      co_return 0;
    }());
    auto n = sink->wait(std::chrono::minutes(3));
    if (!n) return std::nullopt;
    return n->bytes;
  }
};

void BM_TerminalCat(benchmark::State& state) {
  RelayTerminal term;
  if (!term.id) {
    state.SkipWithError(term.id.error().message.c_str());
    return;
  }
  std::size_t total = 0;
  for (auto _ : state) {
    auto n = term.cat();
    if (!n) {
      state.SkipWithError("the end mark did not arrive within 3 minutes");
      break;
    }
    total += *n;
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_TerminalCat)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// `ssh -tt <BV_BENCH_SSH_OPTS> user@127.0.0.1 cat <file>` with its output to /dev/null and its input
// a pipe held open (as a person's keyboard would be) until it ends. Whether it exited 0 within 3 minutes.
bool ssh_cat() {
  std::vector<std::string> args{"ssh", "-tt"};
  std::istringstream opts(env("BV_BENCH_SSH_OPTS"));
  for (std::string a; opts >> a;) args.push_back(a);
  args.push_back(env("BV_BENCH_SSH_USER") + "@127.0.0.1");
  args.push_back("cat " + env("BV_BENCH_SSH_FILE"));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2];
  if (::pipe(in) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "ssh", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  bool ok = false;
  if (rc == 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    ok = done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ::close(in[1]);
  return ok;
}

using bench_support::median;

// One run is one cat through the relay and one through `ssh -tt`, which of them goes first
// alternating; the counters are medians over the runs, and the lowest and highest pair ratios.
// x_ssh_throughput is the relay's throughput over ssh's (above 1: the relay is faster).
void BM_TerminalCatBesideSsh(benchmark::State& state) {
  RelayTerminal term;
  if (!term.id) {
    state.SkipWithError(term.id.error().message.c_str());
    return;
  }
  std::vector<double> relay_s, ssh_s, ratio;
  std::size_t total = 0;
  for (auto _ : state) {
    double r = 0, o = 0;
    bool failed = false;
    for (int side = 0; side < 2; ++side) {
      const bool relay_now = (side == 0) == (relay_s.size() % 2 == 0);
      const auto t0 = std::chrono::steady_clock::now();
      if (relay_now) {
        auto n = term.cat();
        failed |= !n;
        total += n.value_or(0);
      } else {
        failed |= !ssh_cat();
      }
      (relay_now ? r : o) = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (failed) {
      state.SkipWithError("a cat did not finish within 3 minutes (or ssh failed)");
      break;
    }
    relay_s.push_back(r);
    ssh_s.push_back(o);
    ratio.push_back(o / r);
  }
  if (ratio.empty()) return;
  state.counters["relay_s"] = median(relay_s);
  state.counters["ssh_s"] = median(ssh_s);
  state.counters["x_ssh_throughput"] = median(ratio);
  state.counters["x_ssh_throughput_low"] = *std::min_element(ratio.begin(), ratio.end());
  state.counters["x_ssh_throughput_high"] = *std::max_element(ratio.begin(), ratio.end());
  state.SetBytesProcessed(static_cast<int64_t>(total));
}
BENCHMARK(BM_TerminalCatBesideSsh)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
