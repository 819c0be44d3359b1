// File operations against a real sshd's SFTP subsystem on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "known_hosts/known_hosts.hpp"
#include "sftp/generation.hpp"
#include "sftp/link.hpp"
#include "sftp/sftp.hpp"
#include "support/paths.hpp"
#include "support/rclone_fixture.hpp"
#include "support/sftp_peer.hpp"
#include "support/slow_relay.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testsupport::run_task;

namespace {

std::string test_bytes(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = char(x >> 24);
  }
  return s;
}

bool has_prefix_entry(const fs::path& dir, const std::string& prefix) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

class HookedHost : public testsupport::MemoryFileHost {
 public:
  using MemoryFileHost::MemoryFileHost;
  std::function<void(int)> on_authorize;
  int authorize_calls = 0;
  util::Task<util::Result<>> authorize(std::string user_id, std::string command, std::string server_id) override {
    ++authorize_calls;
    if (on_authorize) on_authorize(authorize_calls);
    co_return co_await MemoryFileHost::authorize(user_id, command, server_id);
  }
};

class SftpOps : public ::testing::Test {
 protected:
  SftpOps() : data_("files-data"), host_(data_.path()) {
    host_.signed_in = "admin1";
    host_.roles["admin1"] = "admin";
    host_.servers["srv"] = peer_.target();
  }
  ~SftpOps() override { run_task(rt_, sftp::clear_cache(cache_)); }

  std::string r(const std::string& name) const { return peer_.root() + "/" + name; }

  // Opens the cached connection a test sets out from; a failure says why.
  ::testing::AssertionResult opened() {
    auto home = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
    if (home) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << home.error().message;
  }

  // A second server, "plain": the same sftp-server with "posix-rename@openssh.com" taken out of its
  // offer, so its only rename is one that never replaces.
  std::unique_ptr<testsupport::SshdFixture> plain_rename_server() {
    const std::string script = r("plain_rename_sftp.py");
    fs::copy_file(testsupport::source_dir() + "/tests/support/plain_rename_sftp.py", script);
    auto plain = std::make_unique<testsupport::SshdFixture>("ForceCommand /usr/bin/python3 " + script + "\n");
    host_.servers["plain"] =
        ssh::SshTarget(plain->host(), std::uint16_t(plain->port()), testsupport::SshdFixture::kUser,
                       "ssh-key", plain->user_private_key());
    return plain;
  }

  // Freezes the server in the middle of `op`'s transfer, whose final file is `target`. On a loaded
  // machine the transfer can end between the look at its progress and the freeze: then the server
  // is thawed again, `op` is waited out, the file it committed is removed, and the result is false,
  // so that the caller starts the transfer again; a third such miss fails the test.
  template <class Op>
  bool freeze_mid_transfer(Op& op, int attempt, const fs::path& target) {
    peer_.sshd().freeze_sessions();
    if (op.wait_for(std::chrono::seconds(0)) != std::future_status::ready && !fs::exists(target)) return true;
    peer_.sshd().thaw_sessions();
    (void)op.get();
    fs::remove(target);
    EXPECT_LT(attempt, 2) << "the transfer ended before the server could be frozen, three times";
    if (attempt >= 2) throw std::runtime_error("the server could not be frozen mid-transfer");
    return false;
  }

  // Starts a transfer (`start` gives its future; `target` is its final file) and freezes the server
  // once `far` says the transfer is under way, starting it again as freeze_mid_transfer asks.
  template <class Start, class Far>
  std::future<util::Result<void>> frozen_mid_transfer(Start start, Far far, const fs::path& target) {
    for (int attempt = 0;; ++attempt) {
      auto op = start();
      for (int i = 0; i < 10000 && !far() && !fs::exists(target); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (freeze_mid_transfer(op, attempt, target)) return op;
    }
  }

  testsupport::SftpPeer peer_;
  testsupport::TempDir data_;
  HookedHost host_;
  sftp::ConnCache cache_;
  util::Runtime rt_{2};
};

TEST_F(SftpOps, OpenTwiceSharesOneConnectionAndHome) {
  auto a = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
  auto b = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, std::string("/home/") + testsupport::SshdFixture::kUser);
  EXPECT_EQ(host_.connects.load(), 1);

  // Closing a server with no entry changes nothing; closing drops the entry.
  run_task(rt_, sftp::sftp_close(cache_, "other"));
  run_task(rt_, sftp::sftp_close(cache_, "srv"));
  ASSERT_TRUE(opened());
  EXPECT_EQ(host_.connects.load(), 2);
}

TEST_F(SftpOps, NewGenerationMeansNewConnection) {
  ASSERT_TRUE(opened());
  sftp::bump_generation();
  ASSERT_TRUE(opened());
  EXPECT_EQ(host_.connects.load(), 2);

  host_.signed_in.reset();
  auto r = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "sign in to continue");
}

TEST_F(SftpOps, WrongPinnedHostKeyIsRefusedBeforeAuthentication) {
  // A pin for this host and port that the server's key does not match.
  models::KnownHost pin{peer_.sshd().host(), std::uint16_t(peer_.sshd().port()), "ssh-ed25519",
                        "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", "2026-01-01T00:00:00Z"};
  ASSERT_TRUE(known_hosts::save(host_.pin_path(), {pin}));
  auto r = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("SSH host key MISMATCH"), std::string::npos) << r.error().message;
  // Nothing was cached and the pin is unchanged.
  auto pins = known_hosts::load(host_.pin_path());
  ASSERT_TRUE(pins);
  ASSERT_EQ(pins->size(), 1u);
  EXPECT_EQ((*pins)[0].fingerprint, pin.fingerprint);
}

TEST_F(SftpOps, FirstConnectPinsTheHostKeyAndJumpHostIsUsed) {
  // The server is reached through a second sshd used as jump host; both keys get pinned.
  testsupport::SshdFixture jump;
  auto t = peer_.target();
  t.jump = std::make_unique<ssh::SshTarget>(jump.host(), std::uint16_t(jump.port()),
                                            testsupport::SshdFixture::kUser, "password",
                                            testsupport::SshdFixture::kPassword);
  host_.servers["via"] = std::move(t);
  auto home = run_task(rt_, sftp::sftp_open(host_, cache_, "via"));
  ASSERT_TRUE(home) << home.error().message;
  EXPECT_EQ(*home, std::string("/home/") + testsupport::SshdFixture::kUser);
  auto rows = run_task(rt_, sftp::sftp_list(host_, cache_, "via", peer_.root()));
  ASSERT_TRUE(rows) << rows.error().message;
  EXPECT_TRUE(rows->empty());
  auto pins = known_hosts::load(host_.pin_path());
  ASSERT_TRUE(pins);
  std::set<int> ports;
  for (auto& p : *pins) ports.insert(p.port);
  EXPECT_EQ(ports, (std::set<int>{peer_.sshd().port(), jump.port()}));
  run_task(rt_, sftp::clear_cache(cache_));
}

TEST_F(SftpOps, MkdirListRenameRemoveWithOddNames) {
  const std::vector<std::string> names = {"with space", "it's \"quoted\"", "Grüße-日本"};
  for (auto& n : names) {
    auto m = run_task(rt_, sftp::sftp_mkdir(host_, cache_, "srv", r(n)));
    ASSERT_TRUE(m) << m.error().message;
  }
  testsupport::write_file(r("file.txt"), "hello");
  auto rows = run_task(rt_, sftp::sftp_list(host_, cache_, "srv", peer_.root()));
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 4u);
  for (auto& row : *rows) {
    EXPECT_EQ(row.path, peer_.root() + "/" + row.name);
    EXPECT_GT(row.modified, 0u);
    if (row.name == "file.txt") {
      EXPECT_FALSE(row.is_dir);
      EXPECT_EQ(row.size, 5u);
    } else {
      EXPECT_TRUE(row.is_dir);
      EXPECT_NE(std::find(names.begin(), names.end(), row.name), names.end()) << row.name;
    }
  }
  // A trailing slash gives the same row paths.
  auto again = run_task(rt_, sftp::sftp_list(host_, cache_, "srv", peer_.root() + "/"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 4u);
  for (auto& row : *again) EXPECT_EQ(row.path, peer_.root() + "/" + row.name);

  auto mv = run_task(rt_, sftp::sftp_rename(host_, cache_, "srv", r(names[0]), r("moved dir"), false));
  ASSERT_TRUE(mv) << mv.error().message;
  EXPECT_TRUE(fs::is_directory(r("moved dir")));
  EXPECT_FALSE(fs::exists(r(names[0])));

  ASSERT_TRUE(run_task(rt_, sftp::sftp_remove(host_, cache_, "srv", r("moved dir"), true)));
  ASSERT_TRUE(run_task(rt_, sftp::sftp_remove(host_, cache_, "srv", r("file.txt"), false)));
  EXPECT_FALSE(fs::exists(r("moved dir")));
  EXPECT_FALSE(fs::exists(r("file.txt")));

  // An empty folder lists as no rows; "." and ".." never appear.
  ASSERT_TRUE(run_task(rt_, sftp::sftp_mkdir(host_, cache_, "srv", r("empty"))));
  auto none = run_task(rt_, sftp::sftp_list(host_, cache_, "srv", r("empty")));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SftpOps, RootListingHasSingleSlashPaths) {
  auto rows = run_task(rt_, sftp::sftp_list(host_, cache_, "srv", "/"));
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_FALSE(rows->empty());
  for (auto& row : *rows) EXPECT_EQ(row.path, "/" + row.name);
}

TEST_F(SftpOps, FailuresCarryTheServerStatus) {
  auto list = run_task(rt_, sftp::sftp_list(host_, cache_, "srv", r("missing")));
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message.rfind("could not read " + r("missing") + ": No such file", 0), 0u)
      << list.error().message;

  ASSERT_TRUE(run_task(rt_, sftp::sftp_mkdir(host_, cache_, "srv", r("d"))));
  auto twice = run_task(rt_, sftp::sftp_mkdir(host_, cache_, "srv", r("d")));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message.rfind("could not prepare " + r("d") + ": ", 0), 0u);

  testsupport::write_file(r("d/inner"), "x");
  auto full = run_task(rt_, sftp::sftp_remove(host_, cache_, "srv", r("d"), true));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message.rfind("could not delete " + r("d") + ": ", 0), 0u);
  EXPECT_TRUE(fs::exists(r("d/inner")));
}

// "srv" offers posix-rename@openssh.com (OpenSSH does), "plain" is the same sftp-server with that
// extension taken out: only there does a chosen Replace still meet the refusal.
TEST_F(SftpOps, RenameReplacesAFileOnlyWhereTheServerReplacesAtomically) {
  auto plain = plain_rename_server();
  ASSERT_TRUE(run_task(rt_, sftp::sftp_mkdir(host_, cache_, "srv", r("dir"))));
  struct Case {
    std::string server;
    std::string to;
    bool replace;
    std::string want;  // empty: the rename succeeds
  } cases[] = {
      {"srv", r("b"), false, r("b") + " already exists; choose a new name or explicitly select Replace"},
      {"srv", r("dir"), true,
       r("dir") +
           " already exists as a directory; a folder is never replaced, so it was left untouched. Choose a "
           "new name."},
      {"srv", r("b"), true, ""},
      {"plain", r("b"), false, r("b") + " already exists; choose a new name or explicitly select Replace"},
      {"plain", r("b"), true,
       r("b") +
           " already exists as a file; this SFTP server does not expose an atomic replace operation, so the "
           "original was left untouched. Choose a new name."},
      {"plain", r("dir"), true,
       r("dir") +
           " already exists as a directory; this SFTP server does not expose an atomic replace operation, so "
           "the original was left untouched. Choose a new name."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.server + " -> " + c.to + (c.replace ? " (replace)" : ""));
    testsupport::write_file(r("a"), "A");
    testsupport::write_file(r("b"), "B");
    auto res = run_task(rt_, sftp::sftp_rename(host_, cache_, c.server, r("a"), c.to, c.replace));
    if (c.want.empty()) {
      ASSERT_TRUE(res) << res.error().message;
      EXPECT_EQ(testsupport::read_file(r("b")), "A");
      EXPECT_FALSE(fs::exists(r("a")));
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, c.want);
    // Only the refusal a chosen Replace can resolve carries the code the page offers Replace by.
    EXPECT_EQ(res.error().code, c.replace ? "" : util::codes::kExists);
    EXPECT_EQ(testsupport::read_file(r("b")), "B");
    EXPECT_EQ(testsupport::read_file(r("a")), "A");
    EXPECT_TRUE(fs::is_directory(r("dir")));
  }
  // Same path: nothing is sent, even for a missing entry.
  EXPECT_TRUE(run_task(rt_, sftp::sftp_rename(host_, cache_, "srv", r("nope"), r("nope"), false)));
  auto missing = run_task(rt_, sftp::sftp_rename(host_, cache_, "srv", r("nope"), r("free"), false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("could not save " + r("free") + ": ", 0), 0u);
}

// An upload with Replace chosen takes the place of the file there, with the new bytes, where the
// server replaces atomically; elsewhere the old file stays and the upload says why.
TEST_F(SftpOps, UploadWithReplaceReplacesOnlyWhereTheServerReplacesAtomically) {
  auto plain = plain_rename_server();
  testsupport::TempDir local("files-replace");
  const std::string fresh = test_bytes(300 * 1024, 3);
  testsupport::write_file(local / "new.bin", fresh);
  for (const std::string server : {"plain", "srv"}) {
    SCOPED_TRACE(server);
    testsupport::write_file(r("there.bin"), "old");
    auto up = run_task(
        rt_, sftp::sftp_upload(host_, cache_, server, (local / "new.bin").string(), r("there.bin"), true));
    if (server == "srv") {
      ASSERT_TRUE(up) << up.error().message;
      EXPECT_TRUE(testsupport::read_file(r("there.bin")) == fresh)
          << "the replaced file does not hold the new bytes";
    } else {
      ASSERT_FALSE(up);
      EXPECT_EQ(up.error().message, r("there.bin") +
                                        " already exists as a file; this SFTP server does not expose an "
                                        "atomic replace operation, so the original was left untouched. "
                                        "Choose a new name.");
      EXPECT_EQ(testsupport::read_file(r("there.bin")), "old");
    }
  }
}

// rclone's file cache keeps a copy of its own of each file written and writes it to the folder once
// closed. A large upload opens more handles on its file, and the connection's first one also finds
// out how the server takes writes: whatever they do, the file must hold exactly the bytes.
TEST_F(SftpOps, LargeUploadsToAnRcloneCacheArriveExact) {
  testsupport::RcloneSftpFixture rclone;
  host_.servers["rclone"] = rclone.target();
  testsupport::TempDir local("files-rclone");
  const std::string body = test_bytes(3u * 1024 * 1024 + 5, 11);
  testsupport::write_file(local / "up.bin", body);
  // The connection's first, which asks how the server takes writes, and one after it that knows.
  for (const std::string name : {"first.bin", "second.bin"}) {
    SCOPED_TRACE(name);
    auto up = run_task(
        rt_, sftp::sftp_upload(host_, cache_, "rclone", (local / "up.bin").string(), "/" + name, false));
    ASSERT_TRUE(up) << up.error().message;
    auto stored = rclone.written_back(name, body.size());
    ASSERT_TRUE(stored) << "rclone did not write the file back";
    EXPECT_TRUE(*stored == body) << "the stored file differs from the upload; first difference at "
                                 << std::mismatch(stored->begin(), stored->end(), body.begin()).first -
                                        stored->begin();
  }
}

// Over a link of about 400 KB/s the writes in flight take far longer than the request time-out to
// pass, and the last of them waits that long for its answer: the server is slow, not silent, so
// the upload goes on to the end. The same server frozen mid-upload on that link is silent: the
// upload fails with the time-out (the 40 s bound is a hang guard).
TEST_F(SftpOps, AnUploadOverASlowLinkFinishesAndAFrozenServerStillFailsIt) {
  testsupport::SlowRelay relay(peer_.sshd().port(), 400 * 1000);
  auto slow = peer_.target();
  slow.port = std::uint16_t(relay.port());
  host_.servers["slow"] = std::move(slow);
  testsupport::TempDir local("files-slow");
  const std::string body = test_bytes(6u * 1000 * 1000, 13);
  testsupport::write_file(local / "slow.bin", body);
  auto up = run_task(
      rt_, sftp::sftp_upload(host_, cache_, "slow", (local / "slow.bin").string(), r("slow.bin"), false));
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_TRUE(testsupport::read_file(r("slow.bin")) == body) << "the uploaded file differs";

  std::uint64_t before = 0;
  auto op = frozen_mid_transfer(
      [&] {
        before = relay.passed();
        return boost::asio::co_spawn(
            rt_.executor(),
            sftp::sftp_upload(host_, cache_, "slow", (local / "slow.bin").string(), r("frozen.bin"), false),
            boost::asio::use_future);
      },
      [&] { return relay.passed() - before >= (1u << 20); }, r("frozen.bin"));
  const bool failed_in_time = op.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  peer_.sshd().thaw_sessions();
  auto frozen = op.get();
  EXPECT_TRUE(failed_in_time) << "the upload to the frozen server did not fail within 40 s";
  ASSERT_FALSE(frozen);
  EXPECT_NE(frozen.error().message.find("Timeout"), std::string::npos) << frozen.error().message;
}

TEST_F(SftpOps, SmallUploadAndDownloadRoundTrip) {
  testsupport::TempDir local("files-local");
  const std::string body = "line one\nzweite Zeile äöü\n";
  testsupport::write_file(local / "src name.txt", body);
  auto up = run_task(rt_, sftp::sftp_upload(host_, cache_, "srv", (local / "src name.txt").string(), r("up 'x'.txt"),
                                            false));
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_EQ(testsupport::read_file(r("up 'x'.txt")), body);
  EXPECT_FALSE(has_prefix_entry(peer_.root(), ".bv-upload-"));

  auto down = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("up 'x'.txt"), (local / "back.txt").string(),
                                                false));
  ASSERT_TRUE(down) << down.error().message;
  EXPECT_EQ(testsupport::read_file(local / "back.txt"), body);

  // Existing destination without replace: refused, untouched, no temporary left.
  testsupport::write_file(local / "keep.txt", "mine");
  auto refused = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("up 'x'.txt"),
                                                   (local / "keep.txt").string(), false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, (local / "keep.txt").string() + " already exists; choose Replace to overwrite it");
  EXPECT_EQ(refused.error().code, util::codes::kExists);
  EXPECT_EQ(testsupport::read_file(local / "keep.txt"), "mine");
  EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
  // With replace it is replaced.
  ASSERT_TRUE(run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("up 'x'.txt"), (local / "keep.txt").string(),
                                                true)));
  EXPECT_EQ(testsupport::read_file(local / "keep.txt"), body);

  // Upload onto an existing name never replaces it.
  auto again = run_task(rt_, sftp::sftp_upload(host_, cache_, "srv", (local / "keep.txt").string(), r("up 'x'.txt"),
                                               false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, r("up 'x'.txt") + " already exists; choose a new name or explicitly select Replace");
  EXPECT_EQ(again.error().code, util::codes::kExists);
}

TEST_F(SftpOps, HundredMegabyteTransfers) {
  testsupport::TempDir local("files-big");
  const std::string body = test_bytes(100 * 1000 * 1000);
  testsupport::write_file(local / "big.bin", body);
  const std::uint64_t no_cap = ~0ull >> 1;
  auto up = run_task(rt_, sftp::sftp_upload(host_, cache_, "srv", (local / "big.bin").string(), r("big.bin"), false,
                                            no_cap));
  ASSERT_TRUE(up) << up.error().message;
  EXPECT_TRUE(testsupport::read_file(r("big.bin")) == body);
  auto down = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("big.bin"), (local / "back.bin").string(),
                                                false, no_cap));
  ASSERT_TRUE(down) << down.error().message;
  EXPECT_TRUE(testsupport::read_file(local / "back.bin") == body);
}

TEST_F(SftpOps, SizeCapStopsTransfers) {
  testsupport::TempDir local("files-cap");
  testsupport::write_file(local / "exact", test_bytes(4096));
  testsupport::write_file(local / "over", test_bytes(4097));
  EXPECT_TRUE(run_task(rt_, sftp::sftp_upload(host_, cache_, "srv", (local / "exact").string(), r("exact"), false, 4096)));
  auto over = run_task(rt_, sftp::sftp_upload(host_, cache_, "srv", (local / "over").string(), r("over"), false, 4096));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "SFTP transfers are limited to 64 MiB per file");
  EXPECT_FALSE(fs::exists(r("over")));

  testsupport::write_file(r("remote-over"), test_bytes(4097));
  auto down = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("remote-over"), (local / "got").string(),
                                                false, 4096));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "SFTP transfers are limited to 64 MiB per file");
  EXPECT_FALSE(fs::exists(local / "got"));
  EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
}

TEST_F(SftpOps, AccountChangeDuringTransferRefusesTheCommit) {
  testsupport::TempDir local("files-acct");
  testsupport::write_file(local / "f", "data");
  ASSERT_TRUE(opened());
  // The generation moves right after the actor was captured: sign-out and sign-in of the same user.
  host_.on_authorize = [](int call) {
    if (call == 1) sftp::bump_generation();
  };
  auto up = run_task(rt_, sftp::sftp_upload(host_, cache_, "srv", (local / "f").string(), r("f"), false));
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().message, "the signed-in account changed before the file operation could finish");
  EXPECT_FALSE(fs::exists(r("f")));

  testsupport::write_file(r("g"), "remote");
  host_.authorize_calls = 0;
  auto down = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("g"), (local / "g").string(), false));
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message, "the signed-in account changed before the file operation could finish");
  EXPECT_FALSE(fs::exists(local / "g"));
  EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
}

TEST_F(SftpOps, KilledServerLeavesNoFinalFileOnEitherSide) {
  testsupport::TempDir local("files-kill");
  const std::uint64_t no_cap = ~0ull >> 1;
  testsupport::write_file(local / "big.bin", test_bytes(100 * 1000 * 1000, 3));
  testsupport::write_file(r("remote.bin"), test_bytes(100 * 1000 * 1000, 5));
  ASSERT_TRUE(opened());

  // Upload: wait until the staging file is growing on the server, then kill sshd and its children.
  auto up = boost::asio::co_spawn(rt_.executor(),
                                  sftp::sftp_upload(host_, cache_, "srv", (local / "big.bin").string(), r("up.bin"),
                                                    false, no_cap),
                                  boost::asio::use_future);
  for (int i = 0; i < 2000 && !has_prefix_entry(peer_.root(), ".bv-upload-"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  peer_.kill_everything();
  auto upr = up.get();
  EXPECT_FALSE(upr);
  EXPECT_FALSE(fs::exists(r("up.bin")));

  // Download over a fresh connection, killed while bytes move.
  peer_.sshd().start();
  run_task(rt_, sftp::sftp_close(cache_, "srv"));
  auto down = boost::asio::co_spawn(rt_.executor(),
                                    sftp::sftp_download(host_, cache_, "srv", r("remote.bin"),
                                                        (local / "down.bin").string(), false, no_cap),
                                    boost::asio::use_future);
  for (int i = 0; i < 2000 && !has_prefix_entry(local.path(), ".bv-download-"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  peer_.kill_everything();
  auto dr = down.get();
  EXPECT_FALSE(dr);
  EXPECT_FALSE(fs::exists(local / "down.bin"));
  EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
}

// A server that freezes in the middle of a transfer (the connection stays open, nothing answers):
// the transfer fails with the request time-out, no final file appears on either side, and
// dropping the cached connection returns while the server is still frozen. The waits below are
// hang guards, not speed targets.
TEST_F(SftpOps, FrozenServerFailsTransfersAndTheTeardownReturns) {
  testsupport::TempDir local("files-frozen");
  testsupport::write_file(local / "big.bin", test_bytes(64u * 1024 * 1024, 3));
  testsupport::write_file(r("remote.bin"), test_bytes(64u * 1024 * 1024, 5));
  struct Case {
    const char* name;
    bool upload;
  };
  for (const Case& c : {Case{"upload", true}, Case{"download", false}}) {
    SCOPED_TRACE(c.name);
    const std::string temp_prefix = c.upload ? ".bv-upload-" : ".bv-download-";
    const fs::path temp_dir = c.upload ? fs::path(peer_.root()) : local.path();
    std::future<util::Result<void>> op;
    for (int attempt = 0;; ++attempt) {
      ASSERT_TRUE(opened());
      op = boost::asio::co_spawn(
          rt_.executor(),
          c.upload
              ? sftp::sftp_upload(host_, cache_, "srv", (local / "big.bin").string(), r("up.bin"), false)
              : sftp::sftp_download(host_, cache_, "srv", r("remote.bin"), (local / "down.bin").string(), false),
          boost::asio::use_future);
      // Freeze as soon as the temporary file exists: the transfer is under way.
      for (int i = 0; i < 4000 && !has_prefix_entry(temp_dir, temp_prefix); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (freeze_mid_transfer(op, attempt, c.upload ? fs::path(r("up.bin")) : local / "down.bin")) break;
    }
    const bool failed_in_time = op.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
    bool closed_in_time = false;
    std::future<void> closing;
    if (failed_in_time) {
      closing = boost::asio::co_spawn(rt_.executor(), sftp::sftp_close(cache_, "srv"), boost::asio::use_future);
      closed_in_time = closing.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    }
    peer_.sshd().thaw_sessions();
    auto result = op.get();
    if (closing.valid()) closing.get();
    EXPECT_TRUE(failed_in_time) << "the stalled transfer did not fail within 40 s";
    EXPECT_TRUE(closed_in_time) << "dropping the connection did not return within 15 s";
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("Timeout"), std::string::npos) << result.error().message;
    EXPECT_FALSE(fs::exists(r("up.bin")));
    EXPECT_FALSE(fs::exists(local / "down.bin"));
    EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
  }
  // The cache connects afresh after the dead connection: the server works again.
  auto home = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
  EXPECT_TRUE(home) << home.error().message;
}

// Cancelling a running transfer: it stops, its temporary file goes, and nothing is committed.
TEST_F(SftpOps, CancelledTransfersRemoveTheirTemporaryFileAndNeverCommit) {
  testsupport::TempDir local("files-cancel");
  testsupport::write_file(local / "big.bin", test_bytes(64u * 1024 * 1024, 3));
  testsupport::write_file(r("remote.bin"), test_bytes(64u * 1024 * 1024, 5));
  ASSERT_TRUE(opened());
  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    auto cancel = std::make_shared<sftp::TransferCancel>(false);
    const std::string prefix = upload ? ".bv-upload-" : ".bv-download-";
    const fs::path temp_dir = upload ? fs::path(peer_.root()) : local.path();
    auto op = boost::asio::co_spawn(
        rt_.executor(),
        upload ? sftp::sftp_upload(host_, cache_, "srv", (local / "big.bin").string(), r("up.bin"), false,
                                   sftp::kTransferCap, cancel)
               : sftp::sftp_download(host_, cache_, "srv", r("remote.bin"), (local / "down.bin").string(), false,
                                     sftp::kTransferCap, std::nullopt, cancel),
        boost::asio::use_future);
    for (int i = 0; i < 10000 && !has_prefix_entry(temp_dir, prefix); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *cancel = true;
    ASSERT_EQ(op.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto res = op.get();
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, sftp::kTransferCancelled);
    EXPECT_FALSE(fs::exists(r("up.bin")));
    EXPECT_FALSE(fs::exists(local / "down.bin"));
    EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
  }
  // The upload's staging file is removed without waiting; it is gone once the server got to it.
  for (int i = 0; i < 500 && has_prefix_entry(peer_.root(), ".bv-upload-"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(has_prefix_entry(peer_.root(), ".bv-upload-"));
}

// An upload stopped by the user while its server is frozen mid-transfer (the connection open,
// nothing answering): the stop does not wait the server out, and nothing is committed. Once the
// server goes on, the staging file goes: its removal waits behind the writes on their way rather
// than failing with the connection, and when the connection was dropped while the server was
// still frozen, the next connection to the server sends it. Dropping the connection returns,
// frozen or not. The bounds are hang guards: the request time-out, which a stop that waited for
// the server would run out, and 15 s for the teardown.
TEST_F(SftpOps, AnUploadStoppedWhileTheServerIsFrozenEndsAtOnceAndItsStagingFileGoes) {
  testsupport::TempDir local("files-frozen-stop");
  testsupport::write_file(local / "big.bin", test_bytes(64u * 1024 * 1024, 9));
  // The largest staging file on the server. One can go between the listing and its size (a
  // removal the server acts on meanwhile): it is passed over.
  auto staging_size = [&]() -> std::optional<std::uintmax_t> {
    std::optional<std::uintmax_t> largest;
    std::error_code ec;
    for (auto it = fs::directory_iterator(peer_.root(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      if (it->path().filename().string().rfind(".bv-upload-", 0) != 0) continue;
      std::error_code size_ec;
      const auto size = fs::file_size(it->path(), size_ec);
      if (!size_ec && (!largest || size > *largest)) largest = size;
    }
    return largest;
  };
  struct Case {
    const char* name;
    bool teardown_frozen;
  };
  for (const Case& c : {Case{"thawed before the teardown", false}, Case{"torn down while frozen", true}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<sftp::TransferCancel> cancel;
    std::future<util::Result<void>> op;
    for (int attempt = 0;; ++attempt) {
      ASSERT_TRUE(opened());
      cancel = std::make_shared<sftp::TransferCancel>(false);
      op = boost::asio::co_spawn(rt_.executor(),
                                 sftp::sftp_upload(host_, cache_, "srv", (local / "big.bin").string(),
                                                   r("up.bin"), false, sftp::kTransferCap, cancel),
                                 boost::asio::use_future);
      // Mid-transfer: the staging file has taken a few megabytes.
      for (int i = 0; i < 10000 && staging_size().value_or(0) < (4u << 20) && !fs::exists(r("up.bin")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(fs::exists(r("up.bin")) || staging_size().value_or(0) >= (4u << 20));
      if (freeze_mid_transfer(op, attempt, r("up.bin"))) break;
    }
    *cancel = true;
    const bool stopped_in_time = op.wait_for(sftp::Client::kRequestTimeout) == std::future_status::ready;
    bool closed_in_time = true;
    if (c.teardown_frozen) {
      auto closing =
          boost::asio::co_spawn(rt_.executor(), sftp::sftp_close(cache_, "srv"), boost::asio::use_future);
      closed_in_time = closing.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
      peer_.sshd().thaw_sessions();
      closing.get();
    }
    peer_.sshd().thaw_sessions();
    auto res = op.get();
    EXPECT_TRUE(stopped_in_time) << "the stop waited for the frozen server";
    EXPECT_TRUE(closed_in_time) << "dropping the connection did not return within 15 s";
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, sftp::kTransferCancelled);
    if (c.teardown_frozen) {
      auto next = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
      ASSERT_TRUE(next) << next.error().message;
    }
    auto wait_gone = [&] {
      for (int i = 0; i < 1000 && staging_size(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    wait_gone();
    // On a loaded machine the frozen server can also outlast the connection's request time-out
    // (its writes then go unanswered for longer): the connection is given up, and the removal
    // falls to the next connection, as in the second case. A live connection still has to send it.
    if (auto it = cache_.entries.find("srv");
        staging_size() && it != cache_.entries.end() && it->second->sftp && !it->second->sftp->alive()) {
      auto next = run_task(rt_, sftp::sftp_open(host_, cache_, "srv"));
      ASSERT_TRUE(next) << next.error().message;
      wait_gone();
    }
    EXPECT_FALSE(staging_size()) << "the staging file stayed on the server";
    EXPECT_FALSE(fs::exists(r("up.bin")));
    auto closing =
        boost::asio::co_spawn(rt_.executor(), sftp::sftp_close(cache_, "srv"), boost::asio::use_future);
    EXPECT_EQ(closing.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    closing.get();
  }
}

// A download cancelled while its server is frozen mid-transfer (the connection open, nothing
// answering) ends at once, without waiting out the reads on their way, and its temporary file is
// gone when it ends. The bound is a hang guard under the request time-out, which a cancel that
// waited for the server would run out.
TEST_F(SftpOps, ADownloadCancelledWhileTheServerIsFrozenEndsAtOnceWithoutItsTemporaryFile) {
  testsupport::TempDir local("files-frozen-cancel");
  testsupport::write_file(r("remote.bin"), test_bytes(64u * 1024 * 1024, 21));
  auto temp_size = [&]() -> std::uintmax_t {
    std::error_code ec;
    for (auto it = fs::directory_iterator(local.path(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      if (it->path().filename().string().rfind(".bv-download-", 0) == 0) {
        std::error_code size_ec;
        const auto size = fs::file_size(it->path(), size_ec);
        return size_ec ? 0 : size;
      }
    return 0;
  };
  ASSERT_TRUE(opened());
  std::shared_ptr<sftp::TransferCancel> cancel;
  auto op = frozen_mid_transfer(
      [&] {
        cancel = std::make_shared<sftp::TransferCancel>(false);
        return boost::asio::co_spawn(
            rt_.executor(),
            sftp::sftp_download(host_, cache_, "srv", r("remote.bin"), (local / "down.bin").string(), false,
                                sftp::kTransferCap, std::nullopt, cancel),
            boost::asio::use_future);
      },
      [&] { return temp_size() >= (4u << 20); }, local / "down.bin");
  *cancel = true;
  const bool in_time = op.wait_for(sftp::Client::kRequestTimeout / 2) == std::future_status::ready;
  const bool temp_left = in_time && has_prefix_entry(local.path(), ".bv-download-");
  peer_.sshd().thaw_sessions();
  auto res = op.get();
  EXPECT_TRUE(in_time) << "the cancel waited for the frozen server";
  EXPECT_FALSE(temp_left) << "the temporary file outlived the cancel";
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message, sftp::kTransferCancelled);
  EXPECT_FALSE(fs::exists(local / "down.bin"));
  EXPECT_FALSE(has_prefix_entry(local.path(), ".bv-download-"));
}

// A NUL ends a path early at every system call and in the server's C code: "victim\0.bak" would
// act on "victim". Every operation refuses such a path and leaves "victim" alone, on both sides.
TEST_F(SftpOps, PathsWithNulAreRefusedByEveryOperation) {
  testsupport::TempDir local("files-nul");
  const std::string nul_tail("\0.bak", 5);
  const std::string lv = (local / "victim").string(), rv = r("victim");
  struct Case {
    const char* name;
    std::function<util::Task<util::Result<>>()> run;
  };
  auto as_void = [](auto task) -> util::Task<util::Result<>> {
    auto r = co_await std::move(task);
    if (!r) co_return util::fail(r.error());
    co_return util::Result<>{};
  };
  std::vector<Case> cases = {
      {"local_remove", [&] { return sftp::local_remove(host_, lv + nul_tail, false); }},
      {"local_rename from", [&] { return sftp::local_rename(host_, lv + nul_tail, lv + ".moved"); }},
      {"local_rename to", [&] { return sftp::local_rename(host_, (local / "other").string(), lv + nul_tail); }},
      {"local_mkdir", [&] { return sftp::local_mkdir(host_, lv + nul_tail); }},
      {"local_list", [&] { return as_void(sftp::local_list(host_, lv + nul_tail)); }},
      {"sftp_remove", [&] { return sftp::sftp_remove(host_, cache_, "srv", rv + nul_tail, false); }},
      {"sftp_remove folder", [&] { return sftp::sftp_remove(host_, cache_, "srv", r("vdir") + nul_tail, true); }},
      {"sftp_rename", [&] { return sftp::sftp_rename(host_, cache_, "srv", rv + nul_tail, rv + ".moved", false); }},
      {"sftp_mkdir", [&] { return sftp::sftp_mkdir(host_, cache_, "srv", rv + nul_tail); }},
      {"sftp_list", [&] { return as_void(sftp::sftp_list(host_, cache_, "srv", rv + nul_tail)); }},
      {"sftp_upload local", [&] { return sftp::sftp_upload(host_, cache_, "srv", lv + nul_tail, r("up"), true); }},
      {"sftp_upload remote", [&] { return sftp::sftp_upload(host_, cache_, "srv", lv, rv + nul_tail, true); }},
      {"sftp_download local",
       [&] { return sftp::sftp_download(host_, cache_, "srv", rv, lv + nul_tail, true); }},
      {"sftp_download remote",
       [&] { return sftp::sftp_download(host_, cache_, "srv", rv + nul_tail, (local / "d").string(), true); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::write_file(local / "victim", "local");
    testsupport::write_file(local / "other", "other");
    testsupport::write_file(rv, "remote");
    fs::create_directories(r("vdir"));
    auto res = run_task(rt_, c.run());
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, "file paths cannot contain a NUL character");
    EXPECT_EQ(testsupport::read_file(local / "victim"), "local");
    EXPECT_EQ(testsupport::read_file(rv), "remote");
    EXPECT_TRUE(fs::is_directory(r("vdir")));
    EXPECT_TRUE(fs::exists(local / "other"));
    EXPECT_FALSE(fs::exists(lv + ".moved"));
    EXPECT_FALSE(fs::exists(rv + ".moved"));
  }
}

// A download never commits outside the folder the user chose: a joined name that climbs out, and
// a link inside the folder that points out, are refused and nothing is written anywhere.
TEST_F(SftpOps, DownloadsStayInTheChosenFolder) {
  testsupport::TempDir top("files-escape");
  const fs::path chosen = top / "a" / "b";
  fs::create_directories(chosen);
  fs::create_directories(top / "outside");
  fs::create_symlink(top / "outside", chosen / "link");
  testsupport::write_file(r("payload"), "hostile");
  struct Case {
    const char* name;
    std::string local;
    std::optional<std::string> folder;
  } cases[] = {
      {"one level up", (chosen / "../x").string(), chosen.string()},
      {"two levels up", (chosen / "../../x").string(), chosen.string()},
      {"up without a folder", (chosen / "../x").string(), std::nullopt},
      {"through a link", (chosen / "link" / "x").string(), chosen.string()},
      {"another folder", (top / "outside" / "x").string(), chosen.string()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("payload"), c.local, false,
                                                 sftp::kTransferCap, c.folder));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, c.local + " is outside the chosen folder");
  }
  for (auto& e : fs::recursive_directory_iterator(top.path()))
    EXPECT_TRUE(e.is_directory() || e.is_symlink()) << "written: " << e.path();
  // Inside the folder, and in a real folder below it, the download is saved.
  fs::create_directories(chosen / "sub");
  for (const fs::path& ok : {chosen / "x", chosen / "sub" / "y"}) {
    auto res = run_task(rt_, sftp::sftp_download(host_, cache_, "srv", r("payload"), ok.string(), false,
                                                 sftp::kTransferCap, chosen.string()));
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(testsupport::read_file(ok), "hostile");
  }
}

TEST(SftpPaths, OnlyPlainRemoteNamesAreListed) {
  struct Case {
    std::string name;
    bool listed;
  } cases[] = {{"file", true},          {".hidden", true},        {"a\\b", true},  {"...", true},
               {"", false},             {".", false},             {"..", false},   {"../x", false},
               {"a/b", false},          {"/etc", false},          {"x/", false},   {std::string("a\0b", 3), false}};
  for (auto& c : cases) EXPECT_EQ(sftp::listable_remote_name(c.name), c.listed) << c.name;
}

TEST(SftpPaths, StagingPathSitsBesideTheDestination) {
  struct Case {
    std::string remote, folder;
  } cases[] = {{"file", ""}, {"/file", "/"}, {"./file", ""}, {"/a/b//file", "/a/b/"}, {"/a/b/", "/a/b/"}};
  for (auto& c : cases) {
    auto p = sftp::remote_staging_path(c.remote);
    ASSERT_EQ(p.rfind(c.folder + ".bv-upload-", 0), 0u) << c.remote << " -> " << p;
    EXPECT_EQ(p.size(), c.folder.size() + std::string(".bv-upload-.part").size() + 36) << p;
  }
}

TEST(SftpPaths, RemotePathWithin) {
  struct Case {
    std::string base, cand;
    bool want;
  } cases[] = {{"/", "/x", true},          {"/", "", false},          {"/", "x", false},
               {"/home/u", "/home/u", true}, {"/home/u/", "/home/u/a", true}, {"/home/u", "/home/uu", false},
               {"/home/u", "/home", false}};
  for (auto& c : cases) EXPECT_EQ(sftp::remote_path_within(c.base, c.cand), c.want) << c.base << " " << c.cand;
}

TEST(SftpPaths, RowsFromAttributes) {
  sftp::DirEntry none{"bare", {}};
  auto a = sftp::remote_entry("", none);
  EXPECT_EQ(a.path, "/bare");
  EXPECT_FALSE(a.is_dir);
  EXPECT_FALSE(a.is_symlink);
  EXPECT_EQ(a.size, 0u);
  EXPECT_EQ(a.modified, 0u);
  sftp::DirEntry link{"l", {}};
  link.attrs.permissions = 0120777;
  auto b = sftp::remote_entry("/x/", link);
  EXPECT_EQ(b.path, "/x/l");
  EXPECT_TRUE(b.is_symlink);
  EXPECT_FALSE(b.is_dir);
  EXPECT_EQ(rec::to_compact(b), R"({"name":"l","path":"/x/l","isDir":false,"isSymlink":true,"size":0,"modified":0})");
}

}  // namespace

TEST(SftpLink, KnownFingerprintFormChecksTheKeyLikeEveryConnection) {
  testsupport::SshdFixture sshd;
  sftp::SshTarget t;
  t.host = sshd.host();
  t.port = std::uint16_t(sshd.port());
  t.user = testsupport::SshdFixture::kUser;
  t.private_key = sshd.user_private_key();
  t.host_fingerprint = sshd.host_fingerprint();
  auto ok = sftp::open_sftp(t);
  ASSERT_TRUE(ok) << ok.error().message;
  auto home = (*ok)->realpath(".");
  ASSERT_TRUE(home);
  EXPECT_EQ(*home, std::string("/home/") + testsupport::SshdFixture::kUser);

  t.host_fingerprint = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto wrong = sftp::open_sftp(t);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("SSH host key MISMATCH"), std::string::npos) << wrong.error().message;
  t.host_fingerprint.clear();
  EXPECT_FALSE(sftp::open_sftp(t));
}
