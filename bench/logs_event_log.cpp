// Event-log throughput: log_event lines per second from 8 concurrent writers, and reading a month
// file of 1,000,000 lines with a filter, beside `grep -c` on the same file (and beside the plain
// parse-everything read).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "logs/event_log.hpp"

namespace {

namespace fs = std::filesystem;

// Answers the logger's questions without a store or a vault behind it: saving reports success and
// writes nothing, asking for a secret fails, and the mail rules and integrations stay empty, so
// the events written are the work measured. It keeps only a reference to the runtime, which must
// outlive it.
class BenchHost : public logs::Host {
 public:
  BenchHost(util::Runtime& rt, fs::path dir) : rt_(rt), dir_(std::move(dir)) {}
  util::Executor executor() override { return rt_.executor(); }
  std::optional<fs::path> data_dir() override { return dir_; }
  const util::Endpoints& endpoints() override { return util::Endpoints::production(); }
  util::AsyncMutex& store_lock() override { return lock_; }
  std::vector<MailRule>& mail_rules() override { return rules_; }
  std::uint32_t& log_retention_months() override { return months_; }
  std::vector<logs::IntegrationInfo> integrations() override { return {}; }
  util::Result<void> save_store() override { return {}; }
  util::Result<std::string> get_secret(const std::string&) override { return util::fail("no secrets here"); }

 private:
  util::Runtime& rt_;
  fs::path dir_;
  util::AsyncMutex lock_;
  std::vector<MailRule> rules_;
  std::uint32_t months_ = 6;
};

// mkdtemp replaces the X's in place, hence the writable string. The folder it creates is the
// caller's to remove.
fs::path make_temp(const char* tag) {
  std::string t = (fs::temp_directory_path() / (std::string(tag) + ".XXXXXX")).string();
  if (!mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
  return t;
}

void BM_LogEvent8Writers(benchmark::State& state) {
  const int per_writer = static_cast<int>(state.range(0));
  auto dir = make_temp("bv-bench-log");
  util::Runtime rt(8);
  auto host = std::make_shared<BenchHost>(rt, dir);
  for (auto _ : state) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
      writers.emplace_back([&, w] {
        for (int i = 0; i < per_writer; ++i)
          logs::log_event(host, "server", "info", fmt::format("writer {} event {}", w, i),
                          "Disk usage above 90% on /var", logs::Meta{{"serverId", "srv-1"}});
      });
    // All writers are joined before the in-flight count is read: while they still run, a zero
    // could be just a gap between two events. The wait is inside the timed loop, so the work
    // log_event leaves behind counts too.
    for (auto& t : writers) t.join();
    while (host->log_tasks_in_flight.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // With the argument 2000, one iteration is 2000 * 8 = 16,000 events.
  state.SetItemsProcessed(state.iterations() * per_writer * 8);
  // The runtime stops before its folder is removed, so that no task is left to write there.
  rt.stop();
  fs::remove_all(dir);
}
BENCHMARK(BM_LogEvent8Writers)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();

struct MonthFile {
  fs::path dir;
  fs::path file;
  MonthFile() {
    dir = make_temp("bv-bench-read");
    fs::create_directories(dir / "logs");
    file = dir / "logs" / "events-2026-03.jsonl";
    std::FILE* f = std::fopen(file.c_str(), "w");
    for (int i = 0; i < 1000000; ++i) {
      AppEvent e{fmt::format("evt-{:08}", i),
                 fmt::format("2026-03-05T14:{:02}:{:02}.{:03}+00:00", (i / 60) % 60, i % 60, i % 1000),
                 i % 3 ? "server" : "team",
                 i % 7 ? "info" : "error",
                 i % 10 ? fmt::format("Backup finished on host-{}", i % 97)
                        : fmt::format("Disk nearly full on host-{}", i % 97),
                 "A longer body text that says what happened, with a few details.",
                 std::nullopt};
      if (i % 4 == 0) e.meta = logs::Meta{{"serverId", fmt::format("srv-{}", i % 50)}};
      std::string line = rec::to_compact(e);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), f);
    }
    // Closing writes out the buffered tail; without it a reader could miss the last lines.
    std::fclose(f);
  }
  ~MonthFile() { fs::remove_all(dir); }
};

// Built on first use and shared by the three read benchmarks, which call it ahead of their timed
// loops. The folder goes when the program exits.
MonthFile& month() {
  static MonthFile m;
  return m;
}

// Seconds of the last grep run. The read benchmarks divide by it, so grep is registered before
// them; if it was filtered out, this stays 0 and they leave out x_grep.
double grep_seconds = 0;

void BM_GrepCount(benchmark::State& state) {
  auto& m = month();
  // Read through a pipe: GNU grep stops at the first match when its output is /dev/null.
  std::string cmd = "grep -c -i 'disk nearly' '" + m.file.string() + "'";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::FILE* p = ::popen(cmd.c_str(), "r");
    char buf[64] = {0};
    std::size_t n = p ? std::fread(buf, 1, sizeof buf - 1, p) : 0;
    // grep exits with 1 when nothing matches, so a count of 0 is reported as a failure too.
    if (!p || ::pclose(p) != 0 || n == 0) state.SkipWithError("grep failed");
    grep_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["matches"] = std::atof(buf);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_GrepCount)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The capitals differ from the "Disk nearly" in the file, so the total equals that of grep -i only
// when the search ignores case.
EventFilter month_filter() {
  EventFilter filter;
  filter.search = "DISK NEARLY";
  filter.min_severity = "info";
  filter.categories = {"server", "team"};
  return filter;
}

// The listing as the command reads it.
void BM_ReadMonthWithFilter(benchmark::State& state) {
  auto& m = month();
  const EventFilter filter = month_filter();
  double seconds = 0;
  std::uint32_t total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto page = logs::read_filtered(m.dir / "logs", filter);
    // Taken before the page is freed, which the benchmark's own time does include.
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total = page.total;
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  state.counters["matches"] = total;
  if (grep_seconds > 0) state.counters["x_grep"] = seconds / grep_seconds;
}
BENCHMARK(BM_ReadMonthWithFilter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The plain road for comparison: every line parsed into an event, then filtered.
void BM_ReadMonthWithFilterPlainRead(benchmark::State& state) {
  auto& m = month();
  const EventFilter filter = month_filter();
  double seconds = 0;
  std::uint32_t total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // The full event list is a temporary that dies with this statement, so freeing it falls within
    // the measured seconds.
    auto page = logs::apply_filter(logs::read_all_events_newest_first(m.dir / "logs"), filter);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total = page.total;
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
  state.counters["matches"] = total;
  if (grep_seconds > 0) state.counters["x_grep"] = seconds / grep_seconds;
}
BENCHMARK(BM_ReadMonthWithFilterPlainRead)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
