// A team member's terminals and file reads on a server its team host supplied, beside the host
// doing the same directly, against one real sshd on 127.0.0.1. Two whole cores run in this
// process, each on a data directory of its own: the host with the server and its credential, and
// a member that joined it over the pinned link.
//
// BM_TerminalMember/BM_TerminalDirect: `cat` of a large file in a terminal (write access with
// terminals: the member logs in with the credential its snapshot brought). BM_FileMember/
// BM_FileDirect: downloads of a 4 MiB file (read access with files: every read of the member goes
// through the host, which opens its own SSH and SFTP connection for it) beside the host's own
// SFTP download of the same file.
//
// Needs root (the sshd fixture's test user) and a Secret Service (bench/team_routes.sh runs it in
// a private one). BV_TEAM_CAT_MB sets the terminal file's size (default 100).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "lib/core_host.hpp"
#include "lib/remembered.hpp"
#include "support/core_fixture.hpp"
#include "support/ssh_server.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "terminal_sink.hpp"
#include "vault/vault.hpp"

namespace {

using nlohmann::json;

struct BenchCore {
  testsupport::TempDir dir;
  bench_support::TerminalSink app;
  std::unique_ptr<lib::CoreHost> core;

  BenchCore() {
    (void)session::KeychainSessionPersistence::clear_remembered();
    lib::StartOptions o;
    o.data_dir = dir.path().string();
    o.endpoints = core_test::offline_endpoints();
    core = std::move(lib::start_core(app, o).value());
  }
  ~BenchCore() {
    // Event-log writes run detached on the blocking pool; give them a moment before the core goes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    core.reset();
  }
  util::Result<json> call(const std::string& name, json args = json::object()) {
    std::promise<util::Result<json>> p;
    auto f = p.get_future();
    core->invoke(name, std::move(args), [&p](util::Result<json> r) { p.set_value(std::move(r)); });
    return f.get();
  }
};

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

void terminal_cat(benchmark::State& state, BenchCore& c) {
  Lab* lp = ready(state, "write", {"terminal"});
  if (!lp) return;
  Lab& l = *lp;
  auto opened = c.call("open_terminal", {{"serverId", l.server}, {"size", {{"cols", 200}, {"rows", 50}}}});
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  const std::string id = opened->get<std::string>();
  std::size_t total = 0;
  for (auto _ : state) {
    c.app.reset();
    auto wrote = c.call("write_terminal",
                        {{"sessionId", id}, {"data", "cat " + l.cat_file + "; echo BV-END-MAR''K\n"}});
    auto got = wrote ? c.app.wait(std::chrono::seconds(300)) : std::nullopt;
    if (!got) {
      state.SkipWithError(wrote ? "the terminal did not finish in time" : wrote.error().message.c_str());
      break;
    }
    total += *got;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  (void)c.call("close_terminal", {{"sessionId", id}});
}

void BM_TerminalMember(benchmark::State& state) {
  terminal_cat(state, lab().member);
}
BENCHMARK(BM_TerminalMember)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TerminalDirect(benchmark::State& state) {
  terminal_cat(state, lab().host);
}
BENCHMARK(BM_TerminalDirect)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void file_read(benchmark::State& state, BenchCore& c) {
  Lab* lp = ready(state, "read", {"files"});
  if (!lp) return;
  Lab& l = *lp;
  // Downloads land in the core's own local workspace (the member's needs the files grant).
  auto local = c.call("local_home");
  if (!local) {
    state.SkipWithError(local.error().message.c_str());
    return;
  }
  int n = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    const std::string to = fmt::format("{}/bv-team-read-{}.bin", local->get<std::string>(), n++);
    auto r =
        c.call("sftp_download", {{"serverId", l.server}, {"remotePath", l.small_file}, {"localPath", to}});
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    total += std::filesystem::file_size(to);
    std::filesystem::remove(to);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_FileMember(benchmark::State& state) {
  file_read(state, lab().member);
}
BENCHMARK(BM_FileMember)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_FileDirect(benchmark::State& state) {
  file_read(state, lab().host);
}
BENCHMARK(BM_FileDirect)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  the_lab.reset();
  return 0;
}
