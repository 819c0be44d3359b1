// The team host's reads for a member against a real sshd: the home folder, listings and downloads
// confined to it, the 4 MiB download limit, and the session the reads of one server share.
#include "sftp/team_read.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/sftp_peer.hpp"
#include "util/ids.hpp"
#include "util/records.hpp"

namespace {

using nlohmann::json;

std::string read_error(const util::Result<json>& r) {
  return r ? "answered" : r.error().message;
}

// A real sshd, the application state that names it as server "srv", and the host's sessions.
class TeamRead : public ::testing::Test {
 protected:
  TeamRead() { host.servers["srv"] = peer.target(); }
  util::Result<json> read(sftp::TeamRead op, const std::string& path) {
    return testsupport::run_task(rt, sftp::team_read(host, sessions, "srv", path, op));
  }
  testsupport::SftpPeer peer;
  testsupport::TempDir data{"team-read"};
  testsupport::MemoryFileHost host{data.path()};
  util::Runtime rt{2};
  std::shared_ptr<sftp::TeamSessions> sessions = std::make_shared<sftp::TeamSessions>();
};

TEST_F(TeamRead, ConfinesEveryReadToTheHomeFolder) {
  auto opened = read(sftp::TeamRead::Open, "/etc");
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string home = (*opened)["home"];
  const std::string dir = home + "/team-" + util::new_uuid();
  const std::string user = testsupport::SshdFixture::kUser;
  ASSERT_EQ(
      testsupport::run_shell("mkdir -p " + dir + "/sub && head -c 4194304 /dev/zero > " + dir +
                             "/four && head -c 4194305 /dev/zero > " + dir + "/big && : > " + dir +
                             "/empty && ln -s /etc/hostname " + dir + "/out && chown -R " + user + " " + dir),
      0);

  auto listed = read(sftp::TeamRead::List, dir);
  ASSERT_TRUE(listed) << listed.error().message;
  std::map<std::string, json> rows;
  for (const auto& r : (*listed)["entries"]) rows[r["name"]] = r;
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["sub"]["isDir"], true);
  EXPECT_EQ(rows["out"]["isSymlink"], true);
  EXPECT_EQ(rows["four"]["size"], 4194304);
  EXPECT_EQ(rows["four"]["path"], dir + "/four");

  auto four = read(sftp::TeamRead::Download, dir + "/four");
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ((*four)["name"], "four");
  // The file's bytes themselves: the reply's frame writes them as base64.
  EXPECT_EQ(rec::bytes_of((*four)["bytes"]), std::string(4194304, '\0'));
  auto empty = read(sftp::TeamRead::Download, dir + "/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(rec::bytes_of((*empty)["bytes"]), "");

  const std::string browsing = "team file browsing is limited to the server home directory";
  const std::string downloads = "team file downloads are limited to the server home directory";
  struct Case {
    sftp::TeamRead op;
    std::string path, error;
  } cases[] = {
      {sftp::TeamRead::List, "/", browsing},
      {sftp::TeamRead::List, home + "/..", browsing},
      // A name that only starts like the home folder is outside it.
      {sftp::TeamRead::List, home + "x", browsing},
      {sftp::TeamRead::Download, dir + "/out", downloads},
      {sftp::TeamRead::Download, "/etc/hostname", downloads},
      {sftp::TeamRead::Download, dir + "/big", "team file downloads are limited to 4 MiB"},
  };
  for (const auto& c : cases) {
    const std::string e = read_error(read(c.op, c.path));
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.path;
  }
  // Inside again after climbing out and back.
  EXPECT_TRUE(read(sftp::TeamRead::List, dir + "/sub/../sub"));
  testsupport::run_shell("rm -rf " + dir);
}

// Which session served a read is told by the server's process for it: the newest process below
// the listening sshd, which serves the SFTP subsystem of its connection.
TEST_F(TeamRead, ReadsOfOneServerShareOneSessionUntilItEndsOrItsTargetChanges) {
  auto served_by = [&] { return peer.sshd().newest_session_process("sshd"); };
  const std::string file = peer.root() + "/four";
  ASSERT_EQ(testsupport::run_shell("printf 'team bytes' > " + file + " && chown " +
                                   testsupport::SshdFixture::kUser + " " + file),
            0);

  ASSERT_TRUE(read(sftp::TeamRead::Open, ""));
  const pid_t first = served_by();
  ASSERT_GT(first, 0);
  for (sftp::TeamRead op : {sftp::TeamRead::List, sftp::TeamRead::Download, sftp::TeamRead::Open}) {
    auto r = read(op, op == sftp::TeamRead::List ? peer.root() : file);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(served_by(), first);
  }
  auto got = read(sftp::TeamRead::Download, file);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(rec::bytes_of((*got)["bytes"]), "team bytes");

  // The server ends the session; the next read is made on a new one, whether or not the session
  // was seen to end before it.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  got = read(sftp::TeamRead::Download, file);
  ASSERT_TRUE(got) << got.error().message;
  const pid_t second = served_by();
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);

  // A server that stops answering on its kept session: the read ends with that session's time-out
  // and is made again on a new connection.
  peer.sshd().freeze_sessions();
  got = read(sftp::TeamRead::Open, "");
  peer.sshd().thaw_sessions();
  ASSERT_TRUE(got) << got.error().message;
  const pid_t third = served_by();
  EXPECT_NE(third, second);

  // Another credential for the same server: its session is not the old one.
  host.servers["srv"] =
      ssh::SshTarget(peer.sshd().host(), static_cast<std::uint16_t>(peer.sshd().port()),
                     testsupport::SshdFixture::kUser, "password", testsupport::SshdFixture::kPassword);
  ASSERT_TRUE(read(sftp::TeamRead::Open, ""));
  EXPECT_NE(served_by(), third);
}

// A session nobody uses ends once it was idle too long, without waiting for another read.
TEST_F(TeamRead, AnIdleSessionEndsWithoutAnotherRead) {
  sessions = std::make_shared<sftp::TeamSessions>(std::chrono::seconds(1));
  ASSERT_TRUE(read(sftp::TeamRead::Open, ""));
  const pid_t served = peer.sshd().newest_session_process("sshd");
  ASSERT_GT(served, 0);
  // The idle second and a sweep's pause, with room for a loaded machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::kill(served, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(::kill(served, 0), 0) << "the idle session is still open";
  ASSERT_TRUE(read(sftp::TeamRead::Open, ""));
  EXPECT_NE(peer.sshd().newest_session_process("sshd"), served);
}

}  // namespace
