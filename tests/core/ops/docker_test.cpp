// Container listings read into discovered guests; docker integrations discovered and imported
// through the running core with a stand-in docker program; the exec shell refused for a server
// that a team host supplies.
#include "docker/docker.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "ops_support.hpp"
#include "util/records.hpp"

using namespace opstest;

namespace {

// Nine lines go in and five guests come out: the blank line, the plain text, the array and the
// object with neither name nor ID are skipped without spoiling their neighbours. A carriage
// return, leading spaces and a missing final newline do no harm.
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
  // Stops the test on a wrong count, because the loop below uses the result's size to index the
  // five expected rows.
  ASSERT_EQ(vms.size(), 5u);
  // Either field can make a guest running, in any letter case. "b2" has the state "exited", but
  // its status "uP 3 hours" starts with "up", so it counts as running. "-rm" has a null state and
  // the status "U", which is too short to match, so it is stopped.
  const std::pair<const char*, const char*> expected[] = {
      {"web", "running"}, {"b2", "running"}, {"db", "stopped"}, {"-rm", "stopped"}, {"last", "running"}};
  for (std::size_t i = 0; i < vms.size(); ++i) {
    // The container's name serves as the id, and docker's own ID is only the fallback: "web" keeps
    // its name although its ID is "a1", while the row with an empty name becomes "b2".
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

// No container engine runs here: a stand-in "docker" at the head of the core's search path records
// its arguments and locale and answers as the mode file says, in docker's own output formats.
class DockerDiscovery : public ::testing::Test {
 protected:
  DockerDiscovery() {
    // The script finds its companion files through its own directory. Each run overwrites "args",
    // so only the latest call can be checked. In freeze mode it writes its pid before stopping
    // itself, so a pid in that file means the program was really started.
    testsupport::write_file(bin / "docker", "#!/bin/sh\nd=$(dirname \"$0\")\n"
                                            "printf '%s\\n' \"$@\" \"LC_ALL=$LC_ALL LANG=$LANG\" > \"$d/args\"\n"
                                            "case $(cat \"$d/mode\") in\n"
                                            "list) cat \"$d/listing\" ;;\n"
                                            "fail) echo 'Cannot connect to the Docker daemon at tcp://127.0.0.1:2375. "
                                            "Is the docker daemon running?' >&2; exit 1 ;;\n"
                                            "freeze) echo $$ > \"$d/pid\"; kill -STOP $$; cat \"$d/listing\" ;;\n"
                                            "esac\n");
    ::chmod((bin / "docker").c_str(), 0755);
    // The quoted commands and the non-ASCII ellipsis are there to get through the JSON reading;
    // only the name and the state or status show up in the expected guests.
    testsupport::write_file(bin / "listing",
                            "{\"Command\":\"\\\"nginx -g 'daemon off;'\\\"\",\"ID\":\"4f1c2d\",\"Image\":\"nginx\","
                            "\"Names\":\"web\",\"State\":\"running\",\"Status\":\"Up 3 hours\"}\n"
                            "{\"Command\":\"\\\"docker-entrypoint.s…\\\"\",\"ID\":\"9a8b7c\",\"Image\":\"postgres:16\","
                            "\"Names\":\"db\",\"State\":\"exited\",\"Status\":\"Exited (0) 2 days ago\"}\n");
    mode("list");
    // The search path and the limit are set before the restart, so the core that the tests talk to
    // starts with both.
    c.docker.path_prefix = bin.path().string();
    c.docker.list_limit = std::chrono::milliseconds(2000);
    c.restart();
    c.register_admin();
  }
  // SIGKILL ends even a stopped process. The check for zero matters, since kill with pid 0 would
  // signal the test's own process group.
  ~DockerDiscovery() override {
    if (auto pid = frozen_pid()) ::kill(pid, SIGKILL);
  }
  // The script reads the mode on each run, so a change applies to the next listing without
  // restarting the core.
  void mode(const std::string& m) { testsupport::write_file(bin / "mode", m); }
  std::string args() const { return testsupport::read_file(bin / "args"); }
  // Gives 0 while there is no pid file and also while the file is still empty, as the shell
  // creates it before echo fills it. Callers can therefore poll until the value is positive.
  pid_t frozen_pid() const {
    return std::filesystem::exists(bin / "pid") ? std::atoi(testsupport::read_file(bin / "pid").c_str()) : 0;
  }
  testsupport::TempDir bin{"standin-docker"};
  core_test::Core c;
};

TEST_F(DockerDiscovery, ListsTheDaemonsContainersAndImportsThemAsServers) {
  c.ok("connect_integration", {{"kind", "docker"}, {"config", {{"host", "tcp://127.0.0.1:2375"}}}});
  json found = c.ok("list_discovered_vms", {{"integrationId", "int-docker"}});
  EXPECT_EQ(found, json::parse(R"([
    {"id":"web","integrationId":"int-docker","name":"web","os":"linux","ip":null,"powerState":"running","imported":false},
    {"id":"db","integrationId":"int-docker","name":"db","os":"linux","ip":null,"powerState":"stopped","imported":false}])"));
  // The daemon address comes first; the listing runs in the C locale.
  EXPECT_EQ(args(), "-H\ntcp://127.0.0.1:2375\nps\n-a\n--format\n{{json .}}\nLC_ALL=C LANG=C\n");

  // The import names only the guest, which is looked up in the listing just made. A stopped
  // container can be imported too.
  json server = c.ok("import_vm", {{"vmId", "db"}});
  EXPECT_EQ(server["host"], "tcp://127.0.0.1:2375");
  EXPECT_EQ(server["tags"], json::array({"docker"}));
  EXPECT_EQ(server["group"], "DOCKER");
  EXPECT_EQ(server["source"], "docker");
  EXPECT_EQ(server["metricSource"], "none");
  // The container is reached by its name, so the port stays 0 and no credential is bound.
  EXPECT_EQ(server["access"], json::parse(R"([{"protocol":"docker","port":0,"authId":null,"container":"db"}])"));

  // Without a daemon address the local daemon is listed, and its imports name it "local".
  c.ok("connect_integration", {{"kind", "docker"}, {"config", json::object()}});
  ASSERT_EQ(c.ok("list_discovered_vms", {{"integrationId", "int-docker"}}).size(), 2u);
  // The missing "-H" shows that connecting again replaced the earlier address under the same
  // integration id.
  EXPECT_EQ(args(), "ps\n-a\n--format\n{{json .}}\nLC_ALL=C LANG=C\n");
  EXPECT_EQ(c.ok("import_vm", {{"vmId", "web"}})["host"], "local");
}

TEST_F(DockerDiscovery, FailuresNameTheirCauseAndLeaveTheCacheAsItWas) {
  c.ok("connect_integration", {{"kind", "docker"}, {"config", {{"host", "tcp://127.0.0.1:2375"}}}});
  c.ok("list_discovered_vms", {{"integrationId", "int-docker"}});
  mode("fail");
  EXPECT_EQ(c.err("list_discovered_vms", {{"integrationId", "int-docker"}}),
            "docker ps failed: Cannot connect to the Docker daemon at tcp://127.0.0.1:2375. Is the docker daemon "
            "running?");
  // The import still finds "web" after the failed listing, so a failure does not empty what the
  // last good listing found.
  EXPECT_EQ(c.ok("import_vm", {{"vmId", "web"}})["name"], "web");

  c.ok("connect_integration", {{"kind", "docker"}, {"config", {{"host", "--tlsverify=false"}}}});
  EXPECT_EQ(c.err("list_discovered_vms", {{"integrationId", "int-docker"}}),
            "the docker host '--tlsverify=false' is not a valid address");

  // No docker anywhere on the search path.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::unlink((bin / "docker").c_str());
  ::setenv("PATH", "/nonexistent", 1);
  // Connects without a host, so that the refused address above cannot answer before the search for
  // the program does.
  c.ok("connect_integration", {{"kind", "docker"}, {"config", json::object()}});
  // The answer is kept and compared only after PATH is restored, because the change affects the
  // whole process.
  const std::string missing = c.err("list_discovered_vms", {{"integrationId", "int-docker"}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing, "could not run docker (is it installed + on PATH?): No such file or directory");
}

// A docker that stops answering (frozen with SIGSTOP): the listing ends at its limit and the program
// is gone; a listing in progress when the core shuts down ends with the shutdown.
TEST_F(DockerDiscovery, AFrozenDockerEndsAtTheLimitAndWithTheCore) {
  using Clock = std::chrono::steady_clock;
  mode("freeze");
  c.ok("connect_integration", {{"kind", "docker"}, {"config", json::object()}});
  auto start = Clock::now();
  // The "2 s" is the 2000 ms limit set in the fixture's constructor.
  EXPECT_EQ(c.err("list_discovered_vms", {{"integrationId", "int-docker"}}), "docker ps did not finish within 2 s");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  const pid_t first = frozen_pid();
  ASSERT_GT(first, 0);
  // Signal 0 only asks whether the process exists. A killed but unreaped child would still answer,
  // so this also shows that it was reaped.
  EXPECT_NE(::kill(first, 0), 0) << "the frozen docker was left behind";

  // Without this the poll below would pick up the first run's pid at once.
  std::filesystem::remove(bin / "pid");
  // Ten minutes, far beyond the waits below, so only the shutdown can end this second listing.
  c.docker.list_limit = std::chrono::milliseconds(600000);
  c.restart();
  c.login("admin", core_test::kAdminPassword);
  auto answered = c.call_async("list_discovered_vms", {{"integrationId", "int-docker"}});
  // Waits up to 10 s (400 times 25 ms) for the program to start; a shutdown before that would not
  // test a listing in progress.
  for (int i = 0; i < 400 && frozen_pid() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const pid_t second = frozen_pid();
  ASSERT_GT(second, 0);
  start = Clock::now();
  c.core->shutdown();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = answered.get();
  ASSERT_FALSE(r);
  // The message tells a shutdown apart from the limit, which answers "did not finish within".
  EXPECT_EQ(r.error().message, "docker ps was cancelled");
  EXPECT_NE(::kill(second, 0), 0) << "the frozen docker was left behind";
}

TEST(DockerExec, TeamServerIsRefused) {
  core_test::Core c;
  c.register_admin();
  auto store = c.store_file();
  json server = server_input("team box", "local");
  // The record goes straight into the store file, with a complete docker access entry, so the
  // refusal cannot be blamed on a missing container name.
  server.update(
      {{"id", "srv-team"},
       {"status", "unknown"},
       {"patchIntervalHours", nullptr},
       {"sourceVmid", nullptr},
       {"fromBrevane", true},
       {"access", {{{"protocol", "docker"}, {"port", 0}, {"authId", nullptr}, {"container", "web"}}}}});
  store["servers"].push_back(server);
  // The member gets write access and the terminal feature, which leaves the server's origin as the
  // reason for the refusal rather than a lack of rights.
  restart_as_member(c, store, {{"accessLevel", "write"}, {"features", {"terminal"}}});
  EXPECT_EQ(c.err("open_terminal", {{"serverId", "srv-team"}, {"size", {{"cols", 80}, {"rows", 24}}}}),
            "Container shells are not available for servers supplied by a team server.");
}

}  // namespace
