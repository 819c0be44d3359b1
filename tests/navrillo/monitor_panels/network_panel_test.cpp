// The network panel: its frame (tabs by capability, chips, the footer's counts, heights per tab),
// the connections of sockets this test opens on loopback with the filter, the search and the row
// actions, the DNS tab over the observer, and the diagnostics tab against loopback peers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include "foundation/kit/busy_ring.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor/network_diagnostics.hpp"
#include "monitor/speed_stand_in.hpp"
#include "monitor_panels/detail/network_controls.hpp"
#include "monitor_panels/detail/network_rows.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/memory_detail_panel.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using Direction = NetworkConnection::Direction;
using Filter = NetworkDetailPanel::Filter;
using Tab = NetworkDetailPanel::Tab;

// The values are returned in the order of NetworkConnection's members, so the order here must
// follow that struct. A missing remote address or state is passed as nullopt and not as an empty
// text.
NetworkConnection conn(qint32 pid, const char* process, const char* proto, const char* local,
                       std::optional<QString> remote, std::optional<QString> state, Direction d) {
  return {pid,
          QString::fromLatin1(process),
          QString::fromLatin1(proto),
          QString::fromLatin1(local),
          remote,
          state,
          d};
}

// Application flag and path are separate arguments, so that a test can make an application without
// a path, the case in which a chip shows no icon. The rate is a fixed text.
RankedProcess chip(qint32 pid, const QString& name, bool app = false, std::optional<QString> path = {}) {
  ProcessUsage u;
  u.pid = pid;
  u.name = name;
  u.isApplication = app;
  u.executablePath = path;
  return {u, QStringLiteral("12 KB/s")};
}

TEST(ConnectionFilter, DirectionAndSearch) {
  // The cases below name these rows by index. Rows 0 and 1 share a process and a port, so
  // direction has something to tell apart that the search cannot.
  const QList<NetworkConnection> all{
      conn(10, "sshd", "tcp", "0.0.0.0:22", std::nullopt, "LISTEN", Direction::listening),
      conn(10, "sshd", "tcp", "10.0.0.2:22", "10.0.0.9:51000", "ESTABLISHED", Direction::incoming),
      conn(20, "Firefox", "tcp6", "[::1]:40000", "[2001:db8::1]:443", "ESTABLISHED", Direction::outgoing),
      conn(30, "resolver", "udp", "127.0.0.1:5353", std::nullopt, std::nullopt, Direction::outgoing),
  };
  struct Case {
    const char* name;
    Filter filter;
    const char* query;
    QList<int> rows;
  };
  // Traced for "  22 ": the spaces at the ends are dropped, and "22" is found in the local
  // addresses of rows 0 and 1. "30" is the process id of row 3 but stands in none of the searched
  // texts, so nothing is found. "ssh" matches rows 0 and 1, of which the listening filter leaves
  // row 0.
  const Case cases[] = {
      {"everything", Filter::all, "", {0, 1, 2, 3}},
      {"spaces only are no search", Filter::all, " \t ", {0, 1, 2, 3}},
      {"a port with spaces around it", Filter::all, "  22 ", {0, 1}},
      {"the remote address", Filter::all, "2001:db8", {2}},
      {"a name in another case", Filter::all, "FIREFOX", {2}},
      {"protocol and state are not searched", Filter::all, "ESTABLISHED", {}},
      {"nor the process id", Filter::all, "30", {}},
      {"listening with a search", Filter::listening, "ssh", {0}},
      {"incoming", Filter::incoming, "", {1}},
      {"outgoing with a search the filter left nothing for", Filter::outgoing, "sshd", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QList<NetworkConnection> expected;
    // The expected list is built in index order, so the comparison also requires that filtering
    // keeps the order of the input.
    for (int i : c.rows) expected.append(all[i]);
    EXPECT_EQ(NetworkDetailPanel::filtered(all, c.filter, QString::fromLatin1(c.query)), expected);
  }
  // A listener has no remote end, and the row shows a dash for it.
  EXPECT_EQ(ConnectionRow::remoteText(all[0]), "—");
  EXPECT_EQ(ConnectionRow::stateText(all[3]), "udp") << "no state: the protocol in its place";
}

// A fixture with an engine over prepared files, an observer whose name lookups are answered by the
// test, and diagnostics that read the interface from a member. Graphs receive plain pointers to
// the observer and the diagnostics, so a test that replaces either one must do it before it calls
// networkGraph().
class NetworkPanelTest : public test::PanelsFixture {
 protected:
  std::unique_ptr<DNSObserver> dns;
  std::unique_ptr<NetworkDiagnostics> diagnostics;
  // Counts how often the diagnostics asked for the interface, which is how a test sees that
  // entering the tab triggers a reading.
  int infoReads = 0;
  // What the next reading returns. Changing it has no effect on the panel until something asks for
  // a new reading, such as entering the tab or the refresh button.
  NetworkInterfaceInfo info;
  // Handed over when makeDiagnostics runs, so a test that changes these calls it again and then
  // builds its panel.
  DiagnosticsEndpoints endpoints;
  // Process id and force flag of each quit request, in the order they were made.
  QList<std::pair<qint32, bool>> quits;

  void SetUp() override {
    PanelsFixture::SetUp();
    machine(1, false);
    makeEngine();
    // Two addresses share one host name, one has a very long name, and the rest have none.
    // Answering from this function keeps the lookups independent of the network the test runs on.
    dns = std::make_unique<DNSObserver>([](const QString& address) -> std::optional<QString> {
      if (address == "198.51.100.3" || address == "198.51.100.20") return QStringLiteral("cdn.example.net");
      if (address == "203.0.113.7")
        return QStringLiteral("a-very-long-host-name-of-some-content-network.example.org");
      return std::nullopt;
    });
    makeDiagnostics();
  }
  void makeDiagnostics() {
    diagnostics = std::make_unique<NetworkDiagnostics>(endpoints, [this] {
      ++infoReads;
      return info;
    });
  }
  PanelGraph networkGraph() {
    // The given function runs on the parts before the graph is made, and puts in whichever
    // observer and diagnostics the fixture holds at that moment.
    PanelGraph g = graph(desktop, [this](test::GraphParts& parts) {
      parts.dns = dns.get();
      parts.diagnostics = diagnostics.get();
    });
    g.capabilities.wifiKillSwitch = false;
    return g;
  }
  std::unique_ptr<NetworkDetailPanel> panel(const PanelGraph& g) {
    // Requests to quit are written down and not carried out. A test below chooses Force Quit on
    // its own process and relies on this.
    auto p = std::make_unique<NetworkDetailPanel>(g, [this](const ProcessUsage& u, bool force) {
      quits.append({u.pid, force});
    });
    setEnvironmentPalette(p.get(), Palette::light());
    // Shown and laid out before it is returned, because a child widget does not count as visible
    // while its window is hidden, and many checks ask for visibility.
    p->show();
    QCoreApplication::processEvents();
    return p;
  }
  static void shoot(NetworkDetailPanel& p, const QString& name) {
    for (const test::Look& look : test::looks()) {
      test::dress(p, look);
      QCoreApplication::processEvents();
      test::screenshot(p, QStringLiteral("network-%1-%2").arg(name, look.name));
    }
    // Puts the first look back after the last picture, since callers go on checking the panel: the
    // diagnostics test compares colours with the light palette after taking pictures.
    test::dress(p, test::looks().front());
  }
};

TEST_F(NetworkPanelTest, TheRibbonOpensTheMemoryAndNetworkPanels) {
  ToolPanel r(networkGraph());
  r.resize(900, ToolPanel::kHeight);
  r.show();
  r.toggleSystem();
  // Opens each panel through the tile's own action, the way a click would, and not by setting the
  // expanded kind directly. The engine's expanded kind is checked afterwards to show that the
  // ribbon passed the change on.
  r.tile(MetricKind::memory)->tile()->config().primaryAction();
  EXPECT_TRUE(qobject_cast<MemoryDetailPanel*>(r.tile(MetricKind::memory)->panel()));
  r.tile(MetricKind::network)->tile()->config().primaryAction();
  EXPECT_EQ(engine->expandedKind(), MetricKind::network);
  auto* p = qobject_cast<NetworkDetailPanel*>(r.tile(MetricKind::network)->panel());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width(), NetworkDetailPanel::kWidth);
}

TEST_F(NetworkPanelTest, FrameChipsCountsAndTabs) {
  PanelGraph sandboxed = networkGraph();
  // Set on the copy before the panel is built. It removes the connections tab, so two tabs remain
  // and the panel starts on DNS.
  sandboxed.capabilities.rawConnectionTable = false;
  auto closed = panel(sandboxed);
  ASSERT_EQ(closed->tabButtons().size(), 2);
  EXPECT_EQ(closed->tabButtons()[0]->text(), "DNS requests");
  EXPECT_EQ(closed->tabButtons()[1]->text(), "Info & tests");
  EXPECT_EQ(closed->tab(), Tab::dns) << "without the socket table the panel opens on the DNS tab";
  EXPECT_FALSE(closed->panicButton());
  closed->setTab(Tab::connections);
  EXPECT_EQ(closed->tab(), Tab::dns) << "a tab that is not offered cannot be chosen";
  PanelFigures opening;
  opening.connections = {
      conn(40, "browser", "tcp", "10.0.0.2:50000", "198.51.100.3:443", "ESTABLISHED", Direction::outgoing)};
  closed->setFigures(opening);
  EXPECT_FALSE(dns->isResolving()) << "the figures it opens with are fed only when they next change";
  // One more connection makes the figures differ from those the panel opened with, and this change
  // is what starts the lookups.
  opening.connections.append(
      conn(41, "mail", "tcp", "10.0.0.2:50001", "198.51.100.20:443", "ESTABLISHED", Direction::outgoing));
  closed->setFigures(opening);
  EXPECT_TRUE(dns->isResolving());
  // The observer is shared with the next panel, so its lookups are allowed to finish before this
  // panel is closed.
  ASSERT_TRUE(test::waitUntil([&] { return !dns->isResolving(); }));
  closed.reset();

  auto p = panel(networkGraph());
  EXPECT_EQ(p->tab(), Tab::connections);
  PanelFigures figures;
  figures.state.fraction = 0.25;
  figures.state.headline = QStringLiteral("1.2 MB/s");
  figures.state.detail = QStringLiteral("↓ 1 MB/s   ↑ 200 KB/s");
  figures.state.history = {0.1};
  p->setFigures(figures);
  EXPECT_FALSE(p->chipRow()->isVisible()) << "no processes: the trend card alone";
  EXPECT_EQ(p->trendCard()->height(), 34 + 8) << "one value draws no line but keeps the card's height";
  EXPECT_EQ(p->gauge()->text(), "1.2 MB/s");
  // The card's tint depends on the palette's glass flag: opacity 0.1 with glass and 0.18 without.
  // Setting the palette on a panel that is already shown also checks that it recolours.
  for (bool glass : {true, false}) {
    Palette look = Palette::light();
    look.usesGlassEffect = glass;
    setEnvironmentPalette(p.get(), look);
    EXPECT_EQ(p->trendCard()->fill(), withOpacity(look.network, glass ? 0.1 : 0.18));
  }
  setEnvironmentPalette(p.get(), Palette::light());

  for (int i = 0; i < 12; ++i)
    figures.state.topProcesses.append(chip(500 + i, QStringLiteral("proc%1").arg(i)));
  // The first three of the twelve are replaced by special cases: process id 0, an application with
  // a path, and an application without one. Ids 512 and 513 continue after 500 to 511, so no id
  // occurs twice.
  figures.state.topProcesses[0] = chip(0, "kernel");
  figures.state.topProcesses[1] = chip(512, "player", true, QStringLiteral("/usr/bin/player"));
  figures.state.topProcesses[2] = chip(513, "tool", true);
  // 10 connections: 3 incoming, 4 outgoing, 3 listening.
  for (int i = 0; i < 10; ++i)
    figures.connections.append(conn(
        700, "srv", "tcp", QByteArray("127.0.0.1:" + QByteArray::number(1000 + i)), std::nullopt, "LISTEN",
        i < 3   ? Direction::incoming
        : i < 7 ? Direction::outgoing
                : Direction::listening));
  // All ten connections carry the state LISTEN and no remote address whatever their direction, so
  // the counts in the footer can come from the direction alone.
  p->setFigures(figures);
  QCoreApplication::processEvents();
  const QList<ProcessChip*> chips = p->chips();
  ASSERT_EQ(chips.size(), 8) << "the first 8 of 12";
  EXPECT_TRUE(p->chipRow()->isVisible());
  EXPECT_FALSE(chips[0]->showsIcon());
  EXPECT_TRUE(chips[1]->showsIcon());
  EXPECT_FALSE(chips[2]->showsIcon()) << "an application without a path has no icon";
  EXPECT_EQ(chips[2]->placement().name.left(), 6) << "and no gap for one";
  // A chip for process id 0 offers nothing to quit. The menu used next belongs to chip 1, the
  // player with id 512.
  EXPECT_TRUE(p->chipMenu(0).isEmpty()) << "pid 0";
  const auto menu = p->chipMenu(1);
  ASSERT_EQ(menu.size(), 2);
  EXPECT_EQ(menu[0].title, "Quit “player”");
  EXPECT_EQ(menu[1].title, "Force Quit “player”");
  menu[0].action();
  menu[1].action();
  EXPECT_EQ(quits, (QList<std::pair<qint32, bool>>{{512, false}, {512, true}}));
  EXPECT_EQ(p->countLabel()->text(), "10 connections · 3 in · 4 out");
  // The shown text is the one after any shortening to the available width, so being equal to the
  // full text means that nothing was cut.
  EXPECT_EQ(p->countLabel()->shownText(), p->countLabel()->text()) << "the count line is never cut";
  shoot(*p, "connections");

  // Heights follow the tab; the width stays.
  const int connectionsHeight = p->placement().content.height();
  // Goes by way of the DNS tab because the diagnostics tab has to be left before it can be entered
  // a second time. Two entries give the two readings awaited below.
  p->setTab(Tab::diagnostics);
  p->setTab(Tab::dns);
  p->setTab(Tab::diagnostics);
  QCoreApplication::processEvents();
  EXPECT_TRUE(test::waitUntil([&] { return infoReads == 2; }))
      << "each switch to the tab reads the interface";
  EXPECT_EQ(p->diagnosticsScroll()->height(), NetworkDetailPanel::kDiagnosticsHeight);
  EXPECT_EQ(p->width(), NetworkDetailPanel::kWidth);
  EXPECT_EQ(p->placement().content.height(), NetworkDetailPanel::kDiagnosticsHeight);
  p->setTab(Tab::connections);
  QCoreApplication::processEvents();
  // Back on the first tab the height must equal the one measured before the visits, so nothing of
  // the taller or shorter tabs is left behind.
  EXPECT_EQ(p->placement().content.height(), connectionsHeight);
  EXPECT_EQ(p->connectionView()->parentWidget()->height(), NetworkDetailPanel::kConnectionListHeight);
}

// Sockets of this process on loopback: a listener, one connection to it (both ends), and a UDP socket.
struct OwnSockets {
  QTcpServer server;
  QTcpSocket client;
  // The server's end of the connection. It belongs to the server object, as Qt hands it out, so it
  // is not deleted here.
  QTcpSocket* accepted = nullptr;
  QUdpSocket udp;
  bool open() {
    // Port 0 lets the system pick a free port, so parallel runs do not collide. port() gives a
    // usable number only after open() has succeeded.
    if (!server.listen(QHostAddress::LocalHost, 0)) return false;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    // Both ends are awaited, up to five seconds each, so that after open() returns true a sample
    // can find the listener, the client's end and the accepted end.
    if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000)) return false;
    accepted = server.nextPendingConnection();
    return accepted && udp.bind(QHostAddress::LocalHost, 0);
  }
  QString port() const { return QString::number(server.serverPort()); }
};

TEST_F(NetworkPanelTest, ConnectionsOfSocketsTheTestOpened) {
  OwnSockets own;
  ASSERT_TRUE(own.open());
  const QList<NetworkConnection> sampled = ConnectionSampler::sample();
  QList<NetworkConnection> mine;
  for (const NetworkConnection& c : sampled)
    if (c.pid == ::getpid()) mine.append(c);
  auto p = panel(networkGraph());
  // Watches the model for the rest of the test and aborts on the first change that breaks Qt's
  // model rules, such as a row count that does not fit the announced insertions and removals.
  QAbstractItemModelTester tester(p->connectionModel(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(p->connectionEmpty()->text(), "Measuring…") << "no sample yet";
  PanelFigures figures;
  figures.connections = sampled;
  p->setFigures(figures);
  EXPECT_EQ(p->connectionModel()->rows(), sampled) << "the engine's order, unsorted";

  // The port, typed with spaces, finds the listener and both ends of the connection.
  QTest::keyClicks(p->searchField(), " " + own.port() + " ");
  // The query keeps the spaces exactly as typed; they are dropped when rows are matched, not in
  // the field.
  EXPECT_EQ(p->query(), " " + own.port() + " ");
  QList<Direction> directions;
  // Other processes may have rows that contain the same digits, so the directions are collected
  // for this process alone.
  for (const NetworkConnection& c : p->connectionModel()->rows())
    if (c.pid == ::getpid()) directions.append(c.direction);
  // The sample's order is not fixed, so the directions are sorted by their enum value, and the
  // expected list is written in that order.
  std::sort(directions.begin(), directions.end());
  EXPECT_EQ(directions, (QList<Direction>{Direction::incoming, Direction::outgoing, Direction::listening}));

  // The filter applies first, then the search.
  QTest::mouseClick(p->filterPicker(), Qt::LeftButton, {},
                    p->filterPicker()->segmentRects()[3].center().toPoint());
  EXPECT_EQ(p->filter(), Filter::listening);
  // Stops the test here if the count is wrong, because the next line reads row 0.
  ASSERT_EQ(p->connectionModel()->rowCount(), 1);
  const NetworkConnection listener = p->connectionModel()->rows()[0];
  EXPECT_EQ(listener.state, "LISTEN");
  EXPECT_FALSE(listener.remoteAddress);
  QList<NetworkDetailPanel::MenuItem> menu = p->connectionMenu(0);
  ASSERT_EQ(menu.size(), 4) << "quit, force quit, divider, copy PID; no remote to copy";
  // The divider is an item with an empty title, so it takes up index 2 and moves Copy PID to index
  // 3.
  EXPECT_EQ(menu[2].title, QString());
  EXPECT_EQ(menu[3].title, QStringLiteral("Copy PID (%1)").arg(::getpid()));
  // A known text goes in first, so the check after the action cannot pass on something that was
  // already on the clipboard.
  QGuiApplication::clipboard()->setText("before");
  menu[3].action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::number(::getpid()));
  // This asks to force quit the running test itself; the fixture's callback only notes the
  // request.
  menu[1].action();
  EXPECT_EQ(quits, (QList<std::pair<qint32, bool>>{{::getpid(), true}}));
  QCoreApplication::processEvents();
  test::screenshot(*p, "network-connections-listening");

  // The outgoing end offers its remote address; an unknown owner offers only that.
  p->setFilter(Filter::outgoing);
  ASSERT_EQ(p->connectionModel()->rowCount(), 1);
  menu = p->connectionMenu(0);
  // The same four items as for the listener, with the remote address following at index 4.
  ASSERT_EQ(menu.size(), 5);
  menu[4].action();
  EXPECT_EQ(menu[4].title, "Copy Path");
  // Seen from the client, the remote end is the listener, so the address copied is the loopback
  // address with the server's port.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "127.0.0.1:" + own.port());

  // The tab keeps its search and filter across a visit to another tab.
  p->setTab(Tab::dns);
  p->setTab(Tab::connections);
  EXPECT_EQ(p->filter(), Filter::outgoing);
  EXPECT_EQ(p->searchField()->text(), " " + own.port() + " ");
  // Nothing matches, so the empty text takes the list's place. It no longer says that the panel is
  // measuring, since a sample has arrived and it is the search that left no rows.
  p->setQuery("no such process anywhere");
  EXPECT_EQ(p->connectionEmpty()->text(), "No open connections");
  EXPECT_FALSE(p->connectionView()->isVisible());

  // The UDP socket has no state: its protocol stands in the state column and after it.
  p->setFilter(Filter::all);
  // The UDP socket was also bound to a port the system chose, and searching for that number leaves
  // its one row.
  p->setQuery(QString::number(own.udp.localPort()));
  ASSERT_EQ(p->connectionModel()->rowCount(), 1);
  const NetworkConnection udp = p->connectionModel()->rows()[0];
  EXPECT_EQ(ConnectionRow::stateText(udp), udp.proto);
  EXPECT_EQ(udp.proto, "UDP");

  // Later samples apply as row changes against the model tester: a closed connection goes, a new
  // one comes, and the rest keep their places.
  p->setQuery(QString());
  // Aborting closes both ends at once without waiting for pending data. The listener stays open
  // for the second connection.
  own.client.abort();
  own.accepted->abort();
  QTcpSocket second;
  second.connectToHost(QHostAddress::LocalHost, own.server.serverPort());
  // Both waits must succeed before the next sample is taken, or the new connection might not be in
  // it.
  ASSERT_TRUE(second.waitForConnected(5000));
  ASSERT_TRUE(own.server.waitForNewConnection(5000));
  figures.connections = ConnectionSampler::sample();
  p->setFigures(figures);
  // With the filter on all and the query empty, the model must hold the whole sample, so the two
  // lists can be compared directly.
  EXPECT_EQ(p->connectionModel()->rows(), figures.connections);
  QList<NetworkConnection> reordered = figures.connections;
  // Reversing keeps the same connections but changes their places, so the model has to reorder
  // rows without any coming or going.
  std::reverse(reordered.begin(), reordered.end());
  figures.connections = reordered;
  p->setFigures(figures);
  EXPECT_EQ(p->connectionModel()->rows(), reordered);
}

TEST_F(NetworkPanelTest, DNSTabFollowsTheObserver) {
  // Each lookup waits for a permit from this semaphore, which holds the observer in its resolving
  // state for as long as the test needs to look at the spinner and the empty text.
  QSemaphore release;
  // Replaces the fixture's observer before networkGraph() is called, since the graph takes the
  // pointer the fixture holds at that time.
  dns = std::make_unique<DNSObserver>([&](const QString& address) -> std::optional<QString> {
    release.tryAcquire(1, 30000);  // bounded, so a failed test cannot hang the pool
    // Both addresses of the first sample begin with this prefix and get the same host name, so
    // they end up in one row.
    if (address.startsWith("198.51.100.")) return QStringLiteral("cdn.example.net");
    return QStringLiteral("a-very-long-host-name-of-some-content-delivery-network.example.org");
  });
  auto p = panel(networkGraph());
  QAbstractItemModelTester tester(p->dnsModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  PanelFigures figures;
  figures.connections = {
      conn(40, "browser", "tcp", "10.0.0.2:50000", "198.51.100.3:443", "ESTABLISHED", Direction::outgoing),
      conn(41, "mail", "tcp", "10.0.0.2:50001", "198.51.100.20:443", "ESTABLISHED", Direction::outgoing)};
  p->setFigures(figures);
  EXPECT_FALSE(dns->isResolving()) << "nothing is fed while another tab shows";
  p->setTab(Tab::dns);
  ASSERT_TRUE(dns->isResolving()) << "entering the tab feeds the observer";
  QCoreApplication::processEvents();
  EXPECT_TRUE(p->resolvingSpinner()->isVisible());
  EXPECT_TRUE(p->dnsEmpty()->isVisible()) << "no entries yet: the header and the empty text";
  EXPECT_EQ(p->dnsEmpty()->text(), "No requests captured yet.");
  // The lookups are still held back here, so the spinner disappears because of the tab and not
  // because the work is done.
  p->setTab(Tab::diagnostics);
  EXPECT_FALSE(p->resolvingSpinner()->isVisible()) << "only on the DNS tab";
  p->setTab(Tab::dns);
  // Two permits for the two addresses. With fewer, a lookup would sit out its limit of 30000
  // milliseconds.
  release.release(2);
  ASSERT_TRUE(test::waitUntil([&] { return !dns->isResolving(); }));
  ASSERT_EQ(p->dnsModel()->rowCount(), 1);
  EXPECT_FALSE(p->resolvingSpinner()->isVisible());
  const DNSEntry entry = p->dnsModel()->rows()[0];
  // The addresses are ordered as text: they first differ after "198.51.100.", where "2" comes
  // before "3", so 20 stands ahead of 3.
  EXPECT_EQ(DNSRow::addressText(entry), "198.51.100.20, 198.51.100.3") << "characters, not numbers";
  EXPECT_EQ(entry.processList(), "browser, mail");
  EXPECT_EQ(p->dnsView()->height(), NetworkDetailPanel::kDNSListHeight);
  QGuiApplication::clipboard()->setText("before");
  const auto menu = p->dnsMenu(0);
  // One item whatever number of addresses the row has, and it copies the host name.
  ASSERT_EQ(menu.size(), 1);
  EXPECT_EQ(menu[0].title, "Copy Path");
  menu[0].action();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "cdn.example.net");

  // A new sample while the tab shows feeds the observer again.
  figures.connections.append(
      conn(42, "sync", "tcp", "10.0.0.2:50002", "203.0.113.7:443", "ESTABLISHED", Direction::outgoing));
  // One permit for the one new address, given before the figures are set so that its lookup need
  // not wait. Its host name differs from the first, which is what makes a second row.
  release.release(1);
  p->setFigures(figures);
  ASSERT_TRUE(test::waitUntil([&] { return p->dnsModel()->rowCount() == 2; }));
  const QRectF rowRect(0, 0, 596, DNSRow::height());
  const DNSRow::Geometry g = DNSRow::geometry(rowRect, false);
  EXPECT_EQ(g.time.width(), DNSRow::kTime);
  // The host column takes what the others leave: 596 less 24, 150, 48 and 64 is 310. A change to
  // any of the other widths has to show up here.
  EXPECT_EQ(g.host.width(), 596 - 24 - 150 - 48 - 64);
  shoot(*p, "dns");
}

TEST_F(NetworkPanelTest, DiagnosticsAgainstLoopbackPeers) {
  // A listener on loopback is enough for the latency tests, because the system completes the TCP
  // handshake without the test accepting the connection. The same port stands in for the gateway
  // and for the resolver.
  QTcpServer gateway;
  ASSERT_TRUE(gateway.listen(QHostAddress::LocalHost, 0));
  test::SpeedStandIn speed;
  info.serviceName = QStringLiteral("Wi-Fi");
  info.bsdName = QStringLiteral("wlan0");
  info.ipv4 = QStringLiteral("127.0.0.1");
  info.netmask = QStringLiteral("255.0.0.0");
  info.router = QStringLiteral("127.0.0.1");
  // The last server is an IPv6 address, so the joined text checked below covers both kinds. The
  // IPv6 address of the interface itself stays unset and shows a dash.
  info.dnsServers = {"127.0.0.53", "127.0.0.54", "::1"};
  info.macAddress = QStringLiteral("02:00:00:00:00:01");
  endpoints.lookupHost = "localhost";
  endpoints.gatewayPorts = {gateway.serverPort()};
  endpoints.resolvers = {"127.0.0.1"};
  endpoints.resolverPort = gateway.serverPort();
  endpoints.speedTest = speed.base();
  // The limits are far longer than loopback needs, so a slow machine does not turn a test into a
  // failure.
  endpoints.requestTimeoutMs = 60000;
  endpoints.gatewayTimeout = endpoints.internetTimeout = 30;
  // The fixture built its diagnostics with the default endpoints, so they are made again with the
  // ones set above, before the panel takes a pointer to them.
  makeDiagnostics();
  auto p = panel(networkGraph());
  p->setTab(Tab::diagnostics);
  // Entering the tab asks for the interface, and the answer comes later. The labels are read once
  // it equals the prepared one.
  ASSERT_TRUE(test::waitUntil([&] { return diagnostics->info() == info; }));
  EXPECT_EQ(p->interfaceSymbol()->symbol(), "wifi");
  EXPECT_EQ(p->interfaceTitle()->text(), "Wi-Fi");
  EXPECT_EQ(p->interfaceName()->text(), "wlan0");
  EXPECT_EQ(p->infoValue(2)->text(), "—") << "no IPv6 address";
  EXPECT_EQ(p->infoValue(4)->text(), "127.0.0.53, 127.0.0.54, ::1");
  EXPECT_TRUE(p->infoValue(4)->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_EQ(p->infoValue(5)->text(), "—") << "no search domains";
  // Before the first run each of the five rows is idle: a dash, an empty circle and no detail
  // line.
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(p->testRow(row).value->text(), "—");
    EXPECT_EQ(p->testRow(row).icon->symbol(), "circle");
    EXPECT_FALSE(p->testRow(row).detail->isVisible());
  }
  EXPECT_EQ(p->testRow(0).title->text(), "Latency to gateway");
  EXPECT_EQ(
      p->diagnosticsNote()->text(),
      "Latency is the TCP handshake time. The speed test runs against 127.0.0.1 only when you start it; the "
      "uploaded payload is empty bytes.")
      << "the note names the service the settings point at";
  shoot(*p, "diagnostics-idle");

  QTest::mouseClick(p->runButton(), Qt::LeftButton);
  EXPECT_TRUE(p->cancelButton()->isVisible());
  EXPECT_FALSE(p->runButton()->isVisible());
  // Waits for the diagnostics and not for the button, and then checks that the button has come
  // back. Five tests in a row get up to two minutes.
  ASSERT_TRUE(test::waitUntil([&] { return !diagnostics->isRunning(); }, 120000));
  EXPECT_TRUE(p->runButton()->isVisible());
  for (int row = 0; row < 5; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(p->testRow(row).icon->symbol(), "checkmark.circle.fill");
    EXPECT_EQ(p->testRow(row).value->color(), Palette::light().network);
    // Times and speeds vary from run to run, so the value only has to be there; its colour and the
    // icon carry the result.
    EXPECT_FALSE(p->testRow(row).value->text().isEmpty());
  }
  EXPECT_EQ(p->testRow(0).detail->text(), "127.0.0.1") << "the gateway";
  EXPECT_EQ(p->testRow(3).detail->text(), "127.0.0.1") << "the speed-test host";
  shoot(*p, "diagnostics-done");

  // A wired interface without gateway: the gateway test warns, its dash in the warning colour.
  info = {};
  // Clearing the struct first also drops the router, the DNS servers and the interface name. This
  // is why the name label is hidden below and why the first two tests end differently in the
  // second run.
  info.serviceName = QStringLiteral("Wired connection 1");
  info.isWired = true;
  p->refreshButton()->click();
  // The new interface must have arrived before the tests start, since the gateway and DNS results
  // depend on it.
  ASSERT_TRUE(test::waitUntil([&] { return diagnostics->info() == info; }));
  EXPECT_EQ(p->interfaceSymbol()->symbol(), "cable.connector");
  EXPECT_FALSE(p->interfaceName()->isVisible());
  // The speed peer stops answering: cancelling during the download leaves that row idle and the
  // upload as the reset left it.
  speed.silent = true;
  diagnostics->runAll();
  // When the download is running, the tests before it have finished, so their rows can be checked
  // while the run is still under way.
  ASSERT_TRUE(test::waitUntil(
      [&] { return diagnostics->test("download")->outcome.kind == NetworkTest::Outcome::Kind::running; }));
  EXPECT_EQ(p->testRow(0).icon->symbol(), "minus.circle.fill");
  EXPECT_EQ(p->testRow(0).value->text(), "—");
  // The palette's disk colour serves as the warning colour. A missing gateway is a warning, while
  // missing DNS servers count as a failure and get the danger colour.
  EXPECT_EQ(p->testRow(0).value->color(), Palette::light().disk);
  EXPECT_EQ(p->testRow(1).value->color(), Palette::light().danger) << "no DNS servers";
  EXPECT_TRUE(p->testRow(3).spinner->isVisible());
  // A running row shows its spinner and an empty value, not the dash of an idle row.
  EXPECT_EQ(p->testRow(3).value->text(), QString());
  QTest::mouseClick(p->cancelButton(), Qt::LeftButton);
  // Checked without waiting: the click ends the run at once, although the speed peer never
  // answered.
  EXPECT_FALSE(diagnostics->isRunning());
  EXPECT_TRUE(p->runButton()->isVisible());
  EXPECT_EQ(p->testRow(3).icon->symbol(), "circle");
  EXPECT_EQ(p->testRow(4).value->text(), "—");
  EXPECT_EQ(p->testRow(0).icon->symbol(), "minus.circle.fill") << "finished rows keep their results";
}

}  // namespace
}  // namespace navrillo
