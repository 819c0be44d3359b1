/*
 * Checks the JSON forms of server metrics and of the Proxmox records: power tasks, the overview,
 * guest details and discovered machines. Table rows go through the recheck helpers, which compare
 * the written text or the read error with the expected one. The other tests build records in
 * memory and follow them through the functions that set task states, pick the tasks to list and
 * round sizes. Optional values need care throughout, since some fields are left out when empty
 * while others are written as null.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/record_checks.hpp"
#include "models/hypervisor.hpp"
#include "models/id_form.hpp"
#include "models/metrics.hpp"

using namespace models;
using recheck::Case;
using recheck::Json;

namespace {
// Already in the exact written form, so it can serve as both input and expected output. Other
// tests alter a copy of it. The disk pct of 57.0 is not 10 of 20, which shows that the figure is
// carried as given and not worked out again.
constexpr const char* kSample =
    R"({"serverId":"srv-1","cpuPct":12.5,"memPct":50.0,"memUsedGb":1.0,"memTotalGb":2.0,)"
    R"("disks":[{"mount":"/","usedGb":10.0,"totalGb":20.0,"pct":57.0}],"loadAvg":[0.1,0.2,0.3],)"
    R"("uptimeSec":3600,"procCount":120,"cpuCores":4,"netRxKbps":1.5,"netTxKbps":0.0,"networkAvailable":true,)"
    R"("updatedAt":"2026-01-01T00:00:00+00:00"})";
}

TEST(MetricsRecord, RoundTrips) {
  // The counters are tried at their upper limits: 4294967295 is the largest 32-bit and
  // 18446744073709551615 the largest 64-bit unsigned value, so passing either through a double
  // would lose the latter. In the array row a null holds the place of cpuCores, because later
  // fields are found by position.
  const Case cases[] = {
      {kSample, kSample},
      // Unknown core count is left out; missing networkAvailable reads false; integers read as floats.
      {R"({"serverId":"s","cpuPct":0,"memPct":100,"memUsedGb":0,"memTotalGb":0,"disks":[],"loadAvg":[0,0,0],)"
       R"("uptimeSec":0,"procCount":4294967295,"cpuCores":null,"netRxKbps":0,"netTxKbps":0,"updatedAt":"t","x":1})",
       R"({"serverId":"s","cpuPct":0.0,"memPct":100.0,"memUsedGb":0.0,"memTotalGb":0.0,"disks":[],"loadAvg":[0.0,0.0,0.0],)"
       R"("uptimeSec":0,"procCount":4294967295,"netRxKbps":0.0,"netTxKbps":0.0,"networkAvailable":false,"updatedAt":"t"})"},
      {R"(["s",1,2,3,4,[["allocated",1,2,50]],[1,2,3],18446744073709551615,1,null,5,6,false,"t"])",
       R"({"serverId":"s","cpuPct":1.0,"memPct":2.0,"memUsedGb":3.0,"memTotalGb":4.0,)"
       R"("disks":[{"mount":"allocated","usedGb":1.0,"totalGb":2.0,"pct":50.0}],"loadAvg":[1.0,2.0,3.0],)"
       R"("uptimeSec":18446744073709551615,"procCount":1,"netRxKbps":5.0,"netTxKbps":6.0,"networkAvailable":false,"updatedAt":"t"})"},
  };
  for (const auto& c : cases) recheck::round_trip<Metrics>(c.input, c.want);
}

TEST(MetricsRecord, ReadErrors) {
  // These inputs are incomplete on purpose: a bad value is reported when it is reached, before
  // missing fields are looked for. With serverId alone, the first absent field in declared order,
  // cpuPct, is named.
  const Case cases[] = {
      {R"({"serverId":"s","loadAvg":[1,2]})", "invalid length 2, expected an array of length 3"},
      {R"({"serverId":"s","loadAvg":{"a":1}})", "invalid type: map, expected an array of length 3"},
      {R"({"serverId":"s","uptimeSec":12.5})", "invalid type: floating point `12.5`, expected u64"},
      {R"({"serverId":"s","uptimeSec":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"serverId":"s","procCount":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"serverId":"s","cpuPct":"12"})", "invalid type: string \"12\", expected f64"},
      {R"({"serverId":"s","disks":[{"mount":"/","usedGb":1,"totalGb":2}]})", "missing field `pct`"},
      {R"({"serverId":"s","disks":[7]})", "invalid type: integer `7`, expected struct DiskUsage"},
      {R"({"serverId":"s"})", "missing field `cpuPct`"},
      {R"("s")", "invalid type: string \"s\", expected struct Metrics"},
  };
  for (const auto& c : cases) recheck::read_fails<Metrics>(c.input, c.want);
  // Four load figures are as wrong as two, but the message differs. The exact wording is checked
  // for a parsed value; reading the same input from text is only required to fail.
  auto four = rec::from_value<Metrics>(Json::parse(R"({"serverId":"s","loadAvg":[1,2,3,4]})"));
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().message, "invalid length 4, expected fewer elements in array");
  EXPECT_FALSE(rec::from_text<Metrics>(R"({"serverId":"s","loadAvg":[1,2,3,4]})"));
  // Replacing zero characters at offset 1 inserts a second cpuPct right after the opening brace,
  // so the key appears first as 1 and later as 12.5.
  recheck::duplicate_fails<Metrics>(std::string(kSample).replace(1, 0, R"("cpuPct":1,)"), "cpuPct");
}

// JSON has no way to write NaN or infinity, so such figures become null. Only the affected element
// changes: 0.2 turns into null between 0.1 and 0.3, and the array keeps its length of three.
TEST(MetricsRecord, NonFiniteFiguresAreWrittenAsNull) {
  Metrics m = *rec::from_text<Metrics>(kSample);
  m.cpu_pct = std::numeric_limits<double>::quiet_NaN();
  m.load_avg.values[1] = std::numeric_limits<double>::infinity();
  std::string text = rec::to_compact(m);
  EXPECT_NE(text.find(R"("cpuPct":null)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("loadAvg":[0.1,null,0.3])"), std::string::npos) << text;
  // The value tree must hold real nulls too, not a float that merely prints as null, so both ways
  // of writing are checked.
  Json v = rec::to_value(m);
  EXPECT_TRUE(v["cpuPct"].is_null());
  EXPECT_TRUE(v["loadAvg"][1].is_null());
}

TEST(PveTaskRecord, RoundTrips) {
  // An absent message is left out of the output, never written as null. In the array form its slot
  // still has to be filled with null, because updatedAt comes after it.
  const Case cases[] = {
      {R"({"id":"pvetask-1","serverId":"srv-1","integrationId":"int-pve","upid":"UPID:pve1:1","node":"pve1",)"
       R"("vmid":101,"action":"reboot","state":"accepted","message":"m","updatedAt":"t"})",
       R"({"id":"pvetask-1","serverId":"srv-1","integrationId":"int-pve","upid":"UPID:pve1:1","node":"pve1",)"
       R"("vmid":101,"action":"reboot","state":"accepted","message":"m","updatedAt":"t"})"},
      // No message, then a null one: both read as none and are not written. Enumerations as unit objects.
      {R"({"id":"p","serverId":"s","integrationId":"i","upid":"","node":"n","vmid":4294967295,"action":{"start":null},)"
       R"("state":{"unknown":null},"updatedAt":"t"})",
       R"({"id":"p","serverId":"s","integrationId":"i","upid":"","node":"n","vmid":4294967295,"action":"start",)"
       R"("state":"unknown","updatedAt":"t"})"},
      {R"({"id":"p","serverId":"s","integrationId":"i","upid":"","node":"n","vmid":1,"action":"shutdown",)"
       R"("state":"failed","message":null,"updatedAt":"t"})",
       R"({"id":"p","serverId":"s","integrationId":"i","upid":"","node":"n","vmid":1,"action":"shutdown",)"
       R"("state":"failed","updatedAt":"t"})"},
      {R"(["p","s","i","u","n",7,"start","succeeded",null,"t"])",
       R"({"id":"p","serverId":"s","integrationId":"i","upid":"u","node":"n","vmid":7,"action":"start",)"
       R"("state":"succeeded","updatedAt":"t"})"},
  };
  for (const auto& c : cases) recheck::round_trip<PveTask>(c.input, c.want);
}

TEST(PveTaskRecord, ReadErrors) {
  // Has neither braces nor vmid, action and state, so each row can add its own version of those
  // three and leave the rest valid.
  const std::string base =
      R"("id":"p","serverId":"s","integrationId":"i","upid":"","node":"n","updatedAt":"t")";
  // Variant names are case-sensitive, and "stop" is not an action; shutdown is. The nine-element
  // array lacks the null for message, so "t" takes that slot and nothing is left for updatedAt.
  const struct {
    std::string input;
    const char* want;
  } cases[] = {
      {"{" + base + R"(,"vmid":1,"action":"start","state":"Running"})",
       "unknown variant `Running`, expected one of `accepted`, `running`, `succeeded`, `failed`, `unknown`"},
      {"{" + base + R"(,"vmid":1,"action":"stop","state":"running"})",
       "unknown variant `stop`, expected one of `start`, `shutdown`, `reboot`"},
      {"{" + base + R"(,"vmid":4294967296,"action":"start","state":"running"})",
       "invalid value: integer `4294967296`, expected u32"},
      {"{" + base + R"(,"vmid":1,"action":"start"})", "missing field `state`"},
      {R"(["p","s","i","u","n",7,"start","succeeded","t"])",
       "invalid length 9, expected struct PveTask with 10 elements"},
      {R"(42)", "invalid type: integer `42`, expected struct PveTask"},
  };
  for (const auto& c : cases) recheck::read_fails<PveTask>(c.input, c.want);
  recheck::too_long_fails<PveTask>(R"(["p","s","i","u","n",7,"start","succeeded",null,"t",1])");
  recheck::duplicate_fails<PveTask>("{" + base + R"(,"vmid":1,"vmid":2,"action":"start","state":"running"})", "vmid");

  // The action argument of a power command is read alone.
  EXPECT_EQ(*rec::from_value<PvePowerAction>(Json("reboot")), PvePowerAction::Reboot);
  // The object form of an action must have exactly one key, and its value must be null. A value of
  // 1 or a second key is refused below.
  EXPECT_EQ(*rec::from_value<PvePowerAction>(Json::parse(R"({"shutdown":null})")), PvePowerAction::Shutdown);
  auto upper = rec::from_value<PvePowerAction>(Json("Start"));
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message, "unknown variant `Start`, expected one of `start`, `shutdown`, `reboot`");
  EXPECT_FALSE(rec::from_value<PvePowerAction>(Json::parse(R"({"start":1})")));
  EXPECT_FALSE(rec::from_value<PvePowerAction>(Json::parse(R"({"start":null,"reboot":null})")));
}

TEST(PveTaskRecord, StatesAndMessages) {
  // A task starts as Unknown with an empty upid, before Proxmox has answered. If the request then
  // gets lost, the record already says that its outcome is unresolved.
  PveTask t = new_pve_task("srv-1", "int-pve", "pve1", 101, PvePowerAction::Shutdown);
  EXPECT_TRUE(has_id_form(t.id, kPveTaskIdPrefix)) << t.id;
  EXPECT_EQ(t.state, PveTaskState::Unknown);
  EXPECT_TRUE(t.upid.empty());
  ASSERT_TRUE(t.message);
  EXPECT_EQ(t.message->rfind("Action outcome unresolved", 0), 0u);
  t.upid = "UPID:pve1:0001";
  // Setting a state also replaces the message, so the two cannot drift apart. Even a change from
  // Unknown to Unknown swaps the initial text for one about the status check.
  set_task_state(t, PveTaskState::Unknown);
  EXPECT_EQ(*t.message, "Task status could not be confirmed; verify this guest in Proxmox before any further action.");
  set_task_state(t, PveTaskState::Accepted);
  EXPECT_EQ(*t.message, "Proxmox accepted the request; completion is still pending.");

  // Success needs both "stopped" and an exit text of exactly "OK"; "ok" or no exit text counts as
  // failure. A status outside running and stopped gives Unknown, even when "OK" comes with it.
  struct {
    const char* status;
    std::optional<std::string_view> exit;
    PveTaskState want;
  } cases[] = {{"running", std::nullopt, PveTaskState::Running},
               {"stopped", "OK", PveTaskState::Succeeded},
               {"stopped", "command failed", PveTaskState::Failed},
               {"stopped", std::nullopt, PveTaskState::Failed},
               {"stopped", "ok", PveTaskState::Failed},
               {"queued", "OK", PveTaskState::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(task_state_from_status(c.status, c.exit), c.want) << c.status;
  // The phrase is the action in capitals, a space and the guest number, which ties a confirmation
  // to one action on one guest.
  EXPECT_EQ(power_action_confirmation(PvePowerAction::Reboot, 105), "REBOOT 105");
}

TEST(PveOverviewRecord, WritesRowsWithNulls) {
  PveOverview o;
  o.integration_id = "int-pve";
  o.captured_at = "t";
  // These rows are filled by position, so reordering the struct fields would silently move
  // numbers. In the guest row 2 is the core count, 1 and 2 are memory used and total, 3 is the
  // disk total and 4 the uptime.
  o.nodes.push_back({"pve1", "online", 0.25, std::nullopt, 1024});
  o.guests.push_back({std::nullopt, 101, "pve1", "qemu", "", "unknown", std::nullopt, 2, 1, 2, std::nullopt, 3, 4});
  o.storage.push_back({"pve1", "local", "dir", "images,iso", "available", std::nullopt, 500, std::nullopt});
  // Unlike the message of a task, empty figures here are written as null, so each row keeps all
  // its keys. An empty task list is written as [] as well.
  std::string want =
      R"({"integrationId":"int-pve","capturedAt":"t","nodes":[{"node":"pve1","status":"online","cpu":0.25,)"
      R"("memoryUsed":null,"memoryTotal":1024}],"guests":[{"serverId":null,"vmid":101,"node":"pve1","type":"qemu",)"
      R"("name":"","status":"unknown","cpu":null,"cpuCores":2,"memoryUsed":1,"memoryTotal":2,"diskUsed":null,)"
      R"("diskTotal":3,"uptimeSeconds":4}],"storage":[{"node":"pve1","storage":"local","type":"dir",)"
      R"("content":"images,iso","status":"available","used":null,"total":500,"available":null}],"tasks":[]})";
  // Reading is checked with the text on both sides first; then the record built by hand must give
  // that same text.
  recheck::round_trip<PveOverview>(want, want);
  EXPECT_EQ(rec::to_compact(o), want);
}

TEST(PveOverviewRecord, ListsTheFiftyNewestTasks) {
  std::vector<PveTask> tasks;
  for (int i = 0; i < 60; ++i) {
    PveTask t;
    t.id = "pvetask-" + std::to_string(i);
    // The minute is padded to two digits so that comparing the texts gives the same order as
    // comparing the times; without it "9" would sort after "10".
    t.updated_at = fmt::format("2026-01-01T00:{:02}:00+00:00", i);
    tasks.push_back(t);
  }
  tasks[10].updated_at = tasks[59].updated_at;  // a tie keeps list order
  auto listed = overview_tasks(tasks);
  ASSERT_EQ(listed.size(), 50u);
  EXPECT_EQ(listed[0].id, "pvetask-10");
  EXPECT_EQ(listed[1].id, "pvetask-59");
  // Task 10 and task 59 share the newest time and fill the first two places. From there position i
  // holds task 60 - i, so position 49 is task 11, and tasks 0 to 9 fall outside the limit.
  EXPECT_EQ(listed[49].id, "pvetask-11");
}

TEST(PveVmInfoRecord, SizesRoundToOneDecimal) {
  // 1342177280 / 1073741824 = 1.25; times ten is 12.5, which rounds to 13 and gives 1.3. Rounding
  // halves to even would give 1.2 instead.
  EXPECT_EQ(gib_one_decimal(1342177280), 1.3);  // exactly 1.25 GiB: the half goes away from zero
  EXPECT_EQ(gib_one_decimal(2147483648), 2.0);
  // 50 MiB is about 0.049 GiB, less than half of a tenth, so a small but real size shows as 0.0,
  // the same as no size.
  EXPECT_EQ(gib_one_decimal(52428800), 0.0);
  EXPECT_EQ(gib_one_decimal(0), 0.0);
  const char* text =
      R"({"serverId":"srv-1","node":"pve1","vmid":101,"status":"running","maxCpu":2,"maxMemGb":2.0,"maxDiskGb":32.5,)"
      R"("uptimeSec":99})";
  recheck::round_trip<PveVmInfo>(text, text);
}

TEST(DiscoveredVmRecord, GuestAndContainerRows) {
  // Two kinds of empty field meet in one record: ip is written as null when unknown, while vmid
  // and node are left out entirely for the container row, which has neither.
  const Case cases[] = {
      {R"({"id":"pve-int-pve-pve1-105","integrationId":"int-pve","name":"vm-105","os":"unknown","ip":null,)"
       R"("powerState":"stopped","imported":false,"vmid":105,"node":"pve1"})",
       R"({"id":"pve-int-pve-pve1-105","integrationId":"int-pve","name":"vm-105","os":"unknown","ip":null,)"
       R"("powerState":"stopped","imported":false,"vmid":105,"node":"pve1"})"},
      {R"({"id":"abc123","integrationId":"int-docker","name":"abc123","os":"linux","ip":null,"powerState":"running",)"
       R"("imported":false})",
       R"({"id":"abc123","integrationId":"int-docker","name":"abc123","os":"linux","ip":null,"powerState":"running",)"
       R"("imported":false})"},
  };
  for (const auto& c : cases) recheck::round_trip<DiscoveredVm>(c.input, c.want);
}
