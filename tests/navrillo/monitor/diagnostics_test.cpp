// The diagnostics run against loopback stand-ins: a listener as the gateway and the resolvers, a
// small HTTP server speaking the speed test's paths, and a silent one that never answers.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTcpServer>

#include "foundation/support.hpp"
#include "monitor/network_diagnostics.hpp"
#include "monitor/speed_stand_in.hpp"

namespace navrillo {
namespace {

using Kind = NetworkTest::Outcome::Kind;
using test::SpeedStandIn;

// Fixture whose tests adjust endpoints, info and speed first and call diagnostics() last. The
// lambda there captures its own copy of info, so a later change to the member would not reach the
// object under test.
class DiagnosticsTest : public ::testing::Test {
 protected:
  QTcpServer gateway;
  SpeedStandIn speed;
  NetworkInterfaceInfo info;
  DiagnosticsEndpoints endpoints;
  void SetUp() override {
    ASSERT_TRUE(gateway.listen(QHostAddress::LocalHost, 0));
    info.router = "127.0.0.1";
    info.dnsServers = {"127.0.0.53", "::1"};
    // A port that was bound and then released refuses connections as long as no other program
    // takes it. The number has to be read before close(), because a server that no longer listens
    // reports port 0.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();
    endpoints.lookupHost = "localhost";
    // The closed port comes first, so the gateway test must get past a refusal to reach the open
    // one. MissingFactsAndRefusingPeers also takes gatewayPorts.first() as its closed port and
    // relies on this order.
    endpoints.gatewayPorts = {closedPort, gateway.serverPort()};
    endpoints.resolvers = {"127.0.0.1"};
    // The resolver shares the gateway's listener, which never sends a byte, so an ok against it
    // can rest only on the connection being made.
    endpoints.resolverPort = gateway.serverPort();
    endpoints.speedTest = speed.base();
    endpoints.requestTimeoutMs = 1000;
    endpoints.gatewayTimeout = endpoints.internetTimeout = 1;
  }
  // The facts arrive some time after refreshInfo(), so this waits until info() equals the
  // fixture's value; a run started by the caller then works from them.
  std::unique_ptr<NetworkDiagnostics> diagnostics() {
    auto d = std::make_unique<NetworkDiagnostics>(endpoints, [i = info] { return i; });
    d->refreshInfo();
    EXPECT_TRUE(test::waitUntil([&] { return d->info() == info; }));
    return d;
  }
  // Callers assert on the result, since after a wait that ran out the rows would still be
  // changing.
  static bool finished(NetworkDiagnostics& d) {
    return test::waitUntil([&] { return !d.isRunning(); }, 120000);
  }
};

TEST_F(DiagnosticsTest, AllFiveTestsAgainstLoopbackPeers) {
  // Every peer here answers: the limits only need to be far beyond what a loaded machine takes to
  // move the speed test's bytes over loopback (the silent peer's test below proves the bound).
  endpoints.requestTimeoutMs = 60000;
  endpoints.gatewayTimeout = endpoints.internetTimeout = 30;
  auto d = diagnostics();
  d->runAll();
  EXPECT_TRUE(d->isRunning());
  d->runAll();  // ignored while running
  ASSERT_TRUE(finished(*d));
  // Copies the row and dereferences what test() returns without a check, so the id must be one of
  // the list's.
  const auto row = [&](const char* id) { return *d->test(id); };
  EXPECT_EQ(row("gateway").outcome.kind, Kind::ok)
      << "the closed port 80 stand-in does not spoil the open one";
  EXPECT_EQ(row("gateway").detail, "127.0.0.1");
  EXPECT_TRUE(row("gateway").outcome.text.endsWith(" ms"));
  EXPECT_EQ(row("dns").outcome.kind, Kind::ok);
  EXPECT_EQ(row("dns").detail, "127.0.0.53, ::1");
  EXPECT_EQ(row("internet").outcome.kind, Kind::ok);
  EXPECT_EQ(row("internet").detail, "127.0.0.1");
  EXPECT_EQ(row("download").outcome.kind, Kind::ok);
  EXPECT_TRUE(row("download").outcome.text.endsWith(" Mbps"));
  EXPECT_EQ(row("download").detail, "127.0.0.1");
  EXPECT_EQ(row("upload").outcome.kind, Kind::ok) << "204 counts as success";
  EXPECT_EQ(speed.uploaded, 2'000'000);
}

TEST_F(DiagnosticsTest, MissingFactsAndRefusingPeers) {
  // Without a router the gateway row ends in a warning with no detail, not in a failure.
  info = {};
  speed.downStatus = 206;
  speed.upStatus = 500;
  endpoints.resolvers = {"127.0.0.1"};
  endpoints.resolverPort = endpoints.gatewayPorts.first();  // closed
  auto d = diagnostics();
  d->runAll();
  ASSERT_TRUE(finished(*d));
  EXPECT_EQ(d->test("gateway")->outcome, NetworkTest::Outcome::warn());
  EXPECT_FALSE(d->test("gateway")->detail);
  EXPECT_EQ(d->test("dns")->outcome, NetworkTest::Outcome::failed());
  EXPECT_EQ(d->test("internet")->outcome, NetworkTest::Outcome::failed());
  EXPECT_EQ(d->test("download")->outcome, NetworkTest::Outcome::failed()) << "206 is not 200";
  EXPECT_EQ(d->test("upload")->outcome, NetworkTest::Outcome::failed());
}

TEST_F(DiagnosticsTest, ASilentSpeedServerEndsAtTheRequestTimeOut) {
  // The 1000 ms request limit from SetUp is what lets this run finish, as neither transfer gets an
  // answer.
  speed.silent = true;
  auto d = diagnostics();
  d->runAll();
  ASSERT_TRUE(finished(*d));
  EXPECT_EQ(d->test("download")->outcome, NetworkTest::Outcome::failed());
  EXPECT_EQ(d->test("upload")->outcome, NetworkTest::Outcome::failed());
}

TEST_F(DiagnosticsTest, CancelReturnsRunningRowsToIdle) {
  speed.silent = true;
  auto d = diagnostics();
  d->runAll();
  // Waiting for the download row to run leaves the gateway row already finished, so the checks
  // below can show that cancel() resets the running row's outcome, keeps its detail and leaves
  // finished rows alone.
  ASSERT_TRUE(test::waitUntil([&] { return d->test("download")->outcome.kind == Kind::running; }));
  d->cancel();
  EXPECT_FALSE(d->isRunning());
  EXPECT_EQ(d->test("download")->outcome, NetworkTest::Outcome::idle());
  EXPECT_EQ(d->test("download")->detail, "127.0.0.1");
  EXPECT_EQ(d->test("gateway")->outcome.kind, Kind::ok);
  d->runAll();
  EXPECT_EQ(d->test("gateway")->outcome.kind, Kind::running) << "a new run starts from blank rows";
  d->cancel();
}

TEST(Diagnostics, FiguresAndSettings) {
  const struct {
    // The decimal is chosen by the value before rounding: 9.96 is below 10 and becomes "10.0 ms",
    // while 10.4 becomes "10 ms".
    double ms;
    const char* text;
  } times[] = {{9.96, "10.0 ms"}, {10.4, "10 ms"}, {0.42, "0.4 ms"}};
  for (const auto& t : times) EXPECT_EQ(NetworkDiagnostics::milliseconds(t.ms), t.text);
  // Bytes become bits over seconds: 12,500,000 * 8 / 1 is 100 Mbps, and 1,000,000 * 8 / 2 is 4.0
  // Mbps.
  EXPECT_EQ(NetworkDiagnostics::mbps(12'500'000, 1), "100 Mbps");
  EXPECT_EQ(NetworkDiagnostics::mbps(1'000'000, 2), "4.0 Mbps");
  NetworkDiagnostics d;
  // Setting an unknown id adds no row and changes none.
  d.set("nope", NetworkTest::Outcome::ok("x"));
  EXPECT_EQ(d.tests(), NetworkDiagnostics::blank());

  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  Defaults defaults(store);
  EXPECT_EQ(DiagnosticsEndpoints::fromDefaults(defaults).speedTest, QUrl("https://speed.cloudflare.com"));
  // An address with an unsupported scheme falls back to the default instead of being used.
  defaults.write("diagnostics.speedTest", "ftp://x");
  EXPECT_EQ(DiagnosticsEndpoints::fromDefaults(defaults).speedTest, QUrl("https://speed.cloudflare.com"));
  defaults.write("diagnostics.speedTest", "https://speed.example.net");
  defaults.write("diagnostics.resolvers", QJsonArray{"9.9.9.9"});
  EXPECT_EQ(DiagnosticsEndpoints::fromDefaults(defaults).speedTest.host(), "speed.example.net");
  EXPECT_EQ(DiagnosticsEndpoints::fromDefaults(defaults).resolvers, QStringList{"9.9.9.9"});
}

}  // namespace
}  // namespace navrillo
