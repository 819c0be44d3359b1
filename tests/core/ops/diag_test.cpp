// The diagnostics tests through the running core on real peers: ping against 127.0.0.1 and ::1,
// load and disk tests with the real dd, sha256sum and timeout over a real sshd whose ForceCommand
// wrapper records every command, and the database test against a real redis-server.
#include "diag/diag.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "ops_support.hpp"
#include "support/peer_process.hpp"
#include "util/shell_quote.hpp"

namespace fs = std::filesystem;
using namespace opstest;

namespace {

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// A server with only a host, for the ping test.
std::string add_host(core_test::Core& c, const std::string& name, const std::string& host) {
  return c.ok("add_server", {{"input", server_input(name, host)}})["id"];
}

TEST(PingTest, RealPingOverBothLoopbacks) {
  core_test::Core c;
  c.register_admin();
  for (const char* host : {"127.0.0.1", "::1"}) {
    const std::string id = add_host(c, std::string("lo ") + host, host);
    auto r = c.ok("run_ping_test", {{"serverId", id}});
    EXPECT_EQ(r["serverId"], id);
    EXPECT_EQ(r["sent"], 5) << r.dump();
    EXPECT_EQ(r["received"], 5) << r.dump();
    EXPECT_EQ(r["lossPct"], 0);
    EXPECT_GE(r["maxMs"].get<double>(), r["minMs"].get<double>());
    EXPECT_TRUE(c.log_has(std::string("Ping test on \\\"lo ") + host + "\\\""));
  }
  EXPECT_TRUE(c.log_has("5/5 received, 0.0% loss, avg "));
}

TEST(PingTest, RefusedHosts) {
  core_test::Core c;
  c.register_admin();
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "server has no host address to ping"},
      {"-c1", "the server's host address is not a valid address to ping"},
      {"127.0.0.1\n-f", "the server's host address is not a valid address to ping"},
      {"no-such-host.invalid", ""},  // ping's own error text
  };
  int pinged = 0;
  for (const auto& [host, message] : cases) {
    auto id = c.call("add_server", {{"input", server_input("h", host)}});
    if (!id) continue;  // the inventory itself may refuse the host; then nothing can be pinged
    ++pinged;
    std::string err = c.err("run_ping_test", {{"serverId", (*id)["id"]}});
    if (!message.empty()) {
      EXPECT_EQ(err, message) << host;
    } else {
      EXPECT_FALSE(err.empty());
    }
  }
  EXPECT_GE(pinged, 3);
  // The gate answers for an id without a server before the test begins.
  EXPECT_EQ(c.err("run_ping_test", {{"serverId", "srv-gone"}}), "server not found");
}

// A ping program that never answers: the test gives up after its own limit.
TEST(PingTest, SilentPingProgramTimesOut) {
  testsupport::TempDir bin{"hungping"};
  testsupport::write_file(bin / "ping", "#!/bin/sh\nexec sleep 60\n");
  ::chmod((bin / "ping").c_str(), 0755);
  util::Runtime rt{2};
  auto r = util::run_sync(rt, diag::ping_host("srv-1", "127.0.0.1", (bin / "ping").string()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "ping timed out after 15s");
  auto missing = util::run_sync(rt, diag::ping_host("srv-1", "127.0.0.1", (bin / "absent").string()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "failed to run the local ping binary: No such file or directory");
}

// A peer whose wrapper waits for a release file before it runs anything, and logs each command.
class LoadTests : public ::testing::Test {
 protected:
  LoadTests() { c.register_admin(); }
  static std::string wrapper(const fs::path& dir, const std::string& before) {
    const auto w = dir / "wrap.sh";
    testsupport::write_file(w, "#!/bin/sh\nprintf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> '" +
                                   (dir / "commands.log").string() + "'\n" + before +
                                   "exec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n");
    ::chmod(w.c_str(), 0755);
    ::chmod(dir.c_str(), 0777);
    return "ForceCommand " + w.string() + "\n";
  }
  std::string commands() const { return testsupport::read_file(work / "commands.log"); }
  testsupport::TempDir work{"loadtests"};
  core_test::Core c;
};

// The disk test's files live in the shared /tmp, where another test run on the machine may be
// writing its own for the seconds its test takes: one that this run left would stay. The planted
// name of the test below is not the disk test's own.
static bool noDiskTestFileStays() {
  for (int i = 0; i < 300; ++i) {
    bool any = false;
    for (auto& e : fs::directory_iterator("/tmp")) {
      const std::string name = e.path().filename().string();
      any |= name.starts_with("bv-disktest.") && name != "bv-disktest.bin";
    }
    if (!any) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(LoadTests, CpuRamDiskWithTheRealToolsAndAFailedWrite) {
  SshdFixture sshd(wrapper(work.path(), ""));
  const std::string id = add_server(c, sshd, "box");
  struct Case {
    const char* kind;
    const char* detail_start;
  };
  for (const Case& k :
       {Case{"cpu", "hashed 512 MiB via sha256sum in "}, Case{"ram", "streamed 4096 MiB memcpy in "},
        Case{"disk", "wrote 512 MiB with fdatasync in "}}) {
    auto r = c.ok("run_load_test", {{"serverId", id}, {"kind", k.kind}});
    EXPECT_EQ(r["kind"], k.kind);
    EXPECT_EQ(r["unit"], "MB/s");
    EXPECT_GT(r["score"].get<double>(), 0) << r.dump();
    EXPECT_TRUE(r["detail"].get<std::string>().starts_with(k.detail_start)) << r.dump();
  }
  // Each runs in the C locale, whose dd and df texts the parsers read.
  EXPECT_EQ(
      commands(),
      util::in_c_locale("timeout 12 sh -c \"dd if=/dev/zero bs=1M count=512 2>/dev/null | sha256sum\"") +
          "\n" + util::in_c_locale("timeout 12 dd if=/dev/zero of=/dev/null bs=64M count=64") + "\n" +
          util::in_c_locale("df -Pk /tmp") + "\n" + util::in_c_locale(diag::load_command("disk")) + "\n");
  EXPECT_TRUE(c.log_has("CPU load test on \\\"box\\\""));
  EXPECT_TRUE(c.log_has("Disk write test on \\\"box\\\""));
  EXPECT_TRUE(noDiskTestFileStays());

  // A write that fails (here the file-size limit stops the real dd) is the failure it is, the file
  // is removed, and a file planted under the old fixed name is left alone. In the same test as the
  // successful runs: both look at the shared /tmp.
  {
    SshdFixture limited(wrapper(work.path(), "ulimit -f 1024\n"));
    const std::string full = add_server(c, limited, "full");
    const fs::path victim = work / "victim";
    testsupport::write_file(victim, "precious");
    ::chmod(victim.c_str(), 0666);
    const fs::path planted = "/tmp/bv-disktest.bin";
    std::error_code ec;
    fs::remove(planted, ec);
    fs::create_symlink(victim, planted, ec);  // another run on this machine may have planted its own
    std::string err = c.err("run_load_test", {{"serverId", full}, {"kind", "disk"}});
    fs::remove(planted, ec);
    EXPECT_TRUE(err.starts_with("disk test command failed (exit Some(")) << err;
    EXPECT_EQ(err.find("exit Some(0)"), std::string::npos) << err;
    EXPECT_EQ(testsupport::read_file(victim), "precious");
    EXPECT_TRUE(noDiskTestFileStays());
    EXPECT_TRUE(c.log_has("Disk write test failed on \\\"full\\\""));
  }
}

// While one test runs on a server every other test of it is refused and leaves no entry; a wrong
// kind is refused before the guard; once the test ends the server is free again.
TEST_F(LoadTests, OneTestPerServer) {
  const fs::path started = work / "started", release = work / "release";
  SshdFixture sshd(wrapper(work.path(), "touch '" + started.string() + "'\nn=0; while [ ! -e '" +
                                            release.string() +
                                            "' ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n+1)); done\n"));
  const std::string id = add_server(c, sshd, "busy");
  std::promise<util::Result<json>> p;
  auto f = p.get_future();
  c.core->invoke("run_load_test", {{"serverId", id}, {"kind", "cpu"}},
                 [&p](util::Result<json> r) { p.set_value(r); });
  for (int i = 0; i < 400 && !fs::exists(started); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(started));
  EXPECT_EQ(c.err("run_ping_test", {{"serverId", id}}), "a test is already running on this server");
  EXPECT_EQ(c.err("run_db_test", {{"serverId", id}}), "a test is already running on this server");
  for (const char* kind : {"CPU", " cpu"})
    EXPECT_EQ(c.err("run_load_test", {{"serverId", id}, {"kind", kind}}),
              std::string("unknown load test kind '") + kind + "' (expected cpu, ram, or disk)");
  testsupport::write_file(release, "");
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r) << r.error().message;
  c.ok("run_ping_test", {{"serverId", id}});
  c.settle();
  const std::string log = c.log_text();
  EXPECT_EQ(count_of(log, "Ping test"), 1u) << log;
  EXPECT_EQ(count_of(log, "Database test"), 0u) << log;
  EXPECT_EQ(count_of(log, "CPU load test"), 1u) << log;
}

TEST_F(LoadTests, ServerWithoutSshIsLoggedWithItsLabel) {
  const std::string id = add_host(c, "screen only", "127.0.0.1");
  std::string err = c.err("run_load_test", {{"serverId", id}, {"kind", "disk"}});
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(c.log_has("Disk write test failed on \\\"screen only\\\""));
}

// A real redis-server on a free loopback port; the wrapper puts a redis-cli in front that adds the
// port, so the real client talks to it.
class DbTests : public LoadTests {
 protected:
  void start_redis() {
    port = testsupport::free_port();
    redis = ::fork();
    if (redis == 0) {
      ::execl("/usr/bin/redis-server", "redis-server", "--port", std::to_string(port).c_str(), "--bind",
              "127.0.0.1", "--save", "", "--appendonly", "no", "--dir", work.path().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (testsupport::shell_output("redis-cli -p " + std::to_string(port) + " PING 2>/dev/null")
              .starts_with("PONG"))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    FAIL() << "redis-server did not start";
  }
  void stop_redis() {
    if (redis > 0) {
      ::kill(redis, SIGKILL);
      ::waitpid(redis, nullptr, 0);
      redis = -1;
    }
  }
  ~DbTests() override { stop_redis(); }
  std::string shim() {
    fs::create_directories(work / "bin");
    testsupport::write_file(work / "bin" / "redis-cli",
                            "#!/bin/sh\nexec /usr/bin/redis-cli -p " + std::to_string(port) + " \"$@\"\n");
    ::chmod((work / "bin" / "redis-cli").c_str(), 0755);
    ::chmod((work / "bin").c_str(), 0755);
    return "PATH='" + (work / "bin").string() + "':/usr/bin:/bin; export PATH\n";
  }
  int port = 0;
  pid_t redis = -1;
};

TEST_F(DbTests, EnginesAgainstRealClients) {
  start_redis();
  SshdFixture sshd(wrapper(work.path(), shim()));
  const std::string redis_id = add_server(c, sshd, "cache", {{"dbEngine", "redis"}});
  auto r = c.ok("run_db_test", {{"serverId", redis_id}});
  EXPECT_EQ(r["engine"], "Redis");
  EXPECT_EQ(r["queries"], 100);
  EXPECT_GT(r["qps"].get<double>(), 0);
  EXPECT_TRUE(r["detail"].get<std::string>().starts_with("100 x PING via local socket auth in ")) << r.dump();
  EXPECT_TRUE(c.log_has("(Redis)"));
  EXPECT_EQ(commands(),
            "command -v redis-cli\n" + util::in_c_locale(diag::db_loop_command("redis-cli PING")) + "\n");

  // The server goes away: the loop's first query fails.
  stop_redis();
  std::string err = c.err("run_db_test", {{"serverId", redis_id}});
  EXPECT_TRUE(
      err.starts_with("local/socket auth to Redis is unavailable on this server (auth refused) \u2014 "
                      "credentials-based DB benchmarking is coming in a later release. Detail: "))
      << err;

  const std::pair<json, std::string> refused[] = {
      {json::object(),
       "no database engine selected \u2014 set the server's Database engine to run this test"},
      {{{"dbEngine", "PostgreSQL"}}, "unsupported database engine 'PostgreSQL'"},
      {{{"dbEngine", ""}}, "unsupported database engine ''"},
      {{{"dbEngine", "mongodb"}}, "the MongoDB client ('mongosh') is not installed on this server"},
      {{{"dbEngine", "mssql"}}, "the Microsoft SQL Server client ('sqlcmd') is not installed on this server"},
  };
  for (const auto& [extra, message] : refused) {
    const std::string id = add_server(c, sshd, "db " + extra.dump(), extra);
    EXPECT_EQ(c.err("run_db_test", {{"serverId", id}}), message) << extra.dump();
  }
  // A managed cloud engine is refused without any remote command.
  testsupport::write_file(work / "commands.log", "");
  const std::string cloud = add_server(c, sshd, "rds", {{"dbEngine", "aws-rds"}});
  EXPECT_TRUE(c.err("run_db_test", {{"serverId", cloud}}).starts_with("managed cloud databases"));
  EXPECT_EQ(commands(), "");
}

}  // namespace
