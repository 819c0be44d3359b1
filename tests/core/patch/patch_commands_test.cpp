// The patch commands through a started core: who sees which statuses, the history filter, and the
// errors of a scan or apply of a server that does not exist.
#include <gtest/gtest.h>

#include "support/core_fixture.hpp"

namespace {

using core_test::Core;
using nlohmann::json;

std::string add_server(Core& c, const std::string& name) {
  json in = {{"name", name},         {"host", "127.0.0.1"},     {"tags", json::array()},
             {"group", nullptr},     {"os", "linux"},           {"source", "manual"},
             {"isSandbox", false},   {"access", json::array()}, {"metricSource", "none"},
             {"pollIntervalSec", 60}};
  return c.ok("add_server", {{"input", in}})["id"];
}

json status(const std::string& server) {
  return {{"serverId", server},
          {"pm", "apt"},
          {"updates", json::array()},
          {"rebootRequired", false},
          {"scannedAt", "2026-12-15T10:00:00+00:00"}};
}

json history(const std::string& id, const std::string& server) {
  return {{"id", id},
          {"serverId", server},
          {"startedAt", "2026-12-15T10:00:00+00:00"},
          {"finishedAt", "2026-12-15T10:01:00+00:00"},
          {"ok", true},
          {"dryRun", false},
          {"securityOnly", false},
          {"exitCode", 0},
          {"output", "done"}};
}

TEST(PatchCommands, StatusesFollowTheUsersReachAndHistoryItsServer) {
  Core c;
  c.register_admin();
  const std::string a = add_server(c, "alpha");
  const std::string b = add_server(c, "beta");
  const std::string mia = c.add_user("mia", "member-pass-1", "member")["id"];
  c.settle();
  c.core.reset();
  json store = c.store_file();
  store["user_access"] =
      json::array({{{"userId", mia}, {"serverIds", {a}}, {"level", "read"}, {"features", {"patch"}}}});
  // The status of a server removed since is never listed, even before the watcher prunes it.
  store["patch_statuses"] = json::array({status(a), status("srv-removed"), status(b)});
  store["patch_history"] = json::array({history("patch-3", b), history("patch-2", a), history("patch-1", a)});
  testsupport::write_file(c.store_path(), store.dump(2));
  c.start();

  c.login("admin", core_test::kAdminPassword);
  auto all = c.ok("list_patch_statuses");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["serverId"], a);
  EXPECT_EQ(all[1]["serverId"], b);
  auto hist = c.ok("list_patch_history", {{"serverId", a}});
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0]["id"], "patch-2");
  EXPECT_EQ(hist[1]["id"], "patch-1");
  ASSERT_EQ(c.ok("list_patch_history", {{"serverId", b}}).size(), 1u);
  EXPECT_EQ(c.err("scan_patches", {{"serverId", "srv-none"}}), "server not found");
  EXPECT_EQ(c.err("apply_patches",
                  {{"serverId", "srv-none"}, {"opts", {{"dryRun", true}, {"securityOnly", false}}}}),
            "server not found");
  // A server without an SSH method gets a failed status, stored and sent like any other.
  auto failed = c.ok("scan_patches", {{"serverId", b}});
  EXPECT_EQ(failed["pm"], "unknown");
  EXPECT_TRUE(failed.contains("error"));
  EXPECT_TRUE(c.app.wait_for([&](const auto& events) {
    for (auto& e : events)
      if (e.name == "patch://status" && e.payload == failed) return true;
    return false;
  }));

  c.ok("logout");
  c.login("mia", "member-pass-1");
  auto mine = c.ok("list_patch_statuses");
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]["serverId"], a);
}

}  // namespace
