// The pure rules of power actions and task polling, and the statistics cache against a host that
// stops answering.
#include <gtest/gtest.h>

#include "fake_pve_host.hpp"
#include "known_hosts/known_hosts.hpp"
#include "pve/pve.hpp"
#include "pve_management/pve_management.hpp"
#include "support/temp_dir.hpp"

using models::PvePowerAction;

// Quotes, commas, white space and a no-break space end the id, and the text after them is dropped.
// A slash is different: it makes the whole match fail, so "UPID:pve1/x:1" gives nothing instead of
// the shortened "UPID:pve1". A run of 600 letters after the prefix is refused as well.
TEST(PowerRules, UpidExtraction) {
  const std::string ok = "UPID:pve1:00001234:00ABCDEF:65000000:qmreboot:101:root@pam:";
  struct Case {
    std::string output;
    std::optional<std::string> want;
  } cases[] = {
      {"task " + ok + ",,\n", ok},
      {"\"" + ok + "\"", ok},
      {ok + "'x", ok},
      {ok + "\u00a0tail", ok},
      {"no task here", std::nullopt},
      {"UPID:pve1/x:1 ok", std::nullopt},
      {"UPID:" + std::string(600, 'a'), std::nullopt},
      // Only the first occurrence is tried.
      {"UPID:bad/x " + ok, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pve_management::find_upid(c.output), c.want) << c.output;
}

TEST(PowerRules, CommandLinesRefuseBadCoordinates) {
  EXPECT_EQ(pve_management::action_command("pve1", 101, "lxc", PvePowerAction::Shutdown).value(),
            "pvesh create /nodes/pve1/lxc/101/status/shutdown 2>&1");
  // Each row spoils one coordinate and keeps the other two valid, so a lost check on node, VMID or
  // type shows up by itself. The type "node" is refused although it is a plain word.
  for (auto [node, vmid, type] : std::vector<std::tuple<std::string, std::uint32_t, std::string>>{
           {"..", 101, "qemu"}, {"pve1", 0, "qemu"}, {"pve1", 101, "node"}, {"a b", 101, "qemu"}})
    EXPECT_EQ(pve_management::action_command(node, vmid, type, PvePowerAction::Start).error().message,
              "invalid Proxmox guest coordinates");
  const std::string upid = "UPID:pve1:1:2:3:qmstart:101:root@pam:";
  // The path stands in single quotes because the id is full of punctuation, so an id that holds a
  // quote has to be refused: it would end the quoted part early. Stderr is dropped here, unlike in
  // the action command, because stray text would spoil the JSON.
  EXPECT_EQ(pve_management::task_status_command("pve1", upid).value(),
            "pvesh get '/nodes/pve1/tasks/" + upid + "/status' --output-format json 2>/dev/null");
  for (auto [node, id] : std::vector<std::pair<std::string, std::string>>{
           {"pve 1", upid}, {"pve1", "upid:pve1:1"}, {"pve1", "UPID:a';reboot;'"}, {"pve1", "UPID"}})
    EXPECT_EQ(pve_management::task_status_command(node, id).error().message,
              "invalid Proxmox task coordinates");
}

TEST(PowerRules, ConfirmationAndPowerState) {
  // The typed phrase is compared with its case, so the lower-case form below fails although action
  // and VMID are right.
  EXPECT_TRUE(pve_management::confirm(PvePowerAction::Reboot, 101, "REBOOT 101"));
  EXPECT_EQ(pve_management::confirm(PvePowerAction::Reboot, 101, "reboot 101").error().message,
            "type REBOOT 101 to confirm");
  // The phrase matches here, yet VMID 0 is still refused.
  EXPECT_EQ(pve_management::confirm(PvePowerAction::Start, 0, "START 0").error().message, "invalid PVE VMID");
  struct Case {
    PvePowerAction action;
    std::string status;
    // An empty optional means that the action is allowed; a text is the exact refusal.
    std::optional<std::string> want;
  } cases[] = {
      {PvePowerAction::Start, "stopped", {}},
      {PvePowerAction::Start, "running", "guest is already running"},
      {PvePowerAction::Shutdown, "running", {}},
      {PvePowerAction::Reboot, "stopped", "guest is stopped; this action requires a running guest"},
      {PvePowerAction::Reboot, "paused", "guest power state is unknown; refresh inventory before acting"},
      {PvePowerAction::Start, "Stopped", "guest power state is unknown; refresh inventory before acting"},
  };
  // Status words are matched exactly, so "Stopped" counts as unknown and not as stopped.
  for (const auto& c : cases) {
    auto r = pve_management::validate_power_state(c.action, c.status);
    // Success becomes an empty optional and failure its message, so one comparison covers both
    // outcomes.
    EXPECT_EQ(r ? std::optional<std::string>() : r.error().message, c.want) << c.status;
  }
}

TEST(StatsCache, FreshForItsWindowAndBoundedWhenTheHostStopsAnswering) {
  pve_test::FakePveHost host;
  testsupport::TempDir data;
  known_hosts::init(nullptr, data.path());
  host.answer("vms", R"([{"type":"qemu","vmid":101,"node":"pve1","status":"running","cpu":1.5}])");
  util::Runtime rt(2);
  util::AsyncMutex lock;
  auto store = std::make_shared<Store>();
  models::Integration i;
  i.id = "int-lab";
  i.kind = "pve";
  i.config = {{"host", "127.0.0.1"},
              {"port", std::to_string(host.port())},
              {"user", testsupport::SshdFixture::kUser},
              {"keyPath", host.key_path()}};
  store->integrations.push_back(i);
  // The cache reads this shared time point through the lambda below, so the test ages entries by
  // adding to it. It stands still during a read, so the two-second fetch limit has to run on real
  // time.
  auto now = std::make_shared<pve::StatsCache::Clock::time_point>(pve::StatsCache::Clock::now());
  pve::StatsCache::Settings s;
  s.fetch_limit = std::chrono::seconds(2);
  s.now = [now] { return *now; };
  pve::StatsCache cache(s);
  auto read = [&] {
    return util::run_sync(rt, cache.cluster_stats(pve::StoreAccess{lock, store}, "int-lab"));
  };
  auto first = read();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)[0].cpu, 1.5);
  // The cached figure stays 1.5, while the metric made from it is capped: 150 percent becomes 100.
  EXPECT_EQ(pve::stat_to_metrics("s", (*first)[0], "t").cpu_pct, 100.0);
  *now += std::chrono::seconds(9);
  EXPECT_TRUE(read());
  // Nine seconds later the entry is still fresh, so the count stays at the one command of the
  // first read.
  EXPECT_EQ(host.commands().size(), 1u);

  // Ten seconds on, the host is asked again; a silent host ends at the bound, and that failure
  // answers every read of the next window without another command.
  *now += std::chrono::seconds(1);
  host.delay("vms", 5);
  // read() blocks this thread, so a second one waits for the new command to reach the host and
  // then freezes the sessions. It polls for at most 200 times 20 ms, about 4 s, so it ends even if
  // no command comes.
  std::thread freezer([&] {
    for (int k = 0; k < 200 && host.commands().size() < 2; ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host.sshd().freeze_sessions();
  });
  auto silent = read();
  // Joining first makes sure that the freeze cannot happen after the thaw.
  freezer.join();
  host.sshd().thaw_sessions();
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "the PVE host did not answer within 2s — retrying on the next poll");
  // The count is taken after the failure, so the check below measures just the repeated read.
  const auto asked = host.commands().size();
  EXPECT_EQ(read().error().message, silent.error().message);
  EXPECT_EQ(host.commands().size(), asked);
  // Invalidation forgets the entry at once.
  auto invalidate = [&]() -> util::Task<bool> {
    co_await cache.invalidate("int-lab");
    co_return true;
  };
  util::run_sync(rt, invalidate());
  host.delay("vms", 0);
  // The clock has not moved since the failure, so this success shows that the failed entry was
  // dropped and the host asked again.
  EXPECT_TRUE(read());
}
