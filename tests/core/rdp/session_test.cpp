#include "rdp/session.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "../vnc/recorder.hpp"
#include "rdp/pins.hpp"
#include "support/rdp_server_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/vnc_server_fixture.hpp"
#include "util/runtime.hpp"

using screens_test::count_named;
using screens_test::Event;
using screens_test::Recorder;
using K = rdp::FastPathEvent::Kind;

namespace {
template <class T>
T run(util::Runtime& rt, util::Task<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

// Threads of this process right now.
std::size_t live_threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
}  // namespace

TEST(RdpInputTracker, PointerSendsOnlyChanges) {
  rdp::InputTracker t;
  EXPECT_TRUE(t.pointer(0, 0, 0).empty());  // starts at (0, 0) with nothing pressed
  EXPECT_EQ(t.pointer(5, 6, 5), (std::vector<rdp::FastPathEvent>{{K::Mouse, 0x0800, 5, 6, 0},
                                                                 {K::Mouse, 0x9000, 5, 6, 0},
                                                                 {K::Mouse, 0xC000, 5, 6, 0}}));
  EXPECT_TRUE(t.pointer(5, 6, 5).empty());
  EXPECT_EQ(t.pointer(5, 6, 2), (std::vector<rdp::FastPathEvent>{{K::Mouse, 0x1000, 5, 6, 0},
                                                                 {K::Mouse, 0xA000, 5, 6, 0},
                                                                 {K::Mouse, 0x4000, 5, 6, 0}}));
}

TEST(RdpInputTracker, KeysAndExtendedFlag) {
  rdp::InputTracker t;
  EXPECT_EQ(t.key(0x1E, true), (std::vector<rdp::FastPathEvent>{{K::Key, 0, 0, 0, 0x1E}}));
  EXPECT_EQ(t.key(0x1E, true), (std::vector<rdp::FastPathEvent>{{K::Key, 0x01, 0, 0, 0x1E}, {K::Key, 0, 0, 0, 0x1E}}));
  EXPECT_EQ(t.key(0x1E, false), (std::vector<rdp::FastPathEvent>{{K::Key, 0x01, 0, 0, 0x1E}}));
  EXPECT_TRUE(t.key(0x1E, false).empty());
  EXPECT_EQ(t.key(0xE01D, true), (std::vector<rdp::FastPathEvent>{{K::Key, 0x02, 0, 0, 0x1D}}));
  EXPECT_EQ(t.key(0x001D, true), (std::vector<rdp::FastPathEvent>{{K::Key, 0, 0, 0, 0x1D}}));
}

TEST(RdpSize, Clamping) {
  struct Case {
    std::optional<std::uint16_t> in;
    std::uint16_t fallback, out;
  } cases[] = {{std::nullopt, 1280, 1280}, {std::nullopt, 800, 800}, {100, 800, 640}, {5000, 800, 4096},
               {4095, 800, 4095}, {640, 800, 640}, {3000, 800, 3000}};
  for (auto c : cases) EXPECT_EQ(rdp::clamp_dimension(c.in, c.fallback), c.out);
  auto id = rdp::new_session_id();
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(id.rfind("rdp-", 0), 0u);
}

TEST(RdpPayloads, CompactWriters) {
  EXPECT_EQ(rec::to_compact(rdp::TrustRequiredPayload{"s", "h", 3389, "SHA256:x"}),
            R"({"sessionId":"s","host":"h","port":3389,"fingerprint":"SHA256:x"})");
  EXPECT_EQ(rec::to_compact(rdp::TrustMismatchPayload{"s", "h", 1, "a", "b"}),
            R"({"sessionId":"s","host":"h","port":1,"expectedFingerprint":"a","presentedFingerprint":"b"})");
  EXPECT_EQ(rec::to_compact(rdp::FramePayload{"s", 10, 20, 1, 1, "AAAAAA=="}),
            R"({"sessionId":"s","x":10,"y":20,"w":1,"h":1,"data":"AAAAAA=="})");
}

class RdpLive : public ::testing::Test {
 protected:
  static testsupport::TempDir& dir() {
    static testsupport::TempDir d("rdp-live");
    return d;
  }
  void SetUp() override {
    rdp::set_pin_path(dir() / "rdp-known-hosts.json");
    std::filesystem::remove_all(rdp::pin_path());
    rdp::clear_pending_for_tests();
  }
  util::Runtime rt{2};
};

TEST_F(RdpLive, TrustRequiredThenTrustThenFramesThenMismatch) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(display.fill(0, 0, 800, 640, 0x2040ff));
  int port = 0;
  std::string first_fp;
  {
    testsupport::RdpServer server(display, dir() / "home-a");
    ASSERT_TRUE(server.ok());
    port = server.port();
    rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(port), "user", "pw", std::nullopt};

    auto rec = std::make_shared<Recorder>();
    auto id = rdp::new_session_id();
    auto r = run(rt, rdp::open_rdp(rec, id, target, std::nullopt, std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind(fmt::format("RDP connect 127.0.0.1:{} failed: TLS upgrade: RDP certificate needs explicit trust for 127.0.0.1:{} (SHA256:", port, port), 0), 0u)
        << r.error().message;
    // The error event follows the start result.
    ASSERT_TRUE(rec->wait_until([](auto& e) { return e.size() >= 2; }));
    auto ev = rec->events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].name, "rdp://trust-required");
    EXPECT_EQ(ev[0].payload["sessionId"], id);
    EXPECT_EQ(ev[0].payload["port"], port);
    first_fp = ev[0].payload["fingerprint"];
    EXPECT_EQ(first_fp.size(), 50u);
    EXPECT_EQ(ev[1].name, "rdp://error");
    EXPECT_EQ(ev[1].payload["message"], r.error().message);
    auto pending = rdp::list_pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].fingerprint, first_fp);

    ASSERT_TRUE(rdp::trust_pin("127.0.0.1", static_cast<std::uint16_t>(port), first_fp));

    auto rec2 = std::make_shared<Recorder>();
    auto id2 = rdp::new_session_id();
    auto ok = run(rt, rdp::open_rdp(rec2, id2, target, 100, 5000));
    ASSERT_TRUE(ok) << ok.error().message;
    auto size = rec2->events().at(0);
    EXPECT_EQ(size.name, "rdp://size");
    EXPECT_EQ(size.payload["sessionId"], id2);
    EXPECT_TRUE(rec2->wait_until([](auto& e) { return count_named(e, "rdp://frame") > 0; }));
    EXPECT_EQ(size.payload["w"], 800);  // the shadow server shares its whole display
    EXPECT_EQ(size.payload["h"], 640);
    // The frames carry what the display shows, as red, green, blue, alpha.
    EXPECT_TRUE(rec2->wait_until([](auto& ev) {
      for (const auto& e : ev) {
        if (e.name != "rdp://frame") continue;
        auto data = e.payload["data"].template get<std::string>();
        std::vector<unsigned char> px(data.size());
        int n = EVP_DecodeBlock(px.data(), reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        // The server's codec may round colours by a few steps.
        auto near = [](int a, int b) { return std::abs(a - b) <= 6; };
        if (n >= 4 && near(px[0], 0x20) && near(px[1], 0x40) && near(px[2], 0xff)) return true;
      }
      return false;
    }));
    for (const auto& e : rec2->events()) {
      if (e.name != "rdp://frame") continue;
      int w = e.payload["w"], h = e.payload["h"], x = e.payload["x"], y = e.payload["y"];
      EXPECT_LE(x + w, 800);
      EXPECT_LE(y + h, 640);
      EXPECT_EQ(e.payload["data"].get<std::string>().size(), 4 * ((std::size_t(w) * h * 4 + 2) / 3));
    }
    rdp::RdpSessions sessions;
    run(rt, sessions.insert(id2, *ok));
    run(rt, rdp::rdp_pointer(sessions, id2, 100, 100, 1));
    run(rt, rdp::rdp_pointer(sessions, id2, 100, 100, 0));
    run(rt, rdp::rdp_key(sessions, id2, 0x1E, true));
    run(rt, rdp::rdp_key(sessions, id2, 0x1E, false));
    run(rt, rdp::close_rdp(sessions, id2));
    run(rt, rdp::close_rdp(sessions, id2));
    run(rt, rdp::rdp_key(sessions, id2, 0x1E, false));  // unknown now: ignored
    EXPECT_EQ(count_named(rec2->events(), "rdp://error"), 0u);
  }
  // Same address, new certificate.
  testsupport::RdpServer other(display, dir() / "home-b", port);
  ASSERT_TRUE(other.ok());
  rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(port), "user", "pw", std::nullopt};
  auto rec3 = std::make_shared<Recorder>();
  auto id3 = rdp::new_session_id();
  auto r3 = run(rt, rdp::open_rdp(rec3, id3, target, std::nullopt, std::nullopt));
  ASSERT_FALSE(r3);
  ASSERT_TRUE(rec3->wait_until([](auto& e) { return e.size() >= 2; }));
  auto ev3 = rec3->events();
  ASSERT_EQ(ev3.size(), 2u);
  EXPECT_EQ(ev3[0].name, "rdp://trust-mismatch");
  EXPECT_EQ(ev3[0].payload["expectedFingerprint"], first_fp);
  EXPECT_NE(ev3[0].payload["presentedFingerprint"], first_fp);
  EXPECT_NE(r3.error().message.find("Connection refused."), std::string::npos);
  EXPECT_TRUE(rdp::list_pending().empty());
}

TEST_F(RdpLive, ServerThatStopsMidSessionEndsItWithAnError) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  auto server = std::make_unique<testsupport::RdpServer>(display, dir() / "home-stop");
  ASSERT_TRUE(server->ok());
  rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(server->port()), "user", "pw", std::nullopt};
  auto rec = std::make_shared<Recorder>();
  ASSERT_FALSE(run(rt, rdp::open_rdp(rec, rdp::new_session_id(), target, std::nullopt, std::nullopt)));
  ASSERT_TRUE(rec->wait_until([](auto& e) { return e.size() >= 2; }));
  std::string fp = rec->events()[0].payload["fingerprint"];
  ASSERT_TRUE(rdp::trust_pin("127.0.0.1", target.port, fp));

  auto live = std::make_shared<Recorder>();
  auto id = rdp::new_session_id();
  auto ok = run(rt, rdp::open_rdp(live, id, target, std::nullopt, std::nullopt));
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_TRUE(live->wait_until([](auto& e) { return count_named(e, "rdp://frame") > 0; }));
  server.reset();  // the server goes away without ending the session
  ASSERT_TRUE(live->wait_until([](auto& e) { return count_named(e, "rdp://error") == 1; }));
  auto ev = live->events();
  EXPECT_EQ(ev.back().name, "rdp://error");
  EXPECT_EQ(ev.back().payload["sessionId"], id);
  EXPECT_FALSE(ev.back().payload["message"].get<std::string>().empty());
  // Input to the ended session is dropped without an error.
  rdp::RdpSessions sessions;
  run(rt, sessions.insert(id, *ok));
  run(rt, rdp::rdp_pointer(sessions, id, 1, 1, 1));
  run(rt, rdp::close_rdp(sessions, id));
  EXPECT_EQ(count_named(live->events(), "rdp://error"), 1u);
}

TEST_F(RdpLive, NlaOnlyServerFallsBackAndChecksThePinBeforeCredentials) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  // SAM line "user:::NTHASH:::" for user "bv" and password "Secret-1"; the NT hash is the MD4 of the
  // UTF-16LE password, written out here so the test process never loads OpenSSL's legacy provider
  // (the client must manage NLA without it).
  const std::string hex = "32dd88ba05015976331dd499de64e9d9";
  auto sam = dir() / "sam";
  testsupport::write_file(sam, "bv:::" + hex + ":::\n");
  testsupport::RdpServer server(display, dir() / "home-nla", 0, sam.string());
  ASSERT_TRUE(server.ok());
  rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bv", "Secret-1", std::nullopt};

  auto rec = std::make_shared<Recorder>();
  auto r = run(rt, rdp::open_rdp(rec, rdp::new_session_id(), target, std::nullopt, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("no-NLA: "), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("; NLA (CredSSP): TLS upgrade: RDP certificate needs explicit trust"), std::string::npos)
      << r.error().message;
  ASSERT_TRUE(rec->wait_until([](auto& e) { return count_named(e, "rdp://error") == 1; }));
  EXPECT_EQ(count_named(rec->events(), "rdp://trust-required"), 0u);  // the combined error carries no trust event
  auto pending = rdp::list_pending();
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_TRUE(rdp::trust_pin("127.0.0.1", target.port, pending[0].fingerprint));

  auto bad = target;
  bad.password = "wrong";
  auto rb = run(rt, rdp::open_rdp(rec, rdp::new_session_id(), bad, std::nullopt, std::nullopt));
  EXPECT_FALSE(rb);

  auto live = std::make_shared<Recorder>();
  auto ok = run(rt, rdp::open_rdp(live, rdp::new_session_id(), target, std::nullopt, std::nullopt));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_TRUE(live->wait_until([](auto& e) { return count_named(e, "rdp://frame") > 0; }));
  // The registry's teardown closes it silently.
  rdp::RdpSessions sessions;
  run(rt, sessions.insert("rdp-x", *ok));
  *ok = {};
  run(rt, rdp::session_kind(sessions).drop_all());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count_named(live->events(), "rdp://error"), 0u);
}

namespace {

// A loopback listener for the faults no real RDP server shows on demand: each accepted connection
// runs the script, which may simply keep it open and say nothing.
class ScriptedListener {
 public:
  explicit ScriptedListener(std::function<void(int fd)> script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 8);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        {
          std::lock_guard lk(mu_);
          clients_.push_back(c);
        }
        if (script_) script_(c);
      }
    });
  }
  ~ScriptedListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : clients_) ::close(c);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::function<void(int)> script_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<int> clients_;
  std::thread thread_;
};

// open_rdp bounded by a hang guard: nullopt when it did not answer in time.
std::optional<util::Result<rdp::RdpSender>> open_within(util::Runtime& rt, std::shared_ptr<Recorder> rec,
                                                        const rdp::Target& target,
                                                        std::chrono::seconds limit) {
  auto f = boost::asio::co_spawn(
      rt.executor(), rdp::open_rdp(rec, rdp::new_session_id(), target, std::nullopt, std::nullopt),
      boost::asio::use_future);
  if (f.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return f.get();
}

void read_some(int fd) {
  char b[4096];
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) > 0) (void)::recv(fd, b, sizeof b, 0);
}

}  // namespace

TEST_F(RdpLive, FailuresNameTheStageOnceWithTheStacksTextAfterIt) {
  // A port nobody listens on: taken from a listener that is closed again.
  std::uint16_t closed_port = 0;
  { closed_port = ScriptedListener(nullptr).port(); }
  // X.224 connection confirm choosing TLS, then bytes that are no TLS at all.
  auto not_tls = [](int fd) {
    read_some(fd);
    const unsigned char confirm[] = {0x03, 0x00, 0x00, 0x13, 0x0e, 0xd0, 0x00, 0x00, 0x12, 0x34,
                                     0x00, 0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
    ::send(fd, confirm, sizeof confirm, MSG_NOSIGNAL);
    read_some(fd);
    const char junk[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
    ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  };
  // An answer that is no X.224 at all.
  auto not_rdp = [](int fd) {
    read_some(fd);
    const char junk[] = "SSH-2.0-nothing-here\r\n";
    ::send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
  };
  ScriptedListener tls_server(not_tls), other_server(not_rdp);
  struct Case {
    std::string name;
    std::uint16_t port;
    std::string label;
    std::string exact;  // the whole text of each attempt, when the cause is the system's
  } cases[] = {
      {"refused", closed_port, "TCP connect: ", "TCP connect: " + std::string(std::strerror(ECONNREFUSED))},
      {"not TLS", tls_server.port(), "TLS upgrade: TLS handshake: ", ""},
      {"not RDP", other_server.port(), "begin connection: ", ""},
  };
  for (const auto& c : cases) {
    auto rec = std::make_shared<Recorder>();
    rdp::Target target{"127.0.0.1", c.port, "user", "pw", std::nullopt};
    auto r = open_within(rt, rec, target, std::chrono::seconds(60));
    ASSERT_TRUE(r.has_value()) << c.name;
    ASSERT_FALSE(*r) << c.name;
    const auto& m = r->error().message;
    auto head = fmt::format("RDP connect 127.0.0.1:{} failed: no-NLA: ", c.port);
    ASSERT_EQ(m.rfind(head, 0), 0u) << c.name << ": " << m;
    auto sep = m.find("; NLA (CredSSP): ");
    ASSERT_NE(sep, std::string::npos) << c.name << ": " << m;
    // Each attempt's text is one label and the cause after it, without FreeRDP's error number.
    for (auto text : {m.substr(head.size(), sep - head.size()), m.substr(sep + 17)}) {
      EXPECT_EQ(text.rfind(c.label, 0), 0u) << c.name << ": " << m;
      EXPECT_GT(text.size(), c.label.size()) << c.name << ": " << m;
      EXPECT_EQ(text.find("[0x"), std::string::npos) << c.name << ": " << m;
      EXPECT_EQ(text.find("no-NLA"), std::string::npos) << c.name << ": " << m;
      if (!c.exact.empty()) {
        EXPECT_EQ(text, c.exact) << c.name;
      }
    }
  }
}

TEST_F(RdpLive, AServerThatAcceptsAndStaysSilentFailsEachAttemptInTime) {
  // Accepts, reads nothing, answers nothing.
  ScriptedListener silent([](int) {});
  rdp::Target target{"127.0.0.1", silent.port(), "user", "pw", std::nullopt};
  auto rec = std::make_shared<Recorder>();
  // Two attempts of 10 s each, with room to spare; without a bound this never answers.
  auto r = open_within(rt, rec, target, std::chrono::seconds(45));
  ASSERT_TRUE(r.has_value()) << "open_rdp did not answer";
  ASSERT_FALSE(*r);
  EXPECT_EQ(
      r->error().message,
      fmt::format(
          "RDP connect 127.0.0.1:{} failed: no-NLA: begin connection: the server did not answer within 10 "
          "seconds; NLA (CredSSP): begin connection: the server did not answer within 10 seconds",
          silent.port()));
  ASSERT_TRUE(rec->wait_until([](auto& e) { return count_named(e, "rdp://error") == 1; }));
}

TEST_F(RdpLive, AFrozenServerFailsTheOpenInTimeAndAFrozenSessionStillCloses) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  testsupport::RdpServer server(display, dir() / "home-frozen");
  ASSERT_TRUE(server.ok());
  rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(server.port()), "user", "pw", std::nullopt};
  auto first = std::make_shared<Recorder>();
  ASSERT_FALSE(run(rt, rdp::open_rdp(first, rdp::new_session_id(), target, std::nullopt, std::nullopt)));
  ASSERT_TRUE(first->wait_until([](auto& e) { return e.size() >= 2; }));
  ASSERT_TRUE(rdp::trust_pin("127.0.0.1", target.port, first->events()[0].payload["fingerprint"]));

  // A session that runs, then its server freezes: the close still ends it without an error.
  auto live = std::make_shared<Recorder>();
  auto id = rdp::new_session_id();
  auto ok = run(rt, rdp::open_rdp(live, id, target, std::nullopt, std::nullopt));
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_TRUE(live->wait_until([](auto& e) { return count_named(e, "rdp://frame") > 0; }));
  server.freeze();
  rdp::RdpSessions sessions;
  run(rt, sessions.insert(id, *ok));
  *ok = {};
  run(rt, rdp::rdp_key(sessions, id, 0x1E, true));
  run(rt, rdp::close_rdp(sessions, id));

  // A new open against the frozen server answers in time with the failure.
  auto rec = std::make_shared<Recorder>();
  auto r = open_within(rt, rec, target, std::chrono::seconds(45));
  server.thaw();
  ASSERT_TRUE(r.has_value()) << "open_rdp did not answer";
  ASSERT_FALSE(*r);
  EXPECT_NE(r->error().message.find("the server did not answer within 10 seconds"), std::string::npos)
      << r->error().message;
  EXPECT_EQ(count_named(live->events(), "rdp://error"), 0u);
}

TEST_F(RdpLive, KeysReachTheWindowThatHasTheFocus) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  testsupport::RdpServer server(display, dir() / "home-keys");
  ASSERT_TRUE(server.ok());
  rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(server.port()), "user", "pw", std::nullopt};
  auto first = std::make_shared<Recorder>();
  ASSERT_FALSE(run(rt, rdp::open_rdp(first, rdp::new_session_id(), target, std::nullopt, std::nullopt)));
  ASSERT_TRUE(first->wait_until([](auto& e) { return e.size() >= 2; }));
  ASSERT_TRUE(rdp::trust_pin("127.0.0.1", target.port, first->events()[0].payload["fingerprint"]));

  testsupport::KeyRecorder keys(display);
  ASSERT_TRUE(keys.ok());
  util::blocking_pool();  // its threads exist from here on
  // The refused open's thread has already returned.
  auto threads_before = live_threads();
  auto live = std::make_shared<Recorder>();
  auto id = rdp::new_session_id();
  auto ok = run(rt, rdp::open_rdp(live, id, target, std::nullopt, std::nullopt));
  ASSERT_TRUE(ok) << ok.error().message;
  rdp::RdpSessions sessions;
  run(rt, sessions.insert(id, *ok));
  *ok = {};
  // Scancodes of a, z, 5, Enter and the keypad's Enter (extended), pressed and released in turn.
  struct Key {
    std::uint16_t scancode;
    unsigned long keysym;
  } sent[] = {{0x1E, 0x61}, {0x2C, 0x7a}, {0x06, 0x35}, {0x1C, 0xff0d}, {0xE01C, 0xff8d}};
  std::vector<unsigned long> want;
  for (auto k : sent) {
    run(rt, rdp::rdp_key(sessions, id, k.scancode, true));
    run(rt, rdp::rdp_key(sessions, id, k.scancode, false));
    want.push_back(k.keysym);
  }
  EXPECT_TRUE(keys.wait_for(want)) << ::testing::PrintToString(keys.pressed());
  EXPECT_EQ(keys.pressed(), want);
  run(rt, rdp::close_rdp(sessions, id));
  // The close answers once the session's thread has returned: nothing of it runs on.
  EXPECT_EQ(live_threads(), threads_before);
  EXPECT_EQ(count_named(live->events(), "rdp://error"), 0u);
}

TEST_F(RdpLive, EveryFreshSessionOnXrdpGetsItsFirstPicture) {
  testsupport::VncServer desktop(800, 640, "", testsupport::VncServer::Kind::TigerVnc);
  ASSERT_TRUE(desktop.ok());
  ASSERT_TRUE(desktop.display().fill(0, 0, 800, 640, 0x2040ff));
  testsupport::XrdpServer server(dir() / "xrdp", desktop.port());
  ASSERT_TRUE(server.ok());
  rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(server.port()), "na", "na", std::nullopt};
  auto first = std::make_shared<Recorder>();
  auto refused = run(rt, rdp::open_rdp(first, rdp::new_session_id(), target, std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(first->wait_until([](auto& e) { return count_named(e, "rdp://trust-required") == 1; }))
      << refused.error().message;
  ASSERT_TRUE(rdp::trust_pin("127.0.0.1", target.port, first->events()[0].payload["fingerprint"]));

  // The desktop does not change meanwhile, so only the server's answer to the session's own
  // request can bring a picture.
  for (int i = 0; i < 8; ++i) {
    auto live = std::make_shared<Recorder>();
    auto id = rdp::new_session_id();
    auto ok = run(rt, rdp::open_rdp(live, id, target, 800, 640));
    ASSERT_TRUE(ok) << i << ": " << ok.error().message;
    EXPECT_TRUE(
        live->wait_until([](auto& e) { return count_named(e, "rdp://frame") > 0; }, std::chrono::seconds(15)))
        << "session " << i << " got no picture";
    rdp::RdpSessions sessions;
    run(rt, sessions.insert(id, *ok));
    *ok = {};
    run(rt, rdp::close_rdp(sessions, id));
    EXPECT_EQ(count_named(live->events(), "rdp://error"), 0u) << i;
  }
}

// Ten fresh sessions, each on a desktop of its own (a new Xorg with xorgxrdp), two at a time: once
// with the desktop up before the client connects, once with it starting only after the client is
// in, as xrdp's session manager starts it after a login. Nothing draws on the desktops, so only
// what the client asks of the server can bring a picture. The bound leaves room for a loaded
// machine; the times themselves are in the test's output.
TEST_F(RdpLive, EveryFreshSessionOnXorgxrdpShowsItsFirstPicture) {
  using Desktop = testsupport::XorgXrdpServer::Desktop;
  constexpr int kSessions = 10, kAtATime = 2;
  constexpr auto kBound = std::chrono::seconds(20);
  // A later server may get the free port of an earlier one, whose pin must not meet its certificate.
  std::mutex pins_lock;
  std::map<std::uint16_t, std::string> pinned;
  // Seconds from the open to the first picture, or the reason there was none.
  auto first_picture = [&](Desktop when, int n) -> std::variant<double, std::string> {
    // What is under test is the client's first picture: a server that did not come up (two Xorgs
    // starting at once beside other tests' X servers) is started once more, and says why if not.
    auto dir_of = [&](int attempt) {
      return dir() / fmt::format("xorgxrdp-{}-{}-{}", int(when), n, attempt);
    };
    auto made = std::make_unique<testsupport::XorgXrdpServer>(dir_of(0), when);
    std::string first_failure;
    if (!made->ok()) {
      first_failure = made->failure();
      made.reset();
      made = std::make_unique<testsupport::XorgXrdpServer>(dir_of(1), when);
      if (!made->ok()) return "the server did not start: " + first_failure + "; again: " + made->failure();
      std::printf("session %d: the server started on the second attempt; the first: %s\n", n,
                  first_failure.c_str());
    }
    auto& server = *made;
    rdp::Target target{"127.0.0.1", static_cast<std::uint16_t>(server.port()), "na", "na", std::nullopt};
    {
      std::lock_guard lock(pins_lock);
      if (auto old = pinned.find(target.port); old != pinned.end()) {
        if (!rdp::reset_pin("127.0.0.1", target.port, old->second)) return std::string("an earlier pin stayed");
        pinned.erase(old);
      }
    }
    auto asked = std::make_shared<Recorder>();
    auto refused = run(rt, rdp::open_rdp(asked, rdp::new_session_id(), target, std::nullopt, std::nullopt));
    if (refused) return std::string("the unpinned server was not refused");
    // The refusal's own words tell a time-out or a closed connection from a missing question.
    if (!asked->wait_until([](auto& e) { return count_named(e, "rdp://trust-required") == 1; }))
      return "no trust question: " + refused.error().message;
    const std::string fingerprint = asked->events()[0].payload["fingerprint"];
    if (!rdp::trust_pin("127.0.0.1", target.port, fingerprint)) return std::string("the pin was not kept");
    {
      std::lock_guard lock(pins_lock);
      pinned[target.port] = fingerprint;
    }
    auto live = std::make_shared<Recorder>();
    auto id = rdp::new_session_id();
    auto start = std::chrono::steady_clock::now();
    auto ok = run(rt, rdp::open_rdp(live, id, target, 800, 640));
    if (!ok) return ok.error().message;
    if (when == Desktop::Later && !server.start_desktop()) return std::string("the desktop did not start");
    bool pictured = live->wait_until([](auto& e) { return count_named(e, "rdp://frame") > 0; }, kBound);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    rdp::RdpSessions sessions;
    run(rt, sessions.insert(id, *ok));
    *ok = {};
    run(rt, rdp::close_rdp(sessions, id));
    if (count_named(live->events(), "rdp://error") != 0)
      return std::string("the session ended with an error");
    if (!pictured) return fmt::format("no picture within {} s", kBound.count());
    return took.count();
  };
  for (auto when : {Desktop::Now, Desktop::Later}) {
    std::vector<std::variant<double, std::string>> results;
    for (int n = 0; n < kSessions; n += kAtATime) {
      std::vector<std::future<std::variant<double, std::string>>> batch;
      for (int k = n; k < std::min(n + kAtATime, kSessions); ++k)
        batch.push_back(std::async(std::launch::async, first_picture, when, k));
      for (auto& f : batch) results.push_back(f.get());
    }
    std::string times;
    for (std::size_t n = 0; n < results.size(); ++n) {
      if (auto* s = std::get_if<double>(&results[n]))
        times += fmt::format(" {:.2f}", *s);
      else
        ADD_FAILURE() << (when == Desktop::Now ? "desktop up first" : "desktop after the client")
                      << ", session " << n << ": " << std::get<std::string>(results[n]);
    }
    std::printf("%s: first pictures after (s):%s\n",
                when == Desktop::Now ? "desktop up first" : "desktop after the client", times.c_str());
  }
}
