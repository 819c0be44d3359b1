// The scheduler's tick over 10,000 schedules (none due, and one due, which also saves the store),
// and the apt listing parser over 5,000 packages; bench/scheduler_tick.sh sets the parse beside
// `grep -c` of the same text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "patch/scan.hpp"
#include "scheduler/engine.hpp"
#include "util/ids.hpp"

namespace fs = std::filesystem;

namespace {

// A store of its own and a fixed clock; jobs and Cloudflare actions do nothing.
class BenchHost {
 public:
  // The clock callback reads now_ through this, so the host must stay in place while a tick runs.
  // The two callbacks that return target results finish at once with empty ones, leaving the
  // scheduler's own work to be measured.
  BenchHost(util::Runtime& rt, fs::path path)
      : services_(std::make_shared<scheduler::Services>(scheduler::Services{
            rt.executor(), lock_, store_,
            [](std::vector<std::string>, std::string) -> util::Task<scheduler::TargetResults> {
              co_return scheduler::TargetResults{};
            },
            [](const models::Schedule&) -> util::Task<util::Result<scheduler::TargetResults>> {
              co_return scheduler::TargetResults{};
            },
            [](std::string_view, const nlohmann::json&) {},
            [](std::string_view, std::string_view, std::string, std::string, nlohmann::json) {},
            [this] { return now_; }})) {
    store_->path = std::move(path);
  }
  const std::shared_ptr<scheduler::Services>& services() { return services_; }
  Store& store() { return *store_; }
  // Fixed, so what is due depends only on the dates in fill(): 09:59 is a minute past, 10:30 half
  // an hour ahead.
  scheduler::Instant now_ = util::parse_rfc3339("2026-12-15T10:00:00Z").value();

 private:
  util::AsyncMutex lock_;
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
  // Last, because its initializer uses lock_ and store_, which have to be constructed before it.
  std::shared_ptr<scheduler::Services> services_;
};

fs::path temp_dir() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, and the same
  // string then holds the folder's name.
  std::string tmpl = (fs::temp_directory_path() / "bv-sched-bench.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Makes the first `due` schedules overdue and leaves the rest for later; with 0, none of the
// 10,000 is due at the fixed time.
void fill(Store& s, int due) {
  for (int i = 0; i < 10000; ++i) {
    models::Schedule sc;
    sc.id = util::new_id("sch");
    sc.name = fmt::format("job {}", i);
    sc.kind = "server-command";
    sc.enabled = true;
    sc.server_ids = {"srv-1", "srv-2"};
    sc.script = "uptime";
    sc.cadence.kind = "interval";
    sc.cadence.every_min = 60;
    sc.next_run_at = i < due ? "2026-12-15T09:59:00+00:00" : "2026-12-15T10:30:00+00:00";
    sc.added_at = "2026-12-01T00:00:00+00:00";
    s.schedules.push_back(std::move(sc));
  }
}

void TickOver10000(benchmark::State& state) {
  util::Runtime rt(2);
  const fs::path dir = temp_dir();
  auto host = std::make_shared<BenchHost>(rt, dir / "brevane-store.json");
  fill(host->store(), 0);
  // The benchmark argument picks the case: 0 leaves every schedule in the future, 1 makes the
  // first one due.
  const bool one_due = state.range(0) == 1;
  for (auto _ : state) {
    if (one_due) {
      // Schedule 0 is put back before each tick, so every iteration finds it due whatever the
      // previous tick did to it. The clock is paused to keep the reset out of the result.
      state.PauseTiming();
      host->store().schedules[0].next_run_at = "2026-12-15T09:59:00+00:00";
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(util::run_sync(rt, scheduler::tick(host->services())));
  }
  // The runtime is stopped before the folder that holds the store's file is removed.
  rt.stop();
  fs::remove_all(dir);
}
BENCHMARK(TickOver10000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string apt_listing() {
  std::string text = "Listing... Done\n";
  // Every seventh package also names the security suite. For i = 7 the line starts
  // "libpkg7-dev/stable,stable-security 2.7.1-1+deb12u7".
  for (int i = 0; i < 5000; ++i)
    text += fmt::format("libpkg{}-dev/stable{} 2.{}.1-1+deb12u{} amd64 [upgradable from: 2.{}.0-1]\n", i,
                        i % 7 == 0 ? ",stable-security" : "", i, i % 9, i);
  return text;
}

void AptParse5000(benchmark::State& state) {
  const std::string text = apt_listing();
  // When the variable is set, the exact text parsed below is also written to that file. The stream
  // is a temporary, so the file is closed before timing starts.
  if (const char* out = std::getenv("BV_BENCH_APT_FILE")) std::ofstream(out) << text;
  for (auto _ : state) benchmark::DoNotOptimize(patch::parse_apt(text));
}
BENCHMARK(AptParse5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
