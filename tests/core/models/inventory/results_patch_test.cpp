/*
 * Checks the JSON form of the terminal, run, load-test and patch records, and the functions that
 * build such records from raw outcomes. Reading is driven by tables of input and expected text; a
 * record may arrive as an object or as an array of its values in declared order, and refusals are
 * compared by message. The builders are then called with hand-picked exit codes, times and
 * outputs, and the result is checked by field or as compact JSON. The tests share no mutable
 * state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "support/record_checks.hpp"
#include "models/id_form.hpp"
#include "models/patch.hpp"
#include "models/results.hpp"

using namespace models;
using recheck::Case;
using recheck::Json;

namespace {
// The three UTF-8 bytes of U+2026. Shortened output starts with them, and they come on top of the
// 4,000 bytes kept, not out of them.
const std::string kEllipsis = "\xE2\x80\xA6";
}

TEST(TermSizeRecord, ReadsAndRefuses) {
  // Array values are taken by position, cols then rows, while object keys may come in either
  // order. The unknown key "pixels" is dropped without an error, and 65535 is the largest u16.
  const Case cases[] = {
      {R"({"cols":80,"rows":24})", R"({"cols":80,"rows":24})"},
      {R"({"rows":24,"cols":80,"pixels":1})", R"({"cols":80,"rows":24})"},
      {R"([80,24])", R"({"cols":80,"rows":24})"},
      {R"([65535,0])", R"({"cols":65535,"rows":0})"},
  };
  for (const auto& c : cases) recheck::round_trip<TermSize>(c.input, c.want);
  // A whole number outside the u16 range is an invalid value, but 80.5 is an invalid type. A short
  // array reports how many values it held against the number the record has.
  const Case errors[] = {
      {R"({"cols":80})", "missing field `rows`"},
      {R"({"cols":70000,"rows":24})", "invalid value: integer `70000`, expected u16"},
      {R"({"cols":80.5,"rows":24})", "invalid type: floating point `80.5`, expected u16"},
      {R"([80])", "invalid length 1, expected struct TermSize with 2 elements"},
      {R"("80x24")", "invalid type: string \"80x24\", expected struct TermSize"},
  };
  for (const auto& c : errors) recheck::read_fails<TermSize>(c.input, c.want);
  recheck::too_long_fails<TermSize>("[80,24,1]");
  recheck::duplicate_fails<TermSize>(R"({"cols":80,"cols":81,"rows":24})", "cols");
}

TEST(ResultRecords, WriteInTableOrder) {
  TermData d{"sess-1", "a\x1b[0m\n\xEF\xBF\xBD"};
  EXPECT_EQ(rec::to_compact(d), "{\"sessionId\":\"sess-1\",\"data\":\"a\\u001b[0m\\n\xEF\xBF\xBD\"}");

  // Without an exit code the key is still written, as null. PatchApplyResult differs: there a
  // missing exit code drops the key.
  BulkRunResult lost = failed_run("srv-1", "web", "server has no SSH access method", 0);
  EXPECT_EQ(rec::to_compact(lost),
            R"({"serverId":"srv-1","serverName":"web","exitCode":null,"ok":false,)"
            R"("output":"server has no SSH access method","ms":0})");
  // completed_run strips the trailing newlines and derives ok from the exit code: 0 is ok, 1 is
  // not, and a missing code is not either, even when there is output.
  BulkRunResult one = completed_run("srv-2", "db", 1, "err\n\n", 17);
  EXPECT_EQ(rec::to_compact(one), R"({"serverId":"srv-2","serverName":"db","exitCode":1,"ok":false,"output":"err","ms":17})");
  EXPECT_TRUE(completed_run("s", "n", 0, "", 1).ok);
  EXPECT_FALSE(completed_run("s", "n", std::nullopt, "partial", 1).ok);

  PingResult none{"srv-1", 4, 0, 100, 0, 0, 0};
  EXPECT_EQ(rec::to_compact(none),
            R"({"serverId":"srv-1","sent":4,"received":0,"lossPct":100.0,"minMs":0.0,"avgMs":0.0,"maxMs":0.0})");

  // 512 MiB is 536,870,912 bytes, or 536.870912 decimal megabytes; over 2 seconds that makes
  // 268.435456 MB/s, which must be written without rounding.
  LoadTestResult cpu{"srv-1", "cpu", 536.870912 / 2.0, "MB/s", "hashed 512 MiB via sha256sum in 2.00s — ok", 2100};
  EXPECT_EQ(rec::to_compact(cpu), R"({"serverId":"srv-1","kind":"cpu","score":268.435456,"unit":"MB/s",)"
                                  R"("detail":"hashed 512 MiB via sha256sum in 2.00s — ok","ms":2100})");
  recheck::round_trip<BulkRunResult>(rec::to_compact(one), rec::to_compact(one));
  recheck::round_trip<LoadTestResult>(rec::to_compact(cpu), rec::to_compact(cpu));
}

TEST(ResultRecords, RunOutputKeepsTheTail) {
  // Trimming has to come before the cut. Were the last 4,000 of these 10,003 bytes taken first,
  // the three blanks would use up room and 3,997 x would be left.
  std::string big(10000, 'x');
  std::string out = run_output(big + " \n\t");
  EXPECT_EQ(out, kEllipsis + std::string(4000, 'x'));
  // A three-byte character cut by the 4,000-byte mark is dropped whole.
  std::string cut = std::string(10, 'a') + "\xE2\x82\xAC" + std::string(3998, 'b');
  // The text has 10 + 3 + 3,998 = 4,011 bytes, so the mark falls at offset 11, inside the
  // character at offsets 10 to 12. The start moves on to 13, which leaves 3,998 bytes and no
  // broken UTF-8.
  EXPECT_EQ(run_output(cut), kEllipsis + std::string(3998, 'b'));
  EXPECT_EQ(run_output("short\n"), "short");
  EXPECT_EQ(run_output(" \n "), "");
  EXPECT_EQ(run_output(std::string(4000, 'y')), std::string(4000, 'y'));
}

TEST(ResultRecords, DatabaseTest) {
  // The half second covers the whole batch: 100 / 0.5 gives 200 queries a second, and 500 ms / 100
  // gives 5 ms each.
  DbTestResult r = db_test_result("srv-1", DbEngineProbe{"PostgreSQL", "SELECT 1"}, 0.5);
  EXPECT_EQ(r.queries, 100u);
  EXPECT_DOUBLE_EQ(r.qps, 200.0);
  EXPECT_DOUBLE_EQ(r.avg_ms, 5.0);
  EXPECT_EQ(r.detail, "100 x SELECT 1 via local socket auth in 0.50s");
  EXPECT_EQ(rec::to_compact(r), R"({"serverId":"srv-1","engine":"PostgreSQL","queries":100,"qps":200.0,"avgMs":5.0,)"
                                R"("detail":"100 x SELECT 1 via local socket auth in 0.50s"})");
  // A zero time must still give a finite rate. The expected one is what 100 queries in 0.001 s
  // would give.
  DbTestResult fast = db_test_result("srv-1", DbEngineProbe{"Redis", "PING"}, 0.0);
  EXPECT_DOUBLE_EQ(fast.qps, 100000.0);
  EXPECT_EQ(fast.detail, "100 x PING via local socket auth in 0.00s");
}

TEST(PatchRecords, RoundTrips) {
  // The optional error and warning read null as none, and a none is left out when written.
  const Case statuses[] = {
      {R"({"serverId":"srv-1","pm":"apt","updates":[{"name":"openssl","current":"3.0.1","candidate":"3.0.2","security":true}],)"
       R"("rebootRequired":true,"scannedAt":"t"})",
       R"({"serverId":"srv-1","pm":"apt","updates":[{"name":"openssl","current":"3.0.1","candidate":"3.0.2","security":true}],)"
       R"("rebootRequired":true,"scannedAt":"t"})"},
      {R"({"serverId":"s","pm":"yum","updates":[],"rebootRequired":false,"scannedAt":"t","error":null})",
       R"({"serverId":"s","pm":"yum","updates":[],"rebootRequired":false,"scannedAt":"t"})"},
      {R"({"serverId":"s","pm":"unknown","updates":[],"rebootRequired":false,"scannedAt":"t","error":"scan timed out after 120s"})",
       R"({"serverId":"s","pm":"unknown","updates":[],"rebootRequired":false,"scannedAt":"t","error":"scan timed out after 120s"})"},
      {R"({"serverId":"s","pm":"apt","updates":[],"rebootRequired":false,"scannedAt":"t","warning":"lists stale","error":null})",
       R"({"serverId":"s","pm":"apt","updates":[],"rebootRequired":false,"scannedAt":"t","warning":"lists stale"})"},
  };
  for (const auto& c : statuses) recheck::round_trip<PatchStatus>(c.input, c.want);
  // Five of the seven values are enough because the last two are optional. The nested update may
  // be an array too.
  recheck::round_trip<PatchStatus>(R"(["s","dnf",[["curl","","8.1",false]],false,"t"])",
                                    R"({"serverId":"s","pm":"dnf","updates":[{"name":"curl","current":"",)"
                                    R"("candidate":"8.1","security":false}],"rebootRequired":false,"scannedAt":"t"})");

  // In the array form null has to hold the place of exitCode, because output follows it.
  // -2147483648 is the lowest i32.
  const Case results[] = {
      {R"({"id":"patch-1","serverId":"s","startedAt":"a","finishedAt":"b","ok":true,"dryRun":false,"securityOnly":true,)"
       R"("exitCode":0,"output":"done"})",
       R"({"id":"patch-1","serverId":"s","startedAt":"a","finishedAt":"b","ok":true,"dryRun":false,"securityOnly":true,)"
       R"("exitCode":0,"output":"done"})"},
      {R"({"id":"p","serverId":"s","startedAt":"a","finishedAt":"b","ok":false,"dryRun":true,"securityOnly":false,)"
       R"("exitCode":null,"output":"apply timed out after 20 minutes"})",
       R"({"id":"p","serverId":"s","startedAt":"a","finishedAt":"b","ok":false,"dryRun":true,"securityOnly":false,)"
       R"("output":"apply timed out after 20 minutes"})"},
      {R"(["p","s","a","b",false,false,false,-2147483648,"o"])",
       R"({"id":"p","serverId":"s","startedAt":"a","finishedAt":"b","ok":false,"dryRun":false,"securityOnly":false,)"
       R"("exitCode":-2147483648,"output":"o"})"},
      {R"(["p","s","a","b",false,false,false,null,"o"])",
       R"({"id":"p","serverId":"s","startedAt":"a","finishedAt":"b","ok":false,"dryRun":false,"securityOnly":false,)"
       R"("output":"o"})"},
  };
  for (const auto& c : results) recheck::round_trip<PatchApplyResult>(c.input, c.want);
}

TEST(PatchRecords, ReadErrors) {
  recheck::read_fails<PatchStatus>(R"(["s","apt",[],false])",
                                    "invalid length 4, expected struct PatchStatus with 7 elements");
  recheck::read_fails<PatchStatus>(R"({"serverId":"s","pm":"apt","rebootRequired":false,"scannedAt":"t"})",
                                    "missing field `updates`");
  // Other required keys are missing as well, but a bad nested value is reported when it is met,
  // before the check for missing keys.
  recheck::read_fails<PatchStatus>(R"({"serverId":"s","updates":[["n","c","d"]]})",
                                    "invalid length 3, expected struct PatchUpdate with 4 elements");
  recheck::read_fails<PatchStatus>(R"({"serverId":"s","updates":[{"name":"n","current":"c","candidate":"d","security":1}]})",
                                    "invalid type: integer `1`, expected a boolean");
  recheck::read_fails<PatchStatus>(R"([])", "invalid length 0, expected struct PatchStatus with 7 elements");
  recheck::read_fails<PatchApplyResult>(R"(["p","s","a","b",false,false,false,null])",
                                         "invalid length 8, expected struct PatchApplyResult with 9 elements");
  // One above the largest i32 is refused, not wrapped to a negative exit code.
  recheck::read_fails<PatchApplyResult>(
      R"({"id":"p","serverId":"s","startedAt":"a","finishedAt":"b","ok":false,"dryRun":false,"securityOnly":false,)"
      R"("exitCode":2147483648,"output":"o"})",
      "invalid value: integer `2147483648`, expected i32");
  recheck::read_fails<PatchApplyResult>(R"("p")", "invalid type: string \"p\", expected struct PatchApplyResult");
  recheck::too_long_fails<PatchStatus>(R"(["s","apt",[],false,"t",null,null,1])");
}

TEST(PatchRecords, ApplyOptions) {
  const Case ok[] = {
      {"[true,false]", R"({"securityOnly":true,"dryRun":false})"},
      {R"({"dryRun":true,"securityOnly":false,"force":1})", R"({"securityOnly":false,"dryRun":true})"},
  };
  for (const auto& c : ok) recheck::round_trip<PatchApplyOpts>(c.input, c.want);
  // Both flags are required, so leaving out dryRun is an error and not a silent false. With
  // neither present, the first declared one is named.
  const Case errors[] = {
      {"{}", "missing field `securityOnly`"},
      {R"({"securityOnly":true})", "missing field `dryRun`"},
      {R"({"dryRun":"yes","securityOnly":false})", "invalid type: string \"yes\", expected a boolean"},
      {"[true]", "invalid length 1, expected struct PatchApplyOpts with 2 elements"},
      {"null", "invalid type: null, expected struct PatchApplyOpts"},
  };
  for (const auto& c : errors) recheck::read_fails<PatchApplyOpts>(c.input, c.want);
  recheck::too_long_fails<PatchApplyOpts>("[true,false,true]");
}

TEST(PatchRecords, ScanAndApplyResults) {
  PatchStatus failed = failed_scan_status("srv-1", "no supported package manager found");
  EXPECT_EQ(failed.pm, "unknown");
  EXPECT_TRUE(failed.updates.empty());
  EXPECT_FALSE(failed.reboot_required);
  EXPECT_EQ(failed.scanned_at.substr(failed.scanned_at.size() - 6), "+00:00");
  EXPECT_EQ(failed.error, "no supported package manager found");

  PatchApplyOpts opts{true, false};
  // apply_result shortens output as run_output does: the newline goes first, then the last 4,000
  // bytes are kept behind the ellipsis.
  PatchApplyResult r = apply_result("srv-1", "start", opts, 0, std::string(10000, 'z') + "\n");
  EXPECT_TRUE(has_id_form(r.id, kPatchIdPrefix)) << r.id;
  EXPECT_EQ(r.id.size(), 42u);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.security_only);
  EXPECT_FALSE(r.dry_run);
  EXPECT_EQ(r.output, kEllipsis + std::string(4000, 'z'));

  PatchApplyResult timed_out = apply_result("srv-1", "start", opts, std::nullopt, "apply timed out after 20 minutes");
  EXPECT_FALSE(timed_out.ok);
  EXPECT_FALSE(timed_out.exit_code);
  EXPECT_EQ(rec::to_compact(timed_out).find("exitCode"), std::string::npos);
  EXPECT_EQ(timed_out.output, "apply timed out after 20 minutes");
  EXPECT_FALSE(apply_result("s", "t", opts, 100, "").ok);

  std::vector<PatchApplyResult> history;
  // Each insert goes to the front and the list is capped at 100. Ids 0 to 100 make 101 entries, so
  // patch-0 falls off the end.
  for (int i = 0; i < 101; ++i) {
    PatchApplyResult h;
    h.id = "patch-" + std::to_string(i);
    insert_patch_history(history, h);
  }
  ASSERT_EQ(history.size(), 100u);
  EXPECT_EQ(history.front().id, "patch-100");
  EXPECT_EQ(history.back().id, "patch-1");  // the oldest was pushed out
}
