// The listener on 127.0.0.1 against real TLS peers: the pinned test member, a Python client that
// sends bad openings, openssl's s_server with another certificate, and a crowd of silent sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "support/paths.hpp"
#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"
#include "team_peer.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/frame.hpp"

namespace {

using teamtest::json;

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string python_client(const std::string& mode, int port) {
  return run("/usr/bin/python3 " + testsupport::source_dir() + "/tests/core/teamnet/raw_team_client.py " +
             mode + " " + std::to_string(port));
}

using teamtest::eventually;

TEST(TeamListener, AnswersHelloOverPinnedTls) {
  teamtest::Host host;
  host.store->org.name = "Acme Ops";
  host.start();
  auto out = host.call({{"op", "hello"}, {"extra", true}});
  ASSERT_TRUE(out.reply) << out.error;
  EXPECT_EQ(*out.reply, (json{{"ok", true}, {"org", "Acme Ops"}, {"version", "1.1.34"}}));
}

TEST(TeamListener, BadOpeningsGetNoReplyOrBadRequest) {
  teamtest::Host host;
  host.start();
  struct Case {
    std::string mode, seen;
  };
  const Case cases[] = {
      {"zero", "closed"},
      {"over", "closed"},
      {"notjson", R"(reply {"error":"bad request","ok":false})"},
      {"deeplogs", R"(reply {"error":"bad request","ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(python_client(c.mode, host.port), c.seen) << c.mode;
  // The listener is unharmed by all of them.
  EXPECT_TRUE(host.call({{"op", "hello"}}).reply);
}

TEST(TeamListener, DeadlineEndsASilentMemberAndOneThatNeverShakesHands) {
  teamtest::Host host;
  host.start(std::chrono::seconds(1));
  // Silent after the handshake: dropped without a reply.
  EXPECT_EQ(python_client("silent", host.port), "closed");
  // No handshake at all: the deadline covers it too, and the socket is closed by the host.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(host.port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  teamtest::guard_socket(fd, 20);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // an orderly close from the host, not our own 20 s guard
  close(fd);
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 0; }));
}

// A member allowed to read the metrics of server s1; answers its token.
std::string metrics_member(teamtest::Host& host) {
  host.store->users.push_back(teamtest::user("u1", "ada"));
  const std::string token = teamnet::random_hex(32);
  host.store->member_devices.push_back(
      models::MemberDevice{"dev-1", "u1", "pc", "t", std::nullopt, teamnet::token_hash(token), false});
  host.store->user_access.push_back(models::UserAccess{"u1", {"s1"}, "read", {models::TeamFeature::Metrics}});
  return token;
}

// A TCP connection to the host from this loopback source address that says nothing.
int silent_from(const std::string& source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << source;
  return fd;
}

// How many of these sockets the host has closed so far (the end of the stream is readable).
int closed_by_host(const std::vector<int>& fds) {
  int closed = 0;
  for (int fd : fds) {
    char c;
    if (recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++closed;
  }
  return closed;
}

// Connections that never send their request are closed at the request deadline, well before the
// whole deadline; a request that is in has the whole deadline for its answer.
TEST(TeamListener, ARequestMustArriveWithinTheRequestDeadline) {
  teamtest::Host host;
  std::atomic<bool> release{false};
  host.metrics = [&](std::string) -> util::Task<util::Result<json>> {
    while (!release) co_await util::sleep_for(std::chrono::milliseconds(10));
    co_return json{{"cpu", 1}};
  };
  const std::string token = metrics_member(host);
  teamnet::ListenOptions o;
  o.request_deadline = std::chrono::milliseconds(300);
  host.start(o);
  // Silent after the handshake, and silent from the start.
  EXPECT_EQ(python_client("silent", host.port), "closed");
  const int fd = silent_from("127.0.0.1", host.port);
  teamtest::guard_socket(fd, 20);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "closed by the host long before the 30 s deadline";
  close(fd);
  // A slow answer outlasts the request deadline.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    release = true;
  });
  auto out = host.call({{"op", "metrics"}, {"token", token}, {"serverId", "s1"}});
  later.join();
  ASSERT_TRUE(out.reply) << out.error;
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 0 && host.handle->waiting() == 0; }));
}

// Connections that say nothing hold at most four slots from one address and sixteen in all: each
// newer one closes the one that has waited longest, and a member is answered while the crowd stays
// connected (taking one crowd connection's place once all sixteen are held).
TEST(TeamListener, SilentConnectionsHoldOnlyTheirShareOfTheSlots) {
  struct Case {
    int addresses, per_address;
    int waiting, closed;
  } cases[] = {{1, 12, 4, 8}, {8, 3, 16, 9}, {12, 4, 16, 33}};
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.addresses) + " addresses x " + std::to_string(k.per_address));
    teamtest::Host host;
    teamnet::ListenOptions o;
    o.request_deadline = std::chrono::seconds(60);  // the crowd stays for the test's length
    host.start(o);
    std::vector<int> crowd;
    for (int a = 0; a < k.addresses; ++a)
      for (int i = 0; i < k.per_address; ++i)
        crowd.push_back(silent_from("127.0.0." + std::to_string(2 + a), host.port));
    EXPECT_TRUE(eventually([&] { return host.handle->waiting() == k.waiting; })) << host.handle->waiting();
    auto out = host.call({{"op", "hello"}});
    EXPECT_TRUE(out.reply) << out.error;
    EXPECT_TRUE(eventually([&] { return closed_by_host(crowd) == k.closed; })) << closed_by_host(crowd);
    for (int fd : crowd) close(fd);
    EXPECT_TRUE(eventually([&] { return host.handle->live() == 0; }));
  }
}

// Members whose requests are in are served up to 64 at once, four times the share of those whose
// request has not arrived; one more waits in the backlog until a slot is free.
TEST(TeamListener, ServesAtMostSixtyFourConnectionsAtOnce) {
  teamtest::Host host;
  std::atomic<bool> release{false};
  std::atomic<int> reading{0};
  host.metrics = [&](std::string) -> util::Task<util::Result<json>> {
    reading.fetch_add(1);
    while (!release) co_await util::sleep_for(std::chrono::milliseconds(10));
    co_return json{{"cpu", 1}};
  };
  const std::string token = metrics_member(host);
  host.start();
  std::vector<std::thread> members;
  std::atomic<int> answered{0};
  // One after the other, so that no more than one of them waits for its request at a time.
  for (int i = 0; i < 65; ++i) {
    members.emplace_back([&] {
      if (host.call({{"op", "metrics"}, {"token", token}, {"serverId", "s1"}}).reply) answered.fetch_add(1);
    });
    if (i < 64) {
      ASSERT_TRUE(eventually([&] { return reading.load() == i + 1; }));
    }
  }
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 64; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reading.load(), 64) << "the 65th member waits for a slot";
  release = true;
  for (auto& t : members) t.join();
  EXPECT_EQ(answered.load(), 65);
  EXPECT_EQ(host.handle->peak(), 64);
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 0; }));
}

TEST(TeamListener, StopRefusesNewConnections) {
  teamtest::Host host;
  host.start();
  ASSERT_TRUE(host.call({{"op", "hello"}}).reply);
  host.handle.reset();  // dropping the handle is the stop signal
  EXPECT_TRUE(eventually([&] {
    auto out = host.call({{"op", "hello"}});
    return !out.reply && out.error.rfind("connect: ", 0) == 0;
  }));
}

TEST(TeamListener, RegistryHoldsOneListener) {
  teamtest::Host host;
  host.start();
  EXPECT_FALSE(teamnet::is_running());
  teamnet::stop();  // nothing registered: nothing happens
  teamnet::register_listener(std::move(host.handle));
  EXPECT_TRUE(teamnet::is_running());
  EXPECT_TRUE(host.call({{"op", "hello"}}).reply);
  teamnet::stop();
  EXPECT_FALSE(teamnet::is_running());
}

TEST(TeamPin, RefusesAHostWithAnotherCertificate) {
  testsupport::TempDir dir;
  const auto cert = dir.path() / "other.pem";
  const auto key = dir.path() / "other.key";
  ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=brevane-team "
                "-days 1 "
                "-keyout " +
                key.string() + " -out " + cert.string() + " 2>/dev/null && echo made"),
            "made");
  const std::string fp = run("openssl x509 -in " + cert.string() + " -outform DER | sha256sum | cut -c1-64");
  ASSERT_EQ(fp.size(), 64u);
  int port = 0;
  {
    // A free port for s_server: bind to 0, read it, release it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    close(fd);
  }
  testsupport::PeerProcess server({"/usr/bin/openssl", "s_server", "-quiet", "-accept",
                                   "127.0.0.1:" + std::to_string(port), "-cert", cert.string(), "-key",
                                   key.string()});
  ASSERT_TRUE(testsupport::wait_for_own_port(server, port, std::chrono::seconds(30)));
  teamnet::Fingerprint pin{};
  pin[0] = 0xab;
  auto out = teamtest::exchange(port, pin, {{"op", "hello"}});
  EXPECT_FALSE(out.reply);
  EXPECT_EQ(out.error, "the Brevane presented a different certificate (" + fp + " instead of ab" +
                           std::string(62, '0') + ") \u2014 refusing to connect");
}

// A stream over a real socket that reports the largest buffer any read asked for.
struct MeasuredStream {
  boost::asio::ip::tcp::socket& inner;
  std::size_t largest = 0;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  executor_type get_executor() { return inner.get_executor(); }
  template <class Buffers, class Token>
  auto async_read_some(const Buffers& b, Token&& token) {
    largest = std::max(largest, boost::asio::buffer_size(b));
    return inner.async_read_some(b, std::forward<Token>(token));
  }
};

TEST(TeamFrame, BufferGrowsWithTheBytesThatArriveNotWithTheClaim) {
  util::Runtime rt(2);
  namespace asio = boost::asio;
  asio::ip::tcp::acceptor acc(rt.io(), {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(rt.io());
  client.connect(acc.local_endpoint());
  asio::ip::tcp::socket server = acc.accept();
  // Claims the full 8 MiB, sends ten bytes, then ends.
  const std::string opening = std::string("\x00\x80\x00\x00", 4) + "0123456789";
  asio::write(client, asio::buffer(opening));
  client.shutdown(asio::ip::tcp::socket::shutdown_send);
  MeasuredStream measured{server};
  auto r = util::run_sync(rt, teamnet::read_frame(measured));
  EXPECT_FALSE(r);  // the stream ended early
  EXPECT_LE(measured.largest, teamnet::kFrameReadStep);
  rt.stop();
}

}  // namespace

namespace {

TEST(TeamListener, AFrozenMemberCostsItsSlotOnlyUntilTheDeadline) {
  teamtest::Host host;
  host.start(std::chrono::seconds(1));
  testsupport::PeerProcess member({"/usr/bin/python3",
                                   testsupport::source_dir() + "/tests/core/teamnet/raw_team_client.py",
                                   "silent", std::to_string(host.port)});
  ASSERT_TRUE(eventually([&] { return host.handle->live() == 1; }));
  kill(member.pid(), SIGSTOP);
  EXPECT_TRUE(eventually([&] { return host.handle->live() == 0; }));
  EXPECT_TRUE(host.call({{"op", "hello"}}).reply);
  kill(member.pid(), SIGCONT);  // lets the fixture's SIGTERM reach it
}

TEST(TeamListener, ASlowMetricsReadDoesNotHoldOffOtherMembers) {
  teamtest::Host host;
  host.store->users.push_back(teamtest::user("u1", "ada"));
  const std::string token = teamnet::random_hex(32);
  host.store->member_devices.push_back(
      models::MemberDevice{"dev-1", "u1", "pc", "t", std::nullopt, teamnet::token_hash(token), false});
  host.store->user_access.push_back(models::UserAccess{"u1", {"s1"}, "read", {models::TeamFeature::Metrics}});
  std::atomic<bool> release{false}, metrics_done{false};
  host.metrics = [&](std::string) -> util::Task<util::Result<json>> {
    while (!release) co_await util::sleep_for(std::chrono::milliseconds(10));
    co_return json::object();
  };
  host.start();
  std::thread slow([&] {
    auto out = host.call({{"op", "metrics"}, {"token", token}, {"serverId", "s1"}});
    EXPECT_TRUE(out.reply) << out.error;
    metrics_done = true;
  });
  ASSERT_TRUE(eventually([&] { return host.handle->live() == 1; }));
  auto sync = host.call({{"op", "sync"}, {"token", token}});
  EXPECT_EQ(sync.reply.value_or(json()).value("ok", false), true);
  EXPECT_FALSE(metrics_done);  // the sync was answered while the metrics read still waited
  release = true;
  slow.join();
  EXPECT_TRUE(metrics_done);
}

}  // namespace
