// `cat` of a 200 MB text file through a support session beside a direct terminal to the same shell
// (ratio x_terminal, the support session's rate over the terminal's; the goal is at least 0.8). Both run on
// the loopback sshd: the terminal is the customer's own "open_terminal" ("term://data"); the support
// session is minted by the customer for that server and opened by a technician core in the same
// process ("support://data"), so its bytes also cross the pinned TLS link and its frames. The
// customer's output cap is raised above the file, or the session would drop all but 8 MiB.
//
// Needs a Secret Service for the cores' vault (bench/support_relay.sh runs it in a private one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>

#include "counting_app.hpp"
#include "key_fleet.hpp"

namespace {

using nlohmann::json;
using Core = core_test::BasicCore<bench_support::CountingApp>;

constexpr std::size_t kFileBytes = 200u << 20;
// Quoted so that the echo of the typed line does not end the count.
constexpr const char* kMark = "BV-END-MARK";
constexpr const char* kTypedMark = "echo BV-END-MAR''K";
constexpr auto kPassLimit = std::chrono::minutes(3);

struct Lab {
  testsupport::SshdFixture sshd;
  testsupport::TempDir dir{"bv-bench-support"};
  std::string file = (dir.path() / "200m.txt").string();
  Core customer, technician;
  std::string server_id;

  Lab() {
    write_text_file();
    customer.support_limits.output_cap = 4 * kFileBytes;
    customer.restart();
    customer.register_admin();
    technician.register_admin("tech");
    const json auth = customer.ok("add_auth", {{"input",
                                                {{"name", "deploy key"},
                                                 {"kind", "ssh-key"},
                                                 {"hint", testsupport::SshdFixture::kUser},
                                                 {"secret", sshd.user_private_key()}}}});
    json in = opstest::server_input("box", sshd.host());
    in["access"] = json::array({{{"protocol", "ssh"}, {"port", sshd.port()}, {"authId", auth["id"]}}});
    server_id = customer.ok("add_server", {{"input", in}})["id"];
  }

  // Text lines as a log file would have, readable by the sshd's test user.
  void write_text_file() {
    const std::string line =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-brevane-relay-benchmark-line-of-"
        "text\n";
    std::string block;
    while (block.size() + line.size() <= (1u << 20)) block += line;
    std::ofstream out(file, std::ios::binary);
    for (std::size_t written = 0; written < kFileBytes; written += block.size()) out << block;
    out.close();
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(file.c_str(), 0644);
  }
};

Lab& lab() {
  static Lab l;
  return l;
}

using bench_support::seconds_since;

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// One shell of the page: how a line is typed into it and which core's page sees its output.
struct Shell {
  Core* receiver = nullptr;
  std::function<util::Result<json>(const std::string&)> type;
  std::size_t bytes = 0, events = 0;
  double seconds = 0;
  double cpu_seconds = 0;  // of the whole process: both cores' threads, so the relay's full cost

  // Types the cat and counts what the page is sent until the end mark; the error, if any.
  std::optional<std::string> cat() {
    const std::string line = fmt::format("cat {}; {}\n", lab().file, kTypedMark);
    receiver->app.expect(kMark);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_seconds();
    if (auto r = type(line); !r) return r.error().message;
    auto n = receiver->app.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPassLimit));
    seconds += seconds_since(t0);
    cpu_seconds += process_cpu_seconds() - cpu0;
    if (!n || n->bytes < kFileBytes) return fmt::format("the output ended short: {} bytes", n ? n->bytes : 0);
    bytes += n->bytes;
    events += n->events;
    return std::nullopt;
  }
  double mib_per_s() const { return static_cast<double>(bytes) / seconds / (1 << 20); }
  double bytes_per_event() const {
    return static_cast<double>(bytes) / static_cast<double>(std::max<std::size_t>(events, 1));
  }
};

util::Result<std::string> open_terminal(Lab& l) {
  auto id =
      l.customer.call("open_terminal", {{"serverId", l.server_id}, {"size", {{"cols", 200}, {"rows", 50}}}});
  if (!id) return util::fail(std::move(id).error());
  return id->get<std::string>();
}

util::Result<std::string> open_support(Lab& l) {
  auto minted = l.customer.call("mint_support_token", {{"input",
                                                        {{"label", "bench"},
                                                         {"host", "127.0.0.1"},
                                                         {"port", testsupport::free_port()},
                                                         {"targetServerId", l.server_id}}}});
  if (!minted) return util::fail(std::move(minted).error());
  auto opened = l.technician.call("open_support_session", {{"token", (*minted)["token"]}});
  if (!opened) return util::fail(std::move(opened).error());
  std::string id = (*opened)["sessionId"];
  // Same size as the terminal, so both shells wrap and echo alike.
  (void)l.technician.call("resize_support_session", {{"sessionId", id}, {"cols", 200}, {"rows", 50}});
  return id;
}

// Each iteration runs the terminal's cat and then the support session's, so a change in the shared
// machine's load falls on both sides of the ratio alike.
void CatTerminalBesideSupport200MB(benchmark::State& state) {
  auto& l = lab();
  auto term_id = open_terminal(l);
  auto support_id = term_id ? open_support(l) : util::fail("no terminal");
  if (!term_id || !support_id) {
    state.SkipWithError((term_id ? support_id : term_id).error().message.c_str());
    return;
  }
  Shell term{&l.customer, [&](const std::string& line) {
               return l.customer.call("write_terminal", {{"sessionId", *term_id}, {"data", line}});
             }};
  Shell support{
      &l.technician, [&](const std::string& line) {
        return l.technician.call("write_support_session", {{"sessionId", *support_id}, {"data", line}});
      }};
  for (auto _ : state) {
    for (Shell* sh : {&term, &support})
      if (auto e = sh->cat()) {
        state.SkipWithError(e->c_str());
        return;
      }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(term.bytes + support.bytes));
  state.counters["term_MiBps"] = term.mib_per_s();
  state.counters["support_MiBps"] = support.mib_per_s();
  state.counters["term_bytes_per_event"] = term.bytes_per_event();
  state.counters["support_bytes_per_event"] = support.bytes_per_event();
  const double passes = static_cast<double>(state.iterations());
  state.counters["term_cpu_s"] = term.cpu_seconds / passes;
  state.counters["support_cpu_s"] = support.cpu_seconds / passes;
  state.counters["x_terminal"] = support.mib_per_s() / term.mib_per_s();
}

}  // namespace

BENCHMARK(CatTerminalBesideSupport200MB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
