// "bulk_run" of `true` over 100 server entries on the loopback sshd through a started core, beside
// `xargs -P 32 -n 1 ssh ... true` over the same 100 targets with the same key (ratio; the goal is
// at most 1.0). Both open one fresh connection per target, 32 at a time. Then the peak memory of a
// bulk run against a server that prints 1 GB: the output is cut to its tail, so the process should
// stay far under 64 MB above where it started.
//
// Needs a Secret Service for the core's vault (bench/bulk_run.sh runs it in a private one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "key_fleet.hpp"
#include "peak_memory.hpp"

namespace {

using nlohmann::json;

constexpr int kTargets = 100;

struct Lab : bench_support::KeyFleet {
  double xargs_seconds = 0;
  Lab() : KeyFleet(kTargets, "target") {}
};

Lab& lab() {
  static Lab l;
  return l;
}

using bench_support::seconds_since;

void XargsSsh32(benchmark::State& state) {
  auto& l = lab();
  const std::string line =
      fmt::format("seq {} | xargs -P 32 -n 1 sh -c \"{} true\" _", kTargets, l.ssh_line(""));
  l.xargs_seconds = bench_support::mean_shell_seconds(state, line);
}

void BulkRunTrue(benchmark::State& state) {
  auto& l = lab();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = l.c.call("bulk_run", {{"serverIds", l.ids}, {"script", "true"}});
    total += seconds_since(t0);
    if (!r || r->size() != kTargets) {
      state.SkipWithError(r ? "results are missing" : r.error().message.c_str());
      break;
    }
    for (const auto& one : *r)
      if (one["exitCode"] != 0) {
        state.SkipWithError(("a run failed: " + one.dump()).c_str());
        break;
      }
  }
  if (l.xargs_seconds > 0)
    state.counters["x_xargs"] = total / static_cast<double>(state.iterations()) / l.xargs_seconds;
}

void BulkRunOneGigabyteOutput(benchmark::State& state) {
  auto& l = lab();
  for (auto _ : state) {
    bench_support::PeakMeter peak;
    auto r = l.c.call("bulk_run", {{"serverIds", {l.ids[0]}}, {"script", "head -c 1073741824 /dev/zero"}});
    state.counters["peak_MiB_above_start"] = peak.above_base_mib();
    if (!r || r->size() != 1 || (*r)[0]["exitCode"] != 0) {
      state.SkipWithError(r ? ("the run failed: " + r->dump()).c_str() : r.error().message.c_str());
      break;
    }
  }
}

}  // namespace

BENCHMARK(XargsSsh32)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BulkRunTrue)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BulkRunOneGigabyteOutput)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
