// Bulk runs through the running core over a real sshd: results in completion order with exit code,
// trimmed output tail and duration; unresolvable servers; the summary entry; the connection bound.
#include "lib/bulk_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "lib/app_state.hpp"
#include "ops_support.hpp"
#include "support/dropbear_fixture.hpp"

using namespace opstest;

namespace {

class BulkRun : public ::testing::Test {
 protected:
  BulkRun() {
    c.register_admin();
    ::chmod(work.path().c_str(), 0777);  // the scripts run as the sshd test user
  }
  std::string in_work(const std::string& name) const { return (work.path() / name).string(); }
  // More connections at once than sshd's default start-up throttle lets through.
  SshdFixture sshd{"MaxStartups 400\n"};
  core_test::Core c;
  testsupport::TempDir work{"bulk"};
};

json by_id(const json& results, const std::string& id) {
  for (const auto& r : results)
    if (r["serverId"] == id) return r;
  return json();
}

TEST_F(BulkRun, CompletionOrderExitCodesAndTails) {
  const std::string fast = add_server(c, sshd, "fast");
  const std::string bad = add_server(c, sshd, "badpass", json::object(), "wrong-password");
  const std::string none_id =
      add_server(c, sshd, "screen only", {{"access", {{{"protocol", "vnc"}, {"port", 5900}}}}});
  // The same id twice: whichever run takes the mark first fails with 7, the other succeeds. Then an
  // server without SSH access and a server whose login fails.
  const std::string mark = in_work("mark");
  const std::string script = "if mkdir '" + mark +
                             "' 2>/dev/null; then printf 'first out\\n'; sleep 0.2; "
                             "printf 'first err\\n' >&2; exit 7; fi; printf 'second\\n\\n  '";
  auto res = c.ok("bulk_run", {{"serverIds", {fast, fast, none_id, bad}}, {"script", script}});
  ASSERT_EQ(res.size(), 4u) << res.dump();
  auto none = by_id(res, none_id);
  EXPECT_EQ(none["serverName"], "screen only");
  EXPECT_FALSE(none["output"].get<std::string>().empty());
  EXPECT_EQ(none["exitCode"], nullptr);
  EXPECT_EQ(none["ok"], false);
  EXPECT_EQ(none["ms"], 0);
  auto failed = by_id(res, bad);
  EXPECT_EQ(failed["serverName"], "badpass");
  EXPECT_EQ(failed["exitCode"], nullptr);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_FALSE(failed["output"].get<std::string>().empty());
  // The two runs of the same id both report; the one that touched the mark exits 7 with stderr
  // interleaved, the other succeeds with its trailing white space removed.
  std::vector<json> runs;
  for (const auto& r : res)
    if (r["serverId"] == fast) runs.push_back(r);
  ASSERT_EQ(runs.size(), 2u);
  std::sort(runs.begin(), runs.end(), [](const json& a, const json& b) { return a["ok"] < b["ok"]; });
  EXPECT_EQ(runs[0]["exitCode"], 7);
  EXPECT_EQ(runs[0]["output"], "first out\nfirst err");
  EXPECT_EQ(runs[1]["exitCode"], 0);
  EXPECT_EQ(runs[1]["ok"], true);
  EXPECT_EQ(runs[1]["output"], "second");
  EXPECT_EQ(runs[1]["serverName"], "fast");
  // Keys in the record's order, exitCode written even when null.
  EXPECT_EQ(rec::dump_compact(none).substr(0, 12), "{\"exitCode\":");
  EXPECT_TRUE(c.log_has("Bulk run finished"));
  // The log names the servers on each side and the command, for the alert mail that quotes it.
  EXPECT_TRUE(c.log_has("1/4 server(s) succeeded: fast; failed: "));
  EXPECT_TRUE(c.log_has(". Command: if mkdir '" + mark + "' 2>/dev/null; then"));
  EXPECT_TRUE(c.log_has("\"okCount\":1"));
}

TEST(BulkRunSummary, NamesTheServersAndTheCommand) {
  auto run = [](const char* name, bool ok) { return models::BulkRunResult{name, name, 0, ok, "", 0}; };
  std::vector<models::BulkRunResult> many;
  for (int i = 0; i < 12; ++i) many.push_back(run(("s" + std::to_string(i)).c_str(), false));
  struct Case {
    std::vector<models::BulkRunResult> results;
    std::string script, summary;
  } cases[] = {
      {{run("web", true), run("db", false)}, "uptime", "1/2 server(s) succeeded: web; failed: db. Command: uptime"},
      {{run("web", true)}, "apt update\napt upgrade -y", "1/1 server(s) succeeded: web. Command: apt update …"},
      {many, "true", "0/12 server(s) succeeded; failed: s0, s1, s2, s3, s4, s5, s6, s7, s8, s9 and 2 more. Command: true"},
      {{}, std::string(250, 'x'), "0/0 server(s) succeeded. Command: " + std::string(200, 'x') + " …"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::bulk_run_summary(c.results, c.script), c.summary);
}

TEST_F(BulkRun, SecondFinisherIsListedSecond) {
  const std::string a = add_server(c, sshd, "a");
  const std::string b = add_server(c, sshd, "b");
  const std::string gate = in_work("gate");
  // Whoever arrives first waits for the other to finish; the one that arrives second finishes
  // first. The quick one names its sshd session process (its shell's parent), which ends only once
  // the core has read the whole run and closed the connection; the waiter goes on after that. Going
  // on as soon as the quick one's file appeared could end both runs within a millisecond, and then
  // their results could come either way round.
  const std::string script =
      "if mkdir '" + gate + "' 2>/dev/null; then n=0; while [ ! -e '" + gate +
      "/done' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done; p=$(cat '" + gate +
      "/done'); while [ -n \"$p\" ] && kill -0 \"$p\" 2>/dev/null && [ $n -lt 800 ]; do sleep 0.05; "
      "n=$((n+1)); done; echo waited; else echo $PPID > '" +
      gate + "/pid' && mv '" + gate + "/pid' '" + gate + "/done'; echo quick; fi";
  auto res = c.ok("bulk_run", {{"serverIds", {a, b}}, {"script", script}});
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0]["output"], "quick");
  EXPECT_EQ(res[1]["output"], "waited");
}

TEST_F(BulkRun, OutputTailTable) {
  const std::string id = add_server(c, sshd, "tail");
  struct Case {
    std::string script;
    std::string expected;
  };
  const std::string x3999 = std::string(3999, 'x');
  const Case cases[] = {
      {"head -c 5000 /dev/zero | tr '\\0' 'a'; echo", "\xe2\x80\xa6" + std::string(4000, 'a')},
      {"head -c 4000 /dev/zero | tr '\\0' 'b'; printf '\\n \\n'", std::string(4000, 'b')},
      // The cut falls inside the two-byte "é": the tail starts after it.
      {"printf 'é'; head -c 3999 /dev/zero | tr '\\0' 'x'", "\xe2\x80\xa6" + x3999},
      {"printf '  \\n\\t'", ""},
  };
  for (const auto& cs : cases) {
    auto res = c.ok("bulk_run", {{"serverIds", {id}}, {"script", cs.script}});
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0]["output"], cs.expected) << cs.script;
  }
}

// More servers than the connection bound: every result arrives, and never more than the bound ran
// at once (each run holds a slot file while it sleeps; the peak is taken on the server).
TEST_F(BulkRun, BoundedConnectionsAllResults) {
  std::vector<std::string> ids;
  const std::string id = add_server(c, sshd, "many");
  for (int i = 0; i < 40; ++i) ids.push_back(id);
  const std::string dir = in_work("slots");
  const std::string script = "mkdir -p '" + dir + "'; f=$(mktemp '" + dir + "/r.XXXXXX'); n=$(ls '" + dir +
                             "' | wc -l); echo $n >> '" + dir + ".peak'; sleep 0.3; rm -f \"$f\"; echo done";
  auto res = c.ok("bulk_run", {{"serverIds", ids}, {"script", script}});
  ASSERT_EQ(res.size(), 40u);
  for (const auto& r : res) EXPECT_EQ(r["output"], "done");
  std::ifstream f(dir + ".peak");
  int n = 0, peak = 0, lines = 0;
  while (f >> n) {
    peak = std::max(peak, n);
    ++lines;
  }
  EXPECT_EQ(lines, 40);
  EXPECT_LE(peak, static_cast<int>(lib::kBulkRunParallel));
}

}  // namespace

namespace {

// Polls until `done` holds, for at most 30 s.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class HangingBulkRun : public BulkRun {
 protected:
  HangingScript hanging{work.path().string()};
  std::string hang() const { return hanging.text(); }
  std::future<util::Result<json>> start(const json& args) { return c.call_async("bulk_run", args); }
  // Waits (bounded) until none of the hanging script's shells is left on the server.
  bool wait_gone() const {
    return eventually([this] { return hanging.running() == 0; });
  }
};

// One run answers at once, two hang: each finished server is reported as it finishes, and
// cancelling the run ends the two hanging ones at once with a sentence that says so.
TEST_F(HangingBulkRun, CancelEndsTheHangingServersAndKeepsTheFinishedOnes) {
  const std::string one = add_server(c, sshd, "one");
  const std::string two = add_server(c, sshd, "two");
  const std::string mark = in_work("first");
  const std::string script = "if mkdir '" + mark + "' 2>/dev/null; then echo done; else " + hang() + "; fi";
  auto run = start({{"serverIds", {one, two, two}}, {"script", script}, {"runId", "run-1"}});
  ASSERT_TRUE(c.app.wait_for([](const auto& events) {
    for (const auto& e : events)
      if (e.name == "bulk://progress") return true;
    return false;
  }));
  ASSERT_TRUE(hanging.wait_running(2));
  auto progress = c.app.events_named("bulk://progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].payload["runId"], "run-1");
  EXPECT_EQ(progress[0].payload["result"]["output"], "done");

  EXPECT_EQ(c.err("bulk_run", {{"serverIds", {one}}, {"script", "true"}, {"runId", "run-1"}}),
            "a bulk run with this id is already running");
  EXPECT_EQ(c.err("cancel_bulk_run", {{"runId", "run-2"}}), "bulk run not found");
  EXPECT_EQ(c.ok("cancel_bulk_run", {{"runId", "run-1"}}), json(nullptr));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto res = run.get();
  ASSERT_TRUE(res) << res.error().message;
  // Whichever run took the mark first answered at once; the two others were cut short.
  ASSERT_EQ(res->size(), 3u);
  EXPECT_EQ((*res)[0]["output"], "done");
  EXPECT_EQ((*res)[0]["exitCode"], 0);
  for (int i : {1, 2}) {
    EXPECT_EQ((*res)[i]["output"], lib::kCancelledBeforeFinish);
    EXPECT_EQ((*res)[i]["exitCode"], nullptr);
    EXPECT_EQ((*res)[i]["ok"], false);
  }
  EXPECT_EQ(c.app.events_named("bulk://progress").size(), 3u);
  EXPECT_TRUE(c.log_has("Bulk run cancelled"));
  // Once answered, the id is free and no longer known.
  EXPECT_EQ(c.err("cancel_bulk_run", {{"runId", "run-1"}}), "bulk run not found");
}

// Signing out ends a run whose command hangs, and shutting down ends one whose server froze
// (SIGSTOP): neither holds its answer or the core's teardown.
TEST_F(HangingBulkRun, SignOutAndShutdownEndRunsOnHungAndFrozenServers) {
  using Clock = std::chrono::steady_clock;
  const std::string id = add_server(c, sshd, "hangs");
  auto first = start({{"serverIds", {id}}, {"script", hang()}});
  ASSERT_TRUE(hanging.wait_running(1));
  c.ok("logout");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto ended = first.get();
  ASSERT_TRUE(ended);
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_EQ((*ended)[0]["output"], lib::kCancelledBeforeFinish);

  // The cancelled command's shell ends on the server once its channel closes.
  EXPECT_TRUE(wait_gone()) << hanging.running();
  const int left_over = hanging.running();
  c.login("admin", core_test::kAdminPassword);
  std::vector<std::string> ids(40, id);  // more than run at once: the rest must not start either
  auto second = start({{"serverIds", ids}, {"script", hang()}});
  const int at_once = static_cast<int>(std::min<std::size_t>(lib::kBulkRunParallel, util::blocking_pool_threads()));
  ASSERT_TRUE(hanging.wait_running(left_over + at_once)) << hanging.running();
  sshd.freeze_sessions();
  const auto start_stop = Clock::now();
  c.core->shutdown();
  EXPECT_LT(Clock::now() - start_stop, std::chrono::seconds(10));
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  sshd.thaw_sessions();
  // Once thawed, the servers read the closed channels and the scripts of the shut-down run end too.
  EXPECT_TRUE(wait_gone()) << hanging.running();
}

// The processes of the test user whose command line holds `text`.
int processes_with(const std::string& text) {
  std::istringstream in(testsupport::shell_output("pgrep -u bvtest -f -- '" + text + "'"));
  int n = 0;
  for (int pid; in >> pid;) ++n;
  return n;
}


// A cancelled run ends on OpenSSH and on Dropbear alike: the script's shell and the children it
// started, in the background and in the foreground, are all gone soon after the cancel instead of
// going on under init.
TEST_F(HangingBulkRun, CancelEndsTheScriptAndItsChildrenOnEveryServer) {
  testsupport::DropbearFixture dropbear;
  const std::string on_openssh = add_server(c, sshd, "openssh");
  const std::string on_dropbear = add_server_at(c, dropbear.host(), dropbear.port(), "dropbear");
  // Long sleeps, numbered after this process so that no other test's processes match.
  const std::string sleep = "sleep " + std::to_string(900000 + ::getpid() % 90000);
  auto run = start({{"serverIds", {on_openssh, on_dropbear}},
                    {"script", sleep + " & " + sleep + "; echo never"},
                    {"runId", "children"}});
  // Two sleeps on each server, besides the shells whose command lines hold the script.
  ASSERT_TRUE(eventually([&] { return processes_with("^" + sleep + "$") == 4; })) << processes_with("^" + sleep + "$");
  EXPECT_EQ(c.ok("cancel_bulk_run", {{"runId", "children"}}), json(nullptr));
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto res = run.get();
  ASSERT_TRUE(res) << res.error().message;
  ASSERT_EQ(res->size(), 2u);
  for (const auto& r : *res) EXPECT_EQ(r["output"], lib::kCancelledBeforeFinish) << r.dump();
  // Bounded as a hang guard only: on an idle machine the last of them goes within a second.
  EXPECT_TRUE(eventually([&] { return processes_with(sleep) == 0; }))
      << processes_with(sleep) << " processes of the script are left:\n" << testsupport::shell_output("ps -u bvtest -o pid,ppid,pgid,sid,args");
}

}  // namespace
