// "list_servers" on a started core with 1,000, 10,000 and 100,000 servers, called as the page calls
// it (through the bridge's session, answered as reply text): the process's CPU time per call, for an
// administrator and for a member granted every other server. Beside it the reference: copying the
// servers out of the store and writing their answer text straight from the records, the least any
// listing of them does. Each size runs in a child process of its own.
//   bench_list_servers [servers...]   (default 1000 10000 100000)
// Needs a Secret Service for the core's vault (bench/list_servers.sh runs it in a private one).
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "big_inventory.hpp"
#include "bridge/session.hpp"
#include "median.hpp"
#include "process_quiet.hpp"
#include "sizes_in_children.hpp"
#include "support/core_fixture.hpp"
#include "util/atomic_file.hpp"

namespace {

using nlohmann::json;

using bench_support::wait_until_quiet;

double cpu_ms() { return bench_support::process_cpu_ms(); }

struct Call {
  double cpu_ms = 0;
  std::size_t servers = 0;
};

// One call through a bridge session, from the page's message to the reply text and until the work it
// leaves behind is done (the last quiet stretch of the wait, at most 4 ms, is counted with it).
Call list_once(lib::CoreHost& core) {
  std::promise<std::string> reply;
  auto got = reply.get_future();
  // A large reply lent as the window's session lends it; its copy stands for the window's string.
  auto session = bridge::Session::create(
      core, "main", [&reply](std::string text) { reply.set_value(std::move(text)); }, {}, {}, {},
      [&reply](std::string_view text) { reply.set_value(std::string(text)); });
  const double c0 = cpu_ms();
  session->receive(R"({"t":"invoke","id":1,"name":"list_servers","args":"{}"})");
  const std::string text = got.get();
  // The call's own work after its answer (freeing it, handing memory back) counts too.
  wait_until_quiet();
  Call c;
  c.cpu_ms = cpu_ms() - c0;
  // A successful reply is its header line and then the value's text.
  const auto nl = text.find('\n');
  if (nl == std::string::npos || !json::parse(text.substr(0, nl)).value("ok", false)) {
    std::fprintf(stderr, "list_servers failed: %s\n", text.substr(0, 300).c_str());
    std::exit(1);
  }
  c.servers = json::parse(std::string_view(text).substr(nl + 1)).size();
  return c;
}

double median_cpu(lib::CoreHost& core, int rounds, std::size_t expected) {
  // The first calls after a start take memory the process has not touched before (on a virtual
  // machine each fresh page costs dearly): two warm-up calls, then the measured ones.
  wait_until_quiet();
  for (int w = 0; w < 2; ++w) (void)list_once(core);
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    const Call c = list_once(core);
    if (c.servers != expected) {
      std::fprintf(stderr, "list_servers answered %zu servers, %zu expected\n", c.servers, expected);
      std::exit(1);
    }
    ms.push_back(c.cpu_ms);
  }
  return bench_support::median(ms);
}

void measure(int servers) {
  core_test::Core c;
  c.register_admin();
  const std::string bob = c.add_user("bob", "bob password 1")["id"];
  c.settle();
  c.core.reset();
  // The fleet goes straight into the store file: adding it through the core saves the store once
  // per server.
  auto store = rec::from_text<Store>(testsupport::read_file(c.store_path()));
  if (!store) std::exit(1);
  bench_support::fill_inventory(*store, servers);
  std::vector<std::string> granted;
  for (std::size_t i = 0; i < store->servers.size(); i += 2) granted.push_back(store->servers[i].id);
  store->user_access.push_back(
      models::UserAccess{bob, granted, "read", {models::TeamFeature::Metrics, models::TeamFeature::Logs}});
  if (!util::atomic_replace(c.store_path(), rec::to_pretty(*store))) std::exit(1);
  c.start();

  const int rounds = servers >= 100000 ? 5 : servers >= 10000 ? 11 : 41;
  c.login("admin", core_test::kAdminPassword);
  const double admin_ms = median_cpu(*c.core, rounds, store->servers.size());
  c.ok("logout");
  c.login("bob", "bob password 1");
  const double member_ms = median_cpu(*c.core, rounds, granted.size());

  // The reference: the servers copied and their answer text written from the records.
  std::vector<double> ref;
  for (int r = 0; r < rounds; ++r) {
    const double c0 = cpu_ms();
    std::vector<models::Server> copy = store->servers;
    std::string text;
    rec::append_sorted_compact(copy, text);
    ref.push_back(cpu_ms() - c0);
  }
  const double ref_ms = bench_support::median(ref);
  std::printf("%8d %11.1f %10.1f %11.1f %9.2f %9.2f %10.2f\n", servers, admin_ms, member_ms, ref_ms,
              admin_ms / ref_ms, member_ms / ref_ms, admin_ms * 1000 / servers);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("CPU ms per call (median); reference: copy the servers and write their answer text\n");
  std::printf("%8s %11s %10s %11s %9s %9s %10s\n", "servers", "admin ms", "member ms", "reference", "x_admin",
              "x_member", "us/server");
  const bool ok = bench_support::run_sizes_in_children(argc, argv, {1000, 10000, 100000}, measure);
  std::printf("goal: 100,000 servers under 150 ms CPU per call, the time per server flat from 1k to 100k\n");
  return ok ? 0 : 1;
}
