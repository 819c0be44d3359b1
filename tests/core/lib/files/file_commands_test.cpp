// The file commands through the running core: SFTP on a real sshd (directly and through a jump
// host), local files, the native view commands, and a file dropped on an open terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "support/core_fixture.hpp"
#include "support/paths.hpp"
#include "support/sftp_peer.hpp"
#include "support/sshd_fixture.hpp"
#include "util/ids.hpp"

namespace fs = std::filesystem;
using namespace core_test;
using testsupport::SshdFixture;

namespace {

// Builds the "input" object for add_server with a single ssh access entry. The jumpServerId key is
// added only when a jump id is given, so a server reached directly has no such key rather than a
// null one.
json server_input(const std::string& name, const std::string& host, int port, const std::string& auth_id,
                  std::optional<std::string> jump = {}) {
  json in = {{"name", name},
             {"host", host},
             {"tags", json::array()},
             {"group", nullptr},
             {"os", "linux"},
             {"source", "manual"},
             {"isSandbox", false},
             {"access", json::array({{{"protocol", "ssh"}, {"port", port}, {"authId", auth_id}}})},
             {"metricSource", "ssh"},
             {"pollIntervalSec", 60}};
  if (jump) in["jumpServerId"] = *jump;
  return in;
}

// A password credential for the test user and a server that uses it, both through the commands.
std::string add_ssh_server(Core& c, const SshdFixture& sshd, const std::string& name,
                           const std::string& password = SshdFixture::kPassword,
                           std::optional<std::string> jump = {}) {
  // The credential comes first because the server's access entry refers to it by id. Adding it
  // does not try the password, so a test can store a wrong one here and meet the refusal later, at
  // sftp_open.
  auto auth = c.ok("add_auth", {{"input",
                                 {{"name", name + " login"},
                                  {"kind", "password"},
                                  {"hint", SshdFixture::kUser},
                                  {"secret", password}}}});
  auto srv = c.ok("add_server", {{"input", server_input(name, sshd.host(), sshd.port(), auth["id"], jump)}});
  return srv["id"];
}

// Reads in binary mode so that the result can be compared byte for byte. A file that cannot be
// opened gives the same empty string as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each test gets its own peer, core and local folder. Members are destroyed in reverse order of
// declaration, so the core is gone before the sshd it talks to; keep peer declared ahead of c.
class FileCommands : public ::testing::Test {
 protected:
  // Registering also signs the admin in: the tests issue commands straight away, and only those
  // that log out have to log in again.
  FileCommands() { c.register_admin(); }
  // The peer's sshd runs on this machine, so a path made here works both as a remote path in a
  // command and as a plain file path for slurp or write_file.
  std::string r(const std::string& name) const { return peer.root() + "/" + name; }

  testsupport::SftpPeer peer;
  Core c;
  testsupport::TempDir local{"files-local"};
};

}  // namespace

TEST_F(FileCommands, RemoteRoundTripThroughCommands) {
  const std::string sid = add_ssh_server(c, peer.sshd(), "alpha");
  // The reply is the login's home folder, which is not the folder the test works in; later calls
  // therefore pass absolute paths under peer.root().
  EXPECT_EQ(c.ok("sftp_open", {{"serverId", sid}}), json(std::string("/home/") + SshdFixture::kUser));

  EXPECT_EQ(c.ok("sftp_mkdir", {{"serverId", sid}, {"path", r("made")}}), json(nullptr));
  auto rows = c.ok("sftp_list", {{"serverId", sid}, {"path", peer.root()}});
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["name"], "made");
  EXPECT_EQ(rows[0]["path"], r("made"));
  EXPECT_EQ(rows[0]["isDir"], true);
  EXPECT_EQ(rows[0]["isSymlink"], false);

  // Upload, then a second upload onto the taken name is refused and leaves the first in place.
  const std::string body = "line one\n\x01\x02 binary \xff tail";
  // The body mixes a newline, control bytes and 0xff, 25 bytes in all, so a text conversion in
  // either direction would show up in the comparisons below.
  testsupport::write_file(local.path() / "up.bin", body);
  const std::string dest = r("made/up.bin");
  EXPECT_EQ(
      c.ok("sftp_upload",
           {{"serverId", sid}, {"localPath", (local.path() / "up.bin").string()}, {"remotePath", dest}}),
      json(nullptr));
  EXPECT_EQ(slurp(dest), body);
  testsupport::write_file(local.path() / "other.bin", "other");
  // A null replaceExisting counts as not asking for a replacement, so the refusal is the one for a
  // taken name and not one for a bad argument.
  EXPECT_EQ(c.err("sftp_upload", {{"serverId", sid},
                                  {"localPath", (local.path() / "other.bin").string()},
                                  {"remotePath", dest},
                                  {"replaceExisting", nullptr}}),
            dest + " already exists; choose a new name or explicitly select Replace");
  EXPECT_EQ(slurp(dest), body);

  // Download back, and refuse to overwrite without Replace.
  const fs::path back = local.path() / "back.bin";
  // The first download finds no file at the local path and succeeds. The identical call below it
  // then meets the file this one made.
  EXPECT_EQ(c.ok("sftp_download", {{"serverId", sid}, {"remotePath", dest}, {"localPath", back.string()}}),
            json(nullptr));
  EXPECT_EQ(slurp(back), body);
  EXPECT_EQ(c.err("sftp_download", {{"serverId", sid}, {"remotePath", dest}, {"localPath", back.string()}}),
            back.string() + " already exists; choose Replace to overwrite it");
  // The folder the user chose travels with the download: a name beside it is refused there.
  fs::create_directories(local.path() / "chosen");
  // The folder beside the chosen one has to exist, otherwise the download could fail for want of a
  // directory and prove nothing about the folder check.
  fs::create_directories(local.path() / "beside");
  const std::string beside = (local.path() / "beside" / "x.bin").string();
  EXPECT_EQ(c.err("sftp_download", {{"serverId", sid},
                                    {"remotePath", dest},
                                    {"localPath", beside},
                                    {"localFolder", (local.path() / "chosen").string()}}),
            beside + " is outside the chosen folder");
  EXPECT_FALSE(fs::exists(beside));

  // Rename, remove the file and then the folder; no staging files were left anywhere.
  EXPECT_EQ(c.ok("sftp_rename", {{"serverId", sid}, {"from", dest}, {"to", r("made/moved.bin")}}),
            json(nullptr));
  rows = c.ok("sftp_list", {{"serverId", sid}, {"path", r("made")}});
  // One row under the new name shows a move: a copy would have left up.bin listed next to it.
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_EQ(rows[0]["name"], "moved.bin");
  EXPECT_EQ(rows[0]["size"], body.size());
  EXPECT_EQ(c.ok("sftp_remove", {{"serverId", sid}, {"path", r("made/moved.bin")}, {"isDir", false}}),
            json(nullptr));
  // The file was removed first, so the folder is empty by the time it is removed with isDir set.
  EXPECT_EQ(c.ok("sftp_remove", {{"serverId", sid}, {"path", r("made")}, {"isDir", true}}), json(nullptr));
  EXPECT_EQ(c.ok("sftp_list", {{"serverId", sid}, {"path", peer.root()}}), json::array());
  // This folder saw a finished download as well as refused ones, and neither kind may leave a name
  // containing ".part".
  for (auto& e : fs::directory_iterator(local.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

  // Failures carry the operation and the server's status; a missing argument is refused first.
  auto missing = c.err("sftp_list", {{"serverId", sid}, {"path", r("nope")}});
  // rfind with position 0 is a prefix test, so text that follows the server's status does not
  // matter.
  EXPECT_EQ(missing.rfind("could not read " + r("nope") + ": No such file", 0), 0u) << missing;
  // Nothing named x exists on the peer, yet the error is about isDir: the arguments are checked
  // before the remote path is touched.
  EXPECT_EQ(c.err("sftp_remove", {{"serverId", sid}, {"path", r("x")}}),
            "invalid args `isDir` for command `sftp_remove`: command sftp_remove missing required key isDir");

  EXPECT_EQ(c.ok("sftp_close", {{"serverId", sid}}), json(nullptr));
  // Closing a server that has no open connection changes nothing.
  const std::string idle = add_ssh_server(c, peer.sshd(), "idle");
  EXPECT_EQ(c.ok("sftp_close", {{"serverId", idle}}), json(nullptr));
  // Closing is not final for the server: the next sftp_open simply connects again.
  EXPECT_EQ(c.ok("sftp_open", {{"serverId", sid}}), json(std::string("/home/") + SshdFixture::kUser));
}

TEST_F(FileCommands, ServerBehindJumpHostIsReachedThroughIt) {
  SshdFixture jump_sshd;
  // A jump host whose login is wrong stops the connection: the files really go through it.
  const std::string bad_jump = add_ssh_server(c, jump_sshd, "bad jump", "not-the-password");
  const std::string behind_bad =
      add_ssh_server(c, peer.sshd(), "behind bad", SshdFixture::kPassword, bad_jump);
  // The target's own password is right here, so an authentication error can only come from the
  // jump host. A core that skipped the jump would have succeeded.
  auto refused = c.err("sftp_open", {{"serverId", behind_bad}});
  EXPECT_NE(refused.find("authentication"), std::string::npos) << refused;

  const std::string jump = add_ssh_server(c, jump_sshd, "jump");
  const std::string behind = add_ssh_server(c, peer.sshd(), "behind", SshdFixture::kPassword, jump);
  EXPECT_EQ(c.ok("sftp_open", {{"serverId", behind}}), json(std::string("/home/") + SshdFixture::kUser));
  EXPECT_EQ(c.ok("sftp_mkdir", {{"serverId", behind}, {"path", r("via-jump")}}), json(nullptr));
  auto rows = c.ok("sftp_list", {{"serverId", behind}, {"path", peer.root()}});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "via-jump");
  // Looks at the peer's folder on disk, without the core, to confirm that the folder was made on
  // the target server.
  EXPECT_TRUE(fs::is_directory(r("via-jump")));
}

TEST_F(FileCommands, LocalOperationsThroughCommands) {
  // The home folder depends on the account running the test, so only its presence can be checked.
  EXPECT_FALSE(c.ok("local_home").get<std::string>().empty());
  const fs::path base = local.path();
  EXPECT_EQ(c.ok("local_mkdir", {{"path", (base / "a").string()}}), json(nullptr));
  testsupport::write_file(base / "note.txt", "n");
  auto rows = c.ok("local_list", {{"path", base.string()}});
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  // Collecting the rows by name keeps the check independent of the order in which the listing
  // returns them.
  std::map<std::string, bool> kinds;
  for (auto& row : rows) kinds[row["name"]] = row["isDir"];
  EXPECT_EQ(kinds, (std::map<std::string, bool>{{"a", true}, {"note.txt", false}}));

  EXPECT_EQ(c.ok("local_rename", {{"from", (base / "a").string()}, {"to", (base / "b").string()}}),
            json(nullptr));
  // A rename never replaces what is already there.
  EXPECT_EQ(c.err("local_rename", {{"from", (base / "note.txt").string()}, {"to", (base / "b").string()}}),
            "The destination already exists; choose a new name.");
  // Both sides of the refused rename are checked: the destination is still a folder and the source
  // has not gone.
  EXPECT_TRUE(fs::is_directory(base / "b"));
  EXPECT_TRUE(fs::exists(base / "note.txt"));

  EXPECT_EQ(c.ok("local_remove", {{"path", (base / "b").string()}, {"isDir", true}}), json(nullptr));
  EXPECT_EQ(c.ok("local_remove", {{"path", (base / "note.txt").string()}, {"isDir", false}}), json(nullptr));
  EXPECT_EQ(c.ok("local_list", {{"path", base.string()}}), json::array());
}

TEST_F(FileCommands, UploadToTheTerminalsStartingFolder) {
  const std::string sid = add_ssh_server(c, peer.sshd(), "term");
  const std::string term = c.ok("open_terminal", {{"serverId", sid}, {"size", {{"cols", 80}, {"rows", 24}}}});
  // The home folder outlives the test and is shared, so a fresh UUID in the name keeps runs from
  // meeting each other's files.
  const std::string name = "bv-drop-" + util::new_uuid() + ".txt";
  const fs::path landed = fs::path("/home") / SshdFixture::kUser / name;
  // A failed ASSERT returns from the test early; the destructor still removes the uploaded file
  // from the shared home folder.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove(p); }
  } cleanup{landed};
  // The home folder is shared with every other test's uploads: only a staging file that appears
  // during these uploads and stays is ours (another test's goes when its upload ends).
  auto staging_now = [&] {
    // std::set_difference further down needs sorted input, which a set provides as it is walked.
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(landed.parent_path()))
      if (e.path().filename().string().rfind(".bv-upload-", 0) == 0) names.insert(e.path().filename());
    return names;
  };
  // Must be taken before the first upload, or a staging file this test leaves behind would count
  // as one that was already there.
  const std::set<std::string> staging_before = staging_now();

  // The four bytes are 'h', 'i', NUL and 0xff. The reply gives the path in "~" form because the
  // terminal's shell still sits in its starting folder.
  EXPECT_EQ(c.ok("upload_to_cwd", {{"sessionId", term}, {"fileName", name}, {"bytes", {104, 105, 0, 255}}}),
            json("~/" + name));
  // The explicit length of 4 keeps the NUL and what follows it; built from the literal alone, the
  // string would stop at "hi".
  EXPECT_EQ(slurp(landed), std::string("hi\0\xff", 4));
  // A second drop of the same name replaces the content; an empty drop empties the file.
  EXPECT_EQ(c.ok("upload_to_cwd", {{"sessionId", term}, {"fileName", name}, {"bytes", {111, 107}}}),
            json("~/" + name));
  EXPECT_EQ(slurp(landed), "ok");
  EXPECT_EQ(c.ok("upload_to_cwd", {{"sessionId", term}, {"fileName", name}, {"bytes", json::array()}}),
            json("~/" + name));
  EXPECT_EQ(slurp(landed), "");

  // Only a plain name is written; nothing else lands in the folder.
  for (const std::string& bad :
       std::vector<std::string>{"a/b.txt", "a\\b.txt", ".", "..", "", std::string("x\0y", 3)}) {
    // The last bad name is three characters with a NUL in the middle, passed with its length so
    // that it reaches the command whole. A C string would have shortened it to the valid name "x".
    auto e = c.err("upload_to_cwd", {{"sessionId", term}, {"fileName", bad}, {"bytes", {1}}});
    EXPECT_NE(e.find("plain name"), std::string::npos) << "name " << bad << ": " << e;
  }
  std::vector<std::string> left;
  // Waits up to 10 seconds (100 rounds of 100 ms). The folder is read anew each round, so another
  // test's staging file that appeared meanwhile drops out once its upload ends.
  for (int i = 0; i < 100; ++i) {
    left.clear();
    auto now = staging_now();
    std::set_difference(now.begin(), now.end(), staging_before.begin(), staging_before.end(),
                        std::back_inserter(left));
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(left.empty()) << left.front();

  // The terminal itself carries on after the uploads.
  EXPECT_EQ(c.ok("write_terminal", {{"sessionId", term}, {"data", "echo after-$((40+2))\n"}}), json(nullptr));
  // The terminal echoes the typed line with "$((40+2))" still in it, so "after-42" can only come
  // from the shell having run it. Output may be split between events, hence the joining before the
  // search.
  EXPECT_TRUE(c.app.wait_for([&](const std::vector<testsupport::EmittedEvent>& evs) {
    std::string all;
    for (auto& e : evs)
      if (e.name == "term://data" && e.payload["sessionId"] == term)
        all += e.payload["data"].get<std::string>();
    return all.find("after-42") != std::string::npos;
  }));

  // After the shell exits, the connection still carries uploads.
  EXPECT_EQ(c.ok("write_terminal", {{"sessionId", term}, {"data", "exit\n"}}), json(nullptr));
  bool ended = false;
  // The shell ends some time after "exit" is written, and writes may still succeed until then.
  // Probing with a space every 50 ms gives it about 10 seconds to reach "channel closed".
  for (int i = 0; i < 200 && !ended; ++i) {
    auto w = c.call("write_terminal", {{"sessionId", term}, {"data", " "}});
    // The order matters: error() may be read only once the result is known to have failed.
    ended = !w && w.error().message == "channel closed";
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(c.ok("upload_to_cwd", {{"sessionId", term}, {"fileName", name}, {"bytes", {101, 110, 100}}}),
            json("~/" + name));
  // The earlier drop left the file empty, so "end" can only have come from the upload made after
  // the shell exited.
  EXPECT_EQ(slurp(landed), "end");

  // An id that names no live session never reaches the upload.
  EXPECT_EQ(c.err("upload_to_cwd", {{"sessionId", "term-unknown"}, {"fileName", "x"}, {"bytes", {1}}}),
            "remote session not found");
  c.ok("close_terminal", {{"sessionId", term}});
}

TEST_F(FileCommands, NativeViewAnswersPlainlyWithoutTheNativeModule) {
  // Support is reported as a plain false, not as an error, so a caller can ask before trying to
  // attach.
  EXPECT_EQ(c.ok("nvl_supported"), json(false));
  // One coordinate is a fraction, so the layout call below also shows that whole numbers are not
  // required.
  const json rect = {{"x", 0}, {"y", 10.5}, {"w", 800}, {"h", 600}};
  EXPECT_EQ(c.err("nvl_attach", rect), "Navrillo needs a desktop display and its native module.");
  // The attach for a server takes the same rectangle plus the server's id and name. The server is
  // a real one, so the refusal is about the missing module and not an unknown id.
  json server = rect;
  const std::string sid = add_ssh_server(c, peer.sshd(), "native");
  server["serverId"] = sid;
  server["serverName"] = "native";
  EXPECT_EQ(c.err("nvl_server_attach", server),
            "Native server files need a desktop display and the native module.");
  // With no view attached, layout, theme, detach and close still answer null: a caller need not
  // track whether an attach succeeded before sending them.
  EXPECT_EQ(c.ok("nvl_layout", rect), json(nullptr));
  EXPECT_EQ(c.ok("nvl_theme", {{"colors", "#112233, #445566"}, {"dark", true}, {"contrast", false}}),
            json(nullptr));
  EXPECT_EQ(c.ok("nvl_detach"), json(nullptr));
  EXPECT_EQ(c.ok("nvl_server_close", {{"serverId", sid}}), json(nullptr));
}

TEST_F(FileCommands, MembersAndSignedOutCallersAreRefused) {
  const std::string sid = add_ssh_server(c, peer.sshd(), "guarded");
  // The member has to be added while the admin is still signed in; the logout after it sets up the
  // first pass over the cases.
  c.add_user("mia", "member-pass-1", "member");
  c.ok("logout");
  // One call with the two refusals it must give: first with nobody signed in, then as a member
  // without grants.
  struct Case {
    std::string command;
    json args;
    std::string signed_out, member;
  };
  // The cases cover three different gates for a member: access to the server, the Files permission
  // for local work, and the administrator role for the native view. Signed out, they share one
  // message.
  const std::vector<Case> cases = {
      {"sftp_open",
       {{"serverId", sid}},
       "sign in to continue",
       "you do not have permission to access this server"},
      {"sftp_list",
       {{"serverId", sid}, {"path", "/"}},
       "sign in to continue",
       "you do not have permission to access this server"},
      {"local_home", json::object(), "sign in to continue",
       "Files permission is required for the local workspace"},
      {"local_mkdir",
       {{"path", (local.path() / "m").string()}},
       "sign in to continue",
       "Files permission is required for the local workspace"},
      {"nvl_attach",
       {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}},
       "sign in to continue",
       "administrator permission required"},
  };
  // The same arguments are used in both passes, so only the caller's identity can account for the
  // change of message.
  for (const auto& k : cases) EXPECT_EQ(c.err(k.command, k.args), k.signed_out) << k.command;
  c.login("mia", "member-pass-1");
  for (const auto& k : cases) EXPECT_EQ(c.err(k.command, k.args), k.member) << k.command;
  // Checked after both passes: neither refused local_mkdir may have made the folder before saying
  // no.
  EXPECT_FALSE(fs::exists(local.path() / "m"));
}

TEST_F(FileCommands, MemberWithFilesGrantWorksInsideOwnWorkspace) {
  const std::string sid = add_ssh_server(c, peer.sshd(), "shared");
  const std::string mia = c.add_user("mia", "member-pass-1", "member")["id"];
  // Grants are written straight into the store between two runs of the core.
  c.settle();
  // The core goes down before the store is read and rewritten, so it cannot write its own copy
  // over the edit. The new grant is read when it starts again.
  c.core.reset();
  json store = c.store_file();
  // The inner braces around sid and "files" become JSON arrays of one element. The grant names one
  // server and one feature, and replaces the whole user_access list.
  store["user_access"] =
      json::array({{{"userId", mia}, {"serverIds", {sid}}, {"level", "write"}, {"features", {"files"}}}});
  testsupport::write_file(c.store_path(), store.dump(2));
  c.start();
  c.login("mia", "member-pass-1");

  // Each member's workspace is a folder named by user id. The path is made canonical because the
  // replies are compared as text, and a symlink in the temporary folder's path would make equal
  // folders look different.
  const fs::path ws = fs::canonical(c.dir.path()) / "member-files" / mia;
  EXPECT_EQ(c.ok("local_home"), json(ws.string()));
  EXPECT_EQ(c.ok("local_mkdir", {{"path", (ws / "in").string()}}), json(nullptr));
  EXPECT_TRUE(fs::is_directory(ws / "in"));
  EXPECT_EQ(c.err("local_mkdir", {{"path", (local.path() / "out").string()}}),
            "file path is outside the member workspace");
  EXPECT_FALSE(fs::exists(local.path() / "out"));
  // The root passes the "inside the workspace" check, being the workspace itself, so it needs a
  // refusal of its own.
  EXPECT_EQ(c.err("local_remove", {{"path", ws.string()}, {"isDir", true}}),
            "the member workspace root cannot be removed");

  // Transfers start and end inside the workspace.
  testsupport::write_file(ws / "in" / "m.txt", "member bytes");
  EXPECT_EQ(
      c.ok("sftp_upload",
           {{"serverId", sid}, {"localPath", (ws / "in" / "m.txt").string()}, {"remotePath", r("m.txt")}}),
      json(nullptr));
  // Reads the file on the peer directly, so the upload is confirmed without relying on the
  // download that follows.
  EXPECT_EQ(slurp(r("m.txt")), "member bytes");
  EXPECT_EQ(c.ok("sftp_download",
                 {{"serverId", sid}, {"remotePath", r("m.txt")}, {"localPath", (ws / "back.txt").string()}}),
            json(nullptr));
  EXPECT_EQ(slurp(ws / "back.txt"), "member bytes");
  EXPECT_EQ(c.err("sftp_download", {{"serverId", sid},
                                    {"remotePath", r("m.txt")},
                                    {"localPath", (local.path() / "x.txt").string()}}),
            "file path is outside the member workspace");
  // The server and remote file were allowed, so the refusal rests on the local path alone, and
  // nothing may have been written there.
  EXPECT_FALSE(fs::exists(local.path() / "x.txt"));
}

TEST_F(FileCommands, SignOutClosesTheCachedConnection) {
  const std::string sid = add_ssh_server(c, peer.sshd(), "cached");
  // The sshd forks one process per connection: count them.
  auto connections = [&] {
    // The pid file names the listening sshd. On Linux, /proc/<pid>/task/<pid>/children lists the
    // child processes of that thread as numbers separated by spaces, so counting the numbers
    // counts the connections.
    std::ifstream pidf(peer.sshd().dir() / "sshd.pid");
    int pid = 0;
    pidf >> pid;
    std::ifstream kids("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::size_t n = 0;
    for (int k; kids >> k;) ++n;
    return n;
  };
  auto settle_to = [&](std::size_t want) {
    // Processes start and end a little after the command answers, so the count gets up to 5
    // seconds (200 rounds of 25 ms). The final count is returned even if it is wrong, so a failure
    // shows the real number.
    for (int i = 0; i < 200 && connections() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return connections();
  };
  // Starting from zero shows that adding the server leaves no connection open, so later counts
  // belong to the file commands.
  ASSERT_EQ(settle_to(0), 0u);
  c.ok("sftp_open", {{"serverId", sid}});
  c.ok("sftp_list", {{"serverId", sid}, {"path", peer.root()}});
  EXPECT_EQ(settle_to(1), 1u);  // one cached connection serves both
  c.ok("logout");
  // Logging out alone has to bring the count down; sftp_close has not been called at this point.
  EXPECT_EQ(settle_to(0), 0u);
  c.login("admin", kAdminPassword);
  EXPECT_EQ(c.ok("sftp_open", {{"serverId", sid}}), json(std::string("/home/") + SshdFixture::kUser));
  // The new session needed a connection of its own, which the explicit close then ends in the same
  // way as the logout did.
  EXPECT_EQ(settle_to(1), 1u);
  c.ok("sftp_close", {{"serverId", sid}});
  EXPECT_EQ(settle_to(0), 0u);
}

TEST_F(FileCommands, NamedTransfersReportProgressAndStopOnCancel) {
  const std::string sid = add_ssh_server(c, peer.sshd(), "moving");
  // Filters the recorded progress events by transfer id, in the order they were recorded. The
  // default "" lets an event without an id be passed over instead of throwing.
  auto progress_of = [&](const std::string& id) {
    std::vector<json> out;
    for (const auto& e : c.app.events_named("sftp://progress"))
      if (e.payload.value("transferId", "") == id) out.push_back(e.payload);
    return out;
  };

  // An upload under a name reports its bytes up to the file's size, ending with the whole file.
  const std::string body(3 << 20, 'u');
  testsupport::write_file(local.path() / "up.bin", body);
  c.ok("sftp_upload", {{"serverId", sid},
                       {"localPath", (local.path() / "up.bin").string()},
                       {"remotePath", r("up.bin")},
                       {"transferId", "up-1"}});
  auto ups = progress_of("up-1");
  ASSERT_FALSE(ups.empty());
  // Equal neighbours are allowed, so a repeated report is fine but a count that goes back is not.
  // Starting at 1 makes a single event pass.
  for (std::size_t i = 1; i < ups.size(); ++i) EXPECT_GE(ups[i]["bytes"], ups[i - 1]["bytes"]);
  // The final event must carry the full 3145728 bytes both as done and as total, along with the
  // fields that tie it to its server and direction.
  EXPECT_EQ(ups.back(), (json{{"transferId", "up-1"},
                              {"serverId", sid},
                              {"direction", "upload"},
                              {"bytes", body.size()},
                              {"total", body.size()}}));

  // A download cancelled while the server is frozen fails as cancelled once it answers again, and
  // leaves neither the file nor its temporary copy.
  testsupport::write_file(r("big.bin"), std::string(48 << 20, 'd'));
  const fs::path dest = local.path() / "big.bin";
  // c.ok and c.err wait for the answer, which would leave no chance to cancel, so this call goes
  // through invoke and its answer is kept in a promise. The callback refers to it, so the test
  // must wait for the future before returning.
  std::promise<util::Result<json>> done;
  c.core->invoke("sftp_download",
                 {{"serverId", sid},
                  {"remotePath", r("big.bin")},
                  {"localPath", dest.string()},
                  {"transferId", "down-1"}},
                 [&done](util::Result<json> res) { done.set_value(std::move(res)); });
  // A progress event proves the download is under way. Freezing earlier could catch it while still
  // connecting.
  ASSERT_TRUE(c.app.wait_for([](const std::vector<testsupport::EmittedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "sftp://progress" && e.payload.value("transferId", "") == "down-1") return true;
    return false;
  }));
  // With the server frozen the 48 MiB transfer cannot finish, so the next two calls are sure to
  // find it running.
  peer.sshd().freeze_sessions();
  // The destination differs from the first download's, so the clash is over the transfer id alone.
  EXPECT_EQ(c.err("sftp_download", {{"serverId", sid},
                                    {"remotePath", r("big.bin")},
                                    {"localPath", (local.path() / "twin.bin").string()},
                                    {"transferId", "down-1"}}),
            "a transfer with this transferId is already running");
  // True means that a running transfer had this id; the same call answers false once the transfer
  // has ended.
  EXPECT_EQ(c.ok("sftp_cancel", {{"transferId", "down-1"}}), json(true));
  // The transfer is waiting on the server, so it must be thawed before the answer is awaited, or
  // the wait below could hang.
  peer.sshd().thaw_sessions();
  auto res = done.get_future().get();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message, "the transfer was cancelled");
  EXPECT_FALSE(fs::exists(dest));
  for (auto& e : fs::directory_iterator(local.path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

  // Once it has ended the name is free again; ids that cannot be one are refused.
  EXPECT_EQ(c.ok("sftp_cancel", {{"transferId", "down-1"}}), json(false));
  // The local file exists and the remote name is new, so the id is the only thing left to refuse:
  // empty, with a space, or 129 characters long.
  for (const std::string& bad : std::vector<std::string>{"", "has space", std::string(129, 'x')})
    EXPECT_FALSE(c.call("sftp_upload", {{"serverId", sid},
                                        {"localPath", (local.path() / "up.bin").string()},
                                        {"remotePath", r("again.bin")},
                                        {"transferId", bad}})
                     .has_value())
        << bad;
}

// The temporary file of a download: gone with the core that was moving it, even while the
// transfer's thread goes on past the stop (a slow server that keeps answering, so the stop's wait
// for blocking calls runs out first); and files that a killed process left in a folder downloads
// wrote to go at the next start, but only those of exactly that name, older than the new core,
// and regular files.
TEST_F(FileCommands, StoppedDownloadsLeaveNoTemporaryFileAndTheNextStartSweepsOldOnes) {
  const std::string script = r("short_read_sftp.py");
  fs::copy_file(testsupport::source_dir() + "/tests/support/short_read_sftp.py", script);
  // ForceCommand makes sshd run the given command in place of what the client asks for, so the
  // core's SFTP session talks to the script while the login stays a normal one.
  SshdFixture slow("ForceCommand /usr/bin/python3 " + script + " 65536 1 90\n");
  const std::string sid = add_ssh_server(c, slow, "stopping");
  testsupport::write_file(r("big.bin"), std::string(48 << 20, 'd'));
  const fs::path dest = local.path() / "big.bin";
  // Sorted because a directory is listed in no fixed order. Unlike the ".part" checks elsewhere,
  // this matches the front of the name.
  auto parts = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(local.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(".bv-download-", 0) == 0) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // The callback captures nothing, so an answer that comes during the stop, or none at all, does
  // no harm.
  c.core->invoke("sftp_download",
                 {{"serverId", sid}, {"remotePath", r("big.bin")}, {"localPath", dest.string()}, {"transferId", "cut"}},
                 [](util::Result<json>) {});
  ASSERT_TRUE(c.app.wait_for([](const std::vector<testsupport::EmittedEvent>& events) {
    for (const auto& e : events)
      if (e.name == "sftp://progress" && e.payload.value("transferId", "") == "cut") return true;
    return false;
  }));
  // Confirms that there is a temporary file to clean up; without this the empty list after the
  // stop could pass for the wrong reason.
  ASSERT_EQ(parts().size(), 1u);
  c.settle();
  c.core.reset();
  EXPECT_EQ(parts(), std::vector<std::string>{}) << "the stopped core left its download's temporary file";
  EXPECT_FALSE(fs::exists(dest));

  // What a killed process leaves: an old temporary file, beside look-alikes that are not ours and
  // a temporary file that another process may be writing right now.
  const std::string old_part = ".bv-download-" + util::new_uuid() + ".part";
  const std::string fresh_part = ".bv-download-" + util::new_uuid() + ".part";
  const std::string linked_part = ".bv-download-" + util::new_uuid() + ".part";
  // Each look-alike misses the pattern in one way: no UUID in the middle, a character before the
  // prefix, or a longer ending.
  const std::vector<std::string> others = {".bv-download-notauuid.part", "x.bv-download-" + util::new_uuid() + ".part",
                                           ".bv-download-" + util::new_uuid() + ".partial"};
  for (const auto& name : std::vector<std::string>{old_part, fresh_part})
    testsupport::write_file(local.path() / name, "left");
  for (const auto& name : others) testsupport::write_file(local.path() / name, "not ours");
  testsupport::write_file(local.path() / "target.txt", "kept");
  // The link has a correct temporary name but is not a regular file. Its target is relative, so it
  // resolves to target.txt in the same folder.
  fs::create_symlink("target.txt", local.path() / linked_part);
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(local.path() / old_part, hour_ago);
  // A time one hour ahead is certain to be later than the start of the new core, however coarse
  // the file system's clock is.
  fs::last_write_time(local.path() / fresh_part, fs::file_time_type::clock::now() + std::chrono::hours(1));
  c.start();
  // The sweep may still be running when start returns, so the old file gets up to 10 seconds (500
  // rounds of 20 ms) to go.
  for (int i = 0; i < 500 && fs::exists(local.path() / old_part); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fs::exists(local.path() / old_part));
  EXPECT_TRUE(fs::exists(local.path() / fresh_part));
  // is_symlink looks at the link itself, where exists would follow it and report on target.txt
  // instead.
  EXPECT_TRUE(fs::is_symlink(local.path() / linked_part));
  EXPECT_EQ(slurp(local.path() / "target.txt"), "kept");
  for (const auto& name : others) EXPECT_TRUE(fs::exists(local.path() / name)) << name;
}
