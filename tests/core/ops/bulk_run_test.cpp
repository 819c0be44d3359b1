// Bulk runs through the running core over a real sshd: results in completion order with exit code,
// trimmed output tail and duration; unresolvable servers; the summary entry; the connection bound.
#include "lib/bulk_run.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/app_state.hpp"
#include "ops_support.hpp"

using namespace opstest;

namespace {

class BulkRun : public ::testing::Test {
 protected:
  BulkRun() {
    c.register_admin();
    ::chmod(work.path().c_str(), 0777);  // the scripts run as the sshd test user
  }
  std::string in_work(const std::string& name) const { return (work.path() / name).string(); }
  SshdFixture sshd;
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
  EXPECT_TRUE(c.log_has("1/4 server(s) succeeded"));
  EXPECT_TRUE(c.log_has("\"okCount\":1"));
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
