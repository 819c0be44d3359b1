// Container listings read into discovered guests, and the exec shell refused for a server that a
// team host supplies.
#include "docker/docker.hpp"

#include <gtest/gtest.h>

#include "ops_support.hpp"
#include "util/records.hpp"

using namespace opstest;

namespace {

TEST(DockerPs, ListingTable) {
  const std::string listing =
      "{\"ID\":\"a1\",\"Names\":\"web\",\"State\":\"RUNNING\",\"Status\":\"whatever\"}\r\n"
      "\n"
      "plain text line\n"
      "{\"ID\":\"b2\",\"Names\":\"\",\"State\":\"exited\",\"Status\":\"uP 3 hours\"}\n"
      "{\"ID\":\"c3\",\"Names\":\"db\",\"State\":\"exited\",\"Status\":\"Exited (0) 2 days ago\"}\n"
      "{\"ID\":\"\",\"Names\":\"\",\"State\":\"running\"}\n"
      "[1,2]\n"
      "{\"ID\":7,\"Names\":\"-rm\",\"State\":null,\"Status\":\"U\"}\n"
      "  {\"Names\":\"last\",\"State\":\"running\"}  ";
  auto vms = docker::parse_ps(listing, "int-docker");
  ASSERT_EQ(vms.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {
      {"web", "running"}, {"b2", "running"}, {"db", "stopped"}, {"-rm", "stopped"}, {"last", "running"}};
  for (std::size_t i = 0; i < vms.size(); ++i) {
    EXPECT_EQ(vms[i].id, expected[i].first);
    EXPECT_EQ(vms[i].name, expected[i].first);
    EXPECT_EQ(vms[i].power_state, expected[i].second) << vms[i].id;
    EXPECT_EQ(vms[i].integration_id, "int-docker");
    EXPECT_EQ(vms[i].os, "linux");
    EXPECT_FALSE(vms[i].imported);
  }
  // ip written as null, vmid and node left out.
  EXPECT_EQ(rec::to_compact(vms[0]),
            "{\"id\":\"web\",\"integrationId\":\"int-docker\",\"name\":\"web\",\"os\":\"linux\",\"ip\":null,"
            "\"powerState\":\"running\",\"imported\":false}");
}

TEST(DockerExec, TeamServerIsRefused) {
  core_test::Core c;
  c.register_admin();
  auto store = c.store_file();
  json server = server_input("team box", "local");
  server.update(
      {{"id", "srv-team"},
       {"status", "unknown"},
       {"patchIntervalHours", nullptr},
       {"sourceVmid", nullptr},
       {"fromBrevane", true},
       {"access", {{{"protocol", "docker"}, {"port", 0}, {"authId", nullptr}, {"container", "web"}}}}});
  store["servers"].push_back(server);
  restart_as_member(c, store, {{"accessLevel", "write"}, {"features", {"terminal"}}});
  EXPECT_EQ(c.err("open_terminal", {{"serverId", "srv-team"}, {"size", {{"cols", 80}, {"rows", 24}}}}),
            "Container shells are not available for servers supplied by a team server.");
}

}  // namespace
