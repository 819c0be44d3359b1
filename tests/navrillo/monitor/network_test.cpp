// The TCP probe against loopback listeners (an answering one, a closed port, a silent one whose
// queue is full), the interface reader on fixture routes and resolver files, the DNS observer's
// filtering, batches and merging, and the Wi-Fi switch driving a fake nmcli on PATH.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor/network_probe.hpp"
#include "monitor/wifi_switch.hpp"

namespace navrillo {
namespace {

using Dir = NetworkConnection::Direction;

// A listener that never accepts, with its queue already filled, so new handshakes get no answer.
struct SilentListener {
  int fd = -1;
  quint16 port = 0;
  // The client ends stay open until the destructor, since they are what keeps the queue occupied.
  QList<int> fillers;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at zero, so the kernel picks a free one; getsockname then reports which.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Linux still queues one connection with a backlog of 0, so several attempts are made to be
    // sure it is full. The sockets are non-blocking because a connect that gets no answer would
    // otherwise hang the constructor. The pause afterwards gives the handshakes time to settle.
    for (int i = 0; i < 4; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers.append(c);
    }
    ::usleep(100000);
  }
  ~SilentListener() {
    for (int c : fillers) ::close(c);
    ::close(fd);
  }
};

// A name server that receives queries and never answers holds getaddrinfo for its own timeouts
// (5 s per attempt by default); the probe must still end at its limit. The name server is a silent
// UDP socket on 127.0.0.1:53, and a child in its own mount namespace sees a resolver file naming it.
TEST(TCPProbe, ASilentNameServerDoesNotOutlastTheLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for port 53 and a private mount namespace";
  // Nothing ever reads this socket, but it must stay bound until the child is done. Without it the
  // kernel would reject the queries at once and the lookup would fail early instead of hanging.
  const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(dns);
    GTEST_SKIP() << "127.0.0.1:53 is taken on this machine";
  }
  QTemporaryDir dir;
  const QByteArray conf = (dir.path() + "/resolv.conf").toUtf8();
  {
    FILE* f = std::fopen(conf.constData(), "w");
    ASSERT_TRUE(f);
    std::fputs("nameserver 127.0.0.1\n", f);
    std::fclose(f);
  }
  // The resolver file's path is fixed, so only a process with its own mounts can see another one
  // there. The child reports through its exit code: 0 for a probe that ended in time, 1 for a name
  // that resolved, 2 for a late end and 77 when the mounts could not be set up. It leaves with
  // _exit so that the parent's temporary directory and test state are not torn down twice.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The order matters: first a private namespace, then private propagation for the whole tree,
    // and only then the bind mount. Where mounts are shared, skipping the middle step would let
    // the new resolver file reach the rest of the machine.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(conf.constData(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
      ::_exit(77);
    QElapsedTimer t;
    t.start();
    // The limit is half a second and the check allows 3 s, which leaves room for a slow machine
    // yet stays under the resolver's first 5 s attempt.
    const auto r = TCPProbe::connect("probe-target.example.test", 80, 0.5);
    ::_exit(r ? 1 : t.elapsed() < 3000 ? 0 : 2);
  }
  int status = 0;
  QElapsedTimer waited;
  waited.start();
  // Polls instead of blocking, so a probe that never returns fails the test after 30 s rather than
  // stalling the run. A killed child has not exited normally, which the WIFEXITED check below
  // catches.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (waited.elapsed() > 30000) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    ::usleep(20000);
  }
  ::close(dns);
  ASSERT_TRUE(WIFEXITED(status));
  // This comes before the comparison with 0, because a machine that forbids private mounts says
  // nothing about the probe.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the name resolved; 2: the lookup outlasted the limit";
}

TEST(TCPProbe, AnsweringRefusingAndSilentPeers) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // The limit is given in seconds and the result comes back in milliseconds. The server never has
  // to accept: the kernel completes the handshake from the listen queue.
  const auto ms = TCPProbe::connect("127.0.0.1", server.serverPort(), 3);
  ASSERT_TRUE(ms);
  EXPECT_GT(*ms, 0);
  EXPECT_LT(*ms, 3000);
  {
    // "localhost" may resolve to ::1 first: this listener takes both families (only loopback
    // traffic reaches it here).
    QTcpServer both;
    ASSERT_TRUE(both.listen(QHostAddress::Any, 0));
    EXPECT_TRUE(TCPProbe::connect("localhost", both.serverPort(), 3)) << "a name goes through the lookup";
  }

  // The port is read before close(), since a server that no longer listens reports 0.
  const quint16 closed = server.serverPort();
  server.close();
  QElapsedTimer t;
  t.start();
  // The 30 s limit lies well above the 20 s bound, so a probe that ignored the refusal and waited
  // it out would fail here.
  EXPECT_FALSE(TCPProbe::connect("127.0.0.1", closed, 30));
  EXPECT_LT(t.elapsed(), 20000) << "a refusal ends at once, not at the time limit";

  SilentListener silent;
  EXPECT_FALSE(TCPProbe::connect("127.0.0.1", silent.port, 0.3));
  // Port 0 and a name that cannot resolve give the same empty result as a time-out, so callers
  // cannot tell these cases apart from it.
  EXPECT_FALSE(TCPProbe::connect("127.0.0.1", 0, 1));
  EXPECT_FALSE(TCPProbe::connect("no-such-host.invalid", 80, 1));

  // The outer optional says whether the callback has run, the inner one what it delivered. A plain
  // optional could not separate "not yet" from "no answer".
  std::optional<std::optional<double>> async;
  QObject context;
  TCPProbe::connectAsync("127.0.0.1", silent.port, 0.2, &context,
                         [&](std::optional<double> r) { async = r; });
  ASSERT_TRUE(test::waitUntil([&] { return async.has_value(); }));
  EXPECT_FALSE(*async);
}

TEST(NetworkInfo, DefaultRouteResolverAndAddresses) {
  test::FixtureRoot f;
  // The kernel writes these addresses as hexadecimal in little-endian order: 0100000A reads
  // backwards as 0A.00.00.01, or 10.0.0.1. Destination 00000000 marks a default route. The eth0
  // row wins with metric 100 against 600 although it comes second, and the last row is only the
  // local subnet.
  f.put("proc/net/route",
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0000000A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n");
  f.put("etc/resolv.conf",
        "# comment\nnameserver 10.0.0.53\nnameserver 2001:db8::53\nsearch a.example b.example\n");
  f.put("sys/class/net/eth0/address", "3C:22:FB:0A:01:FF\n");
  f.put("sys/class/net/eth0/device/vendor", "x");
  // Of two IPv4 addresses on the chosen interface the later one is reported, together with its own
  // netmask. The link-local fe80::1 is passed over for the global address, and the wlan0 row
  // belongs to another interface.
  const QList<InterfaceAddress> addrs{{"eth0", AF_INET, "10.0.0.7", "255.255.255.0"},
                                      {"eth0", AF_INET, "10.0.0.8", "255.255.0.0"},
                                      {"eth0", AF_INET6, "fe80::1", std::nullopt},
                                      {"eth0", AF_INET6, "2001:db8::7", std::nullopt},
                                      {"wlan0", AF_INET, "192.168.2.9", std::nullopt}};
  const NetworkInterfaceInfo info = NetworkInfoReader::read(f.root, addrs);
  EXPECT_EQ(info.bsdName, "eth0") << "the default route with the lowest metric";
  EXPECT_EQ(info.router, "10.0.0.1");
  EXPECT_EQ(info.ipv4, "10.0.0.8");
  EXPECT_EQ(info.netmask, "255.255.0.0");
  EXPECT_EQ(info.ipv6, "2001:db8::7");
  EXPECT_EQ(info.macAddress, "3c:22:fb:0a:01:ff");
  EXPECT_EQ(info.serviceName, "Ethernet");
  EXPECT_TRUE(info.isWired);
  EXPECT_EQ(info.dnsServers, (QStringList{"10.0.0.53", "2001:db8::53"}));
  EXPECT_EQ(info.searchDomains, (QStringList{"a.example", "b.example"}));

  // With no default route there is no interface to describe, so its fields stay empty. The name
  // servers come from the resolver file and do not depend on a route.
  f.put("proc/net/route", "Iface\tDestination\tGateway\n");
  const NetworkInterfaceInfo none = NetworkInfoReader::read(f.root, addrs);
  EXPECT_FALSE(none.bsdName || none.router || none.ipv4 || none.macAddress);
  EXPECT_FALSE(none.isWired);
  EXPECT_EQ(none.dnsServers.size(), 2);

  // This table has no header line, so the reader must not drop the first row blindly. The uevent
  // type is what turns the service name into Wi-Fi.
  f.put("proc/net/route", "wlan0\t00000000\t0102A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
  f.put("sys/class/net/wlan0/uevent", "DEVTYPE=wlan\nINTERFACE=wlan0\n");
  const NetworkInterfaceInfo wifi = NetworkInfoReader::read(f.root, addrs);
  EXPECT_EQ(wifi.router, "192.168.2.1");
  EXPECT_EQ(wifi.serviceName, "Wi-Fi");
  EXPECT_FALSE(wifi.isWired);
}

TEST(DNSObserver, AddressesAndThePrivateFilter) {
  // The port and brackets are removed, and an unclosed bracket gives nothing. A mapped IPv4
  // address becomes plain only in its dotted form; the hexadecimal spelling is returned unchanged.
  const struct {
    const char* remote;
    std::optional<QString> address;
  } remotes[] = {{"[2001:db8::1]:443", "2001:db8::1"},
                 {"203.0.113.7:443", "203.0.113.7"},
                 {"203.0.113.7", "203.0.113.7"},
                 {"[2001:db8::1", std::nullopt},
                 // IPv4 peers of dual-stack sockets, as /proc/net/tcp6 shows them.
                 {"[::ffff:203.0.113.7]:443", "203.0.113.7"},
                 {"[::FFFF:127.0.0.1]:80", "127.0.0.1"},
                 {"[::ffff:7f00:1]:80", "::ffff:7f00:1"}};
  for (const auto& r : remotes) EXPECT_EQ(DNSObserver::addressOf(r.remote), r.address) << r.remote;
  for (const char* a :
       {"172.16.0.1", "172.31.255.1", "127.0.0.1", "10.1.1.1", "192.168.0.1", "169.254.1.1", "fe80::1",
        "fd00::1", "::1", "::ffff:127.0.0.1", "::ffff:192.168.1.5", "::ffff:10.0.0.1", "::ffff:172.16.0.1"})
    EXPECT_TRUE(DNSObserver::isPrivate(a)) << a;
  // The private 172 block runs from 172.16 to 172.31, so its neighbours on both sides are public.
  // Malformed text counts as not private, and a mapped address is judged by the IPv4 address
  // inside it.
  for (const char* a : {"172.15.0.1", "172.32.0.1", "172.x.0.1", "172", "8.8.8.8", "2001:db8::1", "0.0.0.0",
                        "::ffff:8.8.8.8"})
    EXPECT_FALSE(DNSObserver::isPrivate(a)) << a;
  DNSEntry e;
  // The names are joined in character code order, which puts capitals before lower-case letters.
  e.processes = {"curl", "Safari", "apsd"};
  EXPECT_EQ(e.processList(), "Safari, apsd, curl");
}

NetworkConnection outgoing(const QString& process, const QString& remote, Dir d = Dir::outgoing) {
  return {1, process, "TCP", "10.0.0.2:50000", remote, "ESTABLISHED", d};
}

TEST(DNSObserver, BatchesAreBoundedAndAnswersCached) {
  std::atomic<int> inFlight{0}, most{0}, calls{0};
  std::atomic<bool> hold{true};
  DNSObserver observer([&](const QString& a) -> std::optional<QString> {
    const int now = ++inFlight;
    int seen = most;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // another thread has stored a value at least as large.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    ++calls;
    while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --inFlight;
    if (a.endsWith(".99")) return std::nullopt;  // no name
    return a.startsWith("198.51.100.") ? QString("shared.example") : "host-" + a;
  });
  QList<NetworkConnection> rows;
  for (int i = 1; i <= 40; ++i) rows << outgoing("p", QStringLiteral("203.0.113.%1:443").arg(i));
  // None of these four may be looked up: one is loopback, two hide loopback and a private address
  // behind the IPv4-mapped form, and the last is public but incoming.
  rows << outgoing("q", "127.0.0.1:80") << outgoing("q", "[::ffff:127.0.0.1]:631")
       << outgoing("q", "[::ffff:192.168.1.5]:22") << outgoing("r", "203.0.113.200:443", Dir::incoming);
  observer.ingest({outgoing("x", "10.0.0.1:1", Dir::listening)});
  EXPECT_FALSE(observer.isResolving()) << "nothing public: no batch";
  observer.ingest(rows);
  EXPECT_TRUE(observer.isResolving());
  observer.ingest(rows);  // merges what is known, starts no second batch
  // Gives the workers time to start and block, so that the peak is measured with the batch under
  // way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  hold = false;
  ASSERT_TRUE(test::waitUntil([&] { return !observer.isResolving(); }));
  // A batch takes at most 24 addresses. The 16 left over are not queued; they wait for the next
  // ingest, which brings the total to 40.
  EXPECT_EQ(calls, 24);
  EXPECT_LE(most, 8);
  EXPECT_EQ(observer.entries().size(), 24);
  observer.ingest(rows);
  ASSERT_TRUE(test::waitUntil([&] { return !observer.isResolving(); }));
  EXPECT_EQ(calls, 40);
  EXPECT_EQ(observer.entries().size(), 40);

  // Two addresses with one name make one entry; an unnamed one is never listed or asked again.
  observer.ingest({outgoing("a", "198.51.100.1:443"), outgoing("b", "198.51.100.2:443"),
                   outgoing("c", "198.51.100.99:443")});
  ASSERT_TRUE(test::waitUntil([&] { return !observer.isResolving(); }));
  DNSEntry shared;
  for (const DNSEntry& e : observer.entries())
    if (e.host == "shared.example") shared = e;
  // The 40 earlier hosts plus the shared one make 41. The lookups rise by three to 43, since the
  // address without a name was asked about as well.
  EXPECT_EQ(observer.entries().size(), 41);
  EXPECT_EQ(shared.addresses.size(), 2);
  EXPECT_EQ(shared.count, 2);
  int republished = 0;
  QObject::connect(&observer, &DNSObserver::entriesChanged, [&] { ++republished; });
  observer.ingest({outgoing("a", "198.51.100.1:443"), outgoing("c", "198.51.100.99:443")});
  EXPECT_EQ(republished, 0) << "the same address and process again change nothing";
  EXPECT_FALSE(observer.isResolving());
  EXPECT_EQ(calls, 43);

  observer.clear();
  EXPECT_TRUE(observer.entries().isEmpty());
  // The entry is there straight after the call, without waiting for a batch, because the name is
  // already cached.
  observer.ingest({outgoing("a", "198.51.100.1:443")});
  EXPECT_EQ(observer.entries().size(), 1) << "the cache outlives clear()";
}

TEST(DNSObserver, ReverseLookupOfLoopback) {
  const auto name = ReverseLookup::name("127.0.0.1");
  ASSERT_TRUE(name);
  // A lookup that merely echoes the number back is not a name, so the result must differ from the
  // input.
  EXPECT_NE(*name, "127.0.0.1");
  EXPECT_FALSE(ReverseLookup::name("not an address"));
}

class WifiTest : public ::testing::Test {
 protected:
  QTemporaryDir bin;
  // Taken when the fixture is built, before a test changes the variable, and put back in TearDown
  // so that later tests in this process find the usual tools.
  QByteArray oldPath = qgetenv("PATH");
  QString log() const { return QString::fromUtf8(test::readFile(bin.filePath("calls"))); }
  // Writes a shell script that logs its arguments and answers just the calls listed; any other
  // call exits with 2. The device text becomes the format of the shell's printf, so a test writes
  // \\n for a line break and four backslashes for the single one that nmcli puts before a colon
  // inside a name.
  void fake(const QByteArray& devices, const QByteArray& radio, int setStatus = 0) {
    test::writeFile(bin.filePath("nmcli"), "#!/bin/sh\necho \"$*\" >> '" +
                                               QFile::encodeName(bin.filePath("calls")) +
                                               "'\n"
                                               "case \"$*\" in\n"
                                               "  '-t -f DEVICE,TYPE device') printf '" +
                                               devices +
                                               "' ;;\n"
                                               "  'radio wifi') echo " +
                                               radio +
                                               " ;;\n"
                                               "  'radio wifi on'|'radio wifi off') exit " +
                                               QByteArray::number(setStatus) +
                                               " ;;\n"
                                               "  *) exit 2 ;;\nesac\n");
    // The search along PATH only runs files with the execute bit. The directory goes first, so the
    // script is found before an installed nmcli.
    QFile::setPermissions(bin.filePath("nmcli"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin.path()) + ":/usr/bin:/bin");
  }
  void TearDown() override { qputenv("PATH", oldPath); }
};

TEST_F(WifiTest, DevicesRadioAndSwitching) {
  fake("eth0:ethernet\\nwlan0:wifi\\nwl\\\\:odd:wifi\\nlo:loopback\\n", "enabled");
  EXPECT_EQ(NetworkKillSwitch::wifiDevices(), (QStringList{"wlan0", "wl:odd"}));
  EXPECT_TRUE(NetworkKillSwitch::isWiFiOn());
  // The result is the number of Wi-Fi devices switched, here two, and 0 when the tool exits with
  // an error.
  EXPECT_EQ(NetworkKillSwitch::setWiFi(false), 2);
  EXPECT_TRUE(log().contains("radio wifi off"));
  fake("wlan0:wifi\\n", "disabled", 1);
  EXPECT_FALSE(NetworkKillSwitch::isWiFiOn());
  EXPECT_EQ(NetworkKillSwitch::setWiFi(true), 0) << "the tool failed";
}

TEST_F(WifiTest, WithoutWifiOrWithoutNmcli) {
  fake("eth0:ethernet\\n", "enabled");
  EXPECT_TRUE(NetworkKillSwitch::wifiDevices().isEmpty());
  // The radio reports enabled, yet without a Wi-Fi device the answer is still off.
  EXPECT_FALSE(NetworkKillSwitch::isWiFiOn());
  EXPECT_EQ(NetworkKillSwitch::setWiFi(false), 0);
  EXPECT_FALSE(log().contains("radio wifi off")) << "nothing to switch: the tool is not run again";
  // The directory does not exist, so no nmcli can be found. That gives the same empty list and
  // zero as a machine without Wi-Fi.
  qputenv("PATH", QFile::encodeName(bin.path() + "/none"));
  EXPECT_TRUE(NetworkKillSwitch::wifiDevices().isEmpty());
  EXPECT_EQ(NetworkKillSwitch::setWiFi(true), 0);
}

}  // namespace
}  // namespace navrillo
