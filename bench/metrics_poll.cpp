// One live-metrics pass over 100 servers: the page's 100 cards each call "poll_metrics" at once
// through the core's dispatcher, and the pass ends with the last answer. Every entry points at the
// loopback sshd with one shared key. Beside it, the same probe text as one exec request per target
// through `xargs -P 32 -n 1 ssh` (ratio x_xargs; both open one fresh connection per target).
//
// Needs a Secret Service for the core's vault (bench/metrics_poll.sh runs it in a private one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include "key_fleet.hpp"
#include "poll/poll.hpp"

namespace {

using nlohmann::json;

constexpr int kTargets = 100;

struct Lab : bench_support::KeyFleet {
  std::string probe_path = (dir.path() / "probe.sh").string();
  std::string ssh_script = (dir.path() / "probe-one.sh").string();
  double xargs_seconds = 0;

  Lab() : KeyFleet(kTargets, "card", "ssh-poll") {
    // The reference sends the probe as the core does: the whole text as one exec request.
    testsupport::write_file(probe_path, std::string(polling::kProbe));
    testsupport::write_file(ssh_script, fmt::format("#!/bin/sh\nexec {} >/dev/null\n",
                                                    ssh_line(fmt::format("\"$(cat '{}')\"", probe_path))));
    ::chmod(ssh_script.c_str(), 0755);
  }
};

Lab& lab() {
  static Lab l;
  return l;
}

using bench_support::seconds_since;

// The 100 calls go out together, as the cards' timers would fire; answers come back in any order.
struct Pass {
  std::mutex m;
  std::condition_variable cv;
  int left = kTargets;
  int failed = 0;
  std::string first_error;
};

void XargsSshProbe32(benchmark::State& state) {
  auto& l = lab();
  const std::string line = fmt::format("seq {} | xargs -P 32 -n 1 '{}'", kTargets, l.ssh_script);
  l.xargs_seconds = bench_support::mean_shell_seconds(state, line);
}

void PollMetrics100Cards(benchmark::State& state) {
  auto& l = lab();
  double total = 0;
  for (auto _ : state) {
    auto pass = std::make_shared<Pass>();
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& id : l.ids)
      l.c.core->invoke("poll_metrics", json{{"serverId", id}}, [pass](util::Result<json> r) {
        std::lock_guard lk(pass->m);
        // A reading of the real /proc counts processes; an empty record would mean the probe was not read.
        const bool read = r && r->value("procCount", 0) > 0;
        if (!read && pass->failed++ == 0) pass->first_error = r ? r->dump() : r.error().message;
        if (--pass->left == 0) pass->cv.notify_all();
      });
    std::unique_lock lk(pass->m);
    // Bounded: a stuck pass shows as an error, not a hang.
    if (!pass->cv.wait_for(lk, std::chrono::minutes(2), [&] { return pass->left == 0; })) {
      state.SkipWithError("the pass did not end within 2 minutes");
      break;
    }
    total += seconds_since(t0);
    if (pass->failed > 0) {
      state.SkipWithError(
          fmt::format("{} reading(s) failed, first: {}", pass->failed, pass->first_error).c_str());
      break;
    }
  }
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["pass_s"] = mean;
  if (l.xargs_seconds > 0) state.counters["x_xargs"] = mean / l.xargs_seconds;
}

}  // namespace

BENCHMARK(XargsSshProbe32)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PollMetrics100Cards)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
