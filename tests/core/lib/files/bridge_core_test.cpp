// The native file bridge against the running core: requests arrive through bv_files_request as
// the native module sends them and are answered through bv_files_reply.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "native_files/bridge.hpp"
#include "support/core_fixture.hpp"
#include "support/sftp_peer.hpp"
#include "support/temp_dir.hpp"

using namespace core_test;
using testsupport::SshdFixture;

namespace {
std::mutex g_m;
std::condition_variable g_cv;
std::map<std::string, std::string> g_replies;
}  // namespace

extern "C" void bv_files_reply(const char* id, const char* json) {
  {
    std::lock_guard lk(g_m);
    g_replies[id] = json;
  }
  g_cv.notify_all();
}

namespace {

json ask(const std::string& id, const json& request) {
  bv_files_request(id.c_str(), request.dump().c_str());
  std::unique_lock lk(g_m);
  if (!g_cv.wait_for(lk, std::chrono::seconds(30), [&] { return g_replies.count(id) != 0; }))
    return "no reply";
  return json::parse(g_replies[id]);
}

// A server record for the peer, logged in with the test user's password; returns its id.
std::string add_peer_server(Core& c, testsupport::SftpPeer& peer) {
  auto auth = c.ok("add_auth", {{"input",
                                 {{"name", "bridge login"},
                                  {"kind", "password"},
                                  {"hint", SshdFixture::kUser},
                                  {"secret", SshdFixture::kPassword}}}});
  auto srv =
      c.ok("add_server",
           {{"input",
             {{"name", "bridge"},
              {"host", peer.sshd().host()},
              {"tags", json::array()},
              {"group", nullptr},
              {"os", "linux"},
              {"source", "manual"},
              {"isSandbox", false},
              {"access",
               json::array({{{"protocol", "ssh"}, {"port", peer.sshd().port()}, {"authId", auth["id"]}}})},
              {"metricSource", "ssh"},
              {"pollIntervalSec", 60}}}});
  return srv["id"];
}

}  // namespace

TEST(FileBridgeCore, RequestsRunAgainstTheSignedInAccount) {
  testsupport::SftpPeer peer;
  Core c;
  c.register_admin();
  const std::string admin = c.ok("get_current_user")["id"];
  const std::string sid = add_peer_server(c, peer);

  // Without the native module the view cannot show, but the server's surface is made first; the
  // native side would have received this token with the view.
  c.err("nvl_server_attach",
        {{"serverId", sid}, {"serverName", "bridge"}, {"x", 0}, {"y", 0}, {"w", 9}, {"h", 9}});
  const std::string token = native_files::surface(sid, admin);

  json args = {{"serverId", sid}, {"contextToken", token}};
  EXPECT_EQ(ask("b-open", {{"command", "sftp_open"}, {"args", args}}),
            json({{"value", std::string("/home/") + SshdFixture::kUser}}));
  json list_args = args;
  list_args["path"] = peer.root();
  EXPECT_EQ(ask("b-list", {{"command", "sftp_list"}, {"args", list_args}}), json({{"value", json::array()}}));
  EXPECT_EQ(ask("b-perm", {{"command", "permissions"}, {"args", args}}),
            json({{"value", {{"member", false}, {"writable", true}}}}));
  json bad = args;
  bad["contextToken"] = "forged";
  EXPECT_EQ(ask("b-forged", {{"command", "sftp_open"}, {"args", bad}}),
            json({{"error", "The native file workspace has expired. Open Files again."}}));

  // Signing out voids the surface: the same token no longer opens anything.
  c.ok("logout");
  EXPECT_EQ(ask("b-after", {{"command", "sftp_open"}, {"args", args}}),
            json({{"error", "Sign in to use files."}}));
  c.login("admin", kAdminPassword);
  EXPECT_EQ(ask("b-stale", {{"command", "sftp_open"}, {"args", args}}),
            json({{"error", "The native file workspace has expired. Open Files again."}}));
}

// A cancelled download stops where it is: the running transfer sees the cancel, removes its
// temporary file and never commits, and no reply comes for it.
TEST(FileBridgeCore, CancelledDownloadNeverCommits) {
  testsupport::SftpPeer peer;
  testsupport::TempDir local("bridge-cancel");
  testsupport::write_file(peer.root() + "/big.bin", std::string(64u * 1024 * 1024, 'c'));
  Core c;
  c.register_admin();
  const std::string admin = c.ok("get_current_user")["id"];
  const std::string sid = add_peer_server(c, peer);
  const std::string token = native_files::surface(sid, admin);
  json args = {{"serverId", sid}, {"contextToken", token}};
  ASSERT_EQ(ask("c-open", {{"command", "sftp_open"}, {"args", args}}),
            json({{"value", std::string("/home/") + SshdFixture::kUser}}));
  auto temp_exists = [&] {
    for (auto& e : std::filesystem::directory_iterator(local.path()))
      if (e.path().filename().string().rfind(".bv-download-", 0) == 0) return true;
    return false;
  };
  json dl = args;
  dl["remotePath"] = peer.root() + "/big.bin";
  dl["localPath"] = (local / "big.bin").string();
  bv_files_request("c-dl", json({{"command", "sftp_download"}, {"args", dl}}).dump().c_str());
  for (int i = 0; i < 10000 && !temp_exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(temp_exists()) << "the download never started";
  bv_files_cancel("c-dl");
  // The temporary file goes when the transfer ends, whichever way it ends.
  for (int i = 0; i < 3000 && temp_exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(temp_exists());
  EXPECT_FALSE(std::filesystem::exists(local / "big.bin"));
  std::lock_guard lk(g_m);
  EXPECT_EQ(g_replies.count("c-dl"), 0u);
}
