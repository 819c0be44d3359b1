// The team host's reads for a member against a real sshd: the home folder, listings and downloads
// confined to it, and the 4 MiB download limit.
#include "sftp/team_read.hpp"

#include <gtest/gtest.h>

#include "support/sftp_peer.hpp"
#include "util/ids.hpp"

namespace {

using nlohmann::json;
using sftp::TeamRead;

std::string read_error(const util::Result<json>& r) {
  return r ? "answered" : r.error().message;
}

TEST(TeamRead, ConfinesEveryReadToTheHomeFolder) {
  testsupport::SftpPeer peer;
  testsupport::TempDir data("team-read");
  testsupport::MemoryFileHost host(data.path());
  host.servers["srv"] = peer.target();
  util::Runtime rt(2);
  auto read = [&](TeamRead op, const std::string& path) {
    return testsupport::run_task(rt, sftp::team_read(host, "srv", path, op));
  };
  auto opened = read(TeamRead::Open, "/etc");
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string home = (*opened)["home"];
  const std::string dir = home + "/team-" + util::new_uuid();
  const std::string user = testsupport::SshdFixture::kUser;
  ASSERT_EQ(
      testsupport::run_shell("mkdir -p " + dir + "/sub && head -c 4194304 /dev/zero > " + dir +
                             "/four && head -c 4194305 /dev/zero > " + dir + "/big && : > " + dir +
                             "/empty && ln -s /etc/hostname " + dir + "/out && chown -R " + user + " " + dir),
      0);

  auto listed = read(TeamRead::List, dir);
  ASSERT_TRUE(listed) << listed.error().message;
  std::map<std::string, json> rows;
  for (const auto& r : (*listed)["entries"]) rows[r["name"]] = r;
  EXPECT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows["sub"]["isDir"], true);
  EXPECT_EQ(rows["out"]["isSymlink"], true);
  EXPECT_EQ(rows["four"]["size"], 4194304);
  EXPECT_EQ(rows["four"]["path"], dir + "/four");

  auto four = read(TeamRead::Download, dir + "/four");
  ASSERT_TRUE(four) << four.error().message;
  EXPECT_EQ((*four)["name"], "four");
  EXPECT_EQ((*four)["bytes"].get_ref<const std::string&>().size(), 4u * ((4194304 + 2) / 3));
  auto empty = read(TeamRead::Download, dir + "/empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["bytes"], "");

  const std::string browsing = "team file browsing is limited to the server home directory";
  const std::string downloads = "team file downloads are limited to the server home directory";
  struct Case {
    TeamRead op;
    std::string path, error;
  } cases[] = {
      {TeamRead::List, "/", browsing},
      {TeamRead::List, home + "/..", browsing},
      // A name that only starts like the home folder is outside it.
      {TeamRead::List, home + "x", browsing},
      {TeamRead::Download, dir + "/out", downloads},
      {TeamRead::Download, "/etc/hostname", downloads},
      {TeamRead::Download, dir + "/big", "team file downloads are limited to 4 MiB"},
  };
  for (const auto& c : cases) {
    const std::string e = read_error(read(c.op, c.path));
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.path;
  }
  // Inside again after climbing out and back.
  EXPECT_TRUE(read(TeamRead::List, dir + "/sub/../sub"));
  testsupport::run_shell("rm -rf " + dir);
}

}  // namespace
