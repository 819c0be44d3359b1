// Live metrics: the reader of the probe's output over a table of outputs (good, truncated and
// hostile), and the real probe over a real sshd against this machine's /proc.
#include "poll/poll.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "models/metrics.hpp"
#include "ops_support.hpp"
#include "poll/kept.hpp"
#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"
#include "util/records.hpp"

using namespace opstest;

namespace {

models::Metrics parse(const std::string& out) {
  return polling::parse("srv-1", out, "2026-01-01T00:00:00+00:00");
}

TEST(MetricsProbe, IsTheFixedNineteenLineScript) {
  EXPECT_EQ(polling::kProbe.size(), 929u);
  EXPECT_EQ(std::count(polling::kProbe.begin(), polling::kProbe.end(), '\n'), 19);
  EXPECT_TRUE(polling::kProbe.ends_with("{print \"DISK\", $6, $3, $2, $5}'\n"));
}

TEST(MetricsNums, SplitsStripsPercentAndDropsWhatIsNoNumber) {
  EXPECT_EQ(polling::nums("  1 2.5%%  x 3e2 -4 +5 0x10 "), (std::vector<double>{1, 2.5, 300, -4, 5}));
  EXPECT_TRUE(polling::nums("").empty());
}

TEST(MetricsParse, EmptyOutputGivesTheDefaults) {
  auto m = parse("");
  EXPECT_EQ(m.server_id, "srv-1");
  EXPECT_EQ(m.updated_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(m.cpu_pct, 0);
  EXPECT_EQ(m.mem_pct, 0);
  EXPECT_EQ(m.mem_total_gb, 0);
  EXPECT_EQ(m.uptime_sec, 0u);
  EXPECT_EQ(m.proc_count, 0u);
  EXPECT_FALSE(m.cpu_cores);
  EXPECT_FALSE(m.network_available);
  EXPECT_TRUE(m.disks.empty());
  EXPECT_EQ(m.load_avg.values, (std::array<double, 3>{0, 0, 0}));
  // cpuCores is left out, nothing is null.
  auto v = rec::to_value(m);
  EXPECT_FALSE(v.contains("cpuCores"));
}

TEST(MetricsParse, CpuTable) {
  struct Case {
    const char* out;
    double pct;
  };
  const Case cases[] = {
      {"CPU1 0 0 0 0 0 0 0\nCPU2 50 0 0 50 0 0 0\n", 50},
      {"CPU1 0 0 0 0 0 0\nCPU2 50 0 0 50 0 0\n", 0},            // six counters
      {"CPU1 0 0 0 0 0 0 0 0\nCPU2 25 0 0 50 0 0 0 25\n", 50},  // eight counters all count
      {"CPU1 1 2 3 4 5 6 7\nCPU2 1 2 3 4 5 6 7\n", 0},          // no delta
      {"CPU1 0 0 0 0 0 0 0\r\nCPU2 100 0 0 0 0 0 0\r\n", 100},  // CR LF lines
      {"CPU1 0 0 0 100 0 0 0\nCPU2 0 0 0 0 0 0 10\n", 0},       // shrinking idle: delta <= 0
      {"cpu1 0 0 0 0 0 0 0\nCPU2 50 0 0 50 0 0 0\n", 0},        // lower-case key ignored
      {"CPU1\t0 0 0 0 0 0 0\nCPU2 50 0 0 50 0 0 0\n", 0},       // tab instead of space
      {"CPU1 0% 0 0 0 0 0 0\nCPU2 50%% 0 0 50 0 0 0\n", 50},    // "%" signs dropped
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(parse(c.out).cpu_pct, c.pct) << c.out;
}

TEST(MetricsParse, NetworkTable) {
  struct Case {
    const char* out;
    bool available;
    double rx, tx;
  };
  const Case cases[] = {
      {"NET1 0 0\nNET2 37500 0\n", true, 1000, 0},
      {"NET1 10 10\nNET2 5 20\n", false, 0, 0},  // counter reset
      {"NET1 10\nNET2 20 20\n", false, 0, 0},    // one number
      {"NET1 -1 0\nNET2 20 20\n", false, 0, 0},  // negative
      {"NET1 inf 0\nNET2 inf 0\n", false, 0, 0},
      {"NET1 0 0\nNET2 1e308 0\n", false, 0, 0},  // rate beyond a double
  };
  for (const auto& c : cases) {
    auto m = parse(c.out);
    EXPECT_EQ(m.network_available, c.available) << c.out;
    EXPECT_DOUBLE_EQ(m.net_rx_kbps, c.rx) << c.out;
    EXPECT_DOUBLE_EQ(m.net_tx_kbps, c.tx) << c.out;
  }
}

TEST(MetricsParse, MemoryUptimeProcAndCores) {
  auto m =
      parse("MEMTOTAL 2097152\nMEMAVAIL 1048576\nUPTIME 12.9\nPROC 99999999999\nCORES +4\nLOAD 0.5 1%\n");
  EXPECT_DOUBLE_EQ(m.mem_total_gb, 2);
  EXPECT_DOUBLE_EQ(m.mem_used_gb, 1);
  EXPECT_DOUBLE_EQ(m.mem_pct, 50);
  EXPECT_EQ(m.uptime_sec, 12u);
  EXPECT_EQ(m.proc_count, 4294967295u);
  EXPECT_EQ(m.cpu_cores, 4u);
  EXPECT_EQ(m.load_avg.values, (std::array<double, 3>{0.5, 1, 0}));

  auto over = parse("MEMTOTAL 100\nMEMAVAIL 200\n");
  EXPECT_EQ(over.mem_pct, 0);
  EXPECT_EQ(over.mem_used_gb, 0);
  EXPECT_EQ(parse("MEMAVAIL 200\n").mem_pct, 0);

  for (const char* c : {"CORES\n", "CORES 0\n", "CORES 2 3\n", "CORES -2\n", "CORES many\n",
                        "CORES 4294967296\n", "CORES 4\nCORES x\n"})
    EXPECT_FALSE(parse(c).cpu_cores) << c;
  EXPECT_EQ(parse("UPTIME -5\n").uptime_sec, 0u);
  EXPECT_EQ(parse("UPTIME 1e30\n").uptime_sec, UINT64_MAX);
}

TEST(MetricsParse, DiskLines) {
  auto m = parse("DISK / 1048576 2097152 50%\nDISK /a b 1 2\nDISK /x 1 2\nDISK /y x 1048576 7%% extra\n");
  ASSERT_EQ(m.disks.size(), 3u);
  EXPECT_EQ(m.disks[0], (models::DiskUsage{"/", 1, 2, 50}));
  EXPECT_EQ(m.disks[1].mount, "/a");  // "b" is no number: 0
  EXPECT_EQ(m.disks[1].used_gb, 0);
  EXPECT_EQ(m.disks[2], (models::DiskUsage{"/y", 0, 1, 7}));
}

// Garbled or hostile output never yields a value JSON cannot carry: the record always writes and
// reads back as it was.
TEST(MetricsParse, HostileOutputStillRoundTrips) {
  const char* outputs[] = {
      "CPU1 nan 0 0 0 0 0 0\nCPU2 1 0 0 0 0 0 0\n",
      "CPU1 0 0 0 0 0 0 0\nCPU2 1e308 1e308 0 0 0 0 0\n",
      "MEMTOTAL inf\nMEMAVAIL 1\n",
      "MEMTOTAL 1e999\nMEMAVAIL nan\nLOAD nan inf -inf\nUPTIME nan\nPROC nan\n",
      "DISK / nan inf 1e999%\n",
      "CPU1 0 0 0\xff\xfe 0 0 0 0\nMEMT",  // cut in the middle of a line
  };
  for (const char* out : outputs) {
    auto m = parse(out);
    auto text = rec::to_compact(m);
    EXPECT_EQ(text.find("null"), std::string::npos) << out << " -> " << text;
    auto back = rec::from_value<models::Metrics>(core_test::json::parse(text));
    ASSERT_TRUE(back) << out << ": " << back.error().message;
    EXPECT_EQ(*back, m) << out;
  }
}

std::uint32_t local_processors() {
  std::ifstream f("/proc/cpuinfo");
  std::string line;
  std::uint32_t n = 0;
  while (std::getline(f, line)) n += line.rfind("processor", 0) == 0;
  return n;
}

// The unchanged probe over a real sshd reads this machine's /proc; the command answers a record
// that reads back, and a missing server is refused.
TEST(PollMetrics, RealProbeOverSshReadsThisMachine) {
  SshdFixture sshd;
  core_test::Core c;
  c.register_admin();
  const std::string id = add_server(c, sshd, "self");
  auto v = c.ok("poll_metrics", {{"serverId", id}});
  auto m = rec::from_value<models::Metrics>(v);
  ASSERT_TRUE(m) << v.dump();
  EXPECT_EQ(m->server_id, id);
  EXPECT_EQ(m->cpu_cores, local_processors());
  EXPECT_GT(m->mem_total_gb, 0);
  EXPECT_GE(m->mem_pct, 0);
  EXPECT_LE(m->mem_pct, 100);
  EXPECT_GE(m->cpu_pct, 0);
  EXPECT_LE(m->cpu_pct, 100);
  EXPECT_GT(m->uptime_sec, 0u);
  EXPECT_GT(m->proc_count, 0u);
  EXPECT_FALSE(m->updated_at.empty());

  EXPECT_EQ(c.err("poll_metrics", {{"serverId", "srv-missing"}}), "server not found");
}

// Waits (bounded, as a hang guard) until sshd holds no session process: the client's connections
// are gone.
bool sessions_end(const SshdFixture& sshd) {
  for (int i = 0; i < 300 && sshd.newest_session_process("sshd") != -1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return sshd.newest_session_process("sshd") == -1;
}

// Polls of one server share one login while its connection is kept; a sign-out and an edit of the
// server each close it, and the poll after them logs in again.
TEST(PollMetrics, KeptConnectionMakesOneLoginUntilSignOutOrEdit) {
  SshdFixture sshd(SshdFixture::kLogLogins);
  core_test::Core c;
  c.register_admin();
  const std::string id = add_server(c, sshd, "self");
  for (int i = 0; i < 5; ++i) c.ok("poll_metrics", {{"serverId", id}});
  EXPECT_EQ(sshd.logins(), 1);
  EXPECT_NE(sshd.newest_session_process("sshd"), -1);

  c.ok("logout", json::object());
  EXPECT_TRUE(sessions_end(sshd));
  c.login("admin", core_test::kAdminPassword);
  c.ok("poll_metrics", {{"serverId", id}});
  c.ok("poll_metrics", {{"serverId", id}});
  EXPECT_EQ(sshd.logins(), 2);

  c.ok("update_server", {{"id", id}, {"patch", {{"name", "renamed"}}}});
  EXPECT_TRUE(sessions_end(sshd));
  c.ok("poll_metrics", {{"serverId", id}});
  EXPECT_EQ(sshd.logins(), 3);
  c.ok("remove_server", {{"id", id}});
  EXPECT_TRUE(sessions_end(sshd));
}

// A kept connection whose server went silent holds a poll only within the channel's bound; the
// poll reads over a fresh login instead, which is then the one kept. The core's end closes it.
TEST(PollMetrics, FrozenKeptConnectionFallsBackToAFreshOne) {
  SshdFixture sshd(SshdFixture::kLogLogins);
  core_test::Core c;
  c.register_admin();
  const std::string id = add_server(c, sshd, "self");
  c.ok("poll_metrics", {{"serverId", id}});
  sshd.freeze_sessions();
  auto m = rec::from_value<models::Metrics>(c.ok("poll_metrics", {{"serverId", id}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->server_id, id);
  EXPECT_EQ(sshd.logins(), 2);
  sshd.thaw_sessions();
  c.ok("poll_metrics", {{"serverId", id}});
  EXPECT_EQ(sshd.logins(), 2);

  // The core's end drops a kept connection without waiting for its frozen server.
  sshd.freeze_sessions();
  c.settle();
  c.core.reset();
  sshd.thaw_sessions();
  EXPECT_TRUE(sessions_end(sshd));
}

// A kept connection closes once unused for its idle time, and one kept for another credential is
// replaced by a new login for the new one.
TEST(KeptConnections, CloseWhenIdleAndFollowTheCredential) {
  SshdFixture sshd(SshdFixture::kLogLogins);
  testsupport::TempDir pins;
  util::Runtime rt{2};
  polling::KeptConnections kept(std::chrono::milliseconds(300), pins.path() / "known_hosts");
  const ssh::SshTarget by_password(sshd.host(), static_cast<std::uint16_t>(sshd.port()), SshdFixture::kUser,
                                   "password", SshdFixture::kPassword);
  const ssh::SshTarget by_key(sshd.host(), static_cast<std::uint16_t>(sshd.port()), SshdFixture::kUser,
                              "ssh-key", sshd.user_private_key());
  ASSERT_TRUE(testsupport::run_task(rt, kept.read(by_password, "srv-a")));
  EXPECT_TRUE(sessions_end(sshd));
  EXPECT_EQ(kept.kept(), 0u);
  EXPECT_EQ(sshd.logins(), 1);

  polling::KeptConnections lasting(std::chrono::minutes(10), pins.path() / "known_hosts");
  for (const auto* t : {&by_password, &by_password, &by_key, &by_key})
    ASSERT_TRUE(testsupport::run_task(rt, lasting.read(*t, "srv-a")));
  EXPECT_EQ(sshd.logins(), 3);
  EXPECT_EQ(lasting.kept(), 1u);
}

// A server that takes the probe and never answers it fails the poll once it has been silent for the
// probe's bound, instead of holding the poll for good.
TEST(PollMetrics, SilentProbeFailsAtItsBound) {
  SshdFixture sshd("ForceCommand exec sleep 120\n");
  core_test::Core c;
  c.register_admin();
  const std::string id = add_server(c, sshd, "self");
  EXPECT_NE(c.err("poll_metrics", {{"serverId", id}}).find("the server sent nothing for 20 s"), std::string::npos);
}

// A server supplied by a team host: from an offline team file it is refused before the vault is
// read; online without a member token the vault's sentence comes back. A hypervisor-read server
// answers plainly until the hypervisor commands provide its reading.
TEST(PollMetrics, TeamAndHypervisorBranches) {
  core_test::Core c;
  c.register_admin();
  auto base = c.store_file();
  json team_server = server_input("team", "10.0.0.9");
  team_server.update({{"id", "srv-team"},
                      {"status", "unknown"},
                      {"metricSource", "ssh-poll"},
                      {"patchIntervalHours", nullptr},
                      {"sourceVmid", nullptr},
                      {"fromBrevane", true}});
  json pve_server = team_server;
  pve_server["id"] = "srv-pve";
  pve_server.erase("fromBrevane");
  pve_server["metricSource"] = "pve";
  base["servers"].push_back(team_server);
  base["servers"].push_back(pve_server);
  for (bool offline : {true, false}) {
    restart_as_member(c, base,
                      {{"offlineFile", offline}, {"accessLevel", "read"}, {"features", {"metrics"}}});
    EXPECT_EQ(c.err("poll_metrics", {{"serverId", "srv-team"}}),
              offline ? "Live metrics are unavailable in an offline team file. Connect to the team server "
                        "for live metrics."
                      : "no secret stored for this entry \u2014 re-enter it to continue");
  }
  // The hypervisor branch reads the guest's origin first (its metrics are read in the Proxmox suite).
  EXPECT_EQ(c.err("poll_metrics", {{"serverId", "srv-pve"}}),
            "not a PVE-managed server — no source integration recorded");
}

}  // namespace
