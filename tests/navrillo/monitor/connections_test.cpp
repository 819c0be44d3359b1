// Open sockets: the kernel's table format, directions, and a real listener and connection of this
// test on loopback; per-process traffic through sock_diag with a real transfer.
#include "monitor/connections.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <vector>

#include "fixture.hpp"
#include "loopback.hpp"
#include "monitor/net_process_sampler.hpp"

namespace navrillo {
namespace {

using Dir = NetworkConnection::Direction;

TEST(Connections, KernelTablesParseToNumericAddresses) {
  const QByteArray tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
      "   1: 0100007F:1F90 0200007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 112 1 0\n"
      "   2: garbage\n"
      "   3: 0100007F:XYZ0 0200007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 113 1 0\n";
  const auto rows = ConnectionSampler::parseTable(tcp, true, false);
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].local, "*:8080");
  EXPECT_FALSE(rows[0].remote);
  EXPECT_EQ(rows[0].state, "LISTEN");
  EXPECT_EQ(rows[0].inode, 111u);
  EXPECT_EQ(rows[1].local, "127.0.0.1:8080");
  EXPECT_EQ(rows[1].remote, "127.0.0.2:54321");
  EXPECT_EQ(rows[1].state, "ESTABLISHED");

  const QByteArray tcp6 =
      "   0: 00000000000000000000000001000000:01BB B80D0120000000000000000001000000:C350 01 0:0 0:0 0 0 0 9 "
      "1\n";
  const auto v6 = ConnectionSampler::parseTable(tcp6, true, true);
  ASSERT_EQ(v6.size(), 1);
  EXPECT_EQ(v6[0].local, "[::1]:443");
  EXPECT_EQ(v6[0].remote, "[2001:db8::1]:50000");
  EXPECT_EQ(ConnectionSampler::localPort(v6[0].local), "443");

  const QByteArray udp = "   0: 0100007F:0035 08080808:0035 07 0:0 0:0 0 0 0 5 1\n";
  const auto u = ConnectionSampler::parseTable(udp, false, false);
  ASSERT_EQ(u.size(), 1);
  EXPECT_FALSE(u[0].state);
  EXPECT_EQ(u[0].remote, "8.8.8.8:53");
}

TEST(Connections, DirectionsFollowTheListeningPorts) {
  auto row = [](const char* local, std::optional<QString> remote, std::optional<QString> state) {
    return NetworkConnection{1, "p", "TCP", local, remote, state, Dir::outgoing};
  };
  const struct {
    const char* name;
    QList<NetworkConnection> rows;
    QList<Dir> expected;
  } cases[] = {
      {"listener first",
       {row("*:8080", {}, "LISTEN"), row("10.0.0.2:8080", "10.0.0.9:5000", "ESTABLISHED")},
       {Dir::listening, Dir::incoming}},
      {"established before its listener",
       {row("10.0.0.2:8080", "10.0.0.9:5000", "ESTABLISHED"), row("*:8080", {}, "LISTEN")},
       {Dir::incoming, Dir::listening}},
      {"udp to a port nobody listens on", {row("10.0.0.2:5353", "8.8.8.8:53", {})}, {Dir::outgoing}},
      {"no port at all", {row("", {}, {})}, {Dir::outgoing}},
  };
  for (auto c : cases) {
    ConnectionSampler::assignDirections(c.rows);
    QList<Dir> got;
    for (const auto& r : c.rows) got.append(r.direction);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  const NetworkConnection c{812, "x", "TCP", "10.0.0.2:52100", "10.0.0.9:443", "ESTABLISHED", Dir::outgoing};
  EXPECT_EQ(c.id(), "812-TCP-10.0.0.2:52100-10.0.0.9:443-ESTABLISHED");
}

TEST(Connections, ALoopbackListenerAndItsConnectionAreSampled) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const QString port = QString::number(server.serverPort());
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(server.waitForNewConnection(5000));
  QTcpSocket* accepted = server.nextPendingConnection();
  const QString clientLocal = "127.0.0.1:" + QString::number(client.localPort());

  const auto rows = ConnectionSampler::sample();
  std::optional<NetworkConnection> listening, incoming, outgoing;
  for (const auto& r : rows) {
    if (r.pid != ::getpid()) continue;
    if (r.localAddress == "127.0.0.1:" + port && r.state == "LISTEN")
      listening = r;
    else if (r.localAddress == "127.0.0.1:" + port)
      incoming = r;
    else if (r.localAddress == clientLocal)
      outgoing = r;
  }
  ASSERT_TRUE(listening && incoming && outgoing);
  EXPECT_EQ(listening->direction, Dir::listening);
  EXPECT_FALSE(listening->remoteAddress);
  EXPECT_EQ(incoming->direction, Dir::incoming);
  EXPECT_EQ(incoming->remoteAddress, clientLocal);
  EXPECT_EQ(outgoing->direction, Dir::outgoing);
  EXPECT_EQ(outgoing->state, "ESTABLISHED");
  EXPECT_EQ(outgoing->proto, "TCP");
  EXPECT_FALSE(outgoing->process.isEmpty());
  delete accepted;
}

TEST(Connections, ThousandsOfSocketsOfOneProcessAreListedAndTheirOwnersKept) {
  constexpr int kCount = 5000;
  test::LoopbackConnections many(kCount);
  ASSERT_TRUE(many.complete(kCount)) << "could not open " << kCount << " loopback connections";
  const QString listening = "127.0.0.1:" + QString::number(many.port);
  auto mine = [&](const QList<NetworkConnection>& rows) {
    int incoming = 0, outgoing = 0;
    for (const auto& r : rows) {
      if (r.pid != ::getpid() || r.state != "ESTABLISHED") continue;
      if (r.localAddress == listening) ++incoming;
      if (r.remoteAddress == listening) ++outgoing;
    }
    return std::pair{incoming, outgoing};
  };
  // Other programs of this machine open sockets meanwhile, so how often the index walks is shown on
  // a fixture tree (below); here the lists must be whole each time.
  SocketOwnerIndex index;
  EXPECT_EQ(mine(ConnectionSampler::sample(SystemRoot::live(), index)), std::pair(kCount, kCount));
  EXPECT_EQ(mine(ConnectionSampler::sample(SystemRoot::live(), index)), std::pair(kCount, kCount));

  // Closed client ends leave the list (or stay as sockets nobody holds); their peers stay listed.
  for (int i = 0; i < 1000; ++i) ::close(many.clients[size_t(i)]);
  many.clients.erase(many.clients.begin(), many.clients.begin() + 1000);
  const auto [incoming, outgoing] = mine(ConnectionSampler::sample(SystemRoot::live(), index));
  EXPECT_EQ(outgoing, kCount - 1000);
  EXPECT_LE(incoming, kCount);

  // A new socket is found on the next call.
  test::LoopbackConnections one(1);
  ASSERT_TRUE(one.complete(1));
  const auto rows = ConnectionSampler::sample(SystemRoot::live(), index);
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const NetworkConnection& r) {
    return r.localAddress == "127.0.0.1:" + QString::number(one.port) && r.pid == ::getpid();
  }));

  // The traffic sampler asks the same index about the kernel's sockets and sums them per process.
  const auto block = NetworkProcessSampler::takeBlock(index);
  ASSERT_TRUE(block) << "sock_diag could not be asked";
  EXPECT_TRUE(std::any_of(block->keyBegin(), block->keyEnd(),
                          [](const QString& id) { return id.endsWith("." + QString::number(::getpid())); }));
}

TEST(Connections, UnreadableDescriptorsAndTableLinesArePassedOver) {
  test::FixtureRoot f;
  QByteArray tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
  auto line = [](int sl, int localPort, quint64 inode) {
    return QByteArray::number(sl) + ": 0100007F:" + QByteArray::number(localPort, 16).toUpper() +
           " 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 " +
           QByteArray::number(inode) + " 1 0\n";
  };
  // Process 10 holds sockets 1000-1999 beside descriptors that are no sockets; 11 has a descriptor
  // folder that cannot be listed; 12 a link that only looks like one; sockets 5000-5099 have no owner.
  for (int i = 0; i < 1000; ++i) {
    tcp += line(i, 20000 + i, 1000 + quint64(i));
    f.link(QStringLiteral("proc/10/fd/%1").arg(i + 3), QStringLiteral("socket:[%1]").arg(1000 + i));
  }
  for (int i = 0; i < 100; ++i) tcp += line(2000 + i, 30000 + i, 5000 + quint64(i));
  tcp += line(3000, 40000, 0);                 // time-wait: no inode
  tcp += line(3001, 40001, 7000);              // held by the process whose folder cannot be read
  tcp += line(3002, 40002, 7001);              // held through a malformed link only
  tcp += "garbage line\n   9: 0100007F:1F90";  // and a last line cut short
  f.put("proc/net/tcp", tcp);
  f.put("proc/10/comm", "server\n");
  f.link("proc/10/fd/0", "/dev/null");
  f.link("proc/10/fd/1", "pipe:[77]");
  f.put("proc/11/fd", "a file where the folder should be");
  f.link("proc/12/fd/4", "socket:[7001");

  SocketOwnerIndex index(f.root);
  for (int round = 0; round < 2; ++round) {
    const auto rows = ConnectionSampler::sample(f.root, index);
    ASSERT_EQ(rows.size(), 1000) << "round " << round;
    EXPECT_EQ(rows.first().process, "server");
    EXPECT_EQ(rows.first().localAddress, "127.0.0.1:20000");
    EXPECT_EQ(rows.last().localAddress, "127.0.0.1:" + QString::number(20999));
  }
  EXPECT_EQ(index.walks(), 1) << "sockets without an owner do not send every call through a walk";

  // A socket handed to another process is found there once its old descriptor is gone.
  f.remove("proc/10/fd/3");
  f.put("proc/13/comm", "worker\n");
  f.link("proc/13/fd/9", "socket:[1000]");
  const auto rows = ConnectionSampler::sample(f.root, index);
  EXPECT_EQ(index.walks(), 2);
  ASSERT_EQ(rows.size(), 1000);
  EXPECT_EQ(rows.last().pid, 13);
  EXPECT_EQ(rows.last().process, "worker");
}

TEST(NetworkProcessSampler, RankingTakesDifferencesAboveTheFloor) {
  const NetworkProcessSampler::Block before{{"a.1", 1000}, {"b.2", 5000}, {"c.3", 100}, {"e.5", 0}};
  const NetworkProcessSampler::Block latest{
      {"a.1", 1500}, {"b.2", 4000}, {"c.3", 613}, {"d.4", 2000}, {"e.5", 600}};
  const auto ranked = NetworkProcessSampler::rank(before, latest, 1);
  QStringList ids;
  for (const auto& r : ranked) ids << r.identifier;
  EXPECT_EQ(ids, (QStringList{"d.4", "e.5", "c.3"}));  // a: 500 is not above 512; b went down
  EXPECT_EQ(ranked[0].rate, 2000);
  EXPECT_EQ(NetworkProcessSampler::rank({}, {{"x.1", 100}}, 0).value(0).rate, 1000) << "interval 0 -> 0.1 s";

  test::FixtureRoot f;
  f.put("proc/4242/stat", "4242 (named) S 1 0 0 0 -1 0 0 0 0 0 1 1 0 0 20 0 1 0 9 1000 1 0 0\n");
  const auto usages = NetworkProcessSampler::results(
      {{"two words.4242", 900}, {"gone.999", 800}, {"odd.x", 700}, {"tail.", 600}}, 10, f.root);
  ASSERT_EQ(usages.size(), 4);
  EXPECT_EQ(usages[0].name, "named");
  EXPECT_EQ(usages[1].pid, 999);
  EXPECT_EQ(usages[1].name, "gone");
  EXPECT_EQ(usages[2].pid, -1);
  EXPECT_EQ(usages[2].name, "odd.x");
  EXPECT_EQ(usages[3].pid, -1);
  EXPECT_TRUE(NetworkProcessSampler::results({{"a.1", 900}}, 0, f.root).isEmpty());
}

// A request made while one is under way is dropped, not queued behind it: queued, each would run in
// turn a second apart, and keep its captures until then.
TEST(NetworkProcessSampler, ARequestWhileOneIsUnderWayIsDropped) {
  if (!NetworkProcessSampler::socketBytes()) GTEST_SKIP() << "sock_diag could not be asked";
  QObject context;
  int completions = 0;
  {
    NetworkProcessSampler sampler(SystemRoot::live());
    auto request = [&] { sampler.sampleTopProcesses(1, 5, &context, [&](QList<ProcessUsage>) { ++completions; }); };
    for (int i = 0; i < 3; ++i) request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 0; }, 10000));
    // Once the first is done, the next request runs again.
    request();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completions > 1; }, 10000));
  }
  // The sampler has waited for whatever was still queued; its results arrive through the context.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(completions, 2);
}

TEST(NetworkProcessSampler, ALoopbackTransferIsCountedForThisProcess) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QTcpSocket client;
  client.connectToHost(QHostAddress::LocalHost, server.serverPort());
  ASSERT_TRUE(client.waitForConnected(5000));
  ASSERT_TRUE(server.waitForNewConnection(5000));
  QTcpSocket* peer = server.nextPendingConnection();

  const auto before = NetworkProcessSampler::takeBlock(SystemRoot::live());
  ASSERT_TRUE(before) << "sock_diag could not be asked";
  const QByteArray payload(1 << 20, 'x');
  client.write(payload);
  qint64 got = 0;
  for (int round = 0; round < 1000 && got < payload.size(); ++round) {
    client.waitForBytesWritten(20);
    if (peer->waitForReadyRead(20)) got += peer->readAll().size();
  }
  ASSERT_EQ(got, payload.size());
  const auto after = NetworkProcessSampler::takeBlock(SystemRoot::live());
  ASSERT_TRUE(after);
  const auto ranked = NetworkProcessSampler::rank(*before, *after, 1);
  const QString suffix = "." + QString::number(::getpid());
  double mine = 0;
  for (const auto& r : ranked)
    if (r.identifier.endsWith(suffix)) mine = r.rate;
  // Both ends belong to this process: sent (acknowledged) plus received, about 2 MiB.
  EXPECT_GE(mine, 2.0 * payload.size() * 0.9);
  delete peer;
}

}  // namespace
}  // namespace navrillo
