// The network facts of the diagnostics: how long a TCP handshake takes (bounded by a time limit),
// the primary interface (default route, addresses, DNS servers and search domains) and one reverse
// name lookup.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "monitor/probes.hpp"

namespace navrillo {

struct TCPProbe {
  // Milliseconds from the start until the connection is established; none when it is refused, the
  // host does not resolve, the port is 0 or nothing answers within `timeout` seconds. Blocking.
  static std::optional<double> connect(const QString& host, quint16 port, double timeout);
  // The same on the thread pool; `done` runs on the main thread unless `context` is gone.
  static void connectAsync(const QString& host, quint16 port, double timeout, QObject* context,
                           std::function<void(std::optional<double>)> done);
};

struct NetworkInterfaceInfo {
  std::optional<QString> serviceName, bsdName, ipv4, netmask, ipv6, router;
  QStringList dnsServers, searchDomains;
  std::optional<QString> macAddress;
  bool isWired = false;
  bool operator==(const NetworkInterfaceInfo&) const = default;
};

struct InterfaceAddress {
  QString name;
  int family = 0;  // AF_INET or AF_INET6
  QString address;
  std::optional<QString> netmask;
};

struct NetworkInfoReader {
  // The live interface addresses (getifaddrs), zone suffixes cut.
  static QList<InterfaceAddress> addresses();
  // The interface of the default route with the lowest metric (/proc/net/route), its gateway,
  // /etc/resolv.conf, the interface's kind and hardware address from /sys/class/net, and its
  // addresses: the last IPv4 one, the first IPv6 one that is not link-local.
  static NetworkInterfaceInfo read(const SystemRoot& root = SystemRoot::live());
  static NetworkInterfaceInfo read(const SystemRoot& root, const QList<InterfaceAddress>& addresses);
};

struct ReverseLookup {
  // The name the resolver gives a numeric address; none when it has none or answers the address.
  static std::optional<QString> name(const QString& address);
};

}  // namespace navrillo
