#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "helpers.hpp"
#include "known_hosts/known_hosts.hpp"
#include "ssh/connect.hpp"
#include "ssh/exec.hpp"
#include "support/dropbear_fixture.hpp"
#include "util/log_hook.hpp"

using namespace sshtest;
using testsupport::SshdFixture;
using testsupport::TempDir;

namespace {

class SshConnect : public ::testing::Test {
 protected:
  util::Runtime rt{2};
  TempDir data{"sshc"};
  std::filesystem::path pins = data / "known-hosts.json";

  util::Result<ssh::SshHandle> connect(const ssh::SshTarget& t, ssh::ConnectLimits lim = {}) {
    return run_sync(rt, ssh::connect(t, pins, lim));
  }
  util::Result<ssh::ExecResult> exec(const ssh::SshTarget& t, std::string cmd) {
    return run_sync(rt, ssh::exec(t, std::move(cmd), pins, {}));
  }
};

TEST_F(SshConnect, PasswordAndKeyLoginPinOnFirstUse) {
  SshdFixture d;
  auto h = connect(password_target(d));
  ASSERT_TRUE(h) << h.error().message;
  auto list = known_hosts::load(pins);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].host, "127.0.0.1");
  EXPECT_EQ((*list)[0].port, d.port());
  EXPECT_EQ((*list)[0].algorithm, "ssh-ed25519");
  EXPECT_EQ((*list)[0].fingerprint, d.host_fingerprint());
  auto k = connect(key_target(d));
  ASSERT_TRUE(k) << k.error().message;
  EXPECT_EQ(known_hosts::load(pins)->size(), 1u);
}

// A short packet (an SFTP request, a window message, a keystroke) goes out at once instead of
// waiting behind Nagle for the acknowledgement of what was sent before it, which the peer may
// delay by up to 40 ms.
TEST_F(SshConnect, DirectSessionsSendShortPacketsAtOnce) {
  SshdFixture d;
  auto h = connect(password_target(d));
  ASSERT_TRUE(h) << h.error().message;
  const int fd = ssh_get_fd(h->target->get());
  ASSERT_GE(fd, 0);
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0) << "Nagle is on for the session's socket";
}

// A connection for bulk data prefers AES-GCM where the processor has AES instructions, and still
// agrees with a server that offers only the library's first choice.
TEST_F(SshConnect, BulkConnectionsPreferAesGcmAndStillTakeWhatTheServerOffers) {
  if (!__builtin_cpu_supports("aes") || !__builtin_cpu_supports("pclmul"))
    GTEST_SKIP() << "this processor has no AES instructions";
  SshdFixture d;
  SshdFixture chacha_only("Ciphers chacha20-poly1305@openssh.com\n");
  struct Case {
    const char* what;
    const SshdFixture& server;
    bool bulk;
    const char* cipher;
  };
  const Case cases[] = {
      {"ordinary", d, false, "chacha20-poly1305@openssh.com"},
      {"bulk", d, true, "aes256-gcm@openssh.com"},
      {"bulk, server offers ChaCha20 only", chacha_only, true, "chacha20-poly1305@openssh.com"},
  };
  for (const Case& c : cases) {
    ssh::ConnectLimits limits;
    limits.bulk = c.bulk;
    auto h = connect(password_target(c.server), limits);
    ASSERT_TRUE(h) << c.what << ": " << h.error().message;
    EXPECT_STREQ(ssh_get_cipher_in(h->target->get()), c.cipher) << c.what;
    EXPECT_STREQ(ssh_get_cipher_out(h->target->get()), c.cipher) << c.what;
  }
}

TEST_F(SshConnect, WrongPasswordAfterPinning) {
  SshdFixture d;
  auto t = password_target(d);
  t.secret = "not-the-password";
  auto h = connect(t);
  ASSERT_FALSE(h);
  // In plain words, not libssh's list of the methods that could continue.
  EXPECT_EQ(h.error().message, "SSH authentication failed for bvtest@127.0.0.1: the server refused the password");
  // the host key was checked and pinned before the credential was tried
  EXPECT_EQ(known_hosts::load(pins)->size(), 1u);
}

TEST_F(SshConnect, CredentialKindsAndKeysRefused) {
  SshdFixture d;
  struct Case {
    std::string kind, secret, message;
  } cases[] = {
      {"api-key", "x", "Unsupported SSH authentication type. Bind a password or SSH key."},
      {"ssh-key", d.encrypted_private_key(), "the private key is protected by a passphrase; Brevane needs a key without one"},
      {"ssh-key", "-----BEGIN OPENSSH PRIVATE KEY-----\ngarbage\n-----END OPENSSH PRIVATE KEY-----\n",
       "the private key could not be decoded"},
  };
  for (const auto& c : cases) {
    auto t = password_target(d);
    t.kind = c.kind;
    t.secret = c.secret;
    auto h = connect(t);
    ASSERT_FALSE(h) << c.kind;
    EXPECT_EQ(h.error().message, c.message);
  }
  EXPECT_EQ(known_hosts::load(pins)->size(), 1u);
}

TEST_F(SshConnect, ChangedHostKeyRefusedWithoutPrefix) {
  SshdFixture d;
  ASSERT_TRUE(connect(password_target(d)));
  std::string old_fp = d.host_fingerprint();
  d.rekey();
  auto h = connect(password_target(d));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message,
            fmt::format("SSH host key MISMATCH for 127.0.0.1:{} \u2014 expected {}, presented {}. This looks like a "
                        "possible man-in-the-middle attack. If you just legitimately reinstalled/rekeyed this host, "
                        "unpin it under Authentications \u2192 Known hosts, then reconnect to pin the new key.",
                        d.port(), old_fp, d.host_fingerprint()));
  auto list = known_hosts::load(pins);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].fingerprint, old_fp);
}

TEST_F(SshConnect, PasswordNeverSentWhenPinFileUnreadable) {
  SshdFixture d;
  struct Case {
    std::string name;
    std::function<void()> make;
  } cases[] = {
      {"garbage", [&] { testsupport::write_file(pins, "{not json"); }},
      {"bad port", [&] { testsupport::write_file(pins, R"([{"host":"a","port":70000,"algorithm":"x","fingerprint":"y"}])"); }},
      {"directory", [&] { std::filesystem::create_directories(pins); }},
  };
  for (auto& c : cases) {
    std::filesystem::remove_all(pins);
    c.make();
    std::string before = std::filesystem::is_regular_file(pins) ? testsupport::read_file(pins) : "";
    auto h = connect(password_target(d));
    ASSERT_FALSE(h) << c.name;
    EXPECT_EQ(h.error().message.rfind(fmt::format("SSH host key of 127.0.0.1:{} cannot be checked: ", d.port()), 0), 0u)
        << h.error().message;
    if (std::filesystem::is_regular_file(pins)) {
      EXPECT_EQ(testsupport::read_file(pins), before) << c.name;
    }
  }
  // sshd saw no password attempt for our user
  EXPECT_EQ(testsupport::read_file(d.dir() / "sshd.log").find("Failed password"), std::string::npos);
}

TEST_F(SshConnect, RefusedAndSilentPorts) {
  int port = testsupport::free_port();
  auto h = connect(ssh::SshTarget("127.0.0.1", static_cast<uint16_t>(port), "u", "password", "p"));
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message.rfind(fmt::format("SSH connect to 127.0.0.1:{} failed: ", port), 0), 0u)
      << h.error().message;

  // A listener that accepts and never speaks: the handshake limit fires.
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t al = sizeof a;
  ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &al);
  ::listen(ls, 4);
  int silent = ntohs(a.sin_port);
  auto t = connect(ssh::SshTarget("127.0.0.1", static_cast<uint16_t>(silent), "u", "password", "p"),
                   ssh::ConnectLimits{std::chrono::milliseconds(1000)});
  ::close(ls);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message,
            fmt::format("SSH connect to 127.0.0.1:{} timed out after 1s \u2014 check the host, port, and firewall", silent));
}

TEST_F(SshConnect, ControlCharactersInUserRefused) {
  auto h = connect(ssh::SshTarget("127.0.0.1", 22, "bob\nProxyCommand x", "password", "p"));
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().message.find("control characters"), std::string::npos);
}

TEST_F(SshConnect, JumpHostConnectPinsTargetUnderItsOwnName) {
  SshdFixture jump;
  SshdFixture target;
  auto t = key_target(target);
  t.jump = std::make_unique<ssh::SshTarget>(password_target(jump));
  auto h = connect(t);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_TRUE(h->jump);
  auto r = run_sync(rt, util::blocking_cancellable([&](const util::CancelFlag& c) {
    return ssh::exec_on(*h, t.host, t.port, "echo via-jump; echo $SSH_CONNECTION", c);
  }));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(r->output.find("via-jump"), std::string::npos);
  auto list = known_hosts::load(pins);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].port, jump.port());
  EXPECT_EQ((*list)[1].port, target.port());
  EXPECT_EQ((*list)[1].fingerprint, target.host_fingerprint());
  // A later direct connection is compared against the same pin.
  EXPECT_TRUE(connect(key_target(target)));
  EXPECT_EQ(known_hosts::load(pins)->size(), 2u);
}

// A plain channel through the jump host (the relay moving inside libssh's blocking calls of the
// caller) carries an upload and its download back byte for byte, to OpenSSH and to
// Dropbear with its small window. The bytes are printable so the command output compares as is;
// the size is past one relay read and past the relay's backlog limit.
TEST_F(SshConnect, JumpChannelCarriesBytesExactlyBothWays) {
  SshdFixture jump;
  SshdFixture sshd;
  testsupport::DropbearFixture dropbear;
  TempDir dir{"sshjumpchan"};
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  std::string bytes(5 * 1024 * 1024 + 3, '\0');
  unsigned x = 12345;
  for (char& c : bytes) c = "0123456789abcdefghijklmnopqrstuvwxyz\n"[(x = x * 1103515245 + 12345) >> 16 & 31];
  struct Target {
    const char* name;
    ssh::SshTarget target;
  };
  Target targets[] = {
      {"OpenSSH", password_target(sshd)},
      {"Dropbear", ssh::SshTarget(dropbear.host(), std::uint16_t(dropbear.port()), SshdFixture::kUser,
                                  "password", SshdFixture::kPassword)},
  };
  for (auto& t : targets) {
    SCOPED_TRACE(t.name);
    t.target.jump = std::make_unique<ssh::SshTarget>(password_target(jump));
    auto h = connect(t.target);
    ASSERT_TRUE(h) << h.error().message;
    const std::string path = (dir.path() / (std::string(t.name) + ".txt")).string();
    auto upload = [&]() -> util::Result<void> {
      auto ch = h->channel_open_session_blocking();
      if (!ch) return util::fail(ch.error());
      ssh_session s = h->target->get();
      ssh_set_blocking(s, 1);
      util::Result<void> r;
      if (ssh_channel_request_exec(*ch, ("cat > " + path).c_str()) != SSH_OK)
        r = util::fail(ssh_get_error(s));
      // Odd pieces, so that neither the relay's reads nor the target's packets line up with them.
      for (std::size_t off = 0; r && off < bytes.size();) {
        const auto n = static_cast<uint32_t>(std::min<std::size_t>(100003, bytes.size() - off));
        const int w = ssh_channel_write(*ch, bytes.data() + off, n);
        if (w <= 0)
          r = util::fail(ssh_get_error(s));
        else
          off += std::size_t(w);
      }
      ssh_channel_send_eof(*ch);
      char sink[256];
      while (ssh_channel_read_timeout(*ch, sink, sizeof sink, 0, 20000) > 0) {
      }
      ssh_channel_close(*ch);
      ssh_channel_free(*ch);
      ssh_set_blocking(s, 0);
      return r;
    };
    auto up = run_sync(rt, util::blocking_cancellable([&](const util::CancelFlag&) { return upload(); }));
    ASSERT_TRUE(up) << up.error().message;
    std::ifstream in(path, std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_TRUE(file.str() == bytes) << "the uploaded file differs (" << file.str().size() << " bytes)";
    auto down = run_sync(rt, util::blocking_cancellable([&](const util::CancelFlag& c) {
      return ssh::exec_on(*h, t.target.host, t.target.port, "cat " + path, c);
    }));
    ASSERT_TRUE(down) << down.error().message;
    EXPECT_TRUE(down->output == bytes) << "the downloaded bytes differ (" << down->output.size() << " bytes)";
  }
}

// The tunnel under a session through a jump host moves its bytes inside the waits of the thread
// that drives the session, so connecting starts no thread; a command's output still comes through.
TEST_F(SshConnect, AJumpConnectionStartsNoThread) {
  SshdFixture jump;
  SshdFixture target;
  auto t = password_target(target);
  t.jump = std::make_unique<ssh::SshTarget>(password_target(jump));
  auto threads = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  util::CancelFlag never{false};
  const std::size_t before = threads();
  auto h = ssh::connect_blocking(t, pins, {}, never);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(threads(), before);
  auto r = ssh::exec_on(*h, t.host, t.port, "echo through-$((6*7))", never);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output, "through-42\n");
}

TEST_F(SshConnect, JumpFailuresNameTheRightParty) {
  SshdFixture jump;
  auto t = ssh::SshTarget("127.0.0.1", static_cast<uint16_t>(testsupport::free_port()), "u", "password", "p");
  t.jump = std::make_unique<ssh::SshTarget>(password_target(jump));
  auto h = connect(t);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().message.rfind(fmt::format("could not open a tunnel to 127.0.0.1:{} via jump host 127.0.0.1:{}: ",
                                                t.port, jump.port()),
                                    0),
            0u)
      << h.error().message;

  auto nested = password_target(jump);
  nested.jump = std::make_unique<ssh::SshTarget>(password_target(jump));
  nested.jump->jump = std::make_unique<ssh::SshTarget>(password_target(jump));
  auto n = connect(nested);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "nested jump hosts are not supported");
}

TEST_F(SshConnect, ExecOutputStatusAndStderr) {
  SshdFixture d;
  auto r = exec(password_target(d), "echo out-line; echo err-line >&2; exit 3");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->output, "out-line\nerr-line\n");
  EXPECT_EQ(r->exit_status, 3u);
  auto bad = exec(password_target(d), "printf 'a\\377b'");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->output, "a\xEF\xBF\xBD" "b");
  auto sig = exec(password_target(d), "kill -9 $$");
  ASSERT_TRUE(sig);
  EXPECT_FALSE(sig->exit_status.has_value());
}

TEST_F(SshConnect, ExecLostConnectionIsAnError) {
  SshdFixture d;
  auto t = password_target(d);
  // The server goes once the command runs there: a fixed delay could end it still signing in on a
  // loaded machine, which is another error.
  const auto marker = "sleep 30." + std::to_string(d.port() % 1000);
  bool started = false;
  std::thread killer([&] {
    started = wait_for_remote_process(marker);
    d.kill_server();
  });
  auto r = exec(t, "echo started; " + marker + "; echo never");
  killer.join();
  ASSERT_TRUE(started) << "the command never started on the server";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind(fmt::format("the connection to 127.0.0.1:{} ended before the command finished", d.port()), 0), 0u)
      << r.error().message;
}

TEST_F(SshConnect, ExecCancelledByCallerTimeout) {
  SshdFixture d;
  auto r = run_sync(rt, util::with_timeout(ssh::exec(password_target(d), "sleep 30", pins, {}), std::chrono::seconds(1)));
  EXPECT_FALSE(r.has_value());
}

}  // namespace
