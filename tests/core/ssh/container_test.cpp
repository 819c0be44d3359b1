// No container engine runs here: a fake "docker" script at the head of the search path records its arguments and runs a
// plain /bin/sh, which is what "docker exec -i NAME /bin/sh" gives the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "helpers.hpp"
#include "platform/docker_cli.hpp"
#include "session/sessions.hpp"
#include "ssh/container_shell.hpp"
#include "ssh/terminal.hpp"

using namespace sshtest;
using testsupport::TempDir;

namespace {

class ContainerShell : public ::testing::Test {
 protected:
  util::Runtime rt{2};
  TempDir bin{"fakedocker"};
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  session::Sessions sessions{[]() -> util::Task<std::optional<std::string>> { co_return std::string("user-1"); }};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

  void SetUp() override {
    testsupport::write_file(bin / "docker", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                            "printf 'P=%s\\n' \"$PATH\" >> \"$(dirname \"$0\")/args\"\nexec /bin/sh\n");
    ::chmod((bin / "docker").c_str(), 0755);
    ::setenv("PATH", (bin.path().string() + "::.:" + old_path).c_str(), 1);
  }
  void TearDown() override {
    run_sync(rt, [this]() -> util::Task<int> {
      co_await sessions.end_connections();
      co_return 0;
    }());
    ::setenv("PATH", old_path.c_str(), 1);
  }
  util::Result<std::string> open(ssh::ContainerTarget t) {
    return run_sync(rt, ssh::open_container_terminal(std::move(t), "srv-1", "user-1", app, sessions,
                                                          bin.path().string() + ":/usr/local/bin:/usr/bin"));
  }
};

TEST_F(ContainerShell, RunsExecWithTheContainerAfterDoubleDash) {
  auto id = open({"web_1", std::nullopt});
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(run_sync(rt, ssh::write_terminal(sessions, *id, "echo from-container\n")));
  EXPECT_TRUE(app->wait_for(*id, "from-container"));
  auto args = testsupport::read_file(bin / "args");
  EXPECT_EQ(args.substr(0, args.find("P=")), "exec\n-i\n--\nweb_1\n/bin/sh\n");
  // No empty or relative element reaches the search path.
  std::string path = args.substr(args.find("P=") + 2);
  EXPECT_EQ(path.find("::"), std::string::npos) << path;
  EXPECT_EQ(path.find(":.:"), std::string::npos) << path;
  EXPECT_EQ(path.rfind(bin.path().string() + ":/usr/local/bin:/usr/bin:", 0), 0u);
}

TEST_F(ContainerShell, RemoteDaemonAddressComesFirst) {
  auto id = open({"db", std::string("tcp://docker-host.example:2375")});
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(run_sync(rt, ssh::write_terminal(sessions, *id, "echo ok\n")));
  EXPECT_TRUE(app->wait_for(*id, "ok"));
  auto args = testsupport::read_file(bin / "args");
  EXPECT_EQ(args.substr(0, args.find("P=")), "-H\ntcp://docker-host.example:2375\nexec\n-i\n--\ndb\n/bin/sh\n");
}

TEST_F(ContainerShell, UnsafeNamesAndHostsRefused) {
  std::pair<ssh::ContainerTarget, std::string> cases[] = {
      {{"-v", std::nullopt}, "docker exec into '-v' failed: the container name is not valid"},
      {{"a b", std::nullopt}, "docker exec into 'a b' failed: the container name is not valid"},
      {{"x;id", std::nullopt}, "docker exec into 'x;id' failed: the container name is not valid"},
      {{"ok", std::string("--tlsverify=false")},
       "docker exec into 'ok' failed: the docker host '--tlsverify=false' is not a valid address"},
      {{"ok", std::string("host\nx")}, "docker exec into 'ok' failed: the docker host 'host\nx' is not a valid address"},
      {{"ok", std::string("docker-host:2375")},
       "docker exec into 'ok' failed: the docker host 'docker-host:2375' is not a valid address"},
      {{"ok", std::string("http://h:2375")}, "docker exec into 'ok' failed: the docker host 'http://h:2375' is not a valid address"},
      {{"ok", std::string("tcp://")}, "docker exec into 'ok' failed: the docker host 'tcp://' is not a valid address"},
  };
  for (auto& [t, msg] : cases) {
    auto r = open(t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, msg);
  }
  EXPECT_FALSE(std::filesystem::exists(bin / "args"));
}

TEST_F(ContainerShell, ExitedShellFailsLaterWritesAndSplitCharactersArriveWhole) {
  auto id = open({"web", std::nullopt});
  ASSERT_TRUE(id);
  ASSERT_TRUE(run_sync(rt, ssh::write_terminal(sessions, *id, "printf 'A\\342\\202'; sleep 0.2; printf '\\254Z\\n'; exit\n")));
  EXPECT_TRUE(app->wait_for(*id, "A\u20acZ")) << app->text(*id);
  util::Result<void> r;
  for (int i = 0; i < 200; ++i) {
    r = run_sync(rt, ssh::write_terminal(sessions, *id, "echo\n"));
    if (!r) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "channel closed");
}

TEST(ContainerChoice, FirstDockerMethodDecides) {
  models::Server s;
  s.host = "local";
  s.access = {models::AccessMethod{"ssh", 22, std::nullopt, std::nullopt},
              models::AccessMethod{"docker", 0, std::nullopt, std::string("web")}};
  auto t = ssh::container_for(s);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->container, "web");
  EXPECT_FALSE(t->address);
  s.access.insert(s.access.begin(), models::AccessMethod{"docker", 0, std::nullopt, std::nullopt});
  EXPECT_FALSE(ssh::container_for(s));
  s.access.erase(s.access.begin());
  s.host = "10.1.2.3";
  EXPECT_EQ(ssh::container_for(s)->address, std::optional<std::string>("10.1.2.3"));
  EXPECT_EQ(platform::docker_search_path(""), "/usr/local/bin:/usr/bin");
  EXPECT_EQ(platform::docker_search_path(nullptr), "/usr/local/bin:/usr/bin");
  EXPECT_EQ(platform::docker_search_path("/a::b:.:/c:"), "/usr/local/bin:/usr/bin:/a:/c");
  EXPECT_EQ(platform::docker_search_path("/a", "::/x:"), "/x:/a");
}

}  // namespace
