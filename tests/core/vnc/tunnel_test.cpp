/*
 * Sends VNC traffic through an SSH channel and checks what comes out at the other end. Each test
 * signs in to an sshd fixture and gives the SSH connection to the tunnel, either directly or
 * through the call that opens a whole screen. The resulting stream is used raw, to compare bytes,
 * or under a VNC session whose events collect in a Recorder. Coroutines run on the fixture's
 * runtime while the test thread blocks on their futures, so waiting on events and sockets happens
 * outside the runtime.
 */
#include "vnc/tunnel.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "recorder.hpp"
#include "session/sessions.hpp"
#include "ssh/connect.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/vnc_server_fixture.hpp"
#include "util/base64.hpp"
#include "util/runtime.hpp"
#include "vnc/screens.hpp"
#include "vnc/session.hpp"

using screens_test::count_named;
using screens_test::Recorder;

namespace {

template <class T>
T run_on(util::Runtime& rt, util::Task<T> task) {
  // The future's get() blocks the caller until the coroutine ends and rethrows what it threw. Call
  // it from the test thread: on a runtime thread it would hold up a thread the coroutine may need.
  return boost::asio::co_spawn(rt.executor(), std::move(task), boost::asio::use_future).get();
}

class VncTunnel : public ::testing::Test {
 protected:
  util::Runtime rt{2};
  testsupport::TempDir data{"vnc-tunnel"};
  // Initialised from data, so it must stay declared after it.
  std::filesystem::path pins = data / "known-hosts.json";

  util::Result<ssh::SshHandle> connect(const testsupport::SshdFixture& d) {
    ssh::SshTarget t(d.host(), static_cast<std::uint16_t>(d.port()), testsupport::SshdFixture::kUser, "password",
                     testsupport::SshdFixture::kPassword);
    // Blocking here keeps the local target alive until the connect coroutine has finished.
    return run_on(rt, ssh::connect(t, pins, ssh::ConnectLimits{}));
  }
};

}  // namespace

TEST_F(VncTunnel, ScreenTravelsThroughTheSshChannel) {
  testsupport::SshdFixture sshd;
  testsupport::VncServer vnc(240, 160, "tunnelpw");
  ASSERT_TRUE(vnc.ok());
  ASSERT_TRUE(vnc.display().fill(0, 0, 240, 160, 0x336699));
  auto handle = connect(sshd);
  ASSERT_TRUE(handle) << handle.error().message;
  // The handle is moved in, so from here on the test holds no SSH connection of its own.
  auto stream = vnc::open_tunnel_blocking(std::move(*handle), static_cast<std::uint16_t>(vnc.port()));
  ASSERT_TRUE(stream) << stream.error().message;
  auto rec = std::make_shared<Recorder>();
  auto id = vnc::new_session_id();
  auto sender = run_on(rt, vnc::open_vnc(rec, id, std::move(*stream), "tunnelpw", nullptr));
  ASSERT_TRUE(sender) << sender.error().message;
  ASSERT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://frame") > 0; }));
  auto ev = rec->events();
  EXPECT_EQ(ev.front().payload, (nlohmann::json{{"sessionId", id}, {"w", 240}, {"h", 160}}));
  std::string data;
  for (const auto& e : ev)
    if (e.name == "vnc://frame") {
      // The first frame is enough, as its first pixel lies in the filled area. Four base64
      // characters carry exactly three bytes: 0x33 0x66 0x99 gives "M2aZ". The padding byte starts
      // in the fifth character and so stays out of the comparison.
      data = e.payload["data"];
      break;
    }
  // 0x336699 as red, green, blue, padding.
  EXPECT_EQ(data.substr(0, 4),
            util::base64_encode(std::vector<std::uint8_t>{0x33, 0x66, 0x99, 0}.data(), 3).substr(0, 4));

  // The SSH server going away ends the session with one error event.
  sshd.kill_server();
  EXPECT_TRUE(rec->wait_until([](auto& e) { return count_named(e, "vnc://error") == 1; }));
  *sender = {};
}

// Many times the relay's room each way round, with the client writing more than its outgoing queue
// holds before it reads anything: every byte arrives in order, both ways, and the server's close
// ends the stream after its last byte.
TEST_F(VncTunnel, BytesCrossBothWaysExactlyAndTheServersCloseEndsTheStream) {
  // 20971527 bytes down and 1572869 up. The odd 7 and 5 leave a short last piece after the
  // server's 64 KiB buffers, so an end that falls off a round boundary is covered too.
  constexpr std::size_t kDown = (20u << 20) + 7, kUp = (3u << 19) + 5;
  auto byte = [](std::size_t i, unsigned salt) {
    // The value depends on the position, so lost, repeated or swapped pieces show up as a
    // mismatch; the salt gives each direction its own sequence.
    return static_cast<std::uint8_t>(((i + salt) * 2654435761u) >> 11);
  };
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The bind left the port at zero, so the kernel chose one; this reads it back into at, in
  // network byte order. It has to happen before the tunnel is opened to that port.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
  // The server reads what the client sends, then sends its own bytes and closes.
  auto server = std::async(std::launch::async, [&]() -> std::string {
    pollfd p{listener, POLLIN, 0};
    // A future from std::async waits for its thread when destroyed. Without this bound, a test
    // that returns early because the SSH sign-in failed would hang in accept for good.
    if (::poll(&p, 1, 30000) != 1) return "no connection came";
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) return "accept failed";
    // With these timeouts a stalled recv or send returns -1 after 30 seconds, which becomes a
    // fault text instead of a hang.
    timeval guard{30, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    std::string fault;
    std::vector<std::uint8_t> buf(1 << 16);
    for (std::size_t got = 0; got < kUp && fault.empty();) {
      const ssize_t n = ::recv(c, buf.data(), std::min(buf.size(), kUp - got), 0);
      // A fault ends this loop and keeps the sending loop from starting, yet the socket is still
      // closed below, so the client sees an end.
      if (n <= 0) fault = "the client's bytes stopped after " + std::to_string(got);
      for (ssize_t i = 0; i < n && fault.empty(); ++i)
        if (buf[static_cast<std::size_t>(i)] != byte(got + static_cast<std::size_t>(i), 1))
          fault = "a client byte differs";
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    for (std::size_t sent = 0; sent < kDown && fault.empty();) {
      const std::size_t n = std::min(buf.size(), kDown - sent);
      for (std::size_t i = 0; i < n; ++i) buf[i] = byte(sent + i, 2);
      // MSG_NOSIGNAL turns a vanished peer into an error return; a SIGPIPE would kill the whole
      // test process.
      const ssize_t w = ::send(c, buf.data(), n, MSG_NOSIGNAL);
      if (w <= 0) fault = "sending stopped after " + std::to_string(sent);
      if (w > 0) sent += static_cast<std::size_t>(w);  // a short send is made again from there
    }
    ::close(c);
    return fault;
  });
  testsupport::SshdFixture sshd;
  auto handle = connect(sshd);
  ASSERT_TRUE(handle) << handle.error().message;
  auto stream = vnc::open_tunnel_blocking(std::move(*handle), ntohs(at.sin_port));
  ASSERT_TRUE(stream) << stream.error().message;
  auto& s = **stream;
  // Runs on its own thread so that the test thread can limit the wait and close the stream under a
  // stuck read.
  auto client = std::async(std::launch::async, [&]() -> std::string {
    std::vector<std::uint8_t> up(kUp);
    for (std::size_t i = 0; i < kUp; ++i) up[i] = byte(i, 1);
    if (auto w = s.write_all(up); !w) return "write: " + w.error().message;
    std::vector<std::uint8_t> buf(4000);
    std::size_t got = 0;
    for (;;) {
      auto n = s.read_some(buf);
      if (!n) return "read after " + std::to_string(got) + ": " + n.error().message;
      // Zero bytes marks the end of the stream, not a pause, so the total is judged only after it.
      if (*n == 0) break;
      for (std::size_t i = 0; i < *n; ++i)
        if (buf[i] != byte(got + i, 2)) return "a server byte differs at " + std::to_string(got + i);
      got += *n;
    }
    return got == kDown ? "" : "the stream ended after " + std::to_string(got) + " bytes";
  });
  if (client.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    s.close();  // wakes the reader so the test ends
    ADD_FAILURE() << "the bytes did not arrive";
  }
  // An empty text means success; otherwise it says which side failed and how far it got.
  EXPECT_EQ(client.get(), "");
  EXPECT_EQ(server.get(), "");
  ::close(listener);
}

TEST_F(VncTunnel, RefusedTunnelSaysSo) {
  testsupport::SshdFixture sshd;
  auto handle = connect(sshd);
  ASSERT_TRUE(handle) << handle.error().message;
  auto stream = vnc::open_tunnel_blocking(std::move(*handle), static_cast<std::uint16_t>(testsupport::free_port()));
  ASSERT_FALSE(stream);
  // rfind from position 0 matches only at the start, so this checks the prefix and leaves the
  // reason after it open.
  EXPECT_EQ(stream.error().message.rfind("could not open the encrypted VNC tunnel: ", 0), 0u) << stream.error().message;
}

TEST_F(VncTunnel, OpenScreenRegistersUnderTheOwnerAndTeardownClosesIt) {
  testsupport::SshdFixture sshd;
  testsupport::VncServer vnc(200, 120);
  ASSERT_TRUE(vnc.ok());
  std::optional<std::string> signed_in = "user-1";
  // The lambda reads signed_in by reference at each call, so that variable must outlive the
  // registry.
  session::Sessions registry([&]() -> util::Task<std::optional<std::string>> { co_return signed_in; });
  vnc::VncSessions screens;
  // Ties the screens to the registry; this is how end_connections below can reach and close them.
  registry.add_kind(vnc::session_kind(screens));
  auto rec = std::make_shared<Recorder>();
  auto request = [&](std::string owner) {
    vnc::OpenRequest r;
    r.owner_user_id = std::move(owner);
    r.server_id = "srv-1";
    r.vnc_port = static_cast<std::uint16_t>(vnc.port());
    r.ssh = ssh::SshTarget(sshd.host(), static_cast<std::uint16_t>(sshd.port()), testsupport::SshdFixture::kUser,
                           "password", testsupport::SshdFixture::kPassword);
    r.ssh_pin_path = pins;
    return r;
  };
  auto id = run_on(rt, vnc::open_screen(rec, screens, registry, request("user-1")));
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->size(), 40u);
  auto owner = run_on(rt, registry.owner_of(*id));
  ASSERT_TRUE(owner);
  EXPECT_EQ(*owner, (session::Owner{"user-1", "srv-1"}));
  EXPECT_TRUE(rec->wait_until([](auto& ev) { return count_named(ev, "vnc://frame") > 0; }));

  // Opened for an account that is no longer the signed-in one: closed at once.
  auto other = run_on(rt, vnc::open_screen(rec, screens, registry, request("user-2")));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, session::kAccountChanged);
  // Only the first screen is left: the refused one did not stay registered.
  EXPECT_EQ(run_on(rt, screens.size()), 1u);

  run_on(rt, registry.end_connections());
  EXPECT_EQ(run_on(rt, screens.size()), 0u);
  // A deliberate teardown is silent; error events are for sessions that break.
  EXPECT_EQ(count_named(rec->events(), "vnc://error"), 0u);

  // A port with no VNC server behind it on the server's loopback.
  auto refused = request("user-1");
  refused.vnc_port = static_cast<std::uint16_t>(testsupport::free_port());
  auto r = run_on(rt, vnc::open_screen(rec, screens, registry, std::move(refused)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("could not open the encrypted VNC tunnel: ", 0), 0u);
  // A tunnel that cannot open is reported without the handshake flag.
  EXPECT_FALSE(r.error().handshake);
}
