// The screen commands driven through the running core, against real peers: x11vnc under Xvfb
// reached through a real sshd tunnel, and freerdp-shadow-cli sharing an Xvfb display.
#include "vnc/screens.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "known_hosts/known_hosts.hpp"
#include "rdp/pins.hpp"
#include "support/core_fixture.hpp"
#include "support/rdp_server_fixture.hpp"
#include "support/sshd_fixture.hpp"
#include "support/vnc_server_fixture.hpp"
#include "vnc/session.hpp"

using namespace core_test;
using testsupport::EmittedEvent;
using testsupport::SshdFixture;

namespace {

using Events = std::vector<EmittedEvent>;

// A null auth_id, the default, gives a method with no credential bound. The refusal tests rely on
// this, since a method that is present but unbound is handled differently from one that is absent.
json method(const std::string& protocol, int port, json auth_id = nullptr) {
  return {{"protocol", protocol}, {"port", port}, {"authId", std::move(auth_id)}};
}

std::string add_server(Core& c, const std::string& name, json access) {
  json input = {
      {"name", name},          {"host", "127.0.0.1"},  {"tags", json::array()}, {"group", nullptr},
      {"os", "linux"},         {"source", "manual"},   {"isSandbox", false},    {"access", std::move(access)},
      {"metricSource", "ssh"}, {"pollIntervalSec", 60}};
  return c.ok("add_server", {{"input", input}})["id"];
}

std::string add_password(Core& c, const std::string& name, const std::string& hint,
                         const std::string& secret) {
  return c.ok("add_auth",
              {{"input", {{"name", name}, {"kind", "password"}, {"hint", hint}, {"secret", secret}}}})["id"];
}

std::string ssh_credential(Core& c) {
  return add_password(c, "tunnel", SshdFixture::kUser, SshdFixture::kPassword);
}

// Filtering by session id matters because a refused attempt also sends events under an id of its
// own. An event without a "sessionId" reads as the empty string and so does not match a real id.
std::size_t count(const Events& ev, const std::string& name, const std::string& session_id) {
  std::size_t n = 0;
  for (const auto& e : ev)
    if (e.name == name && e.payload.value("sessionId", "") == session_id) ++n;
  return n;
}

// The first pixel of a frame as red, green, blue.
std::array<int, 3> first_pixel(const json& frame) {
  // The pixel data travels as base64. EVP_DecodeBlock writes 3 bytes for every 4 characters, so a
  // buffer as long as the text is always large enough.
  auto data = frame["data"].get<std::string>();
  std::vector<unsigned char> px(data.size());
  int n = EVP_DecodeBlock(px.data(), reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  // The decoder returns -1 for malformed text, and a single group of 4 characters gives just 3
  // bytes, less than one 4-byte pixel. Both end in the -1 marker, which no real channel can hold.
  if (n < 4) return {-1, -1, -1};
  return {px[0], px[1], px[2]};
}

// Only the first pixel of a frame is compared, so the tests paint the whole display in one colour
// before looking. All events recorded so far are searched, old ones included, so each step needs a
// colour that was not used earlier in the same test; otherwise an old frame would satisfy it.
bool has_frame_with(const Events& ev, const std::string& event, const std::string& session_id,
                    std::array<int, 3> rgb, int tolerance = 0) {
  for (const auto& e : ev) {
    if (e.name != event || e.payload.value("sessionId", "") != session_id) continue;
    auto p = first_pixel(e.payload);
    // The tolerance applies to each channel on its own. With 6, an expected 0x20 accepts 0x1a to
    // 0x26; with the default 0 the match must be exact.
    if (std::abs(p[0] - rgb[0]) <= tolerance && std::abs(p[1] - rgb[1]) <= tolerance &&
        std::abs(p[2] - rgb[2]) <= tolerance)
      return true;
  }
  return false;
}

// A pointer command's reply does not show that the display has already moved its pointer, so the
// position is polled: 250 tries 20 ms apart, about 5 seconds before giving up.
bool wait_pointer(testsupport::Xvfb& display, int x, int y) {
  for (int i = 0; i < 250; ++i) {
    if (display.pointer_position() == std::pair<int, int>(x, y)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Starting rfind at position 0 allows a match only at the very beginning, so the rest of a long
// message is not scanned.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The pin files are process-wide and recorded once, by the first core that starts. When the tests
// of this program share one process, keep them in one folder that lives as long as the program
// rather than in the first test's data directory, which is gone after that test.
class PinFolder : public ::testing::Environment {
 public:
  // GoogleTest runs this before the first test and so before the first Core starts, which is what
  // lets these paths win over a test's own data directory. The folder has to exist before its path
  // is handed to either pin store.
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>("screens-pins");
    known_hosts::init(&app_, dir_->path());
    rdp::set_pin_path(dir_->path() / "rdp-known-hosts.json");
  }
  void TearDown() override { dir_.reset(); }

 private:
  // known_hosts::init gets the address of this object, so it is a member that lives as long as the
  // environment and not a local of SetUp.
  testsupport::RecordingApp app_;
  // A pointer, so that the folder is created in SetUp and not while static objects are being
  // constructed.
  std::unique_ptr<testsupport::TempDir> dir_;
};
// The initialiser registers the environment before main runs. GoogleTest takes ownership of the
// object and deletes it, so nothing here may do so.
const auto* const kPinFolder = ::testing::AddGlobalTestEnvironment(new PinFolder);

}  // namespace

// Follows one screen through its whole life: open, first frame, size, input, a desktop change,
// close, and silence afterwards. The VNC port is reached through the SSH method's credential,
// while the VNC method's own credential answers the password check.
TEST(VncScreens, OpenThroughTheSshTunnelRelaysFramesAndInputUntilClosed) {
  SshdFixture sshd;
  testsupport::VncServer vnc(320, 200, "vnc-Pa55");
  ASSERT_TRUE(vnc.ok());
  // Painted before the screen is opened, so the first frame has a known colour: 0x336699 splits
  // into red 0x33, green 0x66 and blue 0x99.
  ASSERT_TRUE(vnc.display().fill(0, 0, 320, 200, 0x336699));
  Core c;
  c.register_admin();
  const auto ssh_auth = ssh_credential(c);
  const auto vnc_auth = add_password(c, "screen", "", "vnc-Pa55");
  const auto srv =
      add_server(c, "desk", {method("ssh", sshd.port(), ssh_auth), method("vnc", vnc.port(), vnc_auth)});

  auto opened = c.ok("open_vnc", {{"serverId", srv}});
  ASSERT_TRUE(opened.is_string()) << opened.dump();
  const std::string id = opened;
  EXPECT_EQ(id.size(), 40u);
  EXPECT_TRUE(starts_with(id, "vnc-"));

  // Frames arrive on their own schedule after the reply, so the test waits for one instead of
  // reading the events at once.
  ASSERT_TRUE(c.app.wait_for([&](const Events& ev) {
    return has_frame_with(ev, "vnc://frame", id, {0x33, 0x66, 0x99});
  }));
  auto sizes = c.app.events_named("vnc://size");
  ASSERT_FALSE(sizes.empty());
  EXPECT_EQ(sizes.front().payload, (json{{"sessionId", id}, {"w", 320}, {"h", 200}}));

  // Input reaches the desktop: the pointer moves on the server's display.
  EXPECT_EQ(c.ok("vnc_pointer", {{"sessionId", id}, {"x", 123}, {"y", 45}, {"buttons", 0}}), json(nullptr));
  EXPECT_TRUE(wait_pointer(vnc.display(), 123, 45));
  EXPECT_EQ(c.ok("vnc_key", {{"sessionId", id}, {"keysym", 0xffe1}, {"down", true}}), json(nullptr));
  // The release follows the press so that no key stays held down on the display for the later
  // steps.
  EXPECT_EQ(c.ok("vnc_key", {{"sessionId", id}, {"keysym", 0xffe1}, {"down", false}}), json(nullptr));
  // The largest u16 is 65535, so 70000 is refused while the arguments are read, and the message
  // names the field.
  EXPECT_EQ(c.err("vnc_pointer", {{"sessionId", id}, {"x", 70000}, {"y", 1}, {"buttons", 0}}),
            "invalid args `x` for command `vnc_pointer`: invalid value: integer `70000`, expected u16");

  // A change on the desktop arrives while the screen is open...
  ASSERT_TRUE(vnc.display().fill(0, 0, 320, 200, 0x10c020));
  // The new colour shows that this is a fresh frame, because the earlier ones, still in the event
  // list, have a different first pixel.
  ASSERT_TRUE(c.app.wait_for([&](const Events& ev) {
    return has_frame_with(ev, "vnc://frame", id, {0x10, 0xc0, 0x20});
  }));

  EXPECT_EQ(c.ok("close_vnc", {{"sessionId", id}}), json(nullptr));
  // ...and after close_vnc the session is gone for the command layer and sends nothing more.
  EXPECT_EQ(c.err("vnc_pointer", {{"sessionId", id}, {"x", 1}, {"y", 1}, {"buttons", 0}}),
            "remote session not found");
  // Closing is not repeatable: a second close of the same id is an error, not a silent success.
  EXPECT_EQ(c.err("close_vnc", {{"sessionId", id}}), "remote session not found");
  ASSERT_TRUE(vnc.display().fill(0, 0, 320, 200, 0xa05000));
  // A check for absence has to wait out its full time. The display was repainted just before, so a
  // session that still ran would have a change to send within these 1.5 seconds.
  EXPECT_FALSE(c.app.wait_for(
      [&](const Events& ev) {
        return has_frame_with(ev, "vnc://frame", id, {0xa0, 0x50, 0x00});
      },
      1500));
  EXPECT_EQ(count(c.app.events(), "vnc://error", id), 0u);  // a closed screen sends no error
}

// Each server differs from a working one in a single respect, so each refusal can be traced to one
// cause. The server names must stay distinct, because the log check finds entries by name.
TEST(VncScreens, RefusalsNameTheirCauseAndOnlyTheHandshakeIsLogged) {
  SshdFixture sshd;
  testsupport::VncServer vnc(64, 64, "right-Pa55");
  ASSERT_TRUE(vnc.ok());
  Core c;
  c.register_admin();
  const auto ssh_auth = ssh_credential(c);
  const auto wrong = add_password(c, "stale", "", "wrong-Pa55");
  const auto plain = add_server(c, "plain", {method("ssh", sshd.port(), ssh_auth)});
  // No SSH method at all, so there is nothing to tunnel through. The screen is refused and not
  // opened over a direct connection, although the VNC server is listening.
  const auto bare = add_server(c, "bare", {method("vnc", vnc.port(), wrong)});
  // Protocol names are matched by exact case, so "VNC" does not count as a VNC method.
  const auto cased =
      add_server(c, "cased", {method("ssh", sshd.port(), ssh_auth), method("VNC", vnc.port())});
  // The SSH method is there but has no credential, which is refused with the same message as
  // having no SSH method.
  const auto unbound_ssh = add_server(c, "unbound", {method("ssh", sshd.port()), method("vnc", vnc.port())});
  // SSH works here, but the VNC port is a free one with no server behind it, so the failure
  // belongs to the tunnel step and not to the VNC login.
  const auto shut =
      add_server(c, "shut", {method("ssh", sshd.port(), ssh_auth), method("vnc", testsupport::free_port())});
  const auto locked =
      add_server(c, "locked", {method("ssh", sshd.port(), ssh_auth), method("vnc", vnc.port(), wrong)});

  struct Case {
    std::string server, message;
  } cases[] = {{"srv-missing", "server not found"},
               {plain, "server has no VNC access method"},
               {cased, "server has no VNC access method"},
               {bare, vnc::kTunnelRequired},
               {unbound_ssh, vnc::kTunnelRequired}};
  for (const auto& k : cases) EXPECT_EQ(c.err("open_vnc", {{"serverId", k.server}}), k.message) << k.server;

  EXPECT_TRUE(
      starts_with(c.err("open_vnc", {{"serverId", shut}}), "could not open the encrypted VNC tunnel: "));
  EXPECT_EQ(c.err("open_vnc", {{"serverId", locked}}), "Wrong password");
  EXPECT_TRUE(c.log_has("VNC connection failed \u2014 locked"));
  // Read after all the attempts, so the one text covers every refusal above. Of these servers only
  // "locked" got as far as the VNC login.
  const auto log = c.log_text();
  for (const char* name : {"plain", "bare", "cased", "unbound", "shut"})
    EXPECT_EQ(log.find(std::string("connection failed \u2014 ") + name), std::string::npos) << name;
  EXPECT_EQ(c.app.events_named("vnc://error").size(), 0u);
}

// The screen belongs to the account that opened it. Logging in as someone else ends it quietly,
// and its id, even if known, is of no use to the new account.
TEST(VncScreens, AnAccountChangeClosesTheScreenAndNobodyElseCanDriveIt) {
  SshdFixture sshd;
  testsupport::VncServer vnc(160, 120);  // no password: an unbound "vnc" method sends the empty one
  ASSERT_TRUE(vnc.ok());
  ASSERT_TRUE(vnc.display().fill(0, 0, 160, 120, 0x202020));
  Core c;
  c.register_admin();
  const auto srv =
      add_server(c, "desk", {method("ssh", sshd.port(), ssh_credential(c)), method("vnc", vnc.port())});
  const std::string id = c.ok("open_vnc", {{"serverId", srv}});
  ASSERT_TRUE(c.app.wait_for([&](const Events& ev) { return count(ev, "vnc://frame", id) > 0; }));

  // The account is created while the administrator is still logged in. The login that follows
  // replaces that account without a logout in between, and this change is what closes the screen.
  c.add_user("bob", "bob-password");
  c.login("bob", "bob-password");
  // One set of arguments serves all three commands; fields that a command does not use are
  // ignored. The answer is the same as for an id that never existed.
  for (const char* cmd : {"vnc_pointer", "vnc_key", "close_vnc"})
    EXPECT_EQ(
        c.err(cmd, {{"sessionId", id}, {"x", 1}, {"y", 1}, {"buttons", 0}, {"keysym", 97}, {"down", true}}),
        "remote session not found")
        << cmd;
  EXPECT_EQ(c.err("open_vnc", {{"serverId", srv}}), "you do not have permission to access this server");
  ASSERT_TRUE(vnc.display().fill(0, 0, 160, 120, 0xf0f000));
  EXPECT_FALSE(c.app.wait_for(
      [&](const Events& ev) {
        return has_frame_with(ev, "vnc://frame", id, {0xf0, 0xf0, 0x00});
      },
      1500));
  EXPECT_EQ(count(c.app.events(), "vnc://error", id), 0u);
}

// Certificates awaiting a decision and the pin file outlive a single Core, so each test must start
// without those left by an earlier one. A missing pin file is fine: remove then just returns
// false.
class RdpScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    rdp::clear_pending_for_tests();
    std::filesystem::remove(rdp::pin_path());  // pins of an earlier test in this process
  }
  void TearDown() override { rdp::clear_pending_for_tests(); }
};

// Walks through the trust cycle in order: refusal, a pending certificate, acceptance of its exact
// fingerprint, a working screen, a reset of the pin, and a new refusal. Each stage depends on the
// state left by the one before, so the steps cannot be reordered.
TEST_F(RdpScreens, TrustThePendingCertificateThenFramesAndInputThenResetThePin) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(display.fill(0, 0, 800, 640, 0x2040ff));
  testsupport::TempDir home("rdp-shadow-home");
  // The server is declared after the display and the home folder it uses, so it is destroyed
  // before them.
  testsupport::RdpServer server(display, home.path());
  ASSERT_TRUE(server.ok());
  const int port = server.port();
  Core c;
  c.register_admin();
  const auto auth = add_password(c, "windows", "WORKGROUP\\user", "pw");
  // The SSH method has no credential, yet the screen opens later: unlike VNC, RDP connects
  // directly and needs no tunnel.
  const auto srv = add_server(c, "win1", {method("ssh", 22), method("rdp", port, auth)});
  // Same host, next port. It shows below that a pending certificate is tied to host and port
  // together, not to the host alone.
  const auto other_port = add_server(c, "win2", {method("rdp", port + 1, auth)});
  EXPECT_EQ(c.ok("pending_rdp_certificates", {{"serverId", srv}}), json::array());

  // First contact: refused, the certificate waits for the user's decision.
  const auto refused = c.err("open_rdp", {{"serverId", srv}, {"width", 100}, {"height", 5000}});
  EXPECT_TRUE(
      starts_with(refused, fmt::format("RDP connect 127.0.0.1:{} failed: TLS upgrade: RDP certificate needs "
                                       "explicit trust for 127.0.0.1:{} (SHA256:",
                                       port, port)))
      << refused;
  // Once the error event is there, the trust event is read without a further wait, so the core has
  // to send trust-required first.
  ASSERT_TRUE(c.app.wait_for([](const Events& ev) {
    for (const auto& e : ev)
      if (e.name == "rdp://error") return true;
    return false;
  }));
  auto trust = c.app.events_named("rdp://trust-required");
  ASSERT_EQ(trust.size(), 1u);
  // Even a refused attempt has a session id, and both of its events carry it, so a listener can
  // link the question about trust to the failure.
  const std::string attempted = trust[0].payload["sessionId"];
  EXPECT_TRUE(starts_with(attempted, "rdp-"));
  EXPECT_EQ(trust[0].payload["host"], "127.0.0.1");
  EXPECT_EQ(trust[0].payload["port"], port);
  const std::string fp = trust[0].payload["fingerprint"];
  auto errors = c.app.events_named("rdp://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload, (json{{"sessionId", attempted}, {"message", refused}}));
  EXPECT_TRUE(c.log_has("RDP connection failed \u2014 win1"));

  EXPECT_EQ(c.ok("pending_rdp_certificates", {{"serverId", srv}}),
            json::array({{{"host", "127.0.0.1"}, {"port", port}, {"fingerprint", fp}}}));
  EXPECT_EQ(c.ok("pending_rdp_certificates", {{"serverId", other_port}}), json::array());
  // Trust is given to a fingerprint and not to whatever happens to be pending. A wrong one is
  // refused and leaves no pin file behind.
  EXPECT_EQ(c.err("trust_rdp_certificate", {{"serverId", srv}, {"fingerprint", "SHA256:not-this-one"}}),
            "RDP trust request is no longer pending or its fingerprint changed");
  EXPECT_FALSE(std::filesystem::exists(rdp::pin_path()));
  EXPECT_EQ(c.ok("trust_rdp_certificate", {{"serverId", srv}, {"fingerprint", fp}}), json(nullptr));
  // Accepting the certificate moves it from the pending list to the pin file.
  EXPECT_EQ(c.ok("pending_rdp_certificates", {{"serverId", srv}}), json::array());
  EXPECT_NE(testsupport::read_file(rdp::pin_path()).find(fp), std::string::npos);
  struct stat pin_stat {};
  ASSERT_EQ(::stat(rdp::pin_path().c_str(), &pin_stat), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(pin_stat.st_mode & 0777, 0600u);

  // Trusted: the screen opens, streams the display and takes input.
  auto opened = c.ok("open_rdp", {{"serverId", srv}});
  ASSERT_TRUE(opened.is_string()) << opened.dump();
  const std::string id = opened;
  EXPECT_EQ(id.size(), 40u);
  EXPECT_TRUE(starts_with(id, "rdp-"));
  auto sizes = c.app.events_named("rdp://size");
  ASSERT_FALSE(sizes.empty());  // sent before the reply
  // No width or height was asked for in this open; the size reported is that of the shared
  // display, 800 by 640.
  EXPECT_EQ(sizes.back().payload, (json{{"sessionId", id}, {"w", 800}, {"h", 640}}));
  // The shadow server's codec may round colours by a few steps.
  EXPECT_TRUE(c.app.wait_for([&](const Events& ev) {
    return has_frame_with(ev, "rdp://frame", id, {0x20, 0x40, 0xff}, 6);
  }));
  EXPECT_EQ(c.ok("rdp_pointer", {{"sessionId", id}, {"x", 100}, {"y", 120}, {"buttons", 0}}), json(nullptr));
  EXPECT_TRUE(wait_pointer(display, 100, 120));
  EXPECT_EQ(c.ok("rdp_key", {{"sessionId", id}, {"scancode", 0xE01D}, {"down", true}}), json(nullptr));
  EXPECT_EQ(c.ok("rdp_key", {{"sessionId", id}, {"scancode", 0xE01D}, {"down", false}}), json(nullptr));
  EXPECT_EQ(c.ok("close_rdp", {{"sessionId", id}}), json(nullptr));
  EXPECT_EQ(c.err("close_rdp", {{"sessionId", id}}), "remote session not found");
  EXPECT_EQ(c.err("rdp_pointer", {{"sessionId", id}, {"x", 1}, {"y", 1}, {"buttons", 0}}),
            "remote session not found");
  // The refused first attempt did send an error, but under its own id, so it is not counted here.
  EXPECT_EQ(count(c.app.events(), "rdp://error", id), 0u);

  // FreeRDP's own folder lives beside the pins in the data directory, owner-only.
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the folder would fail the
  // directory check.
  ASSERT_EQ(::lstat((rdp::pin_path().parent_path() / "freerdp").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Reset needs the fingerprint that was shown as pinned; then the next open asks for trust again.
  EXPECT_EQ(c.err("reset_rdp_certificate", {{"serverId", srv}, {"expectedFingerprint", "SHA256:other"}}),
            "RDP pin changed since the confirmation was shown; reload before resetting.");
  EXPECT_EQ(c.ok("reset_rdp_certificate", {{"serverId", srv}, {"expectedFingerprint", fp}}), json(nullptr));
  EXPECT_EQ(testsupport::read_file(rdp::pin_path()).find(fp), std::string::npos);
  // A pin that is gone is reported differently from a pin that has changed, so the caller can tell
  // the two apart.
  EXPECT_EQ(c.err("reset_rdp_certificate", {{"serverId", srv}, {"expectedFingerprint", fp}}),
            fmt::format("no RDP certificate pin for 127.0.0.1:{}", port));
  EXPECT_TRUE(starts_with(
      c.err("open_rdp", {{"serverId", srv}}),
      fmt::format("RDP connect 127.0.0.1:{} failed: TLS upgrade: RDP certificate needs explicit trust",
                  port)));
  // One event from the first contact and one from the open after the reset. The open in between,
  // with the pin in place, added none.
  EXPECT_EQ(c.app.events_named("rdp://trust-required").size(), 2u);
}

// The same account logs out and back in, which shows that the logout itself ends the screen and
// that a new login does not bring it back.
TEST_F(RdpScreens, AnAccountChangeClosesTheScreen) {
  testsupport::Xvfb display(800, 640, true);
  ASSERT_TRUE(display.ok());
  ASSERT_TRUE(display.fill(0, 0, 800, 640, 0x404040));
  testsupport::TempDir home("rdp-shadow-home");
  testsupport::RdpServer server(display, home.path());
  ASSERT_TRUE(server.ok());
  Core c;
  c.register_admin();
  const auto srv = add_server(c, "win", {method("rdp", server.port(), add_password(c, "w", "user", "pw"))});
  (void)c.err("open_rdp", {{"serverId", srv}});
  // The open above is meant to fail: it is what puts the certificate on the pending list, from
  // which its fingerprint is taken.
  auto pending = c.ok("pending_rdp_certificates", {{"serverId", srv}});
  ASSERT_EQ(pending.size(), 1u);
  c.ok("trust_rdp_certificate", {{"serverId", srv}, {"fingerprint", pending[0]["fingerprint"]}});
  const std::string id = c.ok("open_rdp", {{"serverId", srv}});
  ASSERT_TRUE(c.app.wait_for([&](const Events& ev) { return count(ev, "rdp://frame", id) > 0; }));

  c.ok("logout");
  c.login("admin", kAdminPassword);
  EXPECT_EQ(c.err("rdp_key", {{"sessionId", id}, {"scancode", 0x1E}, {"down", true}}),
            "remote session not found");
  ASSERT_TRUE(display.fill(0, 0, 800, 640, 0xf00000));
  // The repaint gives a live session something to send, so 1.5 seconds without this colour shows
  // that the stream has ended.
  EXPECT_FALSE(c.app.wait_for(
      [&](const Events& ev) {
        return has_frame_with(ev, "rdp://frame", id, {0xf0, 0, 0}, 6);
      },
      1500));
  EXPECT_EQ(count(c.app.events(), "rdp://error", id), 0u);
}

// No RDP server is running. Each refusal comes from the inventory or the arguments, before a
// connection is tried, and so none is logged as a failed connection.
TEST_F(RdpScreens, ServersWithoutUsableRdpAccess) {
  Core c;
  c.register_admin();
  const auto auth = add_password(c, "w", "user", "pw");
  const auto ssh_only = add_server(c, "ssh-only", {method("ssh", 22, auth)});
  const auto cased = add_server(c, "cased", {method("Rdp", 3389, auth)});
  const auto unbound = add_server(c, "unbound", {method("rdp", 3389)});
  // The id is bound but has no credential behind it. Adding the server is accepted; the gap shows
  // up when the screen is opened.
  const auto dangling = add_server(c, "dangling", {method("rdp", 3389, "auth-gone")});

  const std::string missing = "srv-missing";
  EXPECT_EQ(c.err("open_rdp", {{"serverId", missing}}), "server not found");
  EXPECT_EQ(c.err("pending_rdp_certificates", {{"serverId", missing}}), "server not found");
  EXPECT_EQ(c.err("trust_rdp_certificate", {{"serverId", missing}, {"fingerprint", "SHA256:x"}}),
            "server not found");
  EXPECT_EQ(c.err("reset_rdp_certificate", {{"serverId", missing}, {"expectedFingerprint", "SHA256:x"}}),
            "server not found");
  // A wrongly cased "Rdp" is treated just like having no RDP method. The open command and the
  // three certificate commands word this refusal differently.
  for (const auto& srv : {ssh_only, cased}) {
    EXPECT_EQ(c.err("open_rdp", {{"serverId", srv}}), "server has no RDP access method");
    EXPECT_EQ(c.err("pending_rdp_certificates", {{"serverId", srv}}), "no RDP access");
    EXPECT_EQ(c.err("trust_rdp_certificate", {{"serverId", srv}, {"fingerprint", "SHA256:x"}}),
              "no RDP access");
    EXPECT_EQ(c.err("reset_rdp_certificate", {{"serverId", srv}, {"expectedFingerprint", "SHA256:x"}}),
              "no RDP access");
  }
  EXPECT_EQ(c.err("open_rdp", {{"serverId", unbound}}),
            "no authentication bound to this server's RDP access");
  EXPECT_EQ(c.err("open_rdp", {{"serverId", dangling}}), "bound authentication not found");
  // Listing pending certificates needs just the host and port, so a missing credential does not
  // matter here.
  EXPECT_EQ(c.ok("pending_rdp_certificates", {{"serverId", unbound}}), json::array());
  // The width is checked before the server's access: this server would otherwise be refused for
  // its missing credential.
  EXPECT_EQ(c.err("open_rdp", {{"serverId", unbound}, {"width", -1}}),
            "invalid args `width` for command `open_rdp`: invalid value: integer `-1`, expected u16");
  EXPECT_EQ(c.log_text().find("RDP connection failed"), std::string::npos);
}
