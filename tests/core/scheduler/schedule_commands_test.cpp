// The six schedule commands through a started core: what each stores, when the next run is
// recomputed, and a schedule run at once against a real sshd.
#include <gtest/gtest.h>

#include "scheduler/cadence.hpp"
#include "support/core_fixture.hpp"
#include "support/ssh_server.hpp"
#include "support/sshd_fixture.hpp"
#include "util/ids.hpp"

namespace {

using core_test::Core;
using nlohmann::json;
using testsupport::SshdFixture;

json interval(int minutes) {
  return {{"kind", "interval"}, {"everyMin", minutes}};
}

// A complete, valid server job by default, so each test changes just the member it is about.
// Nothing here adds a server called srv-x, and the adds still succeed: the ids are not checked
// against known servers at that point. The braces around the single id make a JSON array, not a
// string.
json input(json cadence, bool enabled = true, std::string kind = "server-command") {
  return {{"name", "nightly"},      {"kind", kind},       {"enabled", enabled},
          {"serverIds", {"srv-x"}}, {"script", "uptime"}, {"cadence", cadence}};
}

std::string add_ssh_server(Core& c, const SshdFixture& sshd) { return core_test::add_password_ssh_server(c, sshd, "sched box"); }

// A null or absent time makes get<std::string>() throw, so a schedule without a next run fails the
// test here instead of being compared as some default instant.
std::chrono::system_clock::time_point instant(const json& v) {
  return util::parse_rfc3339(v.get<std::string>()).value();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own core. The list
// positions and counts below rely on that.
struct ScheduleCommands : ::testing::Test {
  Core c;
  ScheduleCommands() { c.register_admin(); }
};

TEST_F(ScheduleCommands, AddKeepsTheJobKindsMembersAndComputesTheNextRun) {
  // The core reads its own clock somewhere between these two readings, so the next run must lie
  // between before + 30 min and after + 30 min. The returned text has to keep fractions of a
  // second, or rounding down could put it under the lower bound.
  const auto before = std::chrono::system_clock::now();
  auto s = c.ok("add_schedule", {{"input", input(interval(30))}});
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(s["id"].get<std::string>().rfind("sch-", 0), 0u);
  EXPECT_GE(instant(s["nextRunAt"]), before + std::chrono::minutes(30));
  EXPECT_LE(instant(s["nextRunAt"]), after + std::chrono::minutes(30));
  // Absent and null both count as no run yet. contains() comes first because operator[] on a
  // non-const json would insert the missing member.
  EXPECT_FALSE(s.contains("lastRun") && !s["lastRun"].is_null());

  json cf = input(interval(5), true, "cloudflare");
  cf["cfAction"] = {{"kind", "ssl"}, {"mode", "full"}, {"zoneIds", {"z1"}}};
  auto cloud = c.ok("add_schedule", {{"input", cf}});
  // input() supplied srv-x and uptime, so the empty values show that a cloudflare job drops the
  // members of a server job. The next add checks the reverse, a server job given a cfAction.
  EXPECT_EQ(cloud["serverIds"], json::array());
  EXPECT_EQ(cloud["script"], "");
  EXPECT_EQ(cloud["cfAction"]["mode"], "full");
  json sc = input(interval(5));
  sc["cfAction"] = cf["cfAction"];
  auto server_job = c.ok("add_schedule", {{"input", sc}});
  EXPECT_TRUE(!server_job.contains("cfAction") || server_job["cfAction"].is_null());

  // A time no clock shows is stored, and never runs by itself.
  auto never = c.ok("add_schedule", {{"input", input({{"kind", "daily"}, {"time", "25:00"}})}});
  EXPECT_TRUE(!never.contains("nextRunAt") || never["nextRunAt"].is_null());

  const json past_once = {{"kind", "once"}, {"at", "2020-01-01T00:00:00Z"}};
  EXPECT_EQ(c.err("add_schedule", {{"input", input(past_once)}}),
            "a one-time schedule needs a run time in the future");
  // The same past time is accepted once the schedule is disabled: the future is demanded only of
  // one that is enabled.
  auto off = c.ok("add_schedule", {{"input", input(past_once, false)}});
  EXPECT_TRUE(!off.contains("nextRunAt") || off["nextRunAt"].is_null());

  // Members of the wrong type are refused by the reader before anything is stored.
  json no_cadence = input(interval(5));
  no_cadence.erase("cadence");
  EXPECT_NE(c.err("add_schedule", {{"input", no_cadence}}).find("missing field `cadence`"),
            std::string::npos);
  // Only the presence of an error is checked here, not its wording. Unlike the string "25:00",
  // which is stored, the number 730 is refused as a time.
  EXPECT_NE(
      c.err("add_schedule", {{"input", input({{"kind", "weekly"}, {"time", "07:00"}, {"weekday", 300}})}}),
      "");
  EXPECT_NE(c.err("add_schedule", {{"input", input({{"kind", "daily"}, {"time", 730}})}}), "");

  auto list = c.ok("list_schedules");
  // Five adds succeeded: the 30-minute interval, the cloudflare job, the server job, the 25:00
  // daily and the disabled one-time schedule. The four refused ones must leave no trace in the
  // list or the store file.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0]["id"], s["id"]);
  EXPECT_EQ(c.store_file()["schedules"].size(), 5u);
}

TEST_F(ScheduleCommands, UpdateMergesTopLevelKeysAndRecomputesOnlyWhenItMust) {
  auto s = c.ok("add_schedule", {{"input", input(interval(10))}});
  const std::string id = s["id"];
  // A past time serves as a marker: any recomputation would move it into the future, so finding it
  // unchanged after the rename proves that none took place.
  const json past = "2020-01-01T00:00:00+00:00";
  auto given = c.ok("update_schedule", {{"id", id}, {"patch", {{"nextRunAt", past}}}});
  EXPECT_EQ(given["nextRunAt"], past);
  auto renamed = c.ok("update_schedule", {{"id", id}, {"patch", {{"name", "renamed"}}}});
  EXPECT_EQ(renamed["name"], "renamed");
  EXPECT_EQ(renamed["nextRunAt"], past);
  EXPECT_EQ(c.ok("update_schedule", {{"id", id}, {"patch", "not an object"}})["name"], "renamed");

  // Disabling clears the next run, and enabling counts afresh from the present, which also
  // replaces the 2020 marker.
  auto off = c.ok("update_schedule", {{"id", id}, {"patch", {{"enabled", false}}}});
  EXPECT_TRUE(!off.contains("nextRunAt") || off["nextRunAt"].is_null());
  const auto before = std::chrono::system_clock::now();
  auto on = c.ok("update_schedule", {{"id", id}, {"patch", {{"enabled", true}}}});
  EXPECT_GE(instant(on["nextRunAt"]), before + std::chrono::minutes(10));

  // The whole cadence is replaced, never merged.
  auto daily =
      c.ok("update_schedule", {{"id", id}, {"patch", {{"cadence", {{"kind", "daily"}, {"time", "08:00"}}}}}});
  // A merge would have left everyMin: 10 beside the new members and failed this comparison.
  EXPECT_EQ(daily["cadence"], (json{{"kind", "daily"}, {"time", "08:00"}}));
  const auto next = instant(daily["nextRunAt"]);
  const auto now = std::chrono::system_clock::now();
  // The local clock may pass 08:00 while the test runs. If before is 07:59:59 and now is 08:00:01,
  // the answers are today's and tomorrow's 08:00, and the core may rightly have given either.
  EXPECT_TRUE(next == scheduler::next_local_occurrence("08:00", std::nullopt, before) ||
              next == scheduler::next_local_occurrence("08:00", std::nullopt, now));

  auto cloud = c.ok("update_schedule", {{"id", id}, {"patch", {{"kind", "cloudflare"}}}});
  EXPECT_EQ(cloud["serverIds"], json::array());
  EXPECT_EQ(cloud["script"], "");

  const json stored = c.store_file()["schedules"][0];
  EXPECT_NE(c.err("update_schedule", {{"id", id}, {"patch", {{"enabled", "yes"}}}}), "");
  EXPECT_EQ(c.store_file()["schedules"][0], stored);
  EXPECT_EQ(c.err("update_schedule", {{"id", "sch-none"}, {"patch", json::object()}}), "schedule not found");

  // A one-time schedule that came due cannot be switched on again without a new time.
  auto once =
      c.ok("add_schedule", {{"input", input({{"kind", "once"}, {"at", "2020-01-01T00:00:00Z"}}, false)}});
  EXPECT_EQ(c.err("update_schedule", {{"id", once["id"]}, {"patch", {{"enabled", true}}}}),
            "a one-time schedule needs a run time in the future");
  EXPECT_EQ(c.ok("list_schedules")[1]["enabled"], false);
  // Both keys go in one patch, so the future check has to look at the merged schedule, not at the
  // old cadence. The time comes back with Z rewritten as +00:00.
  auto later =
      c.ok("update_schedule",
           {{"id", once["id"]},
            {"patch", {{"enabled", true}, {"cadence", {{"kind", "once"}, {"at", "2099-01-01T00:00:00Z"}}}}}});
  EXPECT_EQ(later["nextRunAt"], "2099-01-01T00:00:00+00:00");
}

TEST_F(ScheduleCommands, RunNowRecordsTheRunAndLeavesTheScheduleAsItWas) {
  SshdFixture sshd;
  const std::string server = add_ssh_server(c, sshd);
  // Disabled on purpose: running at once must work regardless, and must neither enable the
  // schedule nor give it a next run.
  json in = input(interval(60), false);
  // One reachable server and one unknown id: the unknown one fails alone, giving 1/2, and a single
  // failure is enough to make the whole run not ok.
  in["serverIds"] = {server, "srv-missing"};
  in["script"] = "echo ran on $(hostname) >/dev/null; echo scheduled-ok";
  auto s = c.ok("add_schedule", {{"input", in}});
  const std::string id = s["id"];
  auto run = c.ok("run_schedule_now", {{"id", id}});
  EXPECT_EQ(run["scheduleId"], id);
  EXPECT_EQ(run["message"], "1/2 servers succeeded");
  EXPECT_EQ(run["ok"], false);
  // Looked up by target, so the order of the results does not matter. A known server appears under
  // its name, an unknown one under its id.
  std::map<std::string, json> by_target;
  for (auto& r : run["results"]) by_target[r["target"]] = r;
  EXPECT_EQ(by_target["sched box"]["detail"], "scheduled-ok");
  EXPECT_EQ(by_target["sched box"]["ok"], true);
  EXPECT_EQ(by_target["srv-missing"]["detail"], "server not found");

  auto stored = c.ok("list_schedules")[0];
  EXPECT_EQ(stored["enabled"], false);
  EXPECT_TRUE(!stored.contains("nextRunAt") || stored["nextRunAt"].is_null());
  EXPECT_EQ(stored["lastRun"]["message"], "1/2 servers succeeded");
  auto runs = c.ok("list_schedule_runs", {{"scheduleId", id}});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], run);
  EXPECT_EQ(c.ok("list_schedule_runs", {{"scheduleId", "sch-other"}}), json::array());
  // Waits for the event, since it need not have arrived by the time the command answers.
  EXPECT_TRUE(c.app.wait_for([&](const auto& events) {
    for (auto& e : events)
      if (e.name == "schedule://run" && e.payload == run) return true;
    return false;
  }));
  // The searched text contains backslashes before the quotes, as the log holds the message in
  // escaped form.
  EXPECT_TRUE(c.log_has("Schedule \\\"nightly\\\" failed"));
  EXPECT_EQ(c.err("run_schedule_now", {{"id", "sch-none"}}), "schedule not found");

  // A Cloudflare action without a stored token fails the whole run with the client's sentence.
  json cf = input(interval(5), false, "cloudflare");
  cf["cfAction"] = {{"kind", "batch"}, {"op", "cache-purge"}, {"zoneIds", {"z1"}}};
  // The command itself succeeds although the run fails: the failure is reported inside the
  // returned run.
  auto cf_run = c.ok("run_schedule_now", {{"id", c.ok("add_schedule", {{"input", cf}})["id"]}});
  EXPECT_EQ(cf_run["message"], "No Cloudflare token configured — add one under Authentications");
  EXPECT_EQ(cf_run["ok"], false);

  // Removing the schedule removes its runs; an unknown id is not an error.
  EXPECT_EQ(c.ok("remove_schedule", {{"id", id}}), json(nullptr));
  EXPECT_EQ(c.ok("list_schedule_runs", {{"scheduleId", id}}), json::array());
  EXPECT_EQ(c.ok("remove_schedule", {{"id", "sch-none"}}), json(nullptr));
  // The cloudflare schedule is the one left.
  EXPECT_EQ(c.ok("list_schedules").size(), 1u);
}

}  // namespace
