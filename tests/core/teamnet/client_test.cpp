// teamnet::call against real peers on 127.0.0.1: the team listener, openssl's s_server with another
// certificate, a scripted TLS host that answers with chosen bytes, a listener that never answers
// and a closed port.
#include "teamnet/client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "team_peer.hpp"
#include "teamnet/crypto.hpp"

namespace {

using teamtest::json;

util::Result<json> call_on(util::Runtime& rt, int port, const std::string& fp, json request,
                           teamnet::CallLimits limits = {}) {
  return util::run_sync(
      rt, teamnet::call("127.0.0.1", static_cast<std::uint16_t>(port), fp, std::move(request), limits));
}

// A success becomes "answered ..." with the reply, so a comparison with an expected error fails
// readably instead of asking a successful result for its error.
std::string error_of(const util::Result<json>& r) {
  return r ? "answered " + r->dump() : r.error().message;
}

using teamtest::ScriptedHost;

TEST(TeamCall, FingerprintIsCheckedBeforeAnyConnection) {
  util::Runtime rt(2);
  // Port 1 on loopback: nothing listens, so reaching the network would fail differently.
  const std::string good(64, 'a');
  // The third value is 30 + 1 + 33 = 64 characters long, so only its letter g can be at fault. The
  // empty string counts as a wrong length.
  struct Case {
    std::string fp, error;
  } cases[] = {
      {std::string(63, 'a'), "that fingerprint is not the right length"},
      {std::string(65, 'a'), "that fingerprint is not the right length"},
      {std::string(30, 'a') + "g" + std::string(33, 'a'), "that fingerprint is not valid hex"},
      {"", "that fingerprint is not the right length"},
  };
  // Exact equality matters: had a value got past the format check, the text would start with
  // "could not reach" instead.
  for (const auto& c : cases) EXPECT_EQ(error_of(call_on(rt, 1, c.fp, {{"op", "hello"}})), c.error) << c.fp;
  // A typed form with colons, spaces and capitals reaches the network (and finds nobody there).
  std::string typed;
  // Builds 32 pairs joined by ": ", which leaves 64 hex digits once the separators are dropped.
  for (int i = 0; i < 32; ++i) typed += std::string(i ? ": " : "") + "AB";
  // rfind with position 0 tests for a prefix; the rest of the message comes from the failed
  // connect and is not pinned.
  EXPECT_EQ(error_of(call_on(rt, 1, typed, {{"op", "hello"}})).rfind("could not reach 127.0.0.1:1: ", 0), 0u);
}

TEST(TeamCall, TalksToTheTeamListenerAndReturnsTheWholeReply) {
  teamtest::Host host;
  // Set before start(), so the name is in place when the first hello arrives.
  host.store->org.name = "Acme Ops";
  host.start();
  util::Runtime rt(2);
  auto r = call_on(rt, host.port, host.identity.fingerprint, {{"op", "hello"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["ok"], true);
  EXPECT_EQ((*r)["org"], "Acme Ops");
  // The host's refusal arrives as its own sentence.
  EXPECT_EQ(error_of(call_on(rt, host.port, host.identity.fingerprint, {{"op", "sync"}, {"token", "nope"}})),
            "not authorised");
}

TEST(TeamCall, AnotherCertificateIsRefusedInsideTheHandshakeWithoutSendingTheRequest) {
  testsupport::TempDir dir;
  const auto other = teamnet::generate_identity().value();
  // DER is binary and may contain zero bytes, so the string is built from an iterator range, not
  // from a C string.
  testsupport::write_file(dir / "c.der", std::string(other.cert_der.begin(), other.cert_der.end()));
  testsupport::write_file(dir / "k.der", std::string(other.key_der.begin(), other.key_der.end()));
  const int port = testsupport::free_port();
  const auto out = dir / "received.txt";
  // exec replaces the shell, so the process started here is openssl itself and not a shell with a
  // child. What the server receives goes to its standard output and so into the file searched
  // below.
  testsupport::PeerProcess server(
      {"/bin/sh", "-c",
       "exec /usr/bin/openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
           (dir / "c.der").string() + " -certform DER -key " + (dir / "k.der").string() + " -keyform DER > " +
           out.string() + " 2>&1"});
  ASSERT_TRUE(testsupport::wait_for_own_port(server, port, std::chrono::seconds(30)));
  util::Runtime rt(2);
  // 62 zeros and "ab" make 64 valid digits, so the value passes the format check and can only fail
  // against the certificate the server presents.
  const std::string pinned = std::string(62, '0') + "ab";
  auto r = call_on(rt, port, pinned, {{"op", "sync"}, {"token", "request-marker-7f3a"}});
  EXPECT_EQ(error_of(r), "unexpected error: the Brevane presented a different certificate (" +
                             other.fingerprint + " instead of " + pinned + ") \u2014 refusing to connect");
  // Leaves the server time to write out anything it received; reading at once could miss a request
  // that had in fact been sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(testsupport::read_file(out).find("request-marker"), std::string::npos);
}

TEST(TeamCall, JudgesWhatTheHostAnswers) {
  util::Runtime rt(2);
  auto frame = [](const std::string& body) { return teamtest::frame_of(body); };
  // A set reply means success with exactly that value; otherwise error is the expected text. Only
  // a boolean true counts as ok, so "true" and 1 are refusals. An empty error string is passed on
  // as it is, while a missing or non-string one gets the general sentence. The raw entries carry
  // their own length prefix: 0x00800001 is 8,388,609, and 0x10 promises 16 bytes of which 5
  // arrive. They need explicit sizes because they start with a zero byte.
  struct Case {
    std::string bytes;
    std::optional<json> reply;  // success with this value
    std::string error;
  } cases[] = {
      {frame(R"({"ok":true})"), json{{"ok", true}}, ""},
      {frame(R"({"ok":true,"org":"x"})"), json{{"ok", true}, {"org", "x"}}, ""},
      {frame(R"({"ok":false,"error":""})"), std::nullopt, ""},
      {frame(R"({"ok":false,"error":"not authorised"})"), std::nullopt, "not authorised"},
      {frame(R"({"ok":false})"), std::nullopt, "the Brevane refused the request"},
      {frame(R"({"ok":"true"})"), std::nullopt, "the Brevane refused the request"},
      {frame(R"({"ok":1})"), std::nullopt, "the Brevane refused the request"},
      {frame(R"({"ok":false,"error":7})"), std::nullopt, "the Brevane refused the request"},
      {frame(R"([true])"), std::nullopt, "the Brevane refused the request"},
      {frame(R"("ok")"), std::nullopt, "the Brevane refused the request"},
      {std::string("\0\0\0\0", 4), std::nullopt, "frame length 0 out of range"},
      {std::string("\0\x80\0\x01", 4), std::nullopt, "frame length 8388609 out of range"},
      {std::string("\0\0\0\x10{\"ok\"", 9), std::nullopt, "early eof"},
  };
  for (const auto& c : cases) {
    // Each case has a host of its own, so the call has to pin the fingerprint of that host.
    ScriptedHost host(c.bytes);
    auto r = call_on(rt, host.port, host.id.fingerprint, {{"op", "hello"}});
    if (c.reply) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, *c.reply);
    } else {
      EXPECT_EQ(error_of(r), c.error) << c.bytes;
    }
  }
  ScriptedHost garbled(frame("not json"));
  // Only the start is compared, since the remainder depends on what the JSON parser reports.
  EXPECT_EQ(error_of(call_on(rt, garbled.port, garbled.id.fingerprint, {{"op", "hello"}}))
                .rfind("the Brevane sent a reply we could not read: ", 0),
            0u);
}

TEST(TeamCall, AReplyOfTheFullFrameLimitIsRead) {
  util::Runtime rt(2);
  // Subtracts the 18 bytes of the object with an empty p, so that the body built below is exactly
  // kMaxFrameBytes long. One more x would put it over the limit.
  const std::string pad(teamnet::kMaxFrameBytes - std::string(R"({"ok":true,"p":""})").size(), 'x');
  ScriptedHost host(teamtest::frame_of(R"({"ok":true,"p":")" + pad + "\"}"));
  auto r = call_on(rt, host.port, host.id.fingerprint, {{"op", "hello"}});
  ASSERT_TRUE(r) << r.error().message;
  // get_ref reads the string in place instead of copying a value of nearly the full frame size.
  EXPECT_EQ((*r)["p"].get_ref<const std::string&>().size(), pad.size());
  // Also pins the request side: one request, as compact JSON without spaces.
  EXPECT_EQ(host.requests(), (std::vector<std::string>{R"({"op":"hello"})"}));
}

TEST(TeamCall, ARequestAboveTheFrameLimitIsNotSent) {
  util::Runtime rt(2);
  ScriptedHost host(teamtest::frame_of(R"({"ok":true})"));
  // The events string alone fills the limit, so the quotes, keys and braces around it push the
  // serialised request over.
  auto r = call_on(rt, host.port, host.id.fingerprint,
                   {{"op", "logs"}, {"events", std::string(teamnet::kMaxFrameBytes, 'e')}});
  EXPECT_EQ(error_of(r), "response too large");
}

TEST(TeamCall, AHostThatNeverAnswersEndsTheCallWithinItsLimit) {
  // A listening socket that is never accepted from: the kernel completes the TCP connect, and
  // then nothing ever comes back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port is 0 and bind lets the kernel choose a free one; getsockname
  // reads it back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  util::Runtime rt(2);
  teamnet::CallLimits limits;
  // Shortens the wait so that the test ends soon; the other limits keep their defaults.
  limits.exchange = std::chrono::milliseconds(500);
  // The fingerprint only has to be well formed: no certificate ever arrives to compare it with.
  auto r = call_on(rt, port, std::string(64, 'a'), {{"op", "hello"}}, limits);
  EXPECT_EQ(error_of(r), "127.0.0.1:" + std::to_string(port) + " did not answer in time");
  // The socket stays open until the call is over. Closed earlier, it would make the connection
  // fail outright rather than run into the time limit.
  close(fd);
}

TEST(TeamCall, AClosedPortCannotBeReached) {
  // Only the number is used and nothing listens on it, so the connect itself fails, unlike the
  // silent listener above, which accepts and then runs out the limit.
  const int port = testsupport::free_port();
  util::Runtime rt(2);
  auto r = call_on(rt, port, std::string(64, 'a'), {{"op", "hello"}});
  EXPECT_EQ(error_of(r).rfind("could not reach 127.0.0.1:" + std::to_string(port) + ": ", 0), 0u)
      << error_of(r);
}

}  // namespace
