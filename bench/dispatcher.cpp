// Command throughput through the gate and dispatcher of the real core (in process), latency
// percentiles with 64 concurrent callers, and the latency of a cheap command while 64 callers keep
// failing to sign in (each failure costs an Argon2id check and a one-second delay).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/core_host.hpp"
#include "util/app_handle.hpp"

namespace {

class SilentApp : public util::AppHandle {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return {}; }
  void open_dialog(util::OpenDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply r) override { r(std::nullopt); }
};

struct Fixture {
  std::filesystem::path dir;
  SilentApp app;
  std::unique_ptr<lib::CoreHost> core;
  Fixture() {
    char tmpl[] = "/tmp/bv-bench.XXXXXX";
    dir = mkdtemp(tmpl);
    lib::StartOptions o;
    o.data_dir = dir.string();
    o.endpoints.maker_service.clear();  // no organisation sync from a benchmark
    core = std::move(lib::start_core(app, o).value());
  }
  ~Fixture() {
    core->shutdown();
    std::filesystem::remove_all(dir);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A cheap command that passes the gate's sign-in check: the gate refuses it, which exercises the
// whole road (task, gate, answer) without any feature work.
void CallsPerSecond(benchmark::State& st) {
  auto& f = fixture();
  const int batch = 1000;
  for (auto _ : st) {
    std::atomic<int> left{batch};
    std::mutex m;
    std::condition_variable cv;
    for (int i = 0; i < batch; ++i)
      f.core->invoke("list_servers", nlohmann::json::object(), [&](util::Result<nlohmann::json>) {
        if (--left == 0) {
          std::lock_guard lk(m);
          cv.notify_one();
        }
      });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return left.load() == 0; });
  }
  st.SetItemsProcessed(st.iterations() * batch);
}

void Latency64Callers(benchmark::State& st) {
  auto& f = fixture();
  std::vector<double> samples;
  for (auto _ : st) {
    constexpr int kCallers = 64, kPerCaller = 50;
    std::vector<double> lat(kCallers * kPerCaller);
    std::atomic<int> done{0};
    std::mutex m;
    std::condition_variable cv;
    std::function<void(int, int)> next = [&](int caller, int n) {
      if (n == kPerCaller) {
        if (++done == kCallers) {
          std::lock_guard lk(m);
          cv.notify_one();
        }
        return;
      }
      auto t0 = std::chrono::steady_clock::now();
      f.core->invoke("app_version", nlohmann::json::object(), [&, caller, n, t0](util::Result<nlohmann::json>) {
        lat[caller * kPerCaller + n] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        next(caller, n + 1);
      });
    };
    for (int c = 0; c < kCallers; ++c) next(c, 0);
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done.load() == kCallers; });
    samples.insert(samples.end(), lat.begin(), lat.end());
  }
  std::sort(samples.begin(), samples.end());
  st.counters["p50_us"] = samples[samples.size() / 2];
  st.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

// 64 callers each send a failed sign-in again as soon as the last one is answered; meanwhile one
// caller measures auth_state (gate, store lock, answer) back to back.
void LatencyDuringSignInFlood(benchmark::State& st) {
  auto& f = fixture();
  constexpr int kFlooders = 64;
  std::atomic<bool> stop{false};
  std::atomic<int> flooding{0};
  std::atomic<long> failures{0};
  std::mutex m;
  std::condition_variable cv;
  std::function<void(int)> flood = [&](int i) {
    if (stop.load()) {
      if (--flooding == 0) {
        std::lock_guard lk(m);
        cv.notify_all();
      }
      return;
    }
    f.core->invoke("login", {{"username", "nobody" + std::to_string(i)}, {"password", "wrong password"}},
                   [&, i](util::Result<nlohmann::json>) {
                     ++failures;
                     flood(i);
                   });
  };
  flooding = kFlooders;
  for (int i = 0; i < kFlooders; ++i) flood(i);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the flood fill the queue
  std::vector<double> samples;
  for (auto _ : st) {
    for (int n = 0; n < 200; ++n) {
      std::promise<void> p;
      auto t0 = std::chrono::steady_clock::now();
      f.core->invoke("auth_state", nlohmann::json::object(),
                     [&p](util::Result<nlohmann::json>) { p.set_value(); });
      p.get_future().wait();
      samples.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  stop = true;
  {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return flooding.load() == 0; });
  }
  std::sort(samples.begin(), samples.end());
  st.counters["p50_us"] = samples[samples.size() / 2];
  st.counters["p99_us"] = samples[samples.size() * 99 / 100];
  st.counters["failed_sign_ins"] = static_cast<double>(failures.load());
}

}  // namespace

BENCHMARK(CallsPerSecond)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Latency64Callers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LatencyDuringSignInFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
