// The native file bridge called the way the native module calls it, with its replies captured.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "native_files/bridge.hpp"
#include "native_files/generation.hpp"
#include "support/recording_app.hpp"
#include "support/sftp_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/ids.hpp"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::mutex g_m;
std::condition_variable g_cv;
// Guarded by g_m and never cleared between tests, so each request needs an id of its own or it
// would find an earlier test's answer.
std::vector<std::pair<std::string, std::string>> g_replies;

}  // namespace

// The native module's entry point, here recording what the bridge answers.
extern "C" void bv_files_reply(const char* id, const char* json) {
  {
    // The inner block releases the lock before the notification, so a woken waiter can take it at
    // once. Both texts are copied into strings here, so the caller's pointers are not needed
    // afterwards.
    std::lock_guard lk(g_m);
    g_replies.emplace_back(id, json);
  }
  g_cv.notify_all();
}

namespace {

// Waits for the first reply with this id and returns it parsed, or nothing once the timeout
// passes. The condition is tested before sleeping, so a reply that came in before this call is
// found too.
std::optional<Json> reply_for(const std::string& id, int timeout_ms = 15000) {
  std::unique_lock lk(g_m);
  std::optional<Json> out;
  g_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
    for (auto& [i, j] : g_replies)
      if (i == id) {
        out = Json::parse(j);
        return true;
      }
    return false;
  });
  return out;
}

// Counts what has arrived so far without waiting, so callers must first give late replies time to
// appear.
std::size_t replies_for(const std::string& id) {
  std::lock_guard lk(g_m);
  std::size_t n = 0;
  for (auto& r : g_replies) n += r.first == id;
  return n;
}

// The bridge's stand-ins: files in memory, a connection cache, roles and an access rule the test
// may refuse, with the rules it was asked for. Its Services share its ownership, so a request still
// running holds it as it held the host before.
class TestBridgeHost : public std::enable_shared_from_this<TestBridgeHost> {
 public:
  // Members are built in declaration order, so files_ and cache_ exist before services_ is made
  // from them, and they are destroyed after it. The two coroutine lambdas reach the host through
  // their captured pointer, so both the closures and the host must outlive any running call.
  TestBridgeHost(fs::path data, util::Runtime& rt)
      : files_(std::move(data)),
        services_{files_, cache_, rt.executor(),
            [this](std::string user, std::string rule, Json) -> util::Task<util::Result<>> {
              // Recorded before either refusal, so a test can see which rule was asked for even
              // when the answer was no.
              rules_seen.push_back(rule);
              if (!files_.roles.count(user)) co_return util::fail("Account no longer exists.");
              if (refuse_rule == rule) co_return util::fail("not allowed: " + rule);
              co_return util::Result<>{};
            },
            [this](std::string user) -> util::Task<util::Result<bool>> {
              auto it = files_.roles.find(user);
              if (it == files_.roles.end()) co_return util::fail("Account no longer exists.");
              // True means the user is a member, that is, holds a role other than "admin".
              co_return it->second != "admin";
            }} {}
  // The returned pointer addresses services_ but counts as an owner of the whole host. This works
  // only when the host itself is held by a shared_ptr, as the fixture does.
  std::shared_ptr<native_files::Services> services() { return {shared_from_this(), &services_}; }
  testsupport::MemoryFileHost files_;
  sftp::ConnCache cache_;
  std::string refuse_rule;
  std::vector<std::string> rules_seen;

 private:
  native_files::Services services_;
};

class Bridge : public ::testing::Test {
 protected:
  Bridge() : data_("files-bridge") {
    host_ = std::make_shared<TestBridgeHost>(data_.path(), rt_);
    host_->files_.roles["adm"] = "admin";
    host_->files_.signed_in = "adm";
    native_files::install(app_, host_->services());
  }
  // Pending work is reset first, then the cached connections are cleared on the runtime while it
  // still runs, and only then is the bridge uninstalled.
  ~Bridge() override {
    native_files::reset();
    testsupport::run_task(rt_, sftp::clear_cache(host_->cache_));
    native_files::uninstall();
  }
  // Sends one request under a fresh id and blocks for its answer. A missing answer is recorded as
  // a failure and returned as null, so the caller's comparison fails instead of reading an empty
  // optional. ASSERT_TRUE cannot be used here because the function returns a value.
  Json ask(const std::string& command, Json args) {
    std::string id = util::new_uuid();
    bv_files_request(id.c_str(), Json{{"command", command}, {"args", args}}.dump().c_str());
    auto r = reply_for(id);
    EXPECT_TRUE(r) << command;
    return r.value_or(Json());
  }
  // Adds the server id and a current token for "adm". Within one sign-in this is the same token
  // each time, so repeated calls do not disturb each other.
  Json with_surface(Json args, const std::string& server = "srv") {
    args["serverId"] = server;
    args["contextToken"] = native_files::surface(server, "adm");
    return args;
  }

  // Declared first so that it is destroyed last, after the host whose services use its executor.
  util::Runtime rt_{2};
  testsupport::TempDir data_;
  std::shared_ptr<testsupport::RecordingApp> app_ = std::make_shared<testsupport::RecordingApp>();
  std::shared_ptr<TestBridgeHost> host_;
};

// Uses no fixture, because the fixture would install the bridge. The short wait of 100 ms is
// enough only if the refusal comes almost at once.
TEST(BridgeStart, UnavailableBeforeStartUp) {
  native_files::uninstall();
  bv_files_request("early", R"({"command":"local_home"})");
  auto r = reply_for("early", 100);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json({{"error", "File service is unavailable."}}));
  bv_files_request(nullptr, "{}");  // nothing to answer to
}

TEST_F(Bridge, MalformedRequestsAreRefused) {
  // Covers broken syntax, a repeated key, a missing or non-text command, trailing text, a byte
  // that is not UTF-8, and an oversized id or body. Even the 129-character id is answered under
  // that id. The unknown command carries no token yet is reported as unsupported, so the command
  // is checked before the token.
  struct Case {
    std::string id, json, want;
  } cases[] = {
      {"bad-1", "not json", "Invalid file request."},
      {"bad-2", R"({"command":"local_home","command":"local_list"})", "Invalid file request."},
      {"bad-3", R"({"args":{}})", "Invalid file request."},
      {"bad-4", R"({"command":7})", "Invalid file request."},
      {"bad-5", R"({"command":"local_home"} x)", "Invalid file request."},
      {"bad-6", "{\"command\":\"\xff\"}", "Invalid file request."},
      {std::string(129, 'i'), R"({"command":"local_home"})", "Native request is too large."},
      {"big", R"({"command":"local_home","args":")" + std::string(70000, 'a') + "\"}", "Native request is too large."},
      {"bad-7", R"({"command":"rm_rf","args":{}})", "Unsupported native file operation."},
  };
  for (auto& c : cases) {
    bv_files_request(c.id.c_str(), c.json.c_str());
    auto r = reply_for(c.id);
    ASSERT_TRUE(r) << c.id;
    EXPECT_EQ(*r, Json({{"error", c.want}})) << c.id;
  }
}

TEST_F(Bridge, SurfaceTokenGuardsEveryRequest) {
  auto no_token = ask("local_home", {{"serverId", "srv"}});
  EXPECT_EQ(no_token, Json({{"error", "contextToken is required"}}));
  auto wrong = ask("local_home", {{"serverId", "srv"}, {"contextToken", "nope"}});
  EXPECT_EQ(wrong, Json({{"error", "The native file workspace has expired. Open Files again."}}));

  auto token = native_files::surface("srv", "adm");
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(native_files::surface("srv", "adm"), token);  // reused within one sign-in
  auto ok = ask("local_home", {{"serverId", "srv"}, {"contextToken", token}});
  ASSERT_TRUE(ok.contains("value")) << ok.dump();

  // Local operations also need the right to open that server's files.
  EXPECT_EQ(host_->rules_seen.back(), "sftp_open");

  // A reset ends the sign-in's workspaces: the old token is refused even for the same server and
  // user, and the next call to surface issues a different one.
  native_files::reset();
  auto after = ask("local_home", {{"serverId", "srv"}, {"contextToken", token}});
  EXPECT_EQ(after, Json({{"error", "The native file workspace has expired. Open Files again."}}));
  EXPECT_NE(native_files::surface("srv", "adm"), token);
}

TEST_F(Bridge, LocalRowsComeWithSortedKeys) {
  testsupport::write_file(data_ / "dir" / "a.txt", "abc");
  auto r = ask("local_list", with_surface({{"path", (data_ / "dir").string()}}));
  ASSERT_TRUE(r.contains("value")) << r.dump();
  ASSERT_EQ(r["value"].size(), 1u);
  auto row = r["value"][0];
  EXPECT_EQ(row["name"], "a.txt");
  EXPECT_EQ(row["size"], 3);
  std::string text = row.dump();
  EXPECT_LT(text.find("\"isDir\""), text.find("\"isSymlink\""));
  EXPECT_LT(text.find("\"modified\""), text.find("\"name\""));
  EXPECT_LT(text.find("\"path\""), text.find("\"size\""));

  auto missing = ask("local_list", with_surface(Json::object()));
  EXPECT_EQ(missing, Json({{"error", "path is required"}}));
  auto mk = ask("local_mkdir", with_surface({{"path", (data_ / "dir" / "new").string()}}));
  // An operation without a result still answers with a value of null, which sets success apart
  // from an error reply.
  EXPECT_EQ(mk, Json({{"value", nullptr}}));
  EXPECT_TRUE(fs::is_directory(data_ / "dir" / "new"));
}

TEST_F(Bridge, PathsWithNulAreRefusedAndNothingIsTouched) {
  testsupport::write_file(data_ / "victim", "kept");
  // The explicit length of 5 keeps the leading NUL; without it the literal would end there and the
  // tail would be empty. System calls stop at a NUL, so such a path would otherwise act on the
  // victim file itself.
  const std::string victim = (data_ / "victim").string(), nul_tail("\0.bak", 5);
  // The key names the argument expected in the error. Rename has two rows because its source and
  // its target are checked separately.
  struct Case {
    std::string command;
    Json args;
    std::string key;
  } cases[] = {
      {"local_list", {{"path", victim + nul_tail}}, "path"},
      {"local_remove", {{"path", victim + nul_tail}, {"isDir", false}}, "path"},
      {"local_mkdir", {{"path", victim + nul_tail}}, "path"},
      {"local_rename", {{"from", victim + nul_tail}, {"to", victim + ".moved"}}, "from"},
      {"local_rename", {{"from", (data_ / "other").string()}, {"to", victim + nul_tail}}, "to"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.key);
    // Written anew for each case, as the last one uses it as the rename source and must leave it
    // in place.
    testsupport::write_file(data_ / "other", "other");
    EXPECT_EQ(ask(c.command, with_surface(c.args)),
              Json({{"error", c.key + " cannot contain a NUL character"}}));
    EXPECT_EQ(testsupport::read_file(data_ / "victim"), "kept");
    EXPECT_TRUE(fs::exists(data_ / "other"));
    EXPECT_FALSE(fs::exists(victim + ".moved"));
  }
}

TEST_F(Bridge, PermissionsAndRefusals) {
  EXPECT_EQ(ask("permissions", with_surface(Json::object())),
            Json({{"value", {{"member", false}, {"writable", true}}}}));
  // Writability follows the sftp_upload rule. Refusing that rule turns the flag false instead of
  // failing the permissions request.
  host_->refuse_rule = "sftp_upload";
  EXPECT_EQ(ask("permissions", with_surface(Json::object())),
            Json({{"value", {{"member", false}, {"writable", false}}}}));
  host_->refuse_rule = "local_mkdir";
  EXPECT_EQ(ask("local_mkdir", with_surface({{"path", (data_ / "x").string()}})),
            Json({{"error", "not allowed: local_mkdir"}}));
  // The refusal has to come before the directory is made, not after.
  EXPECT_FALSE(fs::exists(data_ / "x"));
  // The token is still issued for "adm", so this refusal comes from nobody being signed in, not
  // from a bad token.
  host_->files_.signed_in.reset();
  EXPECT_EQ(ask("local_home", with_surface(Json::object())), Json({{"error", "Sign in to use files."}}));
}

// A request held at its first check, then the workspace closes: one answer, and only that one.
TEST_F(Bridge, ClosingTheWorkspaceAnswersPendingRequestsOnce) {
  auto args = with_surface({{"path", data_.path().string()}});
  // Holding the user lock keeps both requests from finishing, so they are still pending when the
  // cancel and the close arrive.
  auto held = host_->files_.user_lock.try_lock();
  ASSERT_TRUE(held);
  bv_files_request("pending-1", Json{{"command", "local_list"}, {"args", args}}.dump().c_str());
  bv_files_request("pending-2", Json{{"command", "local_list"}, {"args", args}}.dump().c_str());
  // A cancelled request gets no answer at all, neither now nor from the close below. Cancelling an
  // id that was never sent does nothing.
  bv_files_cancel("pending-2");
  bv_files_cancel("never-sent");
  native_files::close_surface("srv");
  // This answer arrives while the lock is still held, so closing does not wait for the stuck task.
  auto r = reply_for("pending-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json({{"error", "The file workspace closed."}}));
  held->release();
  // Let the released tasks run to their end; they must stay silent.
  for (int i = 0; i < 200 && native_files::pending_requests() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Silence cannot be waited for, so this pause gives a wrong late reply time to arrive before the
  // counts are taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(replies_for("pending-1"), 1u);
  EXPECT_EQ(replies_for("pending-2"), 0u);
}

TEST_F(Bridge, RemoteOperationsOverRealSftp) {
  testsupport::SftpPeer peer;
  // Registered under "srv", the server id that with_surface fills in by default.
  host_->files_.servers["srv"] = peer.target();
  auto home = ask("sftp_open", with_surface(Json::object()));
  EXPECT_EQ(home, Json({{"value", std::string("/home/") + testsupport::SshdFixture::kUser}}));
  EXPECT_EQ(ask("sftp_mkdir", with_surface({{"path", peer.root() + "/made"}})), Json({{"value", nullptr}}));
  auto rows = ask("sftp_list", with_surface({{"path", peer.root()}}));
  ASSERT_TRUE(rows.contains("value")) << rows.dump();
  // The peer's root holds only the directory just made, so exactly one row is expected.
  ASSERT_EQ(rows["value"].size(), 1u);
  EXPECT_EQ(rows["value"][0]["isDir"], true);
  EXPECT_EQ(rows["value"][0]["path"], peer.root() + "/made");
  testsupport::write_file(data_ / "up.txt", "up");
  EXPECT_EQ(ask("sftp_upload", with_surface({{"localPath", (data_ / "up.txt").string()},
                                             {"remotePath", peer.root() + "/made/up.txt"}})),
            Json({{"value", nullptr}}));
  // The peer's files are on this machine, so the upload is checked by reading the file directly
  // rather than through the bridge.
  EXPECT_EQ(testsupport::read_file(peer.root() + "/made/up.txt"), "up");
  EXPECT_EQ(ask("sftp_close", with_surface(Json::object())), Json({{"value", nullptr}}));
}

}  // namespace
