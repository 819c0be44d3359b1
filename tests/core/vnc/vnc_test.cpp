#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "recorder.hpp"
#include "ssh/connect.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/vnc_server_fixture.hpp"
#include "util/base64.hpp"
#include "util/runtime.hpp"
#include "vnc/session.hpp"
#include "vnc/tunnel.hpp"

using screens_test::count_named;
using screens_test::Event;
using screens_test::Recorder;

namespace {

template <class T>
T run(util::Runtime& rt, util::Task<T> task) {
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

std::vector<std::uint8_t> unbase64(const std::string& s) {
  std::vector<std::uint8_t> out(s.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  if (s.size() >= 1 && s[s.size() - 1] == '=') --len;
  if (s.size() >= 2 && s[s.size() - 2] == '=') --len;
  out.resize(len);
  return out;
}

// The picture the front-end would show, built from the session's events.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgbx;
  bool apply(const std::vector<Event>& events) {
    for (const auto& e : events) {
      const auto& p = e.payload;
      if (e.name == "vnc://size") {
        w = p["w"];
        h = p["h"];
        rgbx.assign(std::size_t(w) * h * 4, 0);
      } else if (e.name == "vnc://frame") {
        int x = p["x"], y = p["y"], fw = p["w"], fh = p["h"];
        auto bytes = e.binary ? e.pixels : unbase64(p["data"]);
        if (bytes.size() != std::size_t(fw) * fh * 4) return false;
        // Pixels for the picture socket are drawn as they are: each must already be opaque.
        if (e.binary)
          for (std::size_t i = 3; i < bytes.size(); i += 4)
            if (bytes[i] != 255) return false;
        for (int row = 0; row < fh; ++row)
          std::memcpy(&rgbx[(std::size_t(y + row) * w + x) * 4], &bytes[std::size_t(row) * fw * 4],
                      std::size_t(fw) * 4);
      } else if (e.name == "vnc://copy") {
        int dx = p["dx"], dy = p["dy"], sx = p["sx"], sy = p["sy"], cw = p["w"], ch = p["h"];
        std::vector<std::uint8_t> tmp(std::size_t(cw) * ch * 4);
        for (int row = 0; row < ch; ++row)
          std::memcpy(&tmp[std::size_t(row) * cw * 4], &rgbx[(std::size_t(sy + row) * w + sx) * 4],
                      std::size_t(cw) * 4);
        for (int row = 0; row < ch; ++row)
          std::memcpy(&rgbx[(std::size_t(dy + row) * w + dx) * 4], &tmp[std::size_t(row) * cw * 4],
                      std::size_t(cw) * 4);
      }
    }
    return true;
  }
  std::uint32_t rgb(int x, int y) const {
    const auto* px = &rgbx[(std::size_t(y) * w + x) * 4];
    return (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
  }
};

bool picture_shows(Recorder& rec, int x, int y, std::uint32_t rgb) {
  return rec.wait_until([&](const std::vector<Event>& ev) {
    Picture pic;
    if (!pic.apply(ev) || pic.w == 0) return false;
    return pic.rgb(x, y) == rgb;
  });
}

// Waits until every pixel of the picture is rgb; false when the wait runs out.
bool whole_picture_is(Recorder& rec, std::uint32_t rgb, std::chrono::milliseconds bound) {
  return rec.wait_until(
      [&](const std::vector<Event>& ev) {
        Picture pic;
        if (!pic.apply(ev) || pic.w == 0) return false;
        for (int y = 0; y < pic.h; ++y)
          for (int x = 0; x < pic.w; ++x)
            if (pic.rgb(x, y) != rgb) return false;
        return true;
      },
      bound);
}

// A scripted RFB peer on loopback for the faults no real server produces on demand.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int fd)> script) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(listen_fd_, 1);
    thread_ = std::thread([this, script = std::move(script)] {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      ::close(fd);
    });
  }
  ~ScriptedServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

void send_bytes(int fd, std::vector<std::uint8_t> b) {
  ::send(fd, b.data(), b.size(), MSG_NOSIGNAL);
}
void send_text(int fd, const std::string& s) {
  ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}
bool recv_n(int fd, std::size_t n) {
  std::vector<std::uint8_t> b(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, b.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}
// Version, security None, ClientInit, ServerInit of a w x h desktop, then the client's three setup messages.
void serve_handshake(int fd, std::uint16_t w, std::uint16_t h) {
  send_text(fd, "RFB 003.008\n");
  recv_n(fd, 12);
  send_bytes(fd, {1, 1});
  recv_n(fd, 1);
  send_bytes(fd, {0, 0, 0, 0});
  recv_n(fd, 1);
  std::vector<std::uint8_t> init = {std::uint8_t(w >> 8),
                                    std::uint8_t(w),
                                    std::uint8_t(h >> 8),
                                    std::uint8_t(h),
                                    32,
                                    24,
                                    0,
                                    1,
                                    0,
                                    255,
                                    0,
                                    255,
                                    0,
                                    255,
                                    16,
                                    8,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    1,
                                    'x'};
  send_bytes(fd, init);
  recv_n(fd, 20 + 12 + 10);
}
// Reads until the client closes its side.
void wait_for_client_close(int fd) {
  char b[256];
  while (::recv(fd, b, sizeof b, 0) > 0) {
  }
}

struct OpenedSession {
  std::string id;
  vnc::InputSender sender;
};

util::Result<OpenedSession> open_over_tcp(util::Runtime& rt, std::shared_ptr<Recorder> rec,
                                          std::uint16_t port, const std::string& password = "") {
  auto stream = vnc::connect_tcp("127.0.0.1", port);
  if (!stream) return util::fail(stream.error());
  auto id = vnc::new_session_id();
  auto r = run(rt, vnc::open_vnc(rec, id, std::move(*stream), password, nullptr));
  if (!r) return util::fail(r.error());
  return OpenedSession{id, std::move(*r)};
}

}  // namespace

TEST(VncPayloads, FrameSizesAndPixelOrder) {
  struct Case {
    std::size_t pixels;
    std::size_t chars;
  } cases[] = {{1, 8}, {2, 12}, {3, 16}};
  for (auto c : cases) {
    std::vector<std::uint8_t> px(c.pixels * 4, 0x41);
    EXPECT_EQ(util::base64_encode(px.data(), px.size()).size(), c.chars) << c.pixels;
  }
  // Blue, green, red, x in; red, green, blue, 255 out, for runs shorter than, equal to and longer
  // than the four pixels taken at a time.
  for (std::size_t pixels : {1u, 2u, 4u, 5u, 9u}) {
    std::vector<std::uint8_t> px, want;
    for (std::size_t i = 0; i < pixels; ++i) {
      const auto b = static_cast<std::uint8_t>(0x10 + i), g = static_cast<std::uint8_t>(0x40 + i),
                 r = static_cast<std::uint8_t>(0x80 + i), x = static_cast<std::uint8_t>(i % 2 ? 0x7f : 0x00);
      px.insert(px.end(), {b, g, r, x});
      want.insert(want.end(), {r, g, b, 0xff});
    }
    vnc::to_opaque_rgba(px);
    EXPECT_EQ(px, want) << pixels;
  }
}

TEST(VncPayloads, CompactWritersKeepKeyOrder) {
  EXPECT_EQ(rec::to_compact(vnc::SizePayload{"vnc-1", 800, 600}), R"({"sessionId":"vnc-1","w":800,"h":600})");
  EXPECT_EQ(rec::to_compact(vnc::FramePayload{"s", 1, 2, 3, 4, "AAAA"}),
            R"({"sessionId":"s","x":1,"y":2,"w":3,"h":4,"data":"AAAA"})");
  EXPECT_EQ(rec::to_compact(vnc::CopyPayload{"s", 1, 2, 3, 4, 5, 6}),
            R"({"sessionId":"s","dx":1,"dy":2,"sx":3,"sy":4,"w":5,"h":6})");
  EXPECT_EQ(rec::to_compact(vnc::ErrPayload{"s", "Wrong password"}),
            R"({"sessionId":"s","message":"Wrong password"})");
  auto id = vnc::new_session_id();
  EXPECT_EQ(id.size(), 40u);
  EXPECT_EQ(id.rfind("vnc-", 0), 0u);
}

TEST(VncAuth, KnownChallengeResponse) {
  // Only the first 8 password bytes count and a short password is zero padded; the live password
  // test against x11vnc proves the DES response itself.
  std::uint8_t challenge[16] = {};
  auto a = vnc::vnc_auth_response("secret", challenge);
  auto b = vnc::vnc_auth_response("secret\0\0", challenge);
  auto c = vnc::vnc_auth_response("secret12345", challenge);
  auto d = vnc::vnc_auth_response("secret12", challenge);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a, b);  // zero padding
  EXPECT_EQ(c, d);  // only 8 bytes count
  EXPECT_NE(a, d);
}

class VncLive : public ::testing::Test {
 protected:
  util::Runtime rt{2};
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
};

// Both peers: x11vnc fills the fourth byte of each pixel with 255, TigerVNC's Xvnc with 0.
class VncPeers : public VncLive, public ::testing::WithParamInterface<testsupport::VncServer::Kind> {};
INSTANTIATE_TEST_SUITE_P(Servers, VncPeers,
                         ::testing::Values(testsupport::VncServer::Kind::X11vnc,
                                           testsupport::VncServer::Kind::TigerVnc),
                         [](const auto& info) {
                           return info.param == testsupport::VncServer::Kind::X11vnc ? "x11vnc" : "Xvnc";
                         });

TEST_P(VncPeers, FramesShowWhatTheDesktopDrew) {
  testsupport::VncServer server(320, 200, "", GetParam());
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.display().fill(10, 20, 50, 40, 0xff0000));
  auto s = open_over_tcp(rt, rec, static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://size") == 1; }));
  auto size = rec->events().front();
  EXPECT_EQ(size.name, "vnc://size");
  EXPECT_EQ(size.payload, (nlohmann::json{{"sessionId", s->id}, {"w", 320}, {"h", 200}}));
  EXPECT_TRUE(picture_shows(*rec, 30, 30, 0xff0000));
  EXPECT_TRUE(picture_shows(*rec, 200, 150, 0x000000));
  // A later drawing arrives through the incremental refreshes.
  ASSERT_TRUE(server.display().fill(100, 100, 30, 30, 0x00ff80));
  EXPECT_TRUE(picture_shows(*rec, 110, 110, 0x00ff80));
  for (const auto& e : rec->events()) EXPECT_EQ(e.payload["sessionId"], s->id);
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);

  vnc::VncSessions sessions;
  run(rt, sessions.insert(s->id, s->sender));
  s->sender = {};
  run(rt, vnc::close_vnc(sessions, s->id));
  run(rt, vnc::close_vnc(sessions, s->id));  // twice is fine
  EXPECT_EQ(run(rt, sessions.size()), 0u);
}

// With a window that has a picture socket, every screen event takes it, in order, the pixels
// opaque and in canvas order; update requests wait while the page still has pictures to take.
TEST_P(VncPeers, PictureSocketCarriesEveryScreenEventAndABusyPageHoldsUpdatesBack) {
  rec->binary = true;
  testsupport::VncServer server(320, 200, "", GetParam());
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(server.display().fill(0, 0, 320, 200, 0x336699));
  auto s = open_over_tcp(rt, rec, static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(picture_shows(*rec, 300, 190, 0x336699));
  auto ev = rec->events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front().name, "vnc://size");
  for (const auto& e : ev) {
    EXPECT_TRUE(e.binary) << e.name;
    EXPECT_FALSE(e.payload.contains("data")) << e.name;
  }
  auto frame = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.name == "vnc://frame"; });
  ASSERT_NE(frame, ev.end());
  EXPECT_EQ(frame->payload.size(), 5u) << frame->payload.dump();
  // A picture's buffer is handed to the window, which writes it out later, rather than lent and copied.
  for (const auto& e : ev)
    if (e.name == "vnc://frame" && !e.pixels.empty()) {
      EXPECT_TRUE(e.owned);
    }

  // A page far behind: an update already asked for may still come, no further one is asked for.
  rec->backlog = vnc::kMaxBinaryBacklog;
  ASSERT_TRUE(server.display().fill(0, 0, 320, 200, 0x10c020));
  // The update on its way brings this change, whole, since one request covers the whole screen:
  // frames counted before all of it came would make the rest look asked for. On a loaded machine
  // the server can take many seconds to notice the change; when no request was on its way,
  // nothing comes and the wait runs out.
  (void)whole_picture_is(*rec, 0x10c020, std::chrono::seconds(30));
  // The session also asks again at its slow pace while an answer is due, so a request sent just
  // before the page fell behind can still reach a busy server after its answer to the one before:
  // each such request brings one more change. After those, a change brings nothing while the page
  // stays behind. Five changes leave room for four such requests; a client that kept asking would
  // bring every one.
  std::optional<std::uint32_t> held_back;
  for (std::uint32_t colour : {0xa05000u, 0x5000a0u, 0x00a050u, 0xa0a000u, 0x0050a0u}) {
    const auto frames_before = count_named(rec->events(), "vnc://frame");
    ASSERT_TRUE(server.display().fill(0, 0, 320, 200, colour));
    if (!rec->wait_until(
            [&](const std::vector<Event>& e) { return count_named(e, "vnc://frame") > frames_before; },
            std::chrono::milliseconds(1000))) {
      held_back = colour;
      break;
    }
    // It came: all of it, before the next change is made.
    (void)whole_picture_is(*rec, colour, std::chrono::seconds(30));
  }
  ASSERT_TRUE(held_back) << "every change was sent to a page far behind";
  // Caught up: the next request goes out and brings the change.
  rec->backlog = 0;
  EXPECT_TRUE(picture_shows(*rec, 300, 190, *held_back));
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);
  for (const auto& e : rec->events()) EXPECT_TRUE(e.binary) << e.name;
}

TEST_F(VncLive, PointerInputMovesTheRemotePointerInOrder) {
  testsupport::VncServer server(320, 200);
  ASSERT_TRUE(server.ok());
  auto s = open_over_tcp(rt, rec, static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(s) << s.error().message;
  vnc::VncSessions sessions;
  run(rt, sessions.insert(s->id, s->sender));
  // Many moves in one burst: the last one must win, so the queue kept their order.
  for (int i = 0; i < 300; ++i)
    run(rt, vnc::vnc_pointer(sessions, s->id, static_cast<std::uint16_t>(i % 300), 50, 0));
  run(rt, vnc::vnc_pointer(sessions, s->id, 123, 45, 0));
  run(rt, vnc::vnc_key(sessions, s->id, 0xffe1, true));
  run(rt, vnc::vnc_key(sessions, s->id, 0xffe1, false));
  bool moved = false;
  for (int i = 0; i < 100 && !moved; ++i) {
    moved = server.display().pointer_position() == std::pair<int, int>(123, 45);
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(moved);
  // Unknown ids are not errors.
  run(rt, vnc::vnc_pointer(sessions, "vnc-unknown", 1, 1, 0));
  run(rt, vnc::close_vnc(sessions, "vnc-unknown"));
  run(rt, vnc::close_vnc(sessions, s->id));
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);
}

TEST_F(VncLive, PasswordIsCheckedByTheServer) {
  testsupport::VncServer server(200, 100, "s3cret");
  ASSERT_TRUE(server.ok());
  auto bad = open_over_tcp(rt, rec, static_cast<std::uint16_t>(server.port()), "wrong");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Wrong password");
  auto good = open_over_tcp(rt, rec, static_cast<std::uint16_t>(server.port()), "s3cret");
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://frame") > 0; }));
}

TEST_F(VncLive, HandshakeFaultsGiveTheClientTexts) {
  struct Case {
    std::string name;
    std::function<void(int)> script;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"garbage banner", [](int fd) { send_text(fd, "HTTP/1.1 400\r\n\r\n"); },
       "Connect error with unknown reason"},
      {"unknown security",
       [](int fd) {
         send_text(fd, "RFB 003.008\n");
         recv_n(fd, 12);
         send_bytes(fd, {1, 5});
         wait_for_client_close(fd);
       },
       "Unknow VNC security type: 5"},
      {"refusal with reason",
       [](int fd) {
         send_text(fd, "RFB 003.008\n");
         recv_n(fd, 12);
         send_bytes(fd, {0, 0, 0, 0, 4, 'b', 'u', 's', 'y'});
       },
       "VNC Error with message: busy"},
  };
  for (auto& c : cases) {
    ScriptedServer server(c.script);
    auto r = open_over_tcp(rt, rec, server.port());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.expected) << c.name;
  }
}

TEST_F(VncLive, BrokenSessionsEndWithOneErrorEvent) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> after_init;
    std::string expected;
  };
  std::vector<Case> cases = {
      // A raw rectangle of 8x8 on a 4x4 desktop: refused before any pixel is read.
      {"rectangle past the screen",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 8, 0, 8, 0, 0, 0, 0},
       "Image data cannot be decoded correctly"},
      {"copy from outside",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 1, 0, 3, 0, 3},
       "Image data cannot be decoded correctly"},
      {"encoding never asked for",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 7},
       "Image data cannot be decoded correctly"},
      {"unknown message", {99}, "Unkonw server message"},
      {"server stops mid-rectangle",
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 1, 2, 3},
       "the VNC server closed the connection"},
  };
  for (auto& c : cases) {
    auto local = std::make_shared<Recorder>();
    std::promise<void> client_closed;
    {
      ScriptedServer server([&](int fd) {
        serve_handshake(fd, 4, 4);
        send_bytes(fd, c.after_init);
        if (c.name == "server stops mid-rectangle") {
          ::shutdown(fd, SHUT_WR);
        }
        wait_for_client_close(fd);
        client_closed.set_value();
      });
      auto r = open_over_tcp(rt, local, server.port());
      ASSERT_TRUE(r) << c.name << ": " << r.error().message;
      ASSERT_TRUE(local->wait_until([](auto& ev) { return count_named(ev, "vnc://error") == 1; })) << c.name;
      // The session released its connection by itself: the peer sees the close.
      EXPECT_EQ(client_closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << c.name;
      r->sender = {};
    }
    auto ev = local->events();
    EXPECT_EQ(count_named(ev, "vnc://error"), 1u) << c.name;
    EXPECT_EQ(ev.back().name, "vnc://error") << c.name;
    EXPECT_EQ(ev.back().payload["message"], c.expected) << c.name;
  }
}

TEST_F(VncLive, ReleasingTheLastSenderEndsTheSessionSilently) {
  std::promise<void> client_closed;
  ScriptedServer server([&](int fd) {
    serve_handshake(fd, 4, 4);
    wait_for_client_close(fd);
    client_closed.set_value();
  });
  auto r = open_over_tcp(rt, rec, server.port());
  ASSERT_TRUE(r) << r.error().message;
  r->sender = {};
  EXPECT_EQ(client_closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);
}

namespace {

// Virtual memory of this process now, from /proc/self/status.
std::size_t virtual_size() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::size_t kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %zu kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

// Lowers this process's address-space limit for one scope, as a small machine would have it.
class AddressSpaceLimit {
 public:
  explicit AddressSpaceLimit(std::size_t headroom) {
    ::getrlimit(RLIMIT_AS, &saved_);
    rlimit lower = saved_;
    lower.rlim_cur = virtual_size() + headroom;
    ok_ = virtual_size() > 0 && ::setrlimit(RLIMIT_AS, &lower) == 0;
  }
  ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace

TEST_F(VncLive, AHugeRectangleHeaderReservesNothingAndAPictureTooLargeEndsOnlyTheSession) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit this test sets";
#else
  // A 65535 x 65535 desktop and one Raw rectangle covering it: 16 GiB announced by a few bytes.
  std::vector<std::uint8_t> header = {0, 0, 0, 1, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  struct Case {
    std::string name;
    bool keep_sending;  // pixels until the client gives up, or ten bytes and the end of the stream
    std::string expected;
  } cases[] = {
      {"header then the end of the stream", false, "the VNC server closed the connection"},
      {"pixels past what memory allows", true, "Image data cannot be decoded correctly"},
  };
  for (const auto& c : cases) {
    auto local = std::make_shared<Recorder>();
    std::promise<void> client_closed;
    ScriptedServer server([&](int fd) {
      serve_handshake(fd, 0xffff, 0xffff);
      send_bytes(fd, header);
      if (c.keep_sending) {
        std::vector<std::uint8_t> chunk(1u << 20, 0x7f);
        while (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
      } else {
        send_bytes(fd, std::vector<std::uint8_t>(10, 0x7f));
        ::shutdown(fd, SHUT_WR);
        wait_for_client_close(fd);
      }
      client_closed.set_value();
    });
    // The shared blocking pool starts all its threads when first used, two per core: their stacks
    // count against the limit, so they start before it, or a machine with many cores has no room.
    (void)util::blocking_pool();
    // Room for a few hundred MiB of pixels, far below what the header announces.
    AddressSpaceLimit limit(std::size_t(512) << 20);
    ASSERT_TRUE(limit.ok()) << c.name;
    auto r = open_over_tcp(rt, local, server.port());
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_TRUE(local->wait_until([](auto& ev) { return count_named(ev, "vnc://error") == 1; },
                                  std::chrono::seconds(60)))
        << c.name;
    EXPECT_EQ(client_closed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << c.name;
    r->sender = {};
    auto ev = local->events();
    ASSERT_FALSE(ev.empty()) << c.name;
    EXPECT_EQ(ev.back().name, "vnc://error") << c.name;
    EXPECT_EQ(ev.back().payload["message"], c.expected) << c.name;
    EXPECT_EQ(count_named(ev, "vnc://frame"), 0u) << c.name;
  }
#endif
}

TEST_F(VncLive, ASessionThatEndedByItselfAnswersInputAndCloseAtOnce) {
  ScriptedServer server([](int fd) {
    serve_handshake(fd, 4, 4);
    send_bytes(fd, {99});  // not a server message: the session ends with an error
    wait_for_client_close(fd);
  });
  auto s = open_over_tcp(rt, rec, server.port());
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://error") == 1; }));
  vnc::VncSessions sessions;
  run(rt, sessions.insert(s->id, s->sender));
  s->sender = {};
  // More inputs than the queue holds, then the close: every one answers although nobody reads.
  auto all = boost::asio::co_spawn(
      rt.executor(),
      [&]() -> util::Task<void> {
        for (int i = 0; i < 2 * int(vnc::kInputQueueSize); ++i) {
          co_await vnc::vnc_pointer(sessions, s->id, static_cast<std::uint16_t>(i % 4), 1, 0);
          co_await vnc::vnc_key(sessions, s->id, 0x61, i % 2 == 0);
        }
        co_await vnc::close_vnc(sessions, s->id);
      },
      boost::asio::use_future);
  ASSERT_EQ(all.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  all.get();
  EXPECT_EQ(run(rt, sessions.size()), 0u);
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 1u);
}

// The session ends while input commands wait for room in its full queue: every command answers.
TEST_F(VncLive, InputsWaitingForRoomAnswerWhenTheSessionEnds) {
  std::promise<void> queue_full;
  ScriptedServer server([&](int fd) {
    serve_handshake(fd, 4, 4);
    queue_full.get_future().wait_for(std::chrono::seconds(10));
    send_bytes(fd, {99});  // not a server message: the session ends with an error
    wait_for_client_close(fd);
  });
  auto s = open_over_tcp(rt, rec, server.port());
  ASSERT_TRUE(s) << s.error().message;
  constexpr int kSenders = 8;
  constexpr int kEach = 4 * int(vnc::kInputQueueSize);
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  for (int t = 0; t < kSenders; ++t) {
    rt.spawn([](vnc::InputSender sender, std::atomic<int>& finished,
                std::promise<void>& all_done) -> util::Task<void> {
      for (int i = 0; i < kEach; ++i) co_await sender.send(vnc::VncInput{vnc::VncInput::Pointer{1, 1, 0}});
      if (++finished == kSenders) all_done.set_value();
    }(s->sender, finished, all_done));
  }
  // The session forwards the queue every few tens of milliseconds; by now senders wait for room.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue_full.set_value();
  ASSERT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://error") == 1; }));
  EXPECT_EQ(all_done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  s->sender = {};
}

TEST_P(VncPeers, KeysReachTheWindowThatHasTheFocus) {
  testsupport::VncServer server(320, 200, "", GetParam());
  ASSERT_TRUE(server.ok());
  testsupport::KeyRecorder keys(server.display());
  ASSERT_TRUE(keys.ok());
  auto s = open_over_tcp(rt, rec, static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(s) << s.error().message;
  vnc::VncSessions sessions;
  run(rt, sessions.insert(s->id, s->sender));
  s->sender = {};
  // a, z, 5, Return and Escape, pressed and released in turn.
  const std::vector<unsigned long> sent = {0x61, 0x7a, 0x35, 0xff0d, 0xff1b};
  for (auto k : sent) {
    run(rt, vnc::vnc_key(sessions, s->id, static_cast<std::uint32_t>(k), true));
    run(rt, vnc::vnc_key(sessions, s->id, static_cast<std::uint32_t>(k), false));
  }
  EXPECT_TRUE(keys.wait_for(sent)) << ::testing::PrintToString(keys.pressed());
  EXPECT_EQ(keys.pressed(), sent);
  run(rt, vnc::close_vnc(sessions, s->id));
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);
}

TEST_F(VncLive, AFrozenServerFailsTheHandshakeInTimeAndAFrozenSessionStillCloses) {
  testsupport::VncServer server(320, 200);
  ASSERT_TRUE(server.ok());
  // The session's owned resources go when its client has closed and joined its threads.
  std::promise<void> released;
  std::shared_ptr<void> keep_alive(static_cast<void*>(nullptr), [&](void*) { released.set_value(); });
  auto stream = vnc::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(stream) << stream.error().message;
  auto id = vnc::new_session_id();
  auto sender = run(rt, vnc::open_vnc(rec, id, std::move(*stream), "", std::move(keep_alive)));
  ASSERT_TRUE(sender) << sender.error().message;
  ASSERT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://frame") > 0; }));
  server.freeze();
  vnc::VncSessions sessions;
  run(rt, sessions.insert(id, *sender));
  *sender = {};
  auto closing = boost::asio::co_spawn(
      rt.executor(),
      [&]() -> util::Task<void> {
        for (int i = 0; i < 20; ++i)
          co_await vnc::vnc_pointer(sessions, id, static_cast<std::uint16_t>(i), 1, 0);
        co_await vnc::close_vnc(sessions, id);
      },
      boost::asio::use_future);
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);

  // A new connection to the frozen server: the kernel accepts it, nothing answers the handshake.
  auto again = vnc::connect_tcp("127.0.0.1", static_cast<std::uint16_t>(server.port()));
  ASSERT_TRUE(again) << again.error().message;
  auto opening = boost::asio::co_spawn(
      rt.executor(), vnc::open_vnc(rec, vnc::new_session_id(), std::move(*again), "", nullptr),
      boost::asio::use_future);
  auto status = opening.wait_for(std::chrono::seconds(30));
  server.thaw();
  ASSERT_EQ(status, std::future_status::ready);
  auto r = opening.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the VNC server did not answer within 10 seconds");
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);
}

// A peer that stops in the middle of an update, behind the SSH tunnel (whose channel asks for a
// window of megabytes): the session ends by itself with one error once the peer has been silent
// for the bound, the connection is let go, and closing a session whose tunnel's SSH server is
// frozen returns. A VNC server that stops mid-update on cue is the scripted one; the frozen SSH
// server is a real one, stopped while a real VNC server streams large updates through it, and
// nothing decides whether that stop falls inside an update, so that case checks the teardown.
TEST_F(VncLive, APeerFrozenMidUpdateEndsTheTunnelledSessionAndTheTeardownReturns) {
  testsupport::SshdFixture sshd;
  testsupport::TempDir data("vnc-frozen");
  auto connect = [&]() {
    ssh::SshTarget t(sshd.host(), static_cast<std::uint16_t>(sshd.port()), testsupport::SshdFixture::kUser,
                     "password", testsupport::SshdFixture::kPassword);
    // The SSH connection is not what this test bounds: on two loaded cores its sign-in once took
    // longer than the default 15 s.
    return run(rt, ssh::connect(t, data / "known-hosts.json", ssh::ConnectLimits{std::chrono::seconds(60)}));
  };
  struct Opened {
    std::string id;
    vnc::InputSender sender;
    std::future<void> released;  // the session let its SSH connection go
  };
  auto open = [&](std::shared_ptr<Recorder> to, std::uint16_t port) -> Opened {
    auto handle = connect();
    EXPECT_TRUE(handle) << handle.error().message;
    if (!handle) return {};
    auto stream = vnc::open_tunnel_blocking(std::move(*handle), port);
    EXPECT_TRUE(stream) << stream.error().message;
    if (!stream) return {};
    auto released = std::make_shared<std::promise<void>>();
    Opened o{vnc::new_session_id(), {}, released->get_future()};
    std::shared_ptr<void> keep(static_cast<void*>(nullptr), [released](void*) { released->set_value(); });
    auto sender = run(rt, vnc::open_vnc(to, o.id, std::move(*stream), "", std::move(keep)));
    EXPECT_TRUE(sender) << sender.error().message;
    if (sender) o.sender = std::move(*sender);
    return o;
  };
  const auto slack = std::chrono::seconds(20);

  {
    SCOPED_TRACE("the VNC server stops half-way through a rectangle");
    auto local = std::make_shared<Recorder>();
    std::promise<void> peer_saw_close;
    ScriptedServer server([&](int fd) {
      serve_handshake(fd, 640, 480);
      std::vector<std::uint8_t> update = {0, 0, 0, 1, 0, 0, 0, 0, 0x02, 0x80, 0x01, 0xe0, 0, 0, 0, 0};
      update.resize(update.size() + 640 * 240 * 4, 0x5a);  // half the rectangle's rows
      send_bytes(fd, update);
      wait_for_client_close(fd);
      peer_saw_close.set_value();
    });
    auto s = open(local, server.port());
    ASSERT_FALSE(s.id.empty());
    ASSERT_TRUE(local->wait_until([](auto& ev) { return count_named(ev, "vnc://error") == 1; },
                                  vnc::kMidMessageSilence + slack))
        << "the session did not end while its server stayed silent mid-update";
    EXPECT_EQ(local->events().back().payload["message"], vnc::kSilentMidMessage);
    EXPECT_EQ(s.released.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(peer_saw_close.get_future().wait_for(std::chrono::seconds(15)), std::future_status::ready);
    EXPECT_EQ(count_named(local->events(), "vnc://frame"), 0u);
  }

  {
    SCOPED_TRACE("the SSH server freezes while large updates stream through it");
    auto local = std::make_shared<Recorder>();
    local->binary = true;
    testsupport::VncServer server(1280, 800);
    ASSERT_TRUE(server.ok());
    auto s = open(local, static_cast<std::uint16_t>(server.port()));
    ASSERT_FALSE(s.id.empty());
    ASSERT_TRUE(local->wait_until([](auto& ev) { return count_named(ev, "vnc://frame") > 0; }));
    // Whole-screen changes, one after another, so that updates of 4 MB keep coming.
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
      for (std::uint32_t i = 0; drawing; ++i)
        server.display().fill(0, 0, 1280, 800, (i & 1) ? 0x2040c0 : 0xc04020);
    });
    const auto frames_before = count_named(local->events(), "vnc://frame");
    local->wait_until([&](auto& ev) { return count_named(ev, "vnc://frame") >= frames_before + 3; });
    sshd.freeze_sessions();
    vnc::VncSessions sessions;
    run(rt, sessions.insert(s.id, s.sender));
    s.sender = {};
    auto closing =
        boost::asio::co_spawn(rt.executor(), vnc::close_vnc(sessions, s.id), boost::asio::use_future);
    const bool closed = closing.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    const bool released = s.released.wait_for(std::chrono::seconds(15)) == std::future_status::ready;
    sshd.thaw_sessions();
    drawing = false;
    painter.join();
    closing.get();
    EXPECT_TRUE(closed) << "closing the session did not return within 15 s";
    EXPECT_TRUE(released) << "the session did not let its SSH connection go within 15 s";
    for (const auto& e : local->events()) {
      if (e.name == "vnc://error") {
        EXPECT_EQ(e.payload["message"], vnc::kSilentMidMessage);
      }
    }
  }
}

// The fixture's x11vnc shares the screen through System V shared memory; killed outright it cannot
// remove its segments, and enough leftovers exhaust the machine's segments for later servers.
TEST(VncServerFixture, AKilledServerLeavesNoSharedMemoryBehind) {
  auto made_by = [](pid_t pid) {
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    int n = 0;
    while (std::getline(table, line)) {
      std::istringstream in(line);
      long long key = 0;
      int id = 0;
      std::string perms;
      unsigned long long size = 0;
      pid_t creator = 0;
      if (in >> key >> id >> perms >> size >> creator && creator == pid) ++n;
    }
    return n;
  };
  pid_t pid = -1;
  {
    testsupport::VncServer server(640, 480);
    ASSERT_TRUE(server.ok());
    pid = server.server_pid();
    ASSERT_GT(pid, 0);
    // x11vnc makes its segments once it has opened the display, which may come after it listens.
    for (int i = 0; i < 200 && made_by(pid) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_GT(made_by(pid), 0) << "x11vnc shared no memory with its display";
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
  }
  EXPECT_EQ(made_by(pid), 0);
}

// The reader makes canvas bytes of each Raw rectangle piece by piece as it arrives, into buffers it
// reuses. Rectangles below, at and past the reader's piece (256 KiB) and a whole screen, cut into
// sends of odd sizes, must each come out exactly: a few pixels in a buffer a whole screen filled
// before, and pictures still held while later ones arrive keep their own bytes. Once released, the
// buffers carry the next round's pictures instead of fresh memory.
TEST(VncReader, RawRectanglesArriveAsCanvasBytesInReusedBuffers) {
  constexpr std::uint16_t kW = 640, kH = 480;
  struct Rect {
    std::uint16_t x, y, w, h;
  };
  const Rect rects[] = {{0, 0, kW, kH},      // 1.2 MB: several pieces, in a buffer that grows as they arrive
                        {5, 7, 3, 2},        // a few pixels
                        {0, 0, 0, 0},        // none
                        {10, 10, 256, 256},  // exactly one piece
                        {1, 1, 257, 256},    // one piece and a row
                        {100, 50, 300, 200}};  // under one piece
  constexpr std::size_t kRects = std::size(rects);
  // What the server sends for pixel i of rectangle r in round k (blue, green, red, x with x 0 or
  // 255 as the two real servers do), and what the canvas must get.
  auto server_pixel = [](int k, std::size_t r, std::size_t i) {
    return std::array<std::uint8_t, 4>{std::uint8_t(i * 3 + r + k * 50), std::uint8_t(i * 5 + r * 7),
                                       std::uint8_t(i * 11 + k), std::uint8_t(r % 2 ? 0 : 255)};
  };
  auto canvas_ok = [&](int k, std::size_t r, const vnc::RawImage& img) {
    const std::size_t n = std::size_t(rects[r].w) * rects[r].h;
    if (img.pixels.size() != n * 4) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const auto s = server_pixel(k, r, i);
      const std::uint8_t* p = img.pixels.data() + i * 4;
      if (p[0] != s[2] || p[1] != s[1] || p[2] != s[0] || p[3] != 255) return false;
    }
    return true;
  };
  std::promise<void> released;
  auto released_f = released.get_future();
  ScriptedServer server([&](int fd) {
    serve_handshake(fd, kW, kH);
    const std::size_t cuts[] = {1, 3, 7, 4093, 65537, 300001};
    std::size_t turn = 0;
    for (int k = 0; k < 2; ++k) {
      if (k == 1 && released_f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return;
      std::vector<std::uint8_t> wire;
      for (std::size_t r = 0; r < kRects; ++r) {
        const Rect& c = rects[r];
        wire.insert(wire.end(), {0, 0, 0, 1, std::uint8_t(c.x >> 8), std::uint8_t(c.x),
                                 std::uint8_t(c.y >> 8), std::uint8_t(c.y), std::uint8_t(c.w >> 8),
                                 std::uint8_t(c.w), std::uint8_t(c.h >> 8), std::uint8_t(c.h), 0, 0, 0, 0});
        for (std::size_t i = 0; i < std::size_t(c.w) * c.h; ++i) {
          const auto px = server_pixel(k, r, i);
          wire.insert(wire.end(), px.begin(), px.end());
        }
      }
      for (std::size_t at = 0; at < wire.size();) {
        const std::size_t n = std::min(cuts[turn++ % std::size(cuts)], wire.size() - at);
        if (::send(fd, wire.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
        at += n;
      }
    }
    wait_for_client_close(fd);
  });
  auto stream = vnc::connect_tcp("127.0.0.1", server.port());
  ASSERT_TRUE(stream) << stream.error().message;
  auto client = vnc::RfbClient::connect(std::move(*stream), {});
  ASSERT_TRUE(client) << client.error().message;
  // Every picture of one round, all held at once; bounded by the test's own limit.
  auto take_round = [&](std::vector<vnc::RawImage>& out) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.size() < kRects && std::chrono::steady_clock::now() < end) {
      auto t = (*client)->take_event();
      if (t.state == vnc::RfbClient::TakeState::Stopped) return;
      if (t.state == vnc::RfbClient::TakeState::None) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (auto* img = std::get_if<vnc::RawImage>(&t.event)) out.push_back(std::move(*img));
    }
  };
  std::vector<vnc::RawImage> first;
  take_round(first);
  ASSERT_EQ(first.size(), kRects);
  for (std::size_t r = 0; r < kRects; ++r)
    EXPECT_TRUE(canvas_ok(0, r, first[r])) << "round 0, rectangle " << r;
  const std::uint8_t* screen_buffer = first[0].pixels.data();
  first.clear();
  released.set_value();

  std::vector<vnc::RawImage> second;
  take_round(second);
  ASSERT_EQ(second.size(), kRects);
  for (std::size_t r = 0; r < kRects; ++r)
    EXPECT_TRUE(canvas_ok(1, r, second[r])) << "round 1, rectangle " << r;
  EXPECT_EQ(second[0].pixels.data(), screen_buffer) << "the whole screen took fresh memory";
  (*client)->close();
}

// Which free buffer a picture gets, how a buffer grows, and how few the pool keeps.
TEST(VncPixelPool, TakesTheSmallestThatFitsElseTheLargestAndKeepsOnlyAFew) {
  constexpr std::size_t kFresh = 1u << 20;
  struct Case {
    const char* name;
    std::vector<std::size_t> free;  // capacities released into the pool first
    std::size_t want;
    std::size_t capacity;  // of the buffer taken
  } cases[] = {
      {"none free: a new one as wanted", {}, 1000, 1000},
      {"none free, much wanted: a new one of the first size", {}, 5 * kFresh, kFresh},
      {"the smallest that fits", {64, 8192, 4096, kFresh}, 1000, 4096},
      {"an exact fit", {8192, 4096}, 4096, 4096},
      {"none fits: the largest, to grow", {64, 4096, 2048}, 8192, 4096},
  };
  for (const auto& c : cases) {
    auto pool = vnc::PixelPool::make();
    {
      std::vector<vnc::PixelBuffer> held;
      for (std::size_t cap : c.free) held.push_back(pool->take(cap, cap));
    }
    EXPECT_EQ(pool->free_buffers(), c.free.size()) << c.name;
    auto b = pool->take(c.want, kFresh);
    EXPECT_EQ(b.capacity(), c.capacity) << c.name;
    EXPECT_EQ(b.size(), 0u) << c.name;
    EXPECT_EQ(pool->free_buffers(), c.free.size() - (c.free.empty() ? 0 : 1)) << c.name;
  }

  // Growing keeps the bytes already there.
  auto pool = vnc::PixelPool::make();
  auto b = pool->take(16, 16);
  for (std::uint8_t i = 0; i < 16; ++i) b.data()[i] = i;
  vnc::PixelPool::resize(b, 16);
  vnc::PixelPool::grow(b, 1u << 16);
  ASSERT_EQ(b.capacity(), 1u << 16);
  ASSERT_EQ(b.size(), 16u);
  for (std::uint8_t i = 0; i < 16; ++i) EXPECT_EQ(b.data()[i], i);

  // A buffer another holder keeps alive (the window writing it out) is not free yet.
  std::shared_ptr<const void> writing = b.owner();
  b = {};
  EXPECT_EQ(pool->free_buffers(), 0u);
  writing.reset();
  EXPECT_EQ(pool->free_buffers(), 1u);

  // More buffers, or more bytes, than it keeps: the largest stay.
  auto many = vnc::PixelPool::make();
  {
    std::vector<vnc::PixelBuffer> held;
    for (std::size_t i = 1; i <= vnc::PixelPool::kKeepBuffers + 3; ++i)
      held.push_back(many->take(i << 10, i << 10));
  }
  EXPECT_EQ(many->free_buffers(), vnc::PixelPool::kKeepBuffers);
  EXPECT_EQ(many->take(1, 1).capacity(), std::size_t{4} << 10);  // the smallest kept
  auto large = vnc::PixelPool::make();
  {
    const std::size_t each = vnc::PixelPool::kKeepBytes / 2 + 1;
    std::vector<vnc::PixelBuffer> held;
    for (int i = 0; i < 3; ++i) held.push_back(large->take(each, each));
  }
  EXPECT_EQ(large->free_buffers(), 1u);
  EXPECT_LE(large->free_bytes(), vnc::PixelPool::kKeepBytes);
}
