// The overview of a Proxmox VE host with 500 guests through a started core, against the tests'
// fake host: a real sshd on 127.0.0.1 whose fake pvesh prints the cluster inventory. Reports the
// time of one overview and how many commands the host received for it. Then the cached guest
// statistics: one guest's details read again and again inside the cache's freshness window
// (reads per second, and the host commands they caused, which should stay at one).
//
// Needs a Secret Service for the core's vault (bench/pve_overview.sh runs it in a private one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>

#include "core/pve/fake_pve_host.hpp"
#include "support/core_fixture.hpp"

namespace {

using nlohmann::json;

constexpr int kGuests = 500;
constexpr int kNodes = 4;

// Nodes, 500 guests spread over them (one in five a container) and two storages per node.
std::string inventory() {
  json rows = json::array();
  for (int n = 0; n < kNodes; ++n) {
    const std::string node = fmt::format("pve{}", n + 1);
    rows.push_back({{"type", "node"},
                    {"node", node},
                    {"status", "online"},
                    {"cpu", 0.25},
                    {"mem", 1 << 30},
                    {"maxmem", 1LL << 36}});
    for (const char* storage : {"local", "ceph"})
      rows.push_back({{"type", "storage"},
                      {"node", node},
                      {"storage", storage},
                      {"plugintype", "dir"},
                      {"disk", 1LL << 38},
                      {"maxdisk", 1LL << 40},
                      {"status", "available"}});
  }
  for (int i = 0; i < kGuests; ++i)
    rows.push_back({{"type", i % 5 == 0 ? "lxc" : "qemu"},
                    {"vmid", 100 + i},
                    {"node", fmt::format("pve{}", i % kNodes + 1)},
                    {"name", fmt::format("guest-{}", i)},
                    {"status", i % 7 == 0 ? "stopped" : "running"},
                    {"cpu", 0.05},
                    {"maxcpu", 4},
                    {"mem", 1LL << 31},
                    {"maxmem", 1LL << 33},
                    {"disk", 1LL << 33},
                    {"maxdisk", 1LL << 35},
                    {"uptime", 86400 + i}});
  return rows.dump();
}

std::string guests_only(const std::string& all) {
  json rows = json::array();
  for (auto& r : json::parse(all))
    if (r["type"] == "qemu" || r["type"] == "lxc") rows.push_back(r);
  return rows.dump();
}

// A signed-in administrator with one integration on the fake host and one imported guest.
struct Lab {
  pve_test::FakePveHost host;
  core_test::Core c;
  std::string integration_id;
  std::string guest_server_id;
  std::string error;

  Lab() {
    const std::string all = inventory();
    host.answer("resources", all);
    host.answer("vms", guests_only(all));
    c.register_admin();
    auto rec = c.call("connect_integration", host.connect_args("Bench"));
    if (!rec) {
      error = rec.error().message;
      return;
    }
    integration_id = (*rec)["id"];
    auto found = c.call("list_discovered_vms", {{"integrationId", integration_id}});
    if (!found || found->size() != kGuests) {
      error = found ? "the host's guests were not all discovered" : found.error().message;
      return;
    }
    auto imported = c.call("import_vm", {{"vmId", fmt::format("pve-{}-pve2-101", integration_id)}});
    if (!imported) {
      error = imported.error().message;
      return;
    }
    guest_server_id = (*imported)["id"];
  }
};

Lab& lab() {
  static Lab l;
  return l;
}

void OverviewOf500Guests(benchmark::State& state) {
  auto& l = lab();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  std::size_t commands = 0;
  for (auto _ : state) {
    l.host.clear_commands();
    auto o = l.c.call("get_pve_overview", {{"integrationId", l.integration_id}});
    commands += l.host.commands().size();
    if (!o) {
      state.SkipWithError(o.error().message.c_str());
      break;
    }
    if ((*o)["guests"].size() != kGuests || (*o)["nodes"].size() != kNodes) {
      state.SkipWithError("the overview came back incomplete");
      break;
    }
  }
  state.counters["host_commands"] = static_cast<double>(commands) / static_cast<double>(state.iterations());
}

// Reads inside the cache's ten-second window: the first fetches, the rest come from the cache.
void CachedGuestDetails(benchmark::State& state) {
  auto& l = lab();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return;
  }
  const json args = {{"serverId", l.guest_server_id}};
  l.host.clear_commands();
  if (auto first = l.c.call("get_pve_vm_info", args); !first) {
    state.SkipWithError(first.error().message.c_str());
    return;
  }
  for (auto _ : state) {
    auto r = l.c.call("get_pve_vm_info", args);
    if (!r || (*r)["vmid"] != 101) {
      state.SkipWithError("a cached read failed");
      break;
    }
  }
  state.counters["reads_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["host_commands"] = static_cast<double>(l.host.commands().size());
}

}  // namespace

BENCHMARK(OverviewOf500Guests)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
// Two seconds of reads, well inside the window.
BENCHMARK(CachedGuestDetails)->MinTime(2)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
