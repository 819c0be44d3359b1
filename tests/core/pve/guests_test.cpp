// Guests of a Proxmox VE host through the running core and a fake host over real SSH: discovery
// and import, guest details from the cached inventory, power actions with their tracked tasks and
// the task file, the overview, and the repair of stale imports at start-up.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fake_pve_host.hpp"
#include "pve_management/tasks.hpp"
#include "support/core_fixture.hpp"
#include "util/shell_quote.hpp"

using core_test::Core;
using nlohmann::json;
using pve_test::FakePveHost;

namespace {

// Every pvesh call reaches the host as the C-locale form of its command.
const std::string kVmInventory =
    util::in_c_locale("pvesh get /cluster/resources --type vm --output-format json 2>/dev/null");
// The fake tells the two inventory reads apart by "--type vm" alone: this form is answered from
// the "resources" file, the other from "vms". A test must set the answer for the read it expects.
const std::string kFullInventory =
    util::in_c_locale("pvesh get /cluster/resources --output-format json 2>/dev/null");

// Six records, of which discovery keeps three: the template 900, the storage and the node are
// dropped. Guest 101 has no name, 102 has a maxdisk of 0 and 103 has no usage figures, so each
// covers a different fallback. Byte counts are multiples of 1073741824, so they come out as round
// gigabytes.
const char* kGuests = R"([
  {"type":"qemu","vmid":101,"node":"pve1","status":"paused"},
  {"type":"lxc","vmid":102,"node":"pve1","name":"web","status":"running","cpu":0.12345,"maxcpu":2,
   "mem":3221225472,"maxmem":8589934592,"disk":1073741824,"maxdisk":0,"uptime":77},
  {"type":"qemu","vmid":103,"node":"pve2","name":"db","status":"stopped","maxcpu":4,"maxmem":4294967296,
   "maxdisk":10737418240},
  {"type":"qemu","vmid":900,"node":"pve1","name":"tpl","template":1},
  {"type":"storage","node":"pve1","storage":"local"},
  {"type":"node","node":"pve1"}
])";

// A signed-in administrator with one Proxmox VE integration on the fake host (key login).
struct Lab {
  // Declared before the core, so the sshd is up before the core starts and, as members are
  // destroyed in reverse order, is still there while the core shuts down.
  FakePveHost host;
  Core c;
  std::string integration_id;
  // The fake prints nothing and exits 0 for a kind without an answer file, so both inventories get
  // valid JSON before the first connection. Clearing the log last lets a test compare only the
  // commands it causes itself.
  Lab() {
    c.register_admin();
    host.answer("resources", "[]");
    host.answer("vms", kGuests);
    json rec = c.ok("connect_integration", host.connect_args("Lab"));
    integration_id = rec["id"];
    host.clear_commands();
  }
  // Discovers and imports one guest; returns the new server.
  json import(const std::string& node, int vmid) {
    // import_vm finds the guest through the cache that discovery fills, so discovery has to run
    // first. It also leaves an inventory command in the host's log, which is why tests clear the
    // log after importing.
    c.ok("list_discovered_vms", {{"integrationId", integration_id}});
    return c.ok("import_vm", {{"vmId", fmt::format("pve-{}-{}-{}", integration_id, node, vmid)}});
  }
  // The file lies in the core's own data directory, so it outlives a restart of the core, and a
  // test can read or damage it directly.
  std::filesystem::path task_file() const { return c.dir.path() / "pve-tasks.json"; }
};

}  // namespace

// Runs discovery and import on good data first, then restarts to empty the cache, and last changes
// the fake's answers to go through the failures.
TEST(GuestDiscovery, ListsGuestsAndImportsThemAsServers) {
  Lab lab;
  json found = lab.c.ok("list_discovered_vms", {{"integrationId", lab.integration_id}});
  EXPECT_EQ(lab.host.commands(), std::vector<std::string>{kVmInventory});
  ASSERT_EQ(found.size(), 3u);
  const std::string id = lab.integration_id;
  // The whole object is compared, so an added or missing field fails too. The name falls back to
  // "vm-" plus the vmid, and "paused" is neither running nor stopped, so it becomes "unknown".
  EXPECT_EQ(found[0], json({{"id", "pve-" + id + "-pve1-101"},
                            {"integrationId", id},
                            {"name", "vm-101"},
                            {"os", "unknown"},
                            {"ip", nullptr},
                            {"powerState", "unknown"},
                            {"imported", false},
                            {"vmid", 101},
                            {"node", "pve1"}}));
  // A container is reported as linux, while the qemu guest above gives "unknown".
  EXPECT_EQ(found[1]["os"], "linux");
  EXPECT_EQ(found[1]["powerState"], "running");
  EXPECT_EQ(found[2]["name"], "db");

  // Importing the same guest twice is allowed: each call makes a separate server with its own id,
  // and nothing is merged.
  json a = lab.c.ok("import_vm", {{"vmId", "pve-" + id + "-pve2-103"}});
  json b = lab.c.ok("import_vm", {{"vmId", "pve-" + id + "-pve2-103"}});
  EXPECT_NE(a["id"], b["id"]);
  EXPECT_TRUE(a["id"].get<std::string>().starts_with("srv-"));
  // The inventory gives no address for the guest, so the server starts with an empty host, though
  // its ssh access entry is already filled in.
  EXPECT_EQ(a["host"], "");
  EXPECT_EQ(a["tags"], json({"pve", "Lab"}));
  EXPECT_EQ(a["group"], "PVE");
  EXPECT_EQ(a["source"], "pve");
  EXPECT_EQ(a["metricSource"], "pve");
  EXPECT_EQ(a["access"], json::parse(R"([{"protocol":"ssh","port":22,"authId":null}])"));
  EXPECT_EQ(a["sourceIntegrationId"], id);
  EXPECT_EQ(a["sourceVmid"], 103);
  EXPECT_EQ(a["sourceNode"], "pve2");

  // The cache lives in memory only.
  lab.c.restart();
  lab.c.login("admin", core_test::kAdminPassword);
  // The integration itself outlives the restart, as the discoveries below still use its id. Only
  // the list of discovered guests is gone, so the same id that worked above is now refused.
  EXPECT_EQ(lab.c.err("import_vm", {{"vmId", "pve-" + id + "-pve2-103"}}),
            "VM not found — run discovery first");

  // A non-zero exit status decides alone: valid JSON with 255 fails just as unreadable text with 2
  // does, and the message carries the status.
  struct Case {
    std::string output;
    int exit_status;
    std::string want;
  } failures[] = {
      {"[]", 255,
       "pvesh discovery failed (exit Some(255)). Check that the key user can run pvesh on the PVE host."},
      {"garbage", 2,
       "pvesh discovery failed (exit Some(2)). Check that the key user can run pvesh on the PVE host."},
  };
  for (const auto& f : failures) {
    // Each round has to reach the host again. The message changes from 255 to 2, so a failed
    // discovery leaves no result that the next call would reuse.
    lab.host.answer("vms", f.output, f.exit_status);
    EXPECT_EQ(lab.c.err("list_discovered_vms", {{"integrationId", id}}), f.want);
  }
  // With exit status 0, output that is not JSON counts as an empty inventory and not as an error.
  lab.host.answer("vms", "not json", 0);
  EXPECT_EQ(lab.c.ok("list_discovered_vms", {{"integrationId", id}}), json::array());
  // An integration of another kind and an id that does not exist get different messages.
  EXPECT_EQ(lab.c.err("list_discovered_vms", {{"integrationId", "int-mail"}}),
            "live discovery for this integration is coming in its own build");
  EXPECT_EQ(lab.c.err("list_discovered_vms", {{"integrationId", "int-gone"}}), "integration not found");
}

// Guest 102 has a full set of figures and 103 is stopped with only its limits, so the two polls
// cover both the conversions and the fallbacks.
TEST(GuestMetrics, ComeFromTheHostsInventoryAndSetTheServersStatus) {
  Lab lab;
  json web = lab.import("pve1", 102);
  json db = lab.import("pve2", 103);
  lab.host.clear_commands();
  json m = lab.c.ok("poll_metrics", {{"serverId", web["id"]}});
  EXPECT_EQ(m["serverId"], web["id"]);
  // The host gives a fraction: 0.12345 is 12.345 percent, rounded to one decimal place.
  EXPECT_EQ(m["cpuPct"], 12.3);
  // 3221225472 of 8589934592 bytes is 3 of 8 GB, hence 37.5 percent.
  EXPECT_EQ(m["memPct"], 37.5);
  EXPECT_EQ(m["memUsedGb"], 3.0);
  EXPECT_EQ(m["memTotalGb"], 8.0);
  // A maxdisk of 0 must not be divided by: the 1 GB in use is still shown, with a percentage of 0.
  EXPECT_EQ(m["disks"], json::parse(R"([{"mount":"allocated","usedGb":1.0,"totalGb":0.0,"pct":0.0}])"));
  EXPECT_EQ(m["uptimeSec"], 77);
  EXPECT_EQ(m["cpuCores"], 2);
  EXPECT_EQ(m["networkAvailable"], false);
  json dbm = lab.c.ok("poll_metrics", {{"serverId", db["id"]}});
  // Guest 103 has a maxdisk but no disk figure, and the result is an empty list. Its missing mem
  // gives 0 percent in the same way, even though maxmem is known.
  EXPECT_EQ(dbm["disks"], json::array());
  EXPECT_EQ(dbm["memPct"], 0.0);
  // Both guests from one inventory read, and the power states became the servers' statuses.
  EXPECT_EQ(lab.host.commands(), std::vector<std::string>{kVmInventory});
  std::map<std::string, std::string> status;
  // Keyed by server id, so the check does not depend on the order of the list.
  for (const auto& s : lab.c.ok("list_servers")) status[s["id"]] = s["status"];
  EXPECT_EQ(status[web["id"]], "up");
  EXPECT_EQ(status[db["id"]], "down");
}

// First reads two guests from one cached inventory, then reconnects to force a new read, and ends
// with servers that have no guest behind them.
TEST(GuestDetails, ComeFromOneCachedInventoryPerIntegration) {
  Lab lab;
  json web = lab.import("pve1", 102);
  json db = lab.import("pve2", 103);
  lab.host.clear_commands();
  json info = lab.c.ok("get_pve_vm_info", {{"serverId", web["id"]}});
  EXPECT_EQ(info, json({{"serverId", web["id"]},
                        {"node", "pve1"},
                        {"vmid", 102},
                        {"status", "running"},
                        {"maxCpu", 2},
                        {"maxMemGb", 8.0},
                        {"maxDiskGb", 0.0},
                        {"uptimeSec", 77}}));
  // 10737418240 / 1073741824 = 10. The limits are reported for a stopped guest as well.
  EXPECT_EQ(lab.c.ok("get_pve_vm_info", {{"serverId", db["id"]}})["maxDiskGb"], 10.0);
  // Two guests of one integration within the freshness window: one host command.
  EXPECT_EQ(lab.host.commands(), std::vector<std::string>{kVmInventory});
  EXPECT_TRUE(lab.c.log_has("PVE hypervisor details viewed"));

  // Reconnecting drops the cached inventory; a guest gone from it is named.
  lab.host.answer("vms", R"([{"type":"qemu","vmid":101,"node":"pve1"}])");
  // Takes the Lab integration by its position, the eighth in the list. If the entries ahead of it
  // change in number or order, this index has to change with them.
  json cfg = lab.c.ok("list_integrations")[7]["config"];
  // Passing the id makes this a reconnection of the same integration, so the imported servers stay
  // linked to it.
  cfg["integrationId"] = lab.integration_id;
  lab.c.ok("connect_integration", {{"kind", "pve"}, {"config", cfg}});
  // Guest 102 was in the inventory read moments ago, so this error can only come from a new read
  // after the reconnection.
  EXPECT_EQ(lab.c.err("get_pve_vm_info", {{"serverId", web["id"]}}),
            "VM 102 not found on the PVE host — was it deleted?");
  json plain = lab.c.ok("add_server", {{"input",
                                        {{"name", "plain"},
                                         {"host", "10.0.0.1"},
                                         {"group", nullptr},
                                         {"os", "linux"},
                                         {"source", "manual"},
                                         {"metricSource", "ssh-poll"},
                                         {"pollIntervalSec", 15}}}});
  // A server that exists but was added by hand is told apart from one that does not exist.
  EXPECT_EQ(lab.c.err("get_pve_vm_info", {{"serverId", plain["id"]}}), "not a PVE-managed server");
  EXPECT_EQ(lab.c.err("get_pve_vm_info", {{"serverId", "srv-none"}}), "server not found");
}

// Follows one action from the refused confirmations through acceptance, blocking and completion to
// a restart, checking the returned task against the file on the way.
TEST(PowerAction, IsTrackedInTheTaskFileBeforeItIsSentAndRefreshedToItsEnd) {
  Lab lab;
  lab.host.answer("vms", R"([{"type":"qemu","vmid":103,"node":"pve2","name":"db","status":"stopped"}])");
  json db = lab.import("pve2", 103);
  const json args = {{"serverId", db["id"]}, {"action", "start"}, {"confirmation", "START 103"}};
  // The confirmation must match exactly: lower case, a trailing space and a doubled space are each
  // refused.
  for (const char* wrong : {"start 103", "START 103 ", "START  103"}) {
    json bad = args;
    bad["confirmation"] = wrong;
    EXPECT_EQ(lab.c.err("run_pve_power_action", bad), "type START 103 to confirm") << wrong;
  }
  json shutdown = args;
  // The confirmation is correct for this action, so the refusal comes from the guest's state: it
  // is stopped, and a shutdown needs it running.
  shutdown["action"] = "shutdown";
  shutdown["confirmation"] = "SHUTDOWN 103";
  EXPECT_EQ(lab.c.err("run_pve_power_action", shutdown),
            "guest is stopped; this action requires a running guest");

  lab.host.clear_commands();
  // The trailing comma and newline are there on purpose: the task's upid below must come back
  // without them.
  lab.host.answer("create", "UPID:pve2:0000A1B2:00C0FFEE:65000000:qmstart:103:root@pam:,\n");
  json task = lab.c.ok("run_pve_power_action", args);
  // The action reads the inventory again just before the request, so its state check does not rest
  // on the copy cached by the import.
  EXPECT_EQ(lab.host.commands(),
            (std::vector<std::string>{
                kVmInventory, util::in_c_locale("pvesh create /nodes/pve2/qemu/103/status/start 2>&1")}));
  EXPECT_EQ(task["state"], "accepted");
  EXPECT_EQ(task["upid"], "UPID:pve2:0000A1B2:00C0FFEE:65000000:qmstart:103:root@pam:");
  EXPECT_EQ(task["message"], "Proxmox accepted the request; completion is still pending.");
  EXPECT_TRUE(task["id"].get<std::string>().starts_with("pvetask-"));
  struct stat st {};
  ASSERT_EQ(::stat(lab.task_file().c_str(), &st), 0);
  // Only the owner may read or write the task file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  json file = json::parse(testsupport::read_file(lab.task_file()));
  ASSERT_EQ(file.size(), 1u);
  // The record on disk holds the same task object as the one returned to the caller.
  EXPECT_EQ(file[0]["task"], task);
  EXPECT_EQ(file[0]["targetIdentity"].get<std::string>().size(), 64u);
  EXPECT_TRUE(lab.c.log_has("START on VMID 103 at node pve2: accepted"));

  // While the task is open the guest takes no second action.
  lab.host.answer("task", R"({"status":"running"})");
  // The fake now says "running", so the task stays open even if its status is asked for during
  // this call.
  EXPECT_EQ(lab.c.err("run_pve_power_action", args),
            "a previous action for this guest is still pending or has an unknown outcome; refresh its task "
            "or guest "
            "status before retrying");
  lab.host.clear_commands();
  lab.host.answer("task", R"({"status":"stopped","exitstatus":"OK"})");
  json done = lab.c.ok("get_pve_task_status", {{"serverId", db["id"]}, {"taskId", task["id"]}});
  // The UPID goes into the path in single quotes. The shell on the host removes them, so the fake
  // still matches its task status pattern.
  EXPECT_EQ(lab.host.commands(), std::vector<std::string>{util::in_c_locale(
                                     "pvesh get '/nodes/pve2/tasks/" + task["upid"].get<std::string>() +
                                     "/status' --output-format json 2>/dev/null")});
  // Success needs both parts of the answer: status "stopped" and exitstatus "OK".
  EXPECT_EQ(done["state"], "succeeded");
  EXPECT_EQ(done["message"], "Proxmox task completed successfully.");
  // A refresh also updates the file, so a restart starts from the finished state.
  EXPECT_EQ(json::parse(testsupport::read_file(lab.task_file()))[0]["task"], done);

  // The table comes back from the file at the next start.
  lab.c.restart();
  lab.c.login("admin", core_test::kAdminPassword);
  lab.host.answer("task", R"({"status":"stopped","exitstatus":"2 warnings"})");
  // The stored state was "succeeded", so the change shows that the host is asked again even for a
  // finished task. Any text other than "OK", here "2 warnings", makes it "failed".
  EXPECT_EQ(lab.c.ok("get_pve_task_status", {{"serverId", db["id"]}, {"taskId", task["id"]}})["state"],
            "failed");
  EXPECT_EQ(lab.c.err("get_pve_task_status", {{"serverId", db["id"]}, {"taskId", "pvetask-x"}}),
            "PVE task is not tracked in this application session");
}

// Sends a reboot whose outcome cannot be known, then checks that neither a refresh nor a second
// try gets past the block.
TEST(PowerAction, LostRepliesLeaveTheGuestBlockedAsUnknown) {
  Lab lab;
  lab.host.answer("vms", R"([{"type":"lxc","vmid":104,"node":"pve1","status":"running"}])");
  json ct = lab.import("pve1", 104);
  const json args = {{"serverId", ct["id"]}, {"action", "reboot"}, {"confirmation", "REBOOT 104"}};
  // Output without a UPID, and one whose exit status is not 0.
  lab.host.answer("create", "UPID:pve1:1:2:3:vzreboot:104:root@pam:", 1);
  // The call itself succeeds and returns a tracked task. Exit status 1 makes the printed UPID
  // unusable, so the upid stays empty and the state is "unknown" instead of "accepted".
  json task = lab.c.ok("run_pve_power_action", args);
  EXPECT_EQ(task["state"], "unknown");
  EXPECT_EQ(task["upid"], "");
  EXPECT_EQ(task["message"],
            "Action outcome unresolved; verify this guest in Proxmox before any further action.");
  EXPECT_TRUE(lab.c.log_has("no confirmed UPID; verify in Proxmox before any further action"));
  // A refresh without a UPID does not reach the host and keeps it unknown, so it stays blocked.
  lab.host.clear_commands();
  EXPECT_EQ(lab.c.ok("get_pve_task_status", {{"serverId", ct["id"]}, {"taskId", task["id"]}})["state"],
            "unknown");
  EXPECT_EQ(lab.c.err("run_pve_power_action", args),
            "a previous action for this guest is still pending or has an unknown outcome; refresh its task "
            "or guest "
            "status before retrying");
  // Covers both calls above: the block is checked before the action would read the inventory, so
  // the refused retry sends nothing at all.
  EXPECT_TRUE(lab.host.commands().empty());
}

TEST(TaskFile, DamagedFileDisablesActionsAndIsNeverRewritten) {
  Lab lab;
  const std::string damaged = "[{\"task\":";
  // Written before the restart because the core takes in its task table at start-up.
  testsupport::write_file(lab.task_file(), damaged);
  lab.c.restart();
  lab.c.login("admin", core_test::kAdminPassword);
  const std::string reason =
      "PVE task recovery file is unreadable; PVE actions are disabled until it is repaired";
  // Neither the server "s" nor the confirmation "x" is valid, yet the file's reason is returned:
  // the damage is checked before any argument.
  EXPECT_EQ(
      lab.c.err("run_pve_power_action", {{"serverId", "s"}, {"action", "start"}, {"confirmation", "x"}}),
      reason);
  EXPECT_EQ(lab.c.err("get_pve_task_status", {{"serverId", "s"}, {"taskId", "t"}}), reason);
  EXPECT_EQ(lab.c.err("get_pve_overview", {{"integrationId", lab.integration_id}}), reason);
  // Compared as text, so even a rewrite with repaired or empty JSON would fail here.
  EXPECT_EQ(testsupport::read_file(lab.task_file()), damaged);
  // The log has been empty since the Lab was set up, so this covers the restart as well as the
  // three refused calls.
  EXPECT_TRUE(lab.host.commands().empty());
}

// Calls the writer and the loader directly, without a core or a host.
TEST(TaskFile, WriterReplacesTheFileOrNamesTheFailedStep) {
  testsupport::TempDir dir;
  models::TrackedPveTask t;
  t.task = models::new_pve_task("srv-1", "int-1", "pve1", 101, models::PvePowerAction::Start);
  t.owner_user_id = "u1";
  t.target_identity = std::string(64, 'a');
  const auto path = dir / "pve-tasks.json";
  ASSERT_TRUE(pve_management::write_pve_task_records(path, {t}));
  // The second write goes over an existing file. The writer stores the list as given, so the
  // repeated record is in the file twice, and it is the loader that reduces the two to one.
  ASSERT_TRUE(pve_management::write_pve_task_records(path, {t, t}));
  const std::string text = testsupport::read_file(path);
  // The file is one line of compact JSON without a newline at the end, and "task" with its "id"
  // comes first in a record.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with(R"([{"task":{"id":")")) << text;
  EXPECT_EQ(json::parse(text).size(), 2u);
  EXPECT_EQ(pve_management::load_pve_task_records(path).tasks.size(), 1u);  // one key
  // An empty list is written as an empty array; the file is not removed.
  ASSERT_TRUE(pve_management::write_pve_task_records(path, {}));
  EXPECT_EQ(testsupport::read_file(path), "[]");
  // The writer does not create missing folders, so it fails at its first step, creating the file.
  auto missing = pve_management::write_pve_task_records(dir / "no-such-folder" / "pve-tasks.json", {t});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not create PVE task recovery file: No such file or directory");
  // A directory at the target path lets the new content be written but not put in place, so the
  // error names the later commit step.
  std::filesystem::create_directory(dir / "in-the-way");
  auto blocked = pve_management::write_pve_task_records(dir / "in-the-way", {t});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("could not commit PVE task recovery state: "))
      << blocked.error().message;
}

// Nine records go in: two nodes, two guests and two storages come out, and the guests with vmid 0,
// with an empty node or marked as a template are dropped.
TEST(Overview, SummarisesTheInventoryAndListsTheCallersTasks) {
  Lab lab;
  // Only guest 102 is imported, so it gets a serverId in the overview, while 103 is listed with
  // null.
  json web = lab.import("pve1", 102);
  lab.host.answer("resources", R"([
    {"type":"node","node":"pve1","status":"online","cpu":1,"mem":5,"maxmem":10},
    {"type":"node","node":"pve2","cpu":-0.5},
    {"type":"lxc","vmid":102,"node":"pve1","name":"web","status":"running","disk":7,"maxdisk":9,"maxcpu":2},
    {"type":"qemu","vmid":103,"node":"pve2","disk":7},
    {"type":"qemu","vmid":0,"node":"pve2"},
    {"type":"qemu","vmid":105,"node":""},
    {"type":"qemu","vmid":106,"node":"pve1","template":1},
    {"type":"storage","node":"pve1","storage":"local","disk":60,"maxdisk":50,"plugintype":"dir"},
    {"type":"storage","node":"pve1","storage":"nfs","maxdisk":50}
  ])");
  lab.host.clear_commands();
  json o = lab.c.ok("get_pve_overview", {{"integrationId", lab.integration_id}});
  EXPECT_EQ(lab.host.commands(), std::vector<std::string>{kFullInventory});
  EXPECT_EQ(o["integrationId"], lab.integration_id);
  // A negative cpu value such as -0.5 becomes null, as do missing memory figures, and a missing
  // status becomes "unknown".
  EXPECT_EQ(o["nodes"], json::parse(R"([
    {"node":"pve1","status":"online","cpu":1.0,"memoryUsed":5,"memoryTotal":10},
    {"node":"pve2","status":"unknown","cpu":null,"memoryUsed":null,"memoryTotal":null}])"));
  ASSERT_EQ(o["guests"].size(), 2u);
  EXPECT_EQ(o["guests"][0]["serverId"], web["id"]);
  // Both guests have a disk figure of 7, but it is kept only for the running container; the qemu
  // guest without a status gets null.
  EXPECT_EQ(o["guests"][0]["diskUsed"], 7);
  EXPECT_EQ(o["guests"][1]["serverId"], nullptr);
  EXPECT_EQ(o["guests"][1]["diskUsed"], nullptr);
  // Available space never goes below zero: 60 used of 50 gives 0, not -10. Without a used figure
  // it is null, and without a plugintype the type falls back to "storage".
  EXPECT_EQ(o["storage"], json::parse(R"([
    {"node":"pve1","storage":"local","type":"dir","content":"","status":"unknown","used":60,"total":50,"available":0},
    {"node":"pve1","storage":"nfs","type":"storage","content":"","status":"unknown","used":null,"total":50,
     "available":null}])"));
  EXPECT_EQ(o["tasks"], json::array());
  EXPECT_TRUE(lab.c.log_has("2 nodes, 2 guests, 2 storage records"));
  // A view's refreshes are not noted again; its next opening is.
  auto viewings = [&] {
    // Counts each occurrence of the log text by searching on from one character past the last hit.
    const std::string text = lab.c.log_text();
    int n = 0;
    for (auto at = text.find("PVE overview viewed"); at != std::string::npos; at = text.find("PVE overview viewed", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 2; ++i) lab.c.ok("get_pve_overview", {{"integrationId", lab.integration_id}, {"refresh", true}});
  // This opening and the first one above, which passed no "refresh" at all, make the two viewings
  // expected; the two refreshes between them add none.
  lab.c.ok("get_pve_overview", {{"integrationId", lab.integration_id}, {"refresh", false}});
  lab.c.settle();
  EXPECT_EQ(viewings(), 2);

  // Valid JSON with a failing exit status is a read error, while exit status 0 with an object in
  // place of an array is an invalid response. Unlike discovery, the overview does not turn
  // unusable output into an empty result.
  lab.host.answer("resources", "[]", 1);
  EXPECT_EQ(lab.c.err("get_pve_overview", {{"integrationId", lab.integration_id}}),
            "PVE overview could not be read");
  lab.host.answer("resources", "{}", 0);
  EXPECT_EQ(lab.c.err("get_pve_overview", {{"integrationId", lab.integration_id}}),
            "PVE returned an invalid overview response");
  EXPECT_EQ(lab.c.err("get_pve_overview", {{"integrationId", "int-mail"}}), "PVE integration not found");
}

// Creates servers marked as PVE imports but without a vmid, node or integration, then restarts the
// core so that the repair links them to guests.
TEST(StaleImportRepair, RelinksServersByNameAtStartUp) {
  Lab lab;
  // Guest 130 is listed before 105 on purpose, so that pairing by vmid gives a different result
  // from pairing in the host's order.
  lab.host.answer("vms", R"([{"type":"qemu","vmid":130,"node":"pve1","name":"web","status":"running"},
                             {"type":"qemu","vmid":105,"node":"pve2","name":"web","status":"stopped"},
                             {"type":"lxc","vmid":200,"node":"pve1","name":"db","status":"paused"}])");
  auto stale = [&](const std::string& name) {
    return lab.c
        .ok("add_server", {{"input",
                            {{"name", name},
                             {"host", ""},
                             {"tags", {"old"}},
                             {"group", "PVE"},
                             {"os", "linux"},
                             {"source", "pve"},
                             {"metricSource", "ssh-poll"},
                             {"pollIntervalSec", 15}}}})["id"]
        .get<std::string>();
  };
  // The order of creation matters: servers of the same name take the matching guests in this
  // order. The third "web" finds no guest left, and "Web" differs in case, so it matches none.
  const std::string web1 = stale("web"), web2 = stale("web"), db = stale("db"), web3 = stale("web"),
                    other = stale("Web");
  lab.c.restart();
  ASSERT_TRUE(lab.c.log_has("PVE imports repaired"));
  lab.c.settle();
  json store = lab.c.store_file();
  auto server = [&](const std::string& id) {
    for (const auto& s : store["servers"])
      if (s["id"] == id) return s;
    return json();
  };
  // The first "web" server gets the lowest vmid, 105, and the second gets 130, each with the
  // status of its own guest.
  EXPECT_EQ(server(web1)["sourceVmid"], 105);
  EXPECT_EQ(server(web1)["sourceNode"], "pve2");
  EXPECT_EQ(server(web1)["status"], "down");
  // The old tag is replaced, not added to, and metrics move from ssh polling to the host.
  EXPECT_EQ(server(web1)["tags"], json({"pve", "Lab"}));
  EXPECT_EQ(server(web1)["metricSource"], "pve");
  EXPECT_EQ(server(web2)["sourceVmid"], 130);
  EXPECT_EQ(server(web2)["status"], "up");
  EXPECT_EQ(server(db)["sourceVmid"], 200);
  EXPECT_EQ(server(db)["status"], "unknown");
  EXPECT_FALSE(server(web3).contains("sourceVmid"));
  EXPECT_FALSE(server(other).contains("sourceVmid"));
  EXPECT_EQ(store["notifications"][0]["title"], "PVE imports repaired");
  // Linked are web1, web2 and db; web3 and "Web" count towards the five but stay as they were.
  EXPECT_EQ(store["notifications"][0]["body"],
            "3 of 5 imported VMs were relinked to \"Lab\" — metrics now come from the PVE host.");
  // One inventory read serves all five servers.
  EXPECT_EQ(lab.host.commands(), std::vector<std::string>{kVmInventory});
}
