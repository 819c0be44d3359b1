// Load and save of a large store: 10,000 servers and 10,000 credentials. Also writes the same bytes
// with a plain write + fsync + rename and reads them with the records layer alone, so the save's and
// the load's overheads show as ratios (x_plain, x_records). BM_SaveBesidePlain takes turns between
// the save and the plain write (also with the folder flushed after it, as the save does) and
// reports the median of each and their ratios, which a busy disk moves least; it and BM_SaveSteps
// run at 1,000, 10,000 and 100,000 servers (the argument), where the fixed costs of a save weigh
// most, as usual and least beside the bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "big_inventory.hpp"
#include "median.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"
#include "util/records_buffer.hpp"

namespace fs = std::filesystem;

namespace {

struct BigStore {
  fs::path dir;
  Store store;
  std::string text;

  explicit BigStore(int servers) {
    std::string tmpl = (fs::temp_directory_path() / "bv-store-bench.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    store = Store::recovery_store(dir / store::kStoreFileName, false, false, std::nullopt);
    bench_support::fill_inventory(store, servers);
    text = rec::to_pretty(store);
    if (!store.save()) std::abort();
  }
  ~BigStore() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Per-iteration times of the reference runs, for the ratios printed beside them.
double plain_seconds = 0;
double records_seconds = 0;

// One store per size, made on first use and kept for the program's run.
BigStore& big(int servers = bench_support::kInventorySize) {
  static std::map<int, std::unique_ptr<BigStore>> made;
  auto& b = made[servers];
  if (!b) b = std::make_unique<BigStore>(servers);
  return *b;
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int servers : {1000, 10000, 100000}) b->Arg(servers);
}

// The floor: the same bytes, already serialised, written plainly.
bool plain_write(const BigStore& b) {
  const auto target = b.dir / "plain.json";
  const auto temp = b.dir / "plain.json.tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  bool ok = fd >= 0 && ::write(fd, b.text.data(), b.text.size()) == static_cast<ssize_t>(b.text.size()) &&
            ::fsync(fd) == 0;
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  return ok && ::rename(temp.c_str(), target.c_str()) == 0;
}

// The same with the folder flushed after the rename, as the save does.
bool plain_write_flushed(const BigStore& b) {
  if (!plain_write(b)) return false;
  int dir = ::open(b.dir.c_str(), O_RDONLY | O_DIRECTORY);
  bool ok = dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  return ok;
}

using bench_support::median;

void BM_PlainWriteFsyncRename(benchmark::State& state) {
  auto& b = big();
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!plain_write(b)) state.SkipWithError("plain write failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  plain_seconds = seconds / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.text.size()));
}
BENCHMARK(BM_PlainWriteFsyncRename)->Unit(benchmark::kMillisecond);

void BM_StoreSave(benchmark::State& state) {
  auto& b = big();
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = b.store.save();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
  state.counters["bytes"] = static_cast<double>(b.text.size());
  if (plain_seconds > 0)
    state.counters["x_plain"] = seconds / static_cast<double>(state.iterations()) / plain_seconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.text.size()));
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);

// One run is one save and one plain write (without and with the folder flushed), in turns; the
// counters are medians over the runs. Which of the three goes first rotates from run to run: the
// first write after a pause tends to pay for work the disk deferred from before it.
void BM_SaveBesidePlain(benchmark::State& state) {
  auto& b = big(static_cast<int>(state.range(0)));
  std::vector<double> save_ms, plain_ms, flushed_ms, ratio, ratio_flushed;
  std::size_t run = 0;
  for (auto _ : state) {
    double ms[3] = {};
    bool ok[3] = {};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t step = (run + k) % 3;
      auto t0 = std::chrono::steady_clock::now();
      ok[step] = step == 0 ? b.store.save().has_value() : step == 1 ? plain_write(b) : plain_write_flushed(b);
      ms[step] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    ++run;
    if (!ok[0]) state.SkipWithError("the save failed");
    if (!ok[1] || !ok[2]) state.SkipWithError("plain write failed");
    save_ms.push_back(ms[0]);
    plain_ms.push_back(ms[1]);
    flushed_ms.push_back(ms[2]);
    ratio.push_back(ms[0] / ms[1]);
    ratio_flushed.push_back(ms[0] / ms[2]);
  }
  state.counters["save_ms"] = median(save_ms);
  state.counters["plain_ms"] = median(plain_ms);
  state.counters["plain_flushed_ms"] = median(flushed_ms);
  state.counters["x_plain"] = median(ratio);
  state.counters["x_plain_flushed"] = median(ratio_flushed);
  state.counters["x_plain_worst"] = *std::max_element(ratio.begin(), ratio.end());
}
BENCHMARK(BM_SaveBesidePlain)->Unit(benchmark::kMillisecond)->Iterations(41)->Apply(sizes);

// Where a save's time goes: serialising into a kept buffer, then the temp file, write, fsync, rename
// and folder flush of util::atomic_replace, each step's median beside the whole save and the plain
// write in the same turns.
void BM_SaveSteps(benchmark::State& state) {
  auto& b = big(static_cast<int>(state.range(0)));
  std::string text;
  std::vector<double> serialise_ms, replace_ms, save_ms, plain_ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    rec::write_pretty_into(b.store, text);
    auto t1 = std::chrono::steady_clock::now();
    auto replaced = util::atomic_replace(b.dir / "steps.json", text);
    auto t2 = std::chrono::steady_clock::now();
    auto saved = b.store.save();
    auto t3 = std::chrono::steady_clock::now();
    if (!plain_write_flushed(b)) state.SkipWithError("plain write failed");
    auto t4 = std::chrono::steady_clock::now();
    if (!replaced || !saved || text != b.text) state.SkipWithError("a step failed or wrote other bytes");
    serialise_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    replace_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    save_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    plain_ms.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
  }
  state.counters["serialise_ms"] = median(serialise_ms);
  state.counters["replace_ms"] = median(replace_ms);
  state.counters["save_ms"] = median(save_ms);
  state.counters["plain_flushed_ms"] = median(plain_ms);
}
BENCHMARK(BM_SaveSteps)->Unit(benchmark::kMillisecond)->Iterations(41)->Apply(sizes);

void BM_StoreSerialiseOnly(benchmark::State& state) {
  auto& b = big();
  for (auto _ : state) benchmark::DoNotOptimize(rec::to_pretty(b.store));
}
BENCHMARK(BM_StoreSerialiseOnly)->Unit(benchmark::kMillisecond);

// The records layer's own read of the same document, the reference for the load.
void BM_RecordsReadSameDocument(benchmark::State& state) {
  auto& b = big();
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto s = rec::from_text<Store>(b.text);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!s || s->servers.size() != 10000) state.SkipWithError("the records layer did not read the document");
    benchmark::DoNotOptimize(s);
  }
  records_seconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RecordsReadSameDocument)->Unit(benchmark::kMillisecond);

void BM_StoreLoad(benchmark::State& state) {
  auto& b = big();
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Store s = Store::load(b.dir);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s.servers.size() != 10000 || s.writes_blocked)
      state.SkipWithError("load did not give the saved store");
    benchmark::DoNotOptimize(s);
  }
  if (records_seconds > 0)
    state.counters["x_records"] = seconds / static_cast<double>(state.iterations()) / records_seconds;
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
