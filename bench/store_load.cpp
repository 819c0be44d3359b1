// The store's load at 1,000, 10,000 and 100,000 servers (each with a credential): the time of
// Store::load beside reading the same file and parsing it with plain nlohmann::json (the reference),
// and the load's peak memory beside the memory the loaded store holds, each size in a child process
// of its own.
//   bench_store_load [servers...]   (default 1000 10000 100000)
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "big_inventory.hpp"
#include "median.hpp"
#include "peak_memory.hpp"
#include "sizes_in_children.hpp"
#include "store/store.hpp"
#include "util/atomic_file.hpp"

namespace fs = std::filesystem;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Bytes the allocator hands out at the moment (heap and mapped chunks).
std::size_t in_use() {
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

struct Figures {
  double load_ms = 0, plain_ms = 0, first_ms = 0, peak_mib = 0, held_mib = 0, file_mib = 0;
};

Figures measure(int servers) {
  std::string tmpl = (fs::temp_directory_path() / "bv-store-load.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  const fs::path dir = tmpl;
  Figures f;
  {
    // Written with a text of its own and dropped: the first load below starts as a process's does.
    Store s = Store::recovery_store(dir / store::kStoreFileName, false, false, std::nullopt);
    bench_support::fill_inventory(s, servers);
    const std::string text = rec::to_pretty(s);
    f.file_mib = static_cast<double>(text.size()) / (1 << 20);
    if (!util::atomic_replace(s.path, text)) std::abort();
  }
  ::malloc_trim(0);

  {
    bench_support::PeakMeter meter;
    auto t0 = std::chrono::steady_clock::now();
    Store loaded = Store::load(dir);
    f.first_ms = ms_since(t0);
    f.peak_mib = meter.above_base_mib();
    if (loaded.servers.size() != static_cast<std::size_t>(servers) || loaded.writes_blocked) std::abort();
    // What the store holds: a copy allocates exactly the records, as a load with no slack would.
    const std::size_t before = in_use();
    Store copy = loaded;
    f.held_mib = static_cast<double>(in_use() - before + sizeof(Store)) / (1 << 20);
  }

  const int rounds = servers >= 100000 ? 5 : servers >= 10000 ? 11 : 41;
  std::vector<double> load_ms, plain_ms;
  for (int r = 0; r < rounds; ++r) {
    // In turns, so a busy moment of the machine falls on both.
    auto t0 = std::chrono::steady_clock::now();
    {
      Store loaded = Store::load(dir);
      load_ms.push_back(ms_since(t0));
      if (loaded.servers.size() != static_cast<std::size_t>(servers)) std::abort();
    }
    t0 = std::chrono::steady_clock::now();
    {
      auto text = util::read_whole_file(dir / store::kStoreFileName);
      auto doc = nlohmann::json::parse(*text);
      plain_ms.push_back(ms_since(t0));
      if (doc["servers"].size() != static_cast<std::size_t>(servers)) std::abort();
    }
  }
  f.load_ms = bench_support::median(load_ms);
  f.plain_ms = bench_support::median(plain_ms);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%8s %9s %10s %9s %8s %10s %9s %9s %7s\n", "servers", "file MiB", "first ms", "load ms",
              "us/srv", "nlohmann", "x_plain", "peak MiB", "x_held");
  const bool ok = bench_support::run_sizes_in_children(argc, argv, {1000, 10000, 100000}, [](int n) {
    const Figures f = measure(n);
    std::printf("%8d %9.1f %10.1f %9.1f %8.2f %10.1f %9.2f %9.1f %7.2f\n", n, f.file_mib, f.first_ms, f.load_ms,
                f.load_ms * 1000 / n, f.plain_ms, f.load_ms / f.plain_ms, f.peak_mib, f.peak_mib / f.held_mib);
    std::printf("%8s held by the loaded store: %.1f MiB\n", "", f.held_mib);
  });
  std::printf("goal: 100,000 servers load in under 400 ms, peak memory under 2x what the store holds (x_held)\n");
  return ok ? 0 : 1;
}
