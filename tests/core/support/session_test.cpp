// Customer and technician cores on 127.0.0.1: a local login shell and a managed server's shell
// relayed over the pinned support link, the refusals, revocation, and peers that stop answering.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "shell_out.hpp"
#include "support/core_fixture.hpp"
#include "support/paths.hpp"
#include "support/peer_process.hpp"
#include "support/sshd_fixture.hpp"
#include "support/support.hpp"
#include "support/wire.hpp"
#include "util/ids.hpp"

using namespace core_test;

namespace {

// Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads the choice
// back. The socket is closed before returning, so nothing holds the number: a test either has a
// core listen on it or uses it as a port where nobody answers.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Polls for at most `ms` (a hang guard, not a timing claim).
template <class F>
bool eventually(F f, int ms = 15000) {
  // With the default of 15000 ms this makes 750 tries, 20 ms apart, and one last check after the
  // loop. The time spent in the condition itself comes on top.
  for (int i = 0; i < ms / 20; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

std::string run(const std::string& cmd) {
  return supporttest::shell_out(cmd);
}

std::string peer_script() {
  return testsupport::source_dir() + "/tests/core/support/support_peer.py";
}

// Two separate cores play the two sides: the customer mints a token and runs the shell, the
// technician opens the session with it. Both live in this process and talk over a loopback port
// chosen anew for each test.
struct Pair : ::testing::Test {
  // SHELL is set first so that the local session runs plain sh, whatever shell the user running
  // the tests has.
  void SetUp() override {
    ::setenv("SHELL", "/bin/sh", 1);
    customer.register_admin();
    technician.register_admin("tech");
  }
  Core customer, technician;
  int port = free_port();

  // Members of extra replace or add to the defaults, so a test names only what it changes, such as
  // ttlMin or targetServerId.
  json mint(json extra = json::object()) {
    json input = {{"label", "Help desk"}, {"host", "localhost"}, {"port", port}};
    input.update(extra);
    return customer.ok("mint_support_token", {{"input", input}});
  }
  // An empty list gives a null value, and looking up a status in that yields null. A polled
  // comparison is then simply false instead of failing.
  json token_record() {
    auto list = customer.ok("list_support_tokens");
    return list.empty() ? json() : list[0];
  }
  // Joins the data of every event of this session in order. Searching the joined text finds a word
  // even when its letters came in two events.
  std::string shell_text(const std::string& sid) {
    std::string all;
    for (auto& e : technician.app.events_named("support://data"))
      if (e.payload["sessionId"] == sid) all += e.payload["data"].get<std::string>();
    return all;
  }
  bool shows(const std::string& sid, const std::string& needle) {
    return eventually([&] { return shell_text(sid).find(needle) != std::string::npos; });
  }
  // Adds a server with a single SSH access method, whose authId ties it to a login stored before,
  // and returns the new server's id.
  std::string add_server(const std::string& host, int ssh_port, const json& auth_id) {
    json in = {{"name", "box"},
               {"host", host},
               {"tags", json::array()},
               {"group", nullptr},
               {"os", "linux"},
               {"source", "manual"},
               {"isSandbox", false},
               {"metricSource", "ssh"},
               {"pollIntervalSec", 60},
               {"access", json::array({{{"protocol", "ssh"}, {"port", ssh_port}, {"authId", auth_id}}})}};
    return customer.ok("add_server", {{"input", in}})["id"];
  }
  // Dereferences the decoded result without a check, so it is only for tokens that decode.
  support::TokenBundle bundle_of(const json& minted) {
    return *support::decode_bundle(minted["token"].get<std::string>());
  }
};

TEST_F(Pair, LocalShellRunsUntilTheTechnicianCloses) {
  json minted = mint({{"ttlMin", 90}});
  json rec = token_record();
  EXPECT_EQ(rec["status"], "waiting");
  EXPECT_EQ(rec["host"], "127.0.0.1");
  // Pins the length of the id, prefix included.
  EXPECT_EQ(rec["id"].get<std::string>().size(), 41u);
  EXPECT_EQ(minted["expiresAt"], rec["expiresAt"]);
  // 90 minutes are 5400 seconds, counted from the moment the record was added.
  EXPECT_EQ(*util::parse_rfc3339(rec["expiresAt"].get<std::string>()) -
                *util::parse_rfc3339(rec["addedAt"].get<std::string>()),
            std::chrono::seconds(5400));
  auto b = bundle_of(minted);
  EXPECT_EQ(b.host, "127.0.0.1");
  // The secret is kept under a name built from the token's id and must not appear in the store's
  // text.
  EXPECT_EQ(secret("support:" + rec["id"].get<std::string>()), b.secret);
  EXPECT_EQ(customer.store_text().find(b.secret), std::string::npos);

  json opened = technician.ok("open_support_session", {{"token", minted["token"]}});
  const std::string sid = opened["sessionId"];
  EXPECT_EQ(sid.rfind("supp-sess-", 0), 0u);
  EXPECT_EQ(opened["tokenLabel"], "Help desk");
  // The terminal echoes the typed line, but that line holds the sum and not its result. Finding
  // hi-42 therefore proves that the shell ran the command.
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "echo hi-$((40+2))\n"}});
  EXPECT_TRUE(shows(sid, "hi-42"));
  technician.ok("resize_support_session", {{"sessionId", sid}, {"cols", 132}, {"rows", 43}});
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "stty size\n"}});
  // The resize is given as columns and rows, while stty prints rows first, so 132 by 43 shows as
  // "43 132".
  EXPECT_TRUE(shows(sid, "43 132"));
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "active"; }));
  EXPECT_TRUE(token_record()["usedAt"].is_string());

  // The token is spent, and its listener has stopped.
  const std::string again = technician.err("open_support_session", {{"token", minted["token"]}});
  // Only the start is compared, since the port and the system's reason follow it. Failing to
  // connect, instead of being refused, is the proof that the listener is gone.
  EXPECT_EQ(again.rfind("could not reach 127.0.0.1:", 0), 0u) << again;

  technician.ok("close_support_session", {{"sessionId", sid}});
  // The customer learns of the close over the connection, so its record changes a little later and
  // is polled.
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "ended"; }));
  auto notes = customer.ok("list_notifications");
  ASSERT_GE(notes.size(), 2u);
  // The newest notification comes first: index 0 is the end of the session and index 1 its start.
  EXPECT_EQ(notes[0]["title"], "Technical support session ended");
  EXPECT_EQ(notes[0]["body"], "Help desk \u2014 session ended");
  EXPECT_EQ(notes[1]["kind"], "support_session");
  EXPECT_EQ(notes[1]["severity"], "warn");
  // The technician's own port follows the address and differs on each run, so only the start is
  // compared.
  EXPECT_EQ(notes[1]["body"].get<std::string>().rfind("Help desk \u2014 127.0.0.1:", 0), 0u);
  EXPECT_TRUE(customer.log_has("Technical support session ended"));
  // Closed ids answer null and do nothing.
  EXPECT_EQ(technician.ok("write_support_session", {{"sessionId", sid}, {"data", "x"}}), json(nullptr));
  EXPECT_EQ(technician.ok("close_support_session", {{"sessionId", sid}}), json(nullptr));
}

TEST_F(Pair, ShellThatExitsEndsTheSession) {
  json minted = mint();
  const std::string sid = technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  // Here the end comes from the customer's side: the shell exits and the relay closes without any
  // close call from the technician.
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "exit\n"}});
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "ended"; }));
  // The customer ended it: the id stays until closed, and writing to it is still no error.
  EXPECT_EQ(technician.ok("write_support_session", {{"sessionId", sid}, {"data", "x"}}), json(nullptr));
}

// Shell output reaches the technician in reads and frames of any size: a character cut between two
// of them still arrives whole, never as two replacement characters.
TEST_F(Pair, CharactersCutBetweenFramesArriveWhole) {
  json minted = mint();
  const std::string sid = technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  // 60,000 three-byte characters on one line: reads of 4 or 16 KiB cut some of them.
  technician.ok("write_support_session",
                {{"sessionId", sid},
                 {"data",
                  "stty -echo; awk 'BEGIN{for(i=0;i<60000;i++) printf \"\\342\\202\\254\"; print \"\"}'; "
                  "echo done-$((6*7))\n"}});
  // The shell prints this after the long line, and output keeps its order, so once it shows, all
  // the characters before it have arrived.
  ASSERT_TRUE(shows(sid, "done-42"));
  const std::string text = shell_text(sid);
  // These three bytes are the UTF-8 form of the replacement character, which would stand where a
  // cut character had been decoded in halves.
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
  std::size_t euros = 0;
  // Steps on by three bytes, the length of the character, so each one is counted once.
  for (auto at = text.find("\xE2\x82\xAC"); at != std::string::npos; at = text.find("\xE2\x82\xAC", at + 3))
    ++euros;
  EXPECT_EQ(euros, 60000u);
}

TEST_F(Pair, RefusalsAndBadBundlesStartNothing) {
  json minted = mint();
  auto b = bundle_of(minted);
  // Works on a copy with one field changed and encodes it again, so each attempt below is wrong in
  // exactly one respect.
  auto with = [&](auto change) {
    auto copy = b;
    change(copy);
    return json(support::encode_bundle(copy));
  };
  EXPECT_EQ(technician.err("open_support_session", {{"token", with([](auto& x) { x.secret += "x"; })}}),
            "invalid token");
  // The fingerprint has a valid form but belongs to no certificate here, so the failure comes from
  // the TLS handshake, unlike the malformed one below.
  const std::string mismatch = technician.err(
      "open_support_session", {{"token", with([](auto& x) { x.cert_fingerprint = std::string(64, 'a'); })}});
  EXPECT_EQ(mismatch.rfind("TLS handshake failed (wrong/stale token, or the host's cert doesn't match): ", 0),
            0u);
  // The message has to name both fingerprints, the one from the token and the one the listener
  // presented.
  EXPECT_NE(mismatch.find("support session TLS certificate fingerprint mismatch \u2014 expected " +
                          std::string(64, 'a') + ", presented " + b.cert_fingerprint),
            std::string::npos)
      << mismatch;
  // Without its last character the fingerprint has 63 digits instead of 64, which is refused for
  // its form.
  EXPECT_EQ(technician.err("open_support_session",
                           {{"token", with([](auto& x) { x.cert_fingerprint.pop_back(); })}}),
            "invalid support token: malformed cert fingerprint");
  // The token is taken strictly: a single newline at its end spoils it.
  EXPECT_EQ(technician.err("open_support_session", {{"token", minted["token"].get<std::string>() + "\n"}}),
            "invalid or corrupted support token");
  EXPECT_EQ(technician
                .err("open_support_session",
                     {{"token", with([&](auto& x) { x.port = static_cast<std::uint16_t>(free_port()); })}})
                .rfind("could not reach 127.0.0.1:", 0),
            0u);
  // Nothing of those attempts touched the token.
  EXPECT_EQ(token_record()["status"], "waiting");
  // Refused attempts are not announced to the customer either.
  EXPECT_TRUE(customer.ok("list_notifications").empty());

  // The same port again: refused, and nothing of it is stored.
  const std::string twice = customer.err(
      "mint_support_token", {{"input", {{"label", "b"}, {"host", "127.0.0.1"}, {"port", port}}}});
  // The first token is still waiting and its listener holds the port, so the second bind fails.
  // The system's own reason follows the compared part.
  EXPECT_EQ(twice.rfind(fmt::format("could not bind support port {}: ", port), 0), 0u) << twice;
  // The failed mint must not leave a record behind, so the first token is still the only one.
  EXPECT_EQ(customer.ok("list_support_tokens").size(), 1u);
}

// A bare connect is enough to tell: on loopback a port without a listener refuses at once. Nothing
// is sent, and the socket is closed straight away.
bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

// A lifetime of 0 minutes is a token expired at birth: it expires at once instead of listening on
// for the long fallback, so its port closes and it is listed as expired, with the notification.
TEST_F(Pair, ExpiredAtBirthExpiresAtOnceAndClosesItsPort) {
  json minted = mint({{"ttlMin", 0}});
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "expired"; }));
  EXPECT_EQ(customer.ok("list_notifications")[0]["title"], "Technical support token expired");
  // Polled separately from the status, because the record may change before the listening socket
  // is closed.
  EXPECT_TRUE(eventually([&] { return !accepts_connections(port); }));
  EXPECT_FALSE(technician.call("open_support_session", {{"token", minted["token"]}}).has_value());
}

TEST_F(Pair, HugeLifetimeIsCappedAtAYear) {
  // The largest 32-bit number of minutes would be over 8000 years; the lifetime is cut to 365
  // days, or 8760 hours.
  json minted = mint({{"ttlMin", 4294967295u}});
  json rec = token_record();
  EXPECT_EQ(*util::parse_rfc3339(rec["expiresAt"].get<std::string>()) -
                *util::parse_rfc3339(rec["addedAt"].get<std::string>()),
            std::chrono::hours(24 * 365));
}

TEST_F(Pair, RevokingEndsTheSessionItAdmitted) {
  json minted = mint();
  const std::string id = token_record()["id"];
  const std::string sid = technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "echo up-$((1+1))\n"}});
  // Waits until the shell has answered, so the revocation meets a running session and not one
  // still being set up.
  ASSERT_TRUE(shows(sid, "up-2"));
  EXPECT_EQ(customer.ok("revoke_support_token", {{"id", id}}), json(nullptr));
  EXPECT_TRUE(customer.ok("list_support_tokens").empty());
  // Revoking removes the stored secret together with the record.
  EXPECT_FALSE(secret("support:" + id));
  // The admitted shell is gone too: the session-ended notification follows.
  EXPECT_TRUE(eventually(
      [&] { return customer.ok("list_notifications")[0]["title"] == "Technical support session ended"; }));
  // An unknown id is no error, so revoking the same token twice does no harm.
  EXPECT_EQ(customer.ok("revoke_support_token", {{"id", "supp-unknown"}}), json(nullptr));
}

TEST_F(Pair, SignOutOnTheCustomerEndsItsSessions) {
  json minted = mint();
  const std::string sid = technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "echo up-$((2+2))\n"}});
  ASSERT_TRUE(shows(sid, "up-4"));
  customer.ok("logout");
  // Read from the store file because the customer is signed out by now.
  EXPECT_TRUE(eventually([&] { return customer.store_file()["support_tokens"][0]["status"] == "ended"; }));
}

TEST_F(Pair, ManagedServerShellOverSsh) {
  testsupport::SshdFixture sshd;
  // The hint carries the user name for the login, which the whoami below confirms from the far
  // side.
  auto auth = customer.ok("add_auth", {{"input",
                                        {{"name", "support login"},
                                         {"kind", "password"},
                                         {"hint", testsupport::SshdFixture::kUser},
                                         {"secret", testsupport::SshdFixture::kPassword}}}});
  const std::string server = add_server(sshd.host(), sshd.port(), auth["id"]);
  // With a target server the customer relays a shell on that machine over SSH instead of starting
  // a local one.
  json minted = mint({{"targetServerId", server}});
  EXPECT_EQ(token_record()["targetServerId"], server);
  const std::string sid = technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  // Sent before any command, so the size in the output shows that the change was passed on to the
  // remote terminal.
  technician.ok("resize_support_session", {{"sessionId", sid}, {"cols", 132}, {"rows", 43}});
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "stty size; whoami\n"}});
  EXPECT_TRUE(shows(sid, "43 132"));
  EXPECT_TRUE(shows(sid, testsupport::SshdFixture::kUser));
  technician.ok("write_support_session", {{"sessionId", sid}, {"data", "exit\n"}});
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "ended"; }));
}

TEST_F(Pair, UnreachableTargetIsToldInTheSessionAndRecorded) {
  auto auth = customer.ok("add_auth",
                          {{"input", {{"name", "l"}, {"kind", "password"}, {"hint", "u"}, {"secret", "p"}}}});
  // Nothing listens on this port, so the customer's SSH connection must fail.
  const std::string server = add_server("127.0.0.1", free_port(), auth["id"]);
  json minted = mint({{"targetServerId", server}});
  // Opening still succeeds, because the token is accepted before the target is tried. The failure
  // then arrives as ordinary session text behind the [support] prefix.
  const std::string sid = technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  EXPECT_TRUE(shows(sid, "\r\n[support] "));
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "ended"; }));
  // The failed session is recorded like one that ran, with one notification for its start and one
  // for its end.
  EXPECT_EQ(customer.ok("list_notifications").size(), 2u);
}

// Raw peers from the wire format: exact refusal bytes and the output cap.
TEST_F(Pair, PythonPeerSeesExactRefusalAndTheOutputCap) {
  json minted = mint();
  auto b = bundle_of(minted);
  const std::string base = "/usr/bin/python3 " + peer_script();
  // The reply is compared as hex: one byte 01, then the length in four bytes, most significant
  // first, then the text. "invalid token" has 13 characters, hence 0000000d, and after it the
  // connection closes.
  EXPECT_EQ(run(base + " refusal 127.0.0.1 " + std::to_string(port) + " wrong"),
            "01"
            "0000000d" +
                support::hex_encode("invalid token") + "\neof\n");
  testsupport::TempDir dir;
  // The path is put into the environment so that processes started from here on inherit it. The
  // test later waits for this file to appear.
  const auto mark = dir.path() / "typed-after-cap";
  ::setenv("BV_MARK", mark.c_str(), 1);
  // The command produces 9,000,000 bytes, more than the cap of 8,388,608. The backslashes are
  // halved twice, by the compiler and by the shell that starts the peer, so tr finally gets \0.
  const std::string out = run(base + " cap 127.0.0.1 " + std::to_string(port) + " " + b.secret +
                              " \"stty -echo; head -c 9000000 /dev/zero | tr '\\\\0' a\"");
  unsigned long total = 0, caps = 0, after = 0;
  // All three numbers must be found after a first line reading "close"; otherwise the peer's whole
  // output is shown.
  ASSERT_EQ(std::sscanf(out.c_str(), "close\nbytes %lu\ncaps %lu\nafter %lu", &total, &caps, &after), 3)
      << out;
  EXPECT_GE(total, 8388608u);
  // The output may pass the cap by less than 20,480 bytes, since it is counted in pieces and the
  // note about the cap comes on top.
  EXPECT_LT(total, 8388608u + 16384u + 4096u);
  EXPECT_EQ(caps, 1u);
  // No output may follow the note about the cap.
  EXPECT_EQ(after, 0u);
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(mark); }));
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "ended"; }));
}

// A page that takes the support output only while told to read: what it has not taken is what the
// technician's transport would still hold for it, and the handle reports it as that backlog.
class Page : public util::AppHandle {
 public:
  // A snapshot handed out by value, so a test can compare counts from two moments while events
  // keep coming.
  struct Seen {
    std::size_t received = 0;  // data bytes of every event
    std::size_t most_behind = 0;
    int behind_notes = 0;
    bool marked = false;  // the mark the test's shell prints last
  };
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (event != "support://data") return;
    const auto& text = payload["data"].get_ref<const std::string&>();
    // Events come from the core while the test reads the counts from its own thread, so all the
    // state below is kept under this lock.
    std::lock_guard l(m_);
    seen_.received += text.size();
    // While the page reads, an event counts as taken at once; otherwise its bytes are added to the
    // backlog and stay there.
    if (!reading_) backlog_ += text.size();
    seen_.most_behind = std::max(seen_.most_behind, backlog_);
    if (text.find(support::kBehindText) != std::string::npos) ++seen_.behind_notes;
    // Keeps the last 64 bytes, so a mark split between two events is still found: 50 old bytes and
    // 20 new ones make 70, and the first 6 are dropped. A mark must fit in 64 bytes and come at
    // the end of the output.
    tail_ = (tail_ + text).substr(tail_.size() + text.size() > 64 ? tail_.size() + text.size() - 64 : 0);
    seen_.marked = seen_.marked || tail_.find(mark_) != std::string::npos;
  }
  std::size_t event_backlog() const override {
    std::lock_guard l(m_);
    return backlog_;
  }
  // Runs the function at once on the calling thread, as there is no main loop here.
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("no browser here"); }
  // Answers without a choice, like a user who cancels the dialog.
  void open_dialog(util::OpenDialogOptions, util::DialogReply reply) override { reply(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply reply) override { reply(std::nullopt); }

  // Turning reading on does not empty the backlog already counted, so a case with a reading page
  // has to come before one that stopped.
  void reading(bool on) {
    std::lock_guard l(m_);
    reading_ = on;
  }
  // Forgets the old mark and the kept tail so that earlier output cannot match. It has to be
  // called before the line is typed. The byte counts and notes go on adding up.
  void expect(std::string mark) {
    std::lock_guard l(m_);
    mark_ = std::move(mark);
    seen_.marked = false;
    tail_.clear();
  }
  Seen seen() const {
    std::lock_guard l(m_);
    return seen_;
  }

 private:
  mutable std::mutex m_;
  bool reading_ = true;
  std::size_t backlog_ = 0;
  Seen seen_;
  // Must not be empty, since an empty string is found in any text and the first event would then
  // count as marked.
  std::string mark_ = "\x01";
  std::string tail_;
};

// The customer core sends more than our own cap would let it (its cap raised), as a customer that
// floods the technician does; the technician keeps its real 8 MiB bound on how far its page lags.
struct FloodedPage : ::testing::Test {
  void SetUp() override {
    ::setenv("SHELL", "/bin/sh", 1);
    // Raised to 1 GiB so that the customer's cap cannot end the session before the technician's
    // limit does. It is set before the restart, so the restarted core works with it.
    customer.support_limits.output_cap = std::size_t{1} << 30;
    customer.restart();
    customer.register_admin();
    technician.register_admin("tech");
  }
  Core customer;
  BasicCore<Page> technician;
  int port = free_port();

  std::string open_session() {
    json minted = customer.ok("mint_support_token",
                              {{"input", {{"label", "Help desk"}, {"host", "localhost"}, {"port", port}}}});
    return technician.ok("open_support_session", {{"token", minted["token"]}})["sessionId"];
  }
  // The status of the token minted last.
  std::string token_status() {
    auto list = customer.ok("list_support_tokens");
    return list.empty() ? std::string() : list.back()["status"].get<std::string>();
  }
  // Types a line and waits (a hang guard) until `mark` or the session's end shows.
  void type_and_wait(const std::string& sid, const std::string& line, const std::string& mark) {
    technician.app.expect(mark);
    technician.ok("write_support_session", {{"sessionId", sid}, {"data", line + "\n"}});
    // Either the mark or the note about falling behind ends the wait, so both outcomes return
    // early. The limit is two minutes because tens of megabytes pass through.
    EXPECT_TRUE(eventually(
        [&] {
          auto s = technician.app.seen();
          return s.marked || s.behind_notes > 0;
        },
        120000));
  }
};

TEST_F(FloodedPage, APageThatFallsBehindEndsTheSessionAndOneThatReadsGetsEverything) {
  // Taken from the default limits, which the technician keeps, so the sizes below follow if the
  // default changes.
  const std::size_t bound = support::Limits{}.page_behind;
  struct Case {
    const char* what;
    bool page_reads;
    std::size_t bytes;
  };
  // The reading page gets three times the bound, which shows that only the lag is limited and not
  // the total. The stopped page is sent five times the bound, far more than may be held for it.
  for (const Case c :
       {Case{"a page that keeps up", true, 3 * bound}, Case{"a page that stopped", false, 5 * bound}}) {
    SCOPED_TRACE(c.what);
    technician.app.reading(c.page_reads);
    const std::string sid = open_session();
    // The counts run on from case to case, so the bytes of this one are measured from here.
    const auto before = technician.app.seen();
    // The mark is quoted apart so that the echo of the typed line does not show it.
    type_and_wait(sid,
                  fmt::format("stty -echo; head -c {} /dev/zero | tr '\\0' a; echo flood-'done'", c.bytes),
                  "flood-done");
    const auto s = technician.app.seen();
    if (c.page_reads) {
      EXPECT_TRUE(s.marked);
      EXPECT_GE(s.received - before.received, c.bytes);
      EXPECT_EQ(s.behind_notes, 0);
      // The session goes on.
      type_and_wait(sid, "echo still-$((2+3))", "still-5");
      EXPECT_TRUE(technician.app.seen().marked);
    } else {
      EXPECT_FALSE(s.marked);
      // The reason is told exactly once, even though more output was on its way when the limit was
      // crossed.
      EXPECT_EQ(s.behind_notes, 1);
      // Held for the page at most: the bound, the frame that crossed it, and the reason.
      EXPECT_LE(s.most_behind, bound + support::kMaxFramePayload + support::kBehindText.size());
      // The connection closed: the customer's relay ends without being told to.
      EXPECT_TRUE(eventually([&] { return token_status() == "ended"; }));
    }
    technician.ok("close_support_session", {{"sessionId", sid}});
    // Both cases use the same port, so the session must be over before the next token is minted on
    // it.
    EXPECT_TRUE(eventually([&] { return token_status() == "ended"; }));
    if (!c.page_reads) {
      EXPECT_EQ(technician.app.seen().received, s.received);  // nothing more arrived
    }
  }
}

struct Bounded : Pair {
  // Shortens the time limits on both sides to one second so that the tests of silent peers end
  // soon. The limits are set before each core restarts, and the accounts are registered by Pair
  // afterwards.
  void SetUp() override {
    customer.support_limits.tls_handshake = std::chrono::milliseconds(1000);
    customer.support_limits.auth_line = std::chrono::milliseconds(1000);
    customer.support_limits.frame_write = std::chrono::milliseconds(1000);
    customer.restart();
    technician.support_limits.handshake = std::chrono::milliseconds(1000);
    technician.restart();
    Pair::SetUp();
  }
};

// The test's read returns 0 (closed) or fails within the bound.
bool closed_within(int fd, int ms) {
  // Splits the milliseconds into whole seconds and microseconds: 1500 becomes 1 s and 500,000 µs.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  const ssize_t n = ::recv(fd, &c, 1, 0);
  // A reset counts as closed too. If the time runs out, recv fails with another error and the
  // result is false, as it is when a byte arrives.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(Bounded, SilentConnectionsAreDroppedWithoutAnswer) {
  json minted = mint();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The connection never starts TLS, so the one-second handshake limit ends it. The 10 seconds
  // only keep a failing test from hanging.
  EXPECT_TRUE(closed_within(fd, 10000));
  ::close(fd);
  // A connection that never sent the secret must not use up the token.
  EXPECT_EQ(token_record()["status"], "waiting");
  // The listener still serves the real technician afterwards.
  EXPECT_TRUE(technician.call("open_support_session", {{"token", minted["token"]}}).has_value());
}

TEST_F(Bounded, TechnicianGivesUpOnASilentListener) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 4);  // accepted by the kernel, never answered
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // Built by hand, as no core minted it. The fingerprint only needs a valid form, because no
  // certificate ever arrives to compare it with.
  support::TokenBundle b{"127.0.0.1", ntohs(a.sin_port), "s", "l", std::string(64, '0')};
  // The TCP connection succeeds, so the error names the handshake and not an unreachable host.
  EXPECT_EQ(technician.err("open_support_session", {{"token", support::encode_bundle(b)}}),
            "TLS handshake failed (wrong/stale token, or the host's cert doesn't match): timed out");
  ::close(fd);
}

TEST_F(Bounded, FrozenTechnicianEndsTheSession) {
  json minted = mint();
  auto b = bundle_of(minted);
  // Runs as a process of its own, so it can stay connected without reading while the test polls
  // the customer's record.
  testsupport::PeerProcess peer({"/usr/bin/python3", peer_script(), "freeze", "127.0.0.1",
                                 std::to_string(port), b.secret, "stty -echo; yes support-flood"});
  // The shell floods a peer that stopped reading: the host's frame write gives up and ends it.
  EXPECT_TRUE(eventually([&] { return token_record()["status"] == "ended"; }, 30000));
}

}  // namespace
