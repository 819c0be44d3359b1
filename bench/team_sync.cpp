// The team host answering "sync" for a snapshot of 1,000 servers and 1,000 credentials with their
// secrets.
//
// BM_SyncBuildSeal: the host's own work for one member (build, version, canonical text, seal,
// base64, frame), with the bytes of the frame that goes on the wire (wire_bytes). Beside it
// BM_SnapshotPlain: only building the same snapshot and writing it as JSON (plain_bytes), the
// least any answer must cost.
//
// BM_SyncOverLink: one member's whole sync over the pinned TLS link on 127.0.0.1, beside
// BM_HelloOverLink, the same connection carrying the smallest request.
//
// BM_MembersAtOnce/BM_MembersOneByOne: 100 enrolled members syncing at the same moment, and the
// same 100 one after another. The host runs in a child process of its own (this program started
// with --team-host), so its peak memory (host_peak_mib, above its resident size before the syncs)
// is the host's alone and not the members'.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "big_inventory.hpp"
#include "peak_memory.hpp"
#include "teamnet/client.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/host.hpp"
#include "teamnet/listener.hpp"
#include "util/runtime.hpp"

extern char** environ;

namespace {

using nlohmann::json;

constexpr int kFleet = 1000;
constexpr int kMembers = 100;

// Member i's token; host and members derive it alike, so only the host keeps the hashes.
std::string member_token(int i) {
  return fmt::format("{:064x}", i + 1);
}

// A host store of 1,000 servers, each logging in with its own credential, and `members` users
// granted every server with terminals (so the snapshot carries every credential and its secret),
// each with one enrolled device.
struct HostFleet {
  Store store;
  std::map<std::string, std::string> secrets;
  teamnet::HostServices services;

  explicit HostFleet(int members) {
    bench_support::fill_inventory(store, kFleet, true);
    store.org.name = "Bench Org";
    for (const auto& a : store.auths) secrets[a.id] = "secret of " + a.name + " " + teamnet::random_hex(16);
    std::vector<std::string> ids;
    for (const auto& s : store.servers) ids.push_back(s.id);
    for (int i = 0; i < members; ++i) {
      models::User u;
      u.id = fmt::format("user-{}", i);
      u.username = fmt::format("member{}", i);
      u.role = "user";
      store.users.push_back(u);
      store.user_access.push_back(models::UserAccess{u.id, ids, "write", {models::TeamFeature::Terminal}});
      models::MemberDevice d;
      d.id = fmt::format("dev-{}", i);
      d.user_id = u.id;
      d.name = "bench device";
      d.enrolled_at = "2026-01-01T00:00:00Z";
      d.token_hash = teamnet::token_hash(member_token(i));
      store.member_devices.push_back(d);
    }
    services.secret_reader = [this](const std::string& k) -> std::optional<std::string> {
      auto it = secrets.find(k);
      if (it == secrets.end()) return std::nullopt;
      return it->second;
    };
    services.version_key = teamnet::random_hex(32);
  }
};

json sync_request(int member) {
  return json{{"op", "sync"}, {"token", member_token(member)}, {"have", ""}};
}

void BM_SyncBuildSeal(benchmark::State& state) {
  util::Runtime rt(2);
  HostFleet fleet(1);
  std::size_t wire = 0;
  for (auto _ : state) {
    auto request = teamnet::decode_request(sync_request(0).dump());
    auto reply = util::run_sync(
        rt, teamnet::handle_with_all_services(std::move(*request), fleet.store, fleet.services));
    auto frame = teamnet::encode_frame(reply);
    if (!frame || !reply.value("ok", false)) {
      state.SkipWithError(frame ? reply.dump().c_str() : frame.error().message.c_str());
      break;
    }
    wire = frame->size();
  }
  state.counters["wire_bytes"] = double(wire);
}
BENCHMARK(BM_SyncBuildSeal)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotPlain(benchmark::State& state) {
  HostFleet fleet(1);
  std::size_t plain = 0;
  for (auto _ : state) {
    const json snap = teamnet::snapshot_with_secrets(fleet.store, "user-0", fleet.services.secret_reader);
    plain = snap.dump().size();
    benchmark::DoNotOptimize(plain);
  }
  state.counters["plain_bytes"] = double(plain);
}
BENCHMARK(BM_SnapshotPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// A listener over the fleet in this process, on its own runtime.
struct LocalHost {
  util::Runtime rt{4};
  util::AsyncMutex lock;
  std::shared_ptr<Store> store;
  HostFleet fleet{1};
  teamnet::Identity identity = teamnet::generate_identity().value();
  std::unique_ptr<teamnet::ListenerHandle> handle;
  std::uint16_t port = 0;
  std::string error;

  LocalHost() {
    store = std::make_shared<Store>(fleet.store);
    teamnet::ListenOptions o;
    o.address = "127.0.0.1";
    auto started = teamnet::start(rt.executor(), 0, identity, {&lock, store}, fleet.services, o);
    if (!started) {
      error = started.error().message;
      return;
    }
    port = started->port;
    handle = std::move(started->handle);
  }
  ~LocalHost() {
    handle.reset();
    rt.stop();
  }
};

void over_link(benchmark::State& state, const json& request) {
  LocalHost host;
  if (!host.error.empty()) {
    state.SkipWithError(host.error.c_str());
    return;
  }
  util::Runtime member(2);
  for (auto _ : state) {
    auto reply =
        util::run_sync(member, teamnet::call("127.0.0.1", host.port, host.identity.fingerprint, request));
    if (!reply) {
      state.SkipWithError(reply.error().message.c_str());
      break;
    }
  }
}

void BM_SyncOverLink(benchmark::State& state) {
  over_link(state, sync_request(0));
}
BENCHMARK(BM_SyncOverLink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HelloOverLink(benchmark::State& state) {
  over_link(state, json{{"op", "hello"}});
}
BENCHMARK(BM_HelloOverLink)->Unit(benchmark::kMillisecond)->UseRealTime();

// The host as a child process, driven over its standard input and output: it answers "mark"
// (start a new memory high-water mark) with "ok", "peak" with the MiB above the mark, and stops
// at "quit" or the end of its input.
struct HostProcess {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;
  std::uint16_t port = 0;
  std::string fingerprint;

  HostProcess() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char arg0[] = "bench_team_sync", arg1[] = "--team-host";
    char* argv[] = {arg0, arg1, nullptr};
    const int rc = posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
    if (rc != 0) {
      pid = -1;
      return;
    }
    const std::string hello = ask("");
    char fp[65] = {};
    unsigned p = 0;
    if (std::sscanf(hello.c_str(), "%u %64s", &p, fp) == 2) {
      port = static_cast<std::uint16_t>(p);
      fingerprint = fp;
    }
  }
  ~HostProcess() {
    if (to) {
      std::fputs("quit\n", to);
      std::fclose(to);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
    if (from) std::fclose(from);
  }
  // Sends a line (none for an empty one) and returns the child's answer line; empty at its end.
  std::string ask(const std::string& line) {
    if (!line.empty()) {
      std::fputs((line + "\n").c_str(), to);
      std::fflush(to);
    }
    char buf[256];
    if (!std::fgets(buf, sizeof buf, from)) return "";
    return buf;
  }
};

int serve_team_host() {
  HostFleet fleet(kMembers);
  util::Runtime rt(std::max(2u, std::thread::hardware_concurrency()));
  util::AsyncMutex lock;
  auto store = std::make_shared<Store>(std::move(fleet.store));
  fleet.store = Store{};
  auto identity = teamnet::generate_identity();
  if (!identity) return 1;
  teamnet::ListenOptions o;
  o.address = "127.0.0.1";
  auto started = teamnet::start(rt.executor(), 0, *identity, {&lock, store}, fleet.services, o);
  if (!started) return 1;
  std::cout << started->port << ' ' << identity->fingerprint << std::endl;
  std::optional<bench_support::PeakMeter> meter;
  for (std::string line; std::getline(std::cin, line) && line != "quit";) {
    if (line == "mark") {
      meter.emplace();
      std::cout << "ok" << std::endl;
    } else if (line == "peak") {
      std::cout << (meter ? meter->above_base_mib() : -1.0) << std::endl;
    }
  }
  started->handle.reset();
  rt.stop();
  return 0;
}

void members(benchmark::State& state, bool at_once) {
  HostProcess host;
  if (host.port == 0) {
    state.SkipWithError("the team host process did not start");
    return;
  }
  util::Runtime rt(4);
  double peak = 0;
  for (auto _ : state) {
    host.ask("mark");
    std::string failure = util::run_sync(rt, [&]() -> util::Task<std::string> {
      auto one = [&](int i) -> util::Task<std::string> {
        auto r = co_await teamnet::call("127.0.0.1", host.port, host.fingerprint, sync_request(i));
        co_return r ? std::string() : r.error().message;
      };
      std::string first_error;
      if (at_once) {
        auto ex = co_await boost::asio::this_coro::executor;
        std::vector<std::future<std::string>> running;
        for (int i = 0; i < kMembers; ++i)
          running.push_back(boost::asio::co_spawn(ex, one(i), boost::asio::use_future));
        for (auto& f : running) {
          // The members run on the other io threads; this one only collects.
          auto e = co_await util::blocking([&f] { return f.get(); });
          if (first_error.empty()) first_error = e;
        }
      } else {
        for (int i = 0; i < kMembers && first_error.empty(); ++i) first_error = co_await one(i);
      }
      co_return first_error;
    }());
    peak = std::atof(host.ask("peak").c_str());
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  state.counters["members"] = kMembers;
  state.counters["host_peak_mib"] = peak;
}

void BM_MembersAtOnce(benchmark::State& state) {
  members(state, true);
}
BENCHMARK(BM_MembersAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_MembersOneByOne(benchmark::State& state) {
  members(state, false);
}
BENCHMARK(BM_MembersOneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--team-host") return serve_team_host();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
