/*
 * Measures how long a TCP handshake takes and gathers facts about the interface that carries the
 * IPv4 default route. A probe has two stages that share one clock and one limit: the host becomes
 * an address list, then a non-blocking connect is polled for whatever time is left. The interface
 * facts build on each other: the route table yields the device name, which then selects the sysfs
 * folder and the matching getifaddrs entries. No state is kept between calls.
 */
#include "monitor/network_probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/background.hpp"

namespace navrillo {

namespace {

// getaddrinfo cannot be given a deadline, and a silent name server holds it for the resolver's
// own timeouts (seconds per server and attempt). A name is therefore looked up on a thread of its
// own that the probe stops waiting for when its time is up; the thread frees its answer itself
// when nobody waits any more. Numeric addresses need no thread.
addrinfo* resolveWithin(const QByteArray& host, const QByteArray& port, qint64 limitMs) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICHOST this call only parses the text and asks no name server, so it cannot
  // stall.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  const int numeric = ::getaddrinfo(host.constData(), port.constData(), &hints, &list);
  if (numeric == 0) return list;
  // EAI_NONAME here means just that the text is not a numeric address, so it may still be a name;
  // other errors end the probe.
  if (numeric != EAI_NONAME || limitMs <= 0) return nullptr;

  struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, abandoned = false;
    addrinfo* list = nullptr;
  };
  // The thread can outlive this call, so both sides share ownership of the state, and the thread
  // gets its own copies of host and port.
  auto state = std::make_shared<Lookup>();
  try {
    std::thread([state, host, port] {
      addrinfo h{};
      h.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      if (::getaddrinfo(host.constData(), port.constData(), &h, &found) != 0) found = nullptr;
      // Handing over and giving up exclude each other under this lock: either `done` is set and
      // the waiter gets the list, or `abandoned` is set and the thread frees it. The list
      // therefore has one owner.
      std::lock_guard lock(state->m);
      if (state->abandoned) {
        if (found) ::freeaddrinfo(found);
        return;
      }
      state->list = found;
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;  // no thread to spare: the probe fails rather than blocking without a bound
  }
  std::unique_lock lock(state->m);
  // The predicate covers a lookup that finished before the wait began as well as spurious
  // wake-ups.
  if (!state->cv.wait_for(lock, std::chrono::milliseconds(limitMs), [&] { return state->done; })) {
    state->abandoned = true;
    return nullptr;
  }
  // Null when the lookup failed; otherwise the caller must release the list with freeaddrinfo.
  return state->list;
}

}  // namespace

std::optional<double> TCPProbe::connect(const QString& host, quint16 port, double timeout) {
  if (port == 0) return std::nullopt;
  // Started before the lookup, so resolving the name counts towards both the result and the limit.
  QElapsedTimer clock;
  clock.start();
  const qint64 limitMs = qint64(timeout * 1000);
  addrinfo* list = resolveWithin(host.toUtf8(), QByteArray::number(port), limitMs);
  if (!list) return std::nullopt;
  std::optional<double> result;
  // Only the head of the list is tried. SOCK_NONBLOCK makes connect return at once, which leaves
  // the waiting to poll and its limit.
  const int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    int rc = ::connect(fd, list->ai_addr, list->ai_addrlen);
    if (rc == 0) {
      result = double(clock.nsecsElapsed()) / 1e6;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      for (;;) {
        // Recomputed on each turn, so a signal does not restart the limit: with 3000 ms allowed
        // and 1200 ms spent, poll gets 1800.
        const qint64 left = limitMs - clock.elapsed();
        if (left <= 0) break;
        rc = ::poll(&p, 1, int(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        int err = 0;
        socklen_t len = sizeof err;
        // The socket also turns writable when the connection is refused; SO_ERROR tells the two
        // apart.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) result = ms;
        break;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return result;
}

void TCPProbe::connectAsync(const QString& host, quint16 port, double timeout, QObject* context,
                            std::function<void(std::optional<double>)> done) {
  // The guard turns null when `context` is destroyed, and the result is then dropped without
  // calling `done`. The probe itself works on copies and does not touch `context`.
  QPointer<QObject> guard(context);
  detached([host, port, timeout] { return connect(host, port, timeout); },
           [guard, done](std::optional<double> ms) {
             if (guard) done(ms);
           });
}

namespace {

std::optional<QString> numeric(const sockaddr* sa) {
  if (!sa) return std::nullopt;
  char host[NI_MAXHOST] = {};
  // Any family but AF_INET6 is measured as IPv4, so callers must filter out others first.
  const socklen_t len = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return std::nullopt;
  QString text = QString::fromLatin1(host);
  // Cuts the zone: "fe80::1%eth0" becomes "fe80::1".
  text = text.left(text.indexOf(QLatin1Char('%')) < 0 ? text.size() : text.indexOf(QLatin1Char('%')));
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

QList<InterfaceAddress> NetworkInfoReader::addresses() {
  QList<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Entries may have no address at all, and Linux also lists link-layer ones, which are skipped
    // here.
    if (!a->ifa_addr || (a->ifa_addr->sa_family != AF_INET && a->ifa_addr->sa_family != AF_INET6)) continue;
    const auto text = numeric(a->ifa_addr);
    if (!text) continue;
    out.append({QString::fromUtf8(a->ifa_name), a->ifa_addr->sa_family, *text, numeric(a->ifa_netmask)});
  }
  ::freeifaddrs(list);
  return out;
}

NetworkInterfaceInfo NetworkInfoReader::read(const SystemRoot& root) {
  return read(root, addresses());
}

NetworkInterfaceInfo NetworkInfoReader::read(const SystemRoot& root,
                                             const QList<InterfaceAddress>& addresses) {
  NetworkInterfaceInfo info;
  if (auto routes = sysfs::read(root.proc + QStringLiteral("/net/route"))) {
    qint64 bestMetric = -1;
    for (const QByteArray& line : routes->split('\n')) {
      // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
      const QList<QByteArray> f = line.simplified().split(' ');
      // A default route has destination and mask both zero. The heading line fails the same test.
      if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
      bool ok1 = false, ok2 = false, ok3 = false;
      const uint flags = f[3].toUInt(&ok1, 16);
      const qint64 metric = f[6].toLongLong(&ok2);
      const quint32 gateway = f[2].toUInt(&ok3, 16);
      if (!ok1 || !ok2 || !ok3 || !(flags & 0x1)) continue;  // RTF_UP
      // Only a strictly lower metric replaces the choice, so among 600, 100, 100 the second row
      // wins.
      if (bestMetric >= 0 && metric >= bestMetric) continue;
      bestMetric = metric;
      info.bsdName = QString::fromUtf8(f[0]);
      // Drops the gateway of a route chosen earlier, as the better one may have none.
      info.router.reset();
      if (flags & 0x2) {  // RTF_GATEWAY; the address is in network order as stored
        char text[INET_ADDRSTRLEN] = {};
        in_addr a{};
        // On a little-endian machine the field "0101A8C0" is laid out in memory as C0 A8 01 01,
        // which is 192.168.1.1.
        a.s_addr = gateway;
        if (::inet_ntop(AF_INET, &a, text, sizeof text)) info.router = QString::fromLatin1(text);
      }
    }
  }
  if (auto resolv = sysfs::read(root.etc + QStringLiteral("/resolv.conf"))) {
    for (const QByteArray& line : resolv->split('\n')) {
      const QList<QByteArray> f = line.simplified().split(' ');
      if (f.value(0) == "nameserver" && f.size() >= 2) info.dnsServers.append(QString::fromUtf8(f[1]));
      // The last "search" or "domain" line wins, as for the resolver.
      if ((f.value(0) == "search" || f.value(0) == "domain") && f.size() >= 2) {
        info.searchDomains.clear();
        for (qsizetype i = 1; i < f.size(); ++i) info.searchDomains.append(QString::fromUtf8(f[i]));
      }
    }
  }
  // Without a default route the DNS settings gathered above are still returned.
  if (!info.bsdName) return info;
  const QString dev = root.sys + QStringLiteral("/class/net/") + *info.bsdName;
  const bool wireless =
      QFileInfo::exists(dev + QStringLiteral("/wireless")) ||
      sysfs::readText(dev + QStringLiteral("/uevent")).contains(QStringLiteral("DEVTYPE=wlan"));
  if (wireless)
    info.serviceName = QStringLiteral("Wi-Fi");
  else if (QFileInfo::exists(dev + QStringLiteral("/device")))
    info.serviceName = QStringLiteral("Ethernet");
  // Virtual interfaces, which get no service name above, count as wired too.
  info.isWired = !wireless;
  const QString mac = sysfs::readText(dev + QStringLiteral("/address")).toLower();
  // A missing file reads as empty text, which splits into one part and leaves the address unset.
  if (mac.split(QLatin1Char(':')).size() == 6) info.macAddress = mac;
  for (const InterfaceAddress& a : addresses) {
    if (a.name != *info.bsdName) continue;
    if (a.family == AF_INET) {
      info.ipv4 = a.address;
      if (a.netmask) info.netmask = a.netmask;
    } else if (a.family == AF_INET6 && !info.ipv6 && !a.address.startsWith(QLatin1String("fe80"))) {
      info.ipv6 = a.address;
    }
  }
  return info;
}

std::optional<QString> ReverseLookup::name(const QString& address) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(address.toUtf8().constData(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes a missing name an error instead of returning the digits. The query blocks
  // for as long as the resolver takes, so keep it off the user interface thread.
  const int rc = ::getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  ::freeaddrinfo(list);
  if (rc != 0) return std::nullopt;
  const QString name = QString::fromUtf8(host);
  if (name.isEmpty() || name == address) return std::nullopt;
  return name;
}

}  // namespace navrillo
