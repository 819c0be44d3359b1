/*
 * Checks how saved PVE task records are loaded and how a freshly started core answers calls and
 * writes its log. The PVE tests write a JSON array into a temporary folder, load it, and look at
 * the tasks, the block reason and the set of busy guests. The startup tests start a core on such a
 * folder and call it through invoke, which answers by callback. Log lines land some time after the
 * start, so those tests poll the logs folder rather than read it once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "lib/core_host.hpp"
#include "pve_management/tasks.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"
#include "support/start_options.hpp"
#include "util/records.hpp"

using nlohmann::json;

namespace {

// The arguments are pasted in without escaping, so they must hold no quotes or backslashes. The
// vmid is 100 in every record, so two tasks made here name the same guest.
std::string task_json(const std::string& id, const std::string& state, const std::string& target = "node/100") {
  return R"({"task":{"id":")" + id + R"(","serverId":"srv-1","integrationId":"int-pve","upid":"","node":"pve","vmid":100,)"
         R"("action":"start","state":")" + state + R"(","updatedAt":"2026-01-01T00:00:00+00:00"},)"
         R"("ownerUserId":"user-1","targetIdentity":")" + target + R"("})";
}

std::string array_of(int n, const std::string& state = "running") {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + task_json("pvetask-" + std::to_string(i), state);
  return s + "]";
}

TEST(PveTaskFile, BlockReasons) {
  testsupport::TempDir dir;
  auto file = dir / "pve-tasks.json";
  // A file that does not exist is the normal state of a new folder: no tasks, and no reason to
  // block.
  auto missing = pve_management::load_pve_task_records(file);
  EXPECT_FALSE(missing.block_reason);
  EXPECT_TRUE(missing.tasks.empty());

  // 100 records still load. The 101 in the first case below are refused as a whole, not trimmed to
  // 100.
  testsupport::write_file(file, array_of(100));
  auto full = pve_management::load_pve_task_records(file);
  EXPECT_FALSE(full.block_reason);
  EXPECT_EQ(full.tasks.size(), 100u);

  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {array_of(101), "PVE task recovery file exceeds its safety limit; PVE actions are disabled until it is repaired"},
      {"[" + task_json("a", "running") + "," + task_json("b", "running", "") + "]",
       "PVE task recovery file contains invalid records; PVE actions are disabled until it is repaired"},
      {"{not json", "PVE task recovery file is unreadable; PVE actions are disabled until it is repaired"},
  };
  // Nothing is salvaged from a refused file: in the second case record "a" is dropped together
  // with "b".
  for (const auto& c : cases) {
    testsupport::write_file(file, c.text);
    auto r = pve_management::load_pve_task_records(file);
    EXPECT_EQ(r.block_reason.value_or(""), c.reason);
    EXPECT_TRUE(r.tasks.empty());
  }
  // A folder under the file's name exists but cannot be read as a file. The end of that message
  // can vary, so rfind with position 0 compares just its beginning.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(pve_management::load_pve_task_records(file).block_reason.value_or("").rfind("could not read PVE task recovery state: ", 0), 0u);
}

TEST(PveTaskFile, FinishedTasksAreNotBusy) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "pve-tasks.json",
                          "[" + task_json("a", "succeeded") + "," + task_json("b", "failed") + "]");
  auto r = pve_management::load_pve_task_records(dir / "pve-tasks.json");
  EXPECT_EQ(r.tasks.size(), 2u);
  EXPECT_TRUE(pve_management::busy_guest_set(r.tasks).empty());
  // An accepted task makes its guest busy before its state ever says running.
  testsupport::write_file(dir / "pve-tasks.json", "[" + task_json("c", "accepted") + "]");
  EXPECT_EQ(pve_management::busy_guest_set(pve_management::load_pve_task_records(dir / "pve-tasks.json").tasks).size(), 1u);
}

// Members are destroyed in reverse order, so the core goes first, while the app and the folder it
// was started with still exist. Keep core last.
struct Started {
  testsupport::TempDir dir;
  testsupport::RecordingApp app;
  std::unique_ptr<lib::CoreHost> core;
  Started() {
    core = std::move(lib::start_core(app, testsupport::offline_start(dir.path().string())).value());
  }
  // Turns the callback into a blocking call. The promise lives in this frame, which f.get() holds
  // open until the answer is set. The callback has to come exactly once: with none this waits
  // forever, and a second set_value would throw.
  util::Result<json> call(const std::string& name, json args = json::object()) {
    std::promise<util::Result<json>> p;
    auto f = p.get_future();
    core->invoke(name, std::move(args), [&p](util::Result<json> r) { p.set_value(std::move(r)); });
    return f.get();
  }
};

TEST(Startup, CreatesTheStoreAndAnswersThroughTheGate) {
  Started s;
  EXPECT_EQ(s.call("app_version").value(), json(lib::app_version()));
  EXPECT_EQ(s.call("Login").error().message, "sign in to continue");
  EXPECT_EQ(s.call("get_my_permissions").error().message, "sign in to continue");
  EXPECT_EQ(s.call("enroll_member").error().message, "sign in to continue");
  // The start is logged once the detached event-log task has run.
  for (int i = 0; i < 750 && !std::filesystem::exists(s.dir / "logs"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bool started = false;
  // The folder can exist before the line is in it, so the files are read again every 20 ms, for at
  // most 750 rounds or about 15 seconds.
  for (int i = 0; i < 750 && !started; ++i) {
    for (auto& e : std::filesystem::directory_iterator(s.dir / "logs"))
      started |= testsupport::read_file(e.path()).find("Brevane started") != std::string::npos;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(started);
}

TEST(Startup, EveryOneOfAThousandConcurrentCallsIsAnswered) {
  Started s;
  constexpr int kCalls = 1000;
  std::atomic<int> answered{0};
  std::promise<void> all;
  for (int i = 0; i < kCalls; ++i) {
    std::string name = i % 3 == 0 ? "app_version" : i % 3 == 1 ? "list_servers" : "no_such";
    s.core->invoke(name, json::object(), [&](util::Result<json>) {
      // The atomic increment hands each callback its own number, so just one of them sees 1000 and
      // sets the promise. Errors count as answers too, since the result is ignored.
      if (++answered == kCalls) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answered.load(), kCalls);
}

TEST(Startup, BlockedStoreIsLoggedBeforeTheStart) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "brevane-store.json", R"({"schema_version": 99})");
  testsupport::RecordingApp app;
  // A store that needs attention does not stop the start: start_core still returns a core, and the
  // log tells of the trouble.
  auto core = lib::start_core(app, testsupport::offline_start(dir.path().string())).value();
  bool found = false;
  for (int i = 0; i < 750 && !found; ++i) {
    if (std::filesystem::exists(dir / "logs"))
      for (auto& e : std::filesystem::directory_iterator(dir / "logs")) {
        auto text = testsupport::read_file(e.path());
        // Both sentences must be in the same file, with the recovery one at the smaller offset.
        auto a = text.find("Store recovery requires attention"), b = text.find("Brevane started");
        found = a != std::string::npos && b != std::string::npos && a < b;
      }
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(found);
  core->shutdown();
}

}  // namespace
