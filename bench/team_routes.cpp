// A team member's terminals and file reads on a server its team host supplied, beside the host
// doing the same directly, against one real sshd on 127.0.0.1. Two whole cores run in this
// process, each on a data directory of its own: the host with the server and its credential, and
// a member that joined it over the pinned link.
//
// BM_Terminal: `cat` of a large file in a terminal (write access with terminals: the member logs
// in with the credential its snapshot brought) beside the host's own terminal. BM_FileRead:
// downloads of a 4 MiB file (read access with files: every read of the member goes through the
// host, which opens its own SSH and SFTP connection for it) beside the host's own SFTP download of
// the same file. The two sides take turns; the counters are the medians of the rounds.
//
// Needs root (the sshd fixture's test user) and a Secret Service (bench/team_routes.sh runs it in
// a private one). BV_TEAM_CAT_MB sets the terminal file's size (default 100).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <vector>

#include "counting_app.hpp"
#include "cpu_seconds.hpp"
#include "lib/core_host.hpp"
#include "median.hpp"
#include "support/core_fixture.hpp"
#include "support/ssh_server.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace {

using nlohmann::json;

// A whole core that counts the terminal's bytes instead of keeping every event.
using BenchCore = core_test::BasicCore<bench_support::CountingApp>;

// The sshd, both cores, the server on the host granted to the member's user, and the files read.
struct Lab {
  testsupport::SshdFixture sshd;
  // The listener registry is one per process: the member starts first, so that its start-up check
  // (which stops a listener its own settings do not enable) runs before the host's listener exists.
  BenchCore member;
  BenchCore host;
  std::string bob, server, credential, cat_file, small_file;
  std::string error;
  int port = testsupport::free_port();

  Lab() {
    if (auto done = build(); !done) error = done.error().message;
  }
  ~Lab() {
    (void)host.call("set_brevane_config", {{"enabled", false}, {"port", port}, {"advertiseHost", ""}});
    std::filesystem::remove(cat_file);
    std::filesystem::remove(small_file);
  }

  util::Result<json> must(BenchCore& c, const std::string& name, json args = json::object()) {
    auto r = c.call(name, std::move(args));
    if (!r) return util::fail(name + ": " + r.error().message);
    return r;
  }

  util::Result<void> build() {
    (void)vault::delete_secret("brevane:tls-key");
    (void)vault::delete_secret("brevane:member-token");
    const std::string home = testsupport::shell_output("getent passwd bvtest | cut -d: -f6 | tr -d '\\n'");
    const char* mb = std::getenv("BV_TEAM_CAT_MB");
    cat_file = home + "/bv-team-cat.txt";
    small_file = home + "/bv-team-4m.bin";
    // Text lines for the terminal (a pseudo-terminal would mangle binary bytes), random bytes for
    // the download.
    if (testsupport::run_shell(fmt::format(
            "yes 0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-brevane-team-relay-line | "
            "head -c {}M > {} && head -c 4194304 /dev/urandom > {} && chmod 644 {} {}",
            mb ? std::atoi(mb) : 100, cat_file, small_file, cat_file, small_file)) != 0)
      return util::fail("could not write the files to read");

    if (auto r = must(host, "register",
                      {{"input",
                        {{"username", "admin"},
                         {"password", core_test::kAdminPassword},
                         {"displayName", "Ada"},
                         {"email", "ada@example.test"},
                         {"org", {{"name", "Bench Ops"}, {"contactEmail", "ops@example.test"}}}}}});
        !r)
      return util::fail(r.error().message);
    auto user = must(host, "add_user", {{"input", {{"username", "bob"}, {"password", "bob password 1"}}}});
    if (!user) return util::fail(user.error().message);
    bob = (*user)["id"];
    auto login = must(host, "add_auth", {{"input", core_test::password_login_input("bvtest")}});
    if (!login) return util::fail(login.error().message);
    credential = (*login)["id"];
    auto added =
        must(host, "add_server", {{"input", core_test::sshd_server_input(sshd, "sshd", credential, "none")}});
    if (!added) return util::fail(added.error().message);
    server = (*added)["id"];
    if (auto r = set_access("write", {"terminal"}); !r) return r;
    if (auto r = must(host, "set_brevane_config",
                      {{"enabled", true}, {"port", port}, {"advertiseHost", "127.0.0.1"}});
        !r)
      return util::fail(r.error().message);
    auto handout = must(host, "issue_invite", {{"userId", bob}});
    if (!handout) return util::fail(handout.error().message);
    if (auto r = must(member, "join_team",
                      {{"host", (*handout)["host"]},
                       {"port", (*handout)["port"]},
                       {"fingerprint", (*handout)["fingerprint"]},
                       {"code", (*handout)["code"]},
                       {"username", "bob"},
                       {"password", "bob password 1"}});
        !r)
      return util::fail(r.error().message);
    return {};
  }

  util::Result<void> set_access(const std::string& level, json features) {
    auto r = must(host, "set_user_access",
                  {{"userId", bob}, {"serverIds", {server}}, {"level", level}, {"features", features}});
    if (!r) return util::fail(r.error().message);
    return {};
  }
  // The member's grant changed on the host and taken in by the member's sync.
  util::Result<void> grant(const std::string& level, json features) {
    if (auto r = set_access(level, std::move(features)); !r) return r;
    if (auto r = must(member, "sync_member"); !r) return util::fail(r.error().message);
    // Both cores share this process's keyring, where the credential's entry has one name: a sync
    // that takes the credential from the member deletes the host's secret too. Each installation
    // has a keychain of its own in real use, so the host's entry is put back.
    if (auto r = vault::set_secret(credential, testsupport::SshdFixture::kPassword); !r)
      return util::fail(r.error().message);
    return {};
  }
};

// Made at the first benchmark and ended before main returns, while the runtime's pools still run.
std::unique_ptr<Lab> the_lab;
Lab& lab() {
  if (!the_lab) the_lab = std::make_unique<Lab>();
  return *the_lab;
}

// The lab with the member's grant set and synced; none (the benchmark skipped) when that failed.
Lab* ready(benchmark::State& state, const std::string& level, json features) {
  Lab& l = lab();
  if (!l.error.empty()) {
    state.SkipWithError(l.error.c_str());
    return nullptr;
  }
  if (auto g = l.grant(level, std::move(features)); !g) {
    state.SkipWithError(g.error().message.c_str());
    return nullptr;
  }
  return &l;
}

// Medians of each side's rounds and of the per-round ratios (member over direct): the two sides
// take turns, so a busy moment of the shared machine weighs on both alike.
struct Rounds {
  std::vector<double> member, direct, ratio;
  void add(double m, double d) {
    member.push_back(m);
    direct.push_back(d);
    ratio.push_back(d > 0 ? m / d : 0);
  }
  static double median(std::vector<double> v) { return bench_support::median(std::move(v)); }
  void report(benchmark::State& state, const std::string& unit) const {
    state.counters["member_" + unit] = median(member);
    state.counters["direct_" + unit] = median(direct);
    state.counters["ratio"] = median(ratio);
    if (!ratio.empty()) {
      state.counters["ratio_min"] = *std::min_element(ratio.begin(), ratio.end());
      state.counters["ratio_max"] = *std::max_element(ratio.begin(), ratio.end());
    }
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct OpenTerminal {
  BenchCore* core;
  std::string id;
};

// MB/s of one `cat` of the large file, or none (the benchmark skipped).
std::optional<double> cat_once(benchmark::State& state, const Lab& l, const OpenTerminal& t) {
  t.core->app.expect("BV-END-MARK");
  const auto t0 = std::chrono::steady_clock::now();
  auto wrote = t.core->call("write_terminal",
                            {{"sessionId", t.id}, {"data", "cat " + l.cat_file + "; echo BV-END-MAR''K\n"}});
  auto got = wrote ? t.core->app.wait(std::chrono::seconds(300)) : std::nullopt;
  if (!got) {
    state.SkipWithError(wrote ? "the terminal did not finish in time" : wrote.error().message.c_str());
    return std::nullopt;
  }
  return double(got->bytes) / 1e6 / seconds_since(t0);
}

// Each round: the member's terminal, then the host's own, on the same file.
void BM_Terminal(benchmark::State& state) {
  Lab* lp = ready(state, "write", {"terminal"});
  if (!lp) return;
  Lab& l = *lp;
  std::vector<OpenTerminal> open;
  for (BenchCore* c : {&l.member, &l.host}) {
    auto opened = c->call("open_terminal", {{"serverId", l.server}, {"size", {{"cols", 200}, {"rows", 50}}}});
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
    open.push_back({c, opened->get<std::string>()});
  }
  Rounds rounds;
  if (open.size() == 2)
    for (auto _ : state) {
      auto m = cat_once(state, l, open[0]);
      auto d = m ? cat_once(state, l, open[1]) : std::nullopt;
      if (!d) break;
      rounds.add(*m, *d);
    }
  rounds.report(state, "MBps");
  for (const auto& t : open) (void)t.core->call("close_terminal", {{"sessionId", t.id}});
}
BENCHMARK(BM_Terminal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Each round: the member's download through the host, then the host's own SFTP download of the same
// file; and the member opening the server through the host, which carries no file data, so the
// fixed cost of one team request shows (member_open_ms).
void BM_FileRead(benchmark::State& state) {
  Lab* lp = ready(state, "read", {"files"});
  if (!lp) return;
  Lab& l = *lp;
  // Downloads land in each core's own local workspace (the member's needs the files grant).
  std::vector<std::string> local;
  for (BenchCore* c : {&l.member, &l.host}) {
    auto home = c->call("local_home");
    if (!home) {
      state.SkipWithError(home.error().message.c_str());
      return;
    }
    local.push_back(home->get<std::string>());
  }
  int n = 0;
  std::vector<double> faults[2], cpu_ms[2];
  auto download = [&](BenchCore& c, const std::string& folder) -> std::optional<double> {
    const std::string to = fmt::format("{}/bv-team-read-{}.bin", folder, n++);
    const long f0 = bench_support::minor_faults();
    const double c0 = bench_support::cpu_seconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    auto r =
        c.call("sftp_download", {{"serverId", l.server}, {"remotePath", l.small_file}, {"localPath", to}});
    const double s = seconds_since(t0);
    faults[&c == &l.host].push_back(double(bench_support::minor_faults() - f0));
    cpu_ms[&c == &l.host].push_back((bench_support::cpu_seconds(RUSAGE_SELF) - c0) * 1000);
    std::error_code ec;
    const auto size = std::filesystem::file_size(to, ec);
    std::filesystem::remove(to, ec);
    if (!r || size != 4'194'304) {
      state.SkipWithError(r ? "the download is incomplete" : r.error().message.c_str());
      return std::nullopt;
    }
    return double(size) / 1e6 / s;
  };
  Rounds rounds;
  std::vector<double> open_ms;
  for (auto _ : state) {
    auto m = download(l.member, local[0]);
    auto d = m ? download(l.host, local[1]) : std::nullopt;
    if (!d) break;
    rounds.add(*m, *d);
    const auto t0 = std::chrono::steady_clock::now();
    if (auto o = l.member.call("sftp_open", {{"serverId", l.server}}); !o) {
      state.SkipWithError(o.error().message.c_str());
      break;
    }
    open_ms.push_back(seconds_since(t0) * 1000);
  }
  rounds.report(state, "MBps");
  state.counters["member_open_ms"] = Rounds::median(open_ms);
  // Both cores share this process, so the member's figure holds the host's side of its reads too.
  state.counters["member_faults"] = Rounds::median(faults[0]);
  state.counters["direct_faults"] = Rounds::median(faults[1]);
  state.counters["member_cpu_ms"] = Rounds::median(cpu_ms[0]);
  state.counters["direct_cpu_ms"] = Rounds::median(cpu_ms[1]);
}
BENCHMARK(BM_FileRead)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  the_lab.reset();
  return 0;
}
