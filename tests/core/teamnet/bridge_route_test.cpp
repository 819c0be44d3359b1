// Navrillo's file requests through the native bridge of a member installation, on servers that a
// team host supplies: the host runs in a process of its own in front of a real sshd, so every read
// goes member -> host -> sshd and back, and the whole host can be frozen.
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>

#include "native_files/bridge.hpp"
#include "navrillo/embedding.hpp"
#include "sftp/team_read.hpp"
#include "support/paths.hpp"
#include "support/sshd_fixture.hpp"
#include "team_world.hpp"
#include "teamnet/client.hpp"
#include "util/ids.hpp"

namespace {

using teamtest::json;

std::mutex g_m;
std::condition_variable g_cv;
std::map<std::string, std::vector<std::string>> g_replies;  // request id -> every answer text
std::map<std::string, std::string> g_tokens;                // server id -> context token handed to the view
// The native view needs a display; this binary stands in for the native module.
const bool g_display = [] { return ::setenv("DISPLAY", ":bv-test", 1) == 0; }();

}  // namespace

extern "C" {
void bv_files_reply(const char* id, const char* text) {
  {
    std::lock_guard lk(g_m);
    g_replies[id].push_back(text);
  }
  g_cv.notify_all();
}
void bv_nvl_server_attach(void*, double, double, double, double, const char* id, const char*,
                          const char* token) {
  {
    std::lock_guard lk(g_m);
    g_tokens[id] = token;
  }
  g_cv.notify_all();
}
void bv_nvl_attach(void*, double, double, double, double) {}
void bv_nvl_server_close(const char*) {}
void bv_nvl_owner(const char*, const char*) {}
void bv_nvl_layout(double, double, double, double) {}
void bv_nvl_theme(const char*, bool, bool) {}
void bv_nvl_detach() {}
void bv_nvl_reset() {}
}

namespace {

// The answer to request `id`, or nothing once `limit` has passed.
std::optional<json> reply_for(const std::string& id, std::chrono::milliseconds limit) {
  std::unique_lock lk(g_m);
  if (!g_cv.wait_for(lk, limit, [&] { return g_replies.count(id) > 0; })) return std::nullopt;
  return json::parse(g_replies[id].front());
}

class TeamBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_display);
    ASSERT_TRUE(host.ready()) << "the team host process did not start";
    home = testsupport::shell_output("getent passwd bvtest | cut -d: -f6 | tr -d '\\n'");
    // The test user's home is shared by every test that runs at the same time (ctest -j): each
    // test works in a folder of its own there, so no other test's clean-up takes its files away.
    dir = home + "/team-bridge-" + util::new_uuid();
    ASSERT_EQ(
        testsupport::run_shell("mkdir " + dir + " && printf 'through the host' > " + dir + "/team-route.txt"),
        0);
    granted = host.ok("add_server",
                      {{"input", teamtest::sshd_server(host, sshd.host(), sshd.port(), "files")}})["id"];
    later = host.ok("add_server",
                    {{"input", teamtest::sshd_server(host, sshd.host(), sshd.port(), "later")}})["id"];
    // Read access with files only: the member holds no credential, so nothing can bypass the host.
    host.ok(
        "set_user_access",
        {{"userId", host.bob}, {"serverIds", {granted, later}}, {"level", "read"}, {"features", {"files"}}});
    join();
    ASSERT_TRUE(member.store_file()["auths"].empty());
  }
  virtual void join() { member.ok("join_team", host.join_args()); }
  void TearDown() override {
    ::kill(host.pid(), SIGCONT);
    // The test user's home outlives the test: take back what was put there.
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Opens the server's native file view the way the page does and returns the token it was given.
  std::string open_files(const std::string& server) {
    {
      std::lock_guard lk(g_m);
      g_tokens.erase(server);
    }
    member.ok("nvl_server_attach",
              {{"serverId", server}, {"serverName", server}, {"x", 0}, {"y", 0}, {"w", 640}, {"h", 480}});
    std::unique_lock lk(g_m);
    g_cv.wait_for(lk, std::chrono::seconds(10), [&] { return g_tokens.count(server) > 0; });
    return g_tokens[server];
  }
  std::string send(const std::string& command, json args) {
    const std::string id = util::new_uuid();
    bv_files_request(id.c_str(), json{{"command", command}, {"args", std::move(args)}}.dump().c_str());
    return id;
  }
  json ask(const std::string& command, const std::string& server, json args = json::object()) {
    args["serverId"] = server;
    args["contextToken"] = open_files(server);
    auto r = reply_for(send(command, args), std::chrono::seconds(30));
    EXPECT_TRUE(r) << command << " got no answer";
    return r.value_or(json());
  }
  // A member command with a bound of its own: a command held by a frozen host fails the test
  // instead of holding it.
  std::optional<util::Result<json>> bounded_call(const std::string& name, json args,
                                                 std::chrono::seconds limit) {
    auto p = std::make_shared<std::promise<util::Result<json>>>();
    auto f = p->get_future();
    member.core->invoke(name, std::move(args), [p](util::Result<json> r) { p->set_value(std::move(r)); });
    if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return f.get();
  }

  testsupport::SshdFixture sshd;
  teamtest::Member member;
  teamtest::HostProcess host{testsupport::binary_dir() + "/tests/team_host_peer"};
  std::string home, dir, granted, later;
};

TEST_F(TeamBridge, ReadsGoThroughTheHostAndWritesAreRefused) {
  EXPECT_EQ(ask("permissions", granted), json({{"value", {{"member", true}, {"writable", false}}}}));
  EXPECT_EQ(ask("sftp_open", granted), json({{"value", home}}));

  auto rows = ask("sftp_list", granted, {{"path", dir}});
  ASSERT_TRUE(rows.contains("value")) << rows.dump();
  const json* row = nullptr;
  for (const auto& r : rows["value"])
    if (r["name"] == "team-route.txt") row = &r;
  ASSERT_NE(row, nullptr) << rows.dump();
  EXPECT_EQ((*row)["path"], dir + "/team-route.txt");
  EXPECT_EQ((*row)["size"], 16);
  EXPECT_EQ((*row)["isDir"], false);

  const std::string local = member.ok("local_home");
  EXPECT_EQ(ask("sftp_download", granted,
                {{"remotePath", dir + "/team-route.txt"}, {"localPath", local + "/got.txt"}}),
            json({{"value", nullptr}}));
  EXPECT_EQ(testsupport::read_file(local + "/got.txt"), "through the host");

  // Writes never take the team route: a read grant refuses them before anything is sent.
  testsupport::write_file(local + "/up.txt", "up");
  struct Write {
    std::string command;
    json args;
    std::string left_alone;
  } writes[] = {
      {"sftp_upload", {{"localPath", local + "/up.txt"}, {"remotePath", dir + "/up.txt"}}, dir + "/up.txt"},
      {"sftp_mkdir", {{"path", dir + "/made"}}, dir + "/made"},
      {"sftp_remove", {{"path", dir + "/team-route.txt"}, {"isDir", false}}, ""},
      {"sftp_rename", {{"from", dir + "/team-route.txt"}, {"to", dir + "/moved.txt"}}, dir + "/moved.txt"},
  };
  for (const auto& w : writes) {
    auto r = ask(w.command, granted, w.args);
    EXPECT_EQ(r, json({{"error", "you do not have permission to access this team server"}})) << w.command;
    if (!w.left_alone.empty()) {
      EXPECT_FALSE(std::filesystem::exists(w.left_alone)) << w.command;
    }
  }
  EXPECT_EQ(testsupport::read_file(dir + "/team-route.txt"), "through the host");

  // Outside the home folder the host refuses and says no more than that.
  EXPECT_EQ(ask("sftp_list", granted, {{"path", "/"}}),
            json({{"error", "file access could not be completed by the Brevane"}}));
  // The host no longer grants the second server; the member has not synced yet, so the request
  // still goes out and the host's own refusal comes back.
  EXPECT_TRUE(ask("sftp_list", later, {{"path", dir}}).contains("value"));
  host.ok("set_user_access",
          {{"userId", host.bob}, {"serverIds", {granted}}, {"level", "read"}, {"features", {"files"}}});
  EXPECT_EQ(ask("sftp_list", later, {{"path", dir}}), json({{"error", "not authorised for that server"}}));
  EXPECT_EQ(ask("sftp_open", later), json({{"error", "not authorised for that server"}}));
}

// The whole file travels in one reply: every byte value survives the trip at the size limit, and a
// file over it leaves nothing behind on the member.
TEST_F(TeamBridge, DownloadsUpToTheTeamLimitArriveWhole) {
  std::string bytes(sftp::kTeamDownloadBytes, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  testsupport::write_file(dir + "/limit.bin", bytes);
  testsupport::write_file(dir + "/over.bin", bytes + "x");
  const std::string local = member.ok("local_home");
  EXPECT_EQ(ask("sftp_download", granted,
                {{"remotePath", dir + "/limit.bin"}, {"localPath", local + "/limit.bin"}}),
            json({{"value", nullptr}}));
  EXPECT_TRUE(testsupport::read_file(local + "/limit.bin") == bytes);

  EXPECT_EQ(
      ask("sftp_download", granted, {{"remotePath", dir + "/over.bin"}, {"localPath", local + "/over.bin"}}),
      json({{"error", "file access could not be completed by the Brevane"}}));
  for (const auto& e : std::filesystem::directory_iterator(local))
    EXPECT_EQ(e.path().filename().string().rfind(".bv-download-", 0), std::string::npos) << e.path();
  EXPECT_FALSE(std::filesystem::exists(local + "/over.bin"));

  // An existing local file is replaced only when asked.
  testsupport::write_file(local + "/kept.txt", "mine");
  auto kept = ask("sftp_download", granted,
                  {{"remotePath", dir + "/team-route.txt"}, {"localPath", local + "/kept.txt"}});
  EXPECT_EQ(kept, json({{"error", local + "/kept.txt already exists; choose Replace to overwrite it"}}));
  EXPECT_EQ(testsupport::read_file(local + "/kept.txt"), "mine");
  EXPECT_EQ(ask("sftp_download", granted,
                {{"remotePath", dir + "/team-route.txt"},
                 {"localPath", local + "/kept.txt"},
                 {"replaceExisting", true}}),
            json({{"value", nullptr}}));
  EXPECT_EQ(testsupport::read_file(local + "/kept.txt"), "through the host");
}

// A frozen host accepts the connection in its kernel and never answers: the workspace close ends
// the waiting request at once, and a request left waiting ends with the client's bound.
TEST_F(TeamBridge, AFrozenHostHoldsNoRequestPastItsBound) {
  // The first read opens the host's SSH session to the server; on a loaded machine its handshake
  // can run out its own bound, which is not what this test is about: it is asked once more.
  json first = ask("sftp_list", granted, {{"path", dir}});
  if (!first.contains("value")) {
    std::cerr << "the first read failed, asking again: " << first.dump() << "\n";
    first = ask("sftp_list", granted, {{"path", dir}});
  }
  ASSERT_TRUE(first.contains("value")) << first.dump();
  ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);

  json args = {{"serverId", granted}, {"contextToken", open_files(granted)}, {"path", dir}};
  const std::string held = send("sftp_list", args);
  auto closed = bounded_call("nvl_server_close", {{"serverId", granted}}, std::chrono::seconds(10));
  ASSERT_TRUE(closed) << "closing the workspace waited on the frozen host";
  EXPECT_TRUE(*closed) << closed->error().message;
  EXPECT_EQ(reply_for(held, std::chrono::seconds(5)), json({{"error", "The file workspace closed."}}));

  args["contextToken"] = open_files(granted);
  const std::string waiting = send("sftp_list", args);
  const auto limit = teamnet::kExchangeLimit + std::chrono::seconds(20);
  auto late = reply_for(waiting, limit);
  ASSERT_TRUE(late) << "the request outlived the exchange bound";
  EXPECT_EQ(*late, json({{"error", "127.0.0.1:" + std::to_string(host.port) + " did not answer in time"}}));

  // Once the host runs again, the next request is served.
  ASSERT_EQ(::kill(host.pid(), SIGCONT), 0);
  EXPECT_TRUE(ask("sftp_list", granted, {{"path", dir}}).contains("value"));
  std::lock_guard lk(g_m);
  EXPECT_EQ(g_replies[held].size(), 1u) << "the closed request was answered twice";
}

// Quitting while a request waits on a frozen host: the core goes away without waiting out the bound.
TEST_F(TeamBridge, TheMemberStopsWhileAFrozenHostHoldsARequest) {
  ASSERT_EQ(::kill(host.pid(), SIGSTOP), 0);
  const std::string held =
      send("sftp_list", {{"serverId", granted}, {"contextToken", open_files(granted)}, {"path", dir}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it reach the host
  auto stopped = std::async(std::launch::async, [this] {
    member.settle();
    member.core.reset();
  });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "stopping the core waited on the frozen host";
  // Nothing answers after the core is gone.
  std::lock_guard lk(g_m);
  EXPECT_LE(g_replies[held].size(), 1u);
}

// An administrator who enrolled this installation, and a second administrator who did not.
class TeamBridgeAdmins : public TeamBridge {
 protected:
  void join() override {
    member.register_admin("carol");
    member.ok("enroll_member", host.join_args());
    member.ok("sync_member");
  }
};

// A team host's servers stay with the installation's enrolled member: another administrator cannot
// open their files, and the enrolled member's open workspace does not pass to him.
TEST_F(TeamBridgeAdmins, OnlyTheEnrolledMemberReadsTheHostsFiles) {
  const std::string carols = open_files(granted);
  json args = {{"serverId", granted}, {"contextToken", carols}, {"path", dir}};
  auto listed = reply_for(send("sftp_list", args), std::chrono::seconds(30));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->contains("value")) << listed->dump();

  member.add_user("dave", "dave password", "admin");
  member.ok("logout");
  member.login("dave", "dave password");
  EXPECT_EQ(
      member.err("nvl_server_attach",
                 {{"serverId", granted}, {"serverName", "files"}, {"x", 0}, {"y", 0}, {"w", 9}, {"h", 9}}),
      "this team server snapshot is not authorized or has expired");
  EXPECT_EQ(reply_for(send("sftp_list", args), std::chrono::seconds(30)),
            json({{"error", "The native file workspace has expired. Open Files again."}}));
}

}  // namespace
