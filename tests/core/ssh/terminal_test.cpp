#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "helpers.hpp"
#include "session/sessions.hpp"
#include "ssh/term_session.hpp"
#include "ssh/terminal.hpp"
#include "util/log_hook.hpp"

using namespace sshtest;
using testsupport::SshdFixture;
using testsupport::TempDir;

namespace {

class SshTerminal : public ::testing::Test {
 protected:
  util::Runtime rt{2};
  TempDir data{"ssht"};
  std::filesystem::path pins = data / "known-hosts.json";
  std::optional<std::string> signed_in = std::string("user-1");
  std::mutex signed_mu;
  session::Sessions sessions{[this]() -> util::Task<std::optional<std::string>> {
    std::lock_guard lk(signed_mu);
    co_return signed_in;
  }};
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();

  ~SshTerminal() override {
    // Close whatever is left so relay threads finish while the fixture's objects exist.
    run_sync(rt, [this]() -> util::Task<int> {
      co_await sessions.end_connections();
      co_return 0;
    }());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  util::Result<std::string> open(const SshdFixture& d, ssh::TermSize size = {80, 24}, std::string owner = "user-1") {
    ssh::OpenTerminal req{"srv-1", "web", size, std::move(owner)};
    return run_sync(rt, ssh::open_terminal(password_target(d), req, app, sessions, pins, {}));
  }
  util::Result<void> write(const std::string& id, std::string text) {
    return run_sync(rt, ssh::write_terminal(sessions, id, std::move(text)));
  }
};

TEST_F(SshTerminal, EchoesTypedInputAndReportsResize) {
  SshdFixture d;
  auto id = open(d, {100, 30});
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->rfind("term-", 0), 0u);
  EXPECT_EQ(id->size(), 41u);
  ASSERT_TRUE(write(*id, "echo $TERM; stty size\n"));
  EXPECT_TRUE(app->wait_for(*id, "xterm-256color")) << app->text(*id);
  EXPECT_TRUE(app->wait_for(*id, "30 100")) << app->text(*id);
  run_sync(rt, [&]() -> util::Task<int> {
    co_await ssh::resize_terminal(sessions, *id, {132, 43});
    co_return 0;
  }());
  ASSERT_TRUE(write(*id, "stty size\n"));
  EXPECT_TRUE(app->wait_for(*id, "43 132")) << app->text(*id);
  auto owner = run_sync(rt, sessions.owner_of(*id));
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, (session::Owner{"user-1", "srv-1"}));
}

// Through a jump host the terminal's loop polls the event that holds the tunnel with the session:
// typed input reaches the shell and its output comes back.
TEST_F(SshTerminal, ATerminalThroughAJumpHostEchoes) {
  SshdFixture jump;
  SshdFixture d;
  auto target = password_target(d);
  target.jump = std::make_unique<ssh::SshTarget>(password_target(jump));
  ssh::OpenTerminal req{"srv-1", "web", {80, 24}, "user-1"};
  auto id = run_sync(rt, ssh::open_terminal(target, req, app, sessions, pins, {}));
  ASSERT_TRUE(id) << id.error().message;
  // The shell's answer, not the echo of what was typed.
  ASSERT_TRUE(write(*id, "echo via-$((6*7))\n"));
  EXPECT_TRUE(app->wait_for(*id, "via-42")) << app->text(*id);
}

TEST_F(SshTerminal, SplitCharacterArrivesWhole) {
  SshdFixture d;
  auto id = open(d);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(write(*id, "printf 'A\\342\\202'; sleep 0.3; printf '\\254Z\\n'\n"));
  EXPECT_TRUE(app->wait_for(*id, "A\u20acZ")) << app->text(*id);
  EXPECT_EQ(app->text(*id).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(SshTerminal, BurstOfInputThroughTheQueue) {
  SshdFixture d;
  auto id = open(d);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(write(*id, "stty -echo; cat > /tmp/bv-burst-$$; echo; wc -c < /tmp/bv-burst-$$\n"));
  // 3000 writes in flight at once, far more than the 256 slots: senders wait for room, none is lost.
  constexpr int kWrites = 3000;
  std::string line(99, 'x');
  line += '\n';
  auto results = run_sync(rt, [&]() -> util::Task<int> {
    auto ex = co_await util::asio::this_coro::executor;
    auto failures = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<util::Channel<int>>(ex, kWrites);
    for (int i = 0; i < kWrites; ++i) {
      util::asio::co_spawn(
          ex,
          [&, failures, done]() -> util::Task<void> {
            auto r = co_await ssh::write_terminal(sessions, *id, line);
            if (!r) ++*failures;
            co_await done->async_send(boost::system::error_code{}, 1, util::asio::use_awaitable);
          },
          util::asio::detached);
    }
    for (int i = 0; i < kWrites; ++i) (void)co_await done->async_receive(util::asio::use_awaitable);
    co_return failures->load();
  }());
  EXPECT_EQ(results, 0);
  ASSERT_TRUE(write(*id, "\x04"));
  EXPECT_TRUE(app->wait_for(*id, std::to_string(kWrites * 100), 60)) << app->text(*id).substr(0, 500);
  ASSERT_TRUE(write(*id, "rm -f /tmp/bv-burst-$$\n"));
}

// What a server read on its one shell channel up to the client's end of it.
struct ChannelRecord {
  std::string error;  // empty when the channel ran from its opening to the client's close
  std::string input;  // every byte the server read on the channel, in order
  bool eof = false;   // the client ended the channel (EOF or close) after that input
};
ChannelRecord failure(std::string why) {
  ChannelRecord r;
  r.error = std::move(why);
  return r;
}

// An SSH server (libssh's) on loopback that takes any password log-in, one session channel with a
// pseudo-terminal and a shell, writes "ready" and then records what it reads until the client ends
// the channel. sshd hands the input to a real pseudo-terminal, whose line discipline takes a byte
// some time after sshd wrote it: a close that follows at once hangs the terminal up and flushes
// the byte before any program saw it, so only the channel itself shows what the client sent.
class RecordingShellServer {
 public:
  RecordingShellServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 1) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("the recording server could not listen");
    port_ = ntohs(a.sin_port);
    record_ = std::async(std::launch::async, [this] { return serve(); });
  }
  ~RecordingShellServer() {
    if (record_.valid()) record_.wait();
    ::close(listen_fd_);
  }
  std::uint16_t port() const { return port_; }
  // The record once the client ended the channel, or an error after the bound.
  ChannelRecord record(std::chrono::seconds bound) {
    if (record_.wait_for(bound) != std::future_status::ready)
      return failure("the channel did not end in time");
    return record_.get();
  }

 private:
  static constexpr int kWaitSeconds = 20;  // every wait on the client

  ChannelRecord serve() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kWaitSeconds * 1000) != 1) return failure("no client connected");
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return failure("accept failed");
    ssh_bind bind = ssh_bind_new();
    ssh_session s = ssh_new();
    ChannelRecord out = run(bind, s, fd);
    ssh_disconnect(s);
    ssh_free(s);
    ssh_bind_free(bind);  // and the host key it took
    return out;
  }

  static ChannelRecord run(ssh_bind bind, ssh_session s, int fd) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return failure("no host key");
    if (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key) != SSH_OK) {
      ssh_key_free(key);
      return failure("the host key was refused");
    }
    long timeout = kWaitSeconds;
    if (ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
        ssh_bind_accept_fd(bind, s, fd) != SSH_OK || ssh_handle_key_exchange(s) != SSH_OK)
      return failure(std::string("key exchange: ") + ssh_get_error(s));
    ssh_channel chan = nullptr;
    bool shell = false;
    while (!shell) {
      ssh_message m = ssh_message_get(s);
      if (!m) return failure(std::string("before the shell: ") + ssh_get_error(s));
      const int type = ssh_message_type(m), sub = ssh_message_subtype(m);
      if (type == SSH_REQUEST_AUTH && sub == SSH_AUTH_METHOD_PASSWORD) {
        ssh_message_auth_reply_success(m, 0);
      } else if (type == SSH_REQUEST_CHANNEL_OPEN && sub == SSH_CHANNEL_SESSION && !chan) {
        chan = ssh_message_channel_request_open_reply_accept(m);
      } else if (type == SSH_REQUEST_CHANNEL &&
                 (sub == SSH_CHANNEL_REQUEST_PTY || sub == SSH_CHANNEL_REQUEST_SHELL)) {
        ssh_message_channel_request_reply_success(m);
        shell = sub == SSH_CHANNEL_REQUEST_SHELL;
      } else {
        if (type == SSH_REQUEST_AUTH) ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
        ssh_message_reply_default(m);
      }
      ssh_message_free(m);
    }
    if (!chan || ssh_channel_write(chan, "ready\r\n", 7) != 7) return failure("the shell channel failed");
    ChannelRecord out;
    char buf[256];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const int n = ssh_channel_read_timeout(chan, buf, sizeof buf, 0, 200);
      if (n == SSH_ERROR) break;
      out.input.append(buf, static_cast<std::size_t>(std::max(n, 0)));
      if (n == 0 && (ssh_channel_is_eof(chan) || ssh_channel_is_closed(chan))) {
        out.eof = true;
        return out;
      }
    }
    out.error = "the channel was not ended by the client";
    return out;
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::future<ChannelRecord> record_;
};

TEST_F(SshTerminal, KeystrokesQueuedJustBeforeACloseReachTheServer) {
  RecordingShellServer server;
  ssh::OpenTerminal req{"srv-1", "web", {80, 24}, "user-1"};
  ssh::SshTarget target("127.0.0.1", server.port(), testsupport::SshdFixture::kUser, "password",
                        testsupport::SshdFixture::kPassword);
  auto id = run_sync(rt, ssh::open_terminal(target, req, app, sessions, pins, {}));
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(app->wait_for(*id, "ready")) << app->text(*id);
  auto term = run_sync(rt, ssh::find_term_session(sessions, *id));
  ASSERT_TRUE(term);
  // With the session borrowed the relay is parked: the keystrokes and the close wait together and
  // the relay takes them in one go. Each must be written before the close, in the order queued.
  auto held = term->tx->borrow_session();
  bool queued = term->tx->try_send(ssh::TermData{"\x03"}) && term->tx->try_send(ssh::TermData{"ls\r"}) &&
                term->tx->try_send(ssh::TermClose{});
  term->tx->give_back(held);
  ASSERT_TRUE(queued);
  auto record = server.record(std::chrono::seconds(60));
  EXPECT_EQ(record.error, "");
  EXPECT_EQ(record.input, "\x03ls\r");
  EXPECT_TRUE(record.eof);
}

TEST_F(SshTerminal, ResizeTakesEffectAfterTheKeystrokesQueuedBeforeIt) {
  SshdFixture d;
  TempDir shared("bvresize");
  std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
  auto queued = shared / "queued";
  auto id = open(d, {80, 24});
  ASSERT_TRUE(id) << id.error().message;
  // The shell reads nothing until every write and the resize are queued on this side. By then the
  // server's 2 MiB window is full and the rest of the 2.5 MiB waits here, the resize behind it: the
  // first size is read while that input still waits, the second once the shell has read all of it.
  constexpr std::size_t kLine = 1024, kLines = 2560;
  ASSERT_TRUE(write(*id, "stty -echo; echo ready-$((6*7))\n"));
  ASSERT_TRUE(app->wait_for(*id, "ready-42")) << app->text(*id);
  // head reads with the terminal out of line mode: a line-mode read hands over one 1 KiB line per
  // wake-up, and on a busy machine thousands of such round trips outlast any sensible wait.
  ASSERT_TRUE(write(*id, "while [ ! -e " + queued.string() + " ]; do sleep 0.05; done; echo first $(stty size); " +
                             "stty -icanon min 1 time 0; head -c " + std::to_string(kLine * kLines) +
                             " >/dev/null; stty icanon; echo second $(stty size)\n"));
  std::string chunk;
  for (int i = 0; i < 64; ++i) chunk += std::string(kLine - 1, 'x') + "\n";
  for (std::size_t sent = 0; sent < kLines; sent += 64) ASSERT_TRUE(write(*id, chunk));
  run_sync(rt, [&]() -> util::Task<int> {
    co_await ssh::resize_terminal(sessions, *id, {132, 50});
    co_return 0;
  }());
  std::ofstream(queued.string()).put('\n');
  bool got = app->wait_for(*id, "second 50 132", 120);
  ASSERT_TRUE(got) << app->text(*id).substr(0, 2000);
  EXPECT_NE(app->text(*id).find("first 24 80"), std::string::npos);
}

TEST_F(SshTerminal, KilledServerEndsTheSessionButKeepsItRegistered) {
  SshdFixture d;
  auto id = open(d);
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(write(*id, "echo alive\n"));
  ASSERT_TRUE(app->wait_for(*id, "alive"));
  d.kill_server();
  // The relay notices the dropped connection and closes its queue.
  util::Result<void> r;
  for (int i = 0; i < 200; ++i) {
    r = write(*id, "x");
    if (!r) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "channel closed");
  EXPECT_TRUE(run_sync(rt, sessions.owner_of(*id)).has_value());
  run_sync(rt, [&]() -> util::Task<int> {
    co_await ssh::resize_terminal(sessions, *id, {10, 10});
    co_await ssh::close_terminal(sessions, *id);
    co_await ssh::close_terminal(sessions, *id);
    co_return 0;
  }());
  EXPECT_FALSE(run_sync(rt, sessions.owner_of(*id)).has_value());
  EXPECT_TRUE(write(*id, "x"));  // unknown id: no error
}

TEST_F(SshTerminal, AShellThatEndsByItselfIsAnnouncedAfterItsLastOutput) {
  struct Case {
    const char* what;
    std::function<void(SshdFixture&, const std::string&)> end;
    const char* last_output;
  } cases[] = {
      {"the shell exits",
       [this](SshdFixture&, const std::string& id) { ASSERT_TRUE(write(id, "echo bye-$((6*7)); exit\n")); },
       "bye-42"},
      {"the server is killed", [](SshdFixture& d, const std::string&) { d.kill_server(); }, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    app = std::make_shared<RecordingApp>();
    SshdFixture d;
    auto id = open(d);
    ASSERT_TRUE(id) << id.error().message;
    ASSERT_TRUE(write(*id, "echo alive\n"));
    ASSERT_TRUE(app->wait_for(*id, "alive"));
    c.end(d, *id);
    auto events = app->wait_event("term://ended");
    if (c.last_output) {
      EXPECT_NE(app->text(*id).find(c.last_output), std::string::npos) << app->text(*id);
    }
    ASSERT_FALSE(events.empty());
    // The end is the session's last event, with nothing typed after it.
    EXPECT_EQ(events.back().first, "term://ended") << app->text(*id);
    EXPECT_EQ(events.back().second, (nlohmann::json{{"sessionId", *id}}));
    EXPECT_EQ(app->count("term://ended"), 1u);
    auto r = write(*id, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "channel closed");
    run_sync(rt, [&]() -> util::Task<int> {
      co_await ssh::close_terminal(sessions, *id);
      co_return 0;
    }());
  }
}

TEST_F(SshTerminal, AccountChangeWhileOpeningClosesTheSession) {
  SshdFixture d;
  auto id = open(d, {80, 24}, "user-2");  // signed in is user-1
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "The account changed while connecting; the connection was closed.");
  EXPECT_EQ(run_sync(rt, sessions.registered_count()), 0u);
}

TEST_F(SshTerminal, TeardownClosesEveryTerminal) {
  SshdFixture d;
  auto a = open(d);
  auto b = open(d);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The fixture tears down once more after the test body: the count outlives the body.
  auto dropped = std::make_shared<int>(0);
  sessions.add_kind({"vnc", {}, [dropped]() -> util::Task<void> {
                       ++*dropped;
                       co_return;
                     }});
  run_sync(rt, [&]() -> util::Task<int> {
    co_await sessions.end_connections();
    co_return 0;
  }());
  EXPECT_EQ(*dropped, 1);
  EXPECT_EQ(run_sync(rt, sessions.registered_count()), 0u);
  EXPECT_EQ(run_sync(rt, sessions.find_terminal(*a)), nullptr);
  // The queues are closed: writes to the torn-down ids are unknown ids now, not errors.
  EXPECT_TRUE(write(*a, "x"));
}

TEST_F(SshTerminal, ConnectFailureIsLogged) {
  int port = testsupport::free_port();
  std::vector<std::string> titles;
  std::mutex mu;
  util::set_log_event_hook([&](util::AppHandle&, std::string_view cat, std::string_view sev, std::string title,
                              std::string, nlohmann::json ctx) {
    std::lock_guard lk(mu);
    titles.push_back(std::string(cat) + "|" + std::string(sev) + "|" + title + "|" + ctx.dump());
  });
  ssh::OpenTerminal req{"srv-9", "db", {80, 24}, "user-1"};
  auto r = run_sync(rt, ssh::open_terminal(ssh::SshTarget("127.0.0.1", static_cast<uint16_t>(port), "u", "password", "p"),
                                           req, app, sessions, pins, {}));
  util::set_log_event_hook({});
  ASSERT_FALSE(r);
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0], "server|error|SSH connection failed \u2014 db|{\"serverId\":\"srv-9\"}");
}

}  // namespace
