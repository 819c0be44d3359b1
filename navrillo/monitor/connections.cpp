#include "monitor/connections.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "foundation/background.hpp"
#include "monitor/process_sampler.hpp"

namespace navrillo {

QString NetworkConnection::id() const {
  return QString::number(pid) + QLatin1Char('-') + proto + QLatin1Char('-') + localAddress +
         QLatin1Char('-') + remoteAddress.value_or(QString()) + QLatin1Char('-') + state.value_or(QString());
}

QHash<quint64, SocketOwner> socketOwners(const SystemRoot& root) {
  QHash<quint64, SocketOwner> owners;
  for (qint32 pid : ProcessSampler::listPIDs(root)) {
    const QByteArray base = QFile::encodeName(root.proc) + '/' + QByteArray::number(pid);
    // Plain readdir and readlink: this runs over every descriptor of every process each time.
    DIR* dir = ::opendir((base + "/fd").constData());
    if (!dir) continue;
    QString command;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      char target[64] = {};
      const ssize_t n = ::readlinkat(::dirfd(dir), e->d_name, target, sizeof target - 1);
      // "socket:[123]"; a relative fixture link may carry a folder before it.
      if (n <= 0) continue;
      const QByteArray t(target, n);
      const qsizetype at = t.lastIndexOf("socket:[");
      if (at < 0 || !t.endsWith(']')) continue;
      bool ok = false;
      const quint64 inode = t.mid(at + 8, t.size() - at - 9).toULongLong(&ok);
      if (!ok || owners.contains(inode)) continue;
      if (command.isNull()) command = sysfs::readText(QFile::decodeName(base) + QStringLiteral("/comm"));
      owners.insert(inode, SocketOwner{pid, command, std::atoi(e->d_name)});
    }
    ::closedir(dir);
  }
  return owners;
}

namespace {

const char* tcpState(int code) {
  static const char* names[] = {nullptr,      "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
  return code > 0 && code < int(std::size(names)) ? names[code] : nullptr;
}

// "0100007F:1F90" (IPv4, the word in host order) or 32 hex digits of four host-order words (IPv6).
// Wildcard addresses print as "*", as the usual socket listings do; IPv6 goes in brackets.
std::optional<std::pair<QString, bool>> address(const QByteArray& field, bool v6) {
  const qsizetype colon = field.indexOf(':');
  if (colon < 0) return std::nullopt;
  const QByteArray hex = field.left(colon);
  bool ok = false;
  const uint port = field.mid(colon + 1).toUInt(&ok, 16);
  if (!ok || port > 65535) return std::nullopt;
  unsigned char raw[16] = {};
  const int words = v6 ? 4 : 1;
  if (hex.size() != words * 8) return std::nullopt;
  for (int w = 0; w < words; ++w) {
    const quint32 word = hex.mid(w * 8, 8).toUInt(&ok, 16);
    if (!ok) return std::nullopt;
    std::memcpy(raw + w * 4, &word, 4);
  }
  const bool wildcard = std::all_of(raw, raw + words * 4, [](unsigned char c) { return c == 0; });
  QString host;
  if (wildcard) {
    host = QStringLiteral("*");
  } else {
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(v6 ? AF_INET6 : AF_INET, raw, text, sizeof text)) return std::nullopt;
    host = v6 ? QStringLiteral("[%1]").arg(QLatin1String(text)) : QString::fromLatin1(text);
  }
  return std::pair{host + QLatin1Char(':') + QString::number(port), wildcard && port == 0};
}

}  // namespace

QList<ConnectionSampler::TableRow> ConnectionSampler::parseTable(const QByteArray& text, bool tcp, bool v6) {
  QList<TableRow> rows;
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    // sl local remote st tx:rx tr:when retrnsmt uid timeout inode
    if (f.size() < 10 || !f[0].endsWith(':')) continue;
    const auto local = address(f[1], v6);
    const auto remote = address(f[2], v6);
    bool okState = false, okInode = false;
    const int st = f[3].toInt(&okState, 16);
    const quint64 inode = f[9].toULongLong(&okInode);
    if (!local || !remote || !okState || !okInode) continue;
    TableRow row;
    row.local = local->first;
    if (!remote->second) row.remote = remote->first;
    if (tcp)
      if (const char* name = tcpState(st)) row.state = QString::fromLatin1(name);
    row.inode = inode;
    rows.append(std::move(row));
  }
  return rows;
}

std::optional<QString> ConnectionSampler::localPort(const QString& local) {
  const QStringList pieces = local.split(QLatin1Char(':'), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return std::nullopt;
  return pieces.last();
}

void ConnectionSampler::assignDirections(QList<NetworkConnection>& rows) {
  QSet<QString> listening;
  for (NetworkConnection& c : rows) {
    const auto port = localPort(c.localAddress);
    if (c.state == QStringLiteral("LISTEN")) {
      if (port) listening.insert(*port);
      c.direction = NetworkConnection::Direction::listening;
    } else {
      c.direction = port && listening.contains(*port) ? NetworkConnection::Direction::incoming
                                                      : NetworkConnection::Direction::outgoing;
    }
  }
  for (NetworkConnection& c : rows) {
    if (c.direction != NetworkConnection::Direction::outgoing) continue;
    if (const auto port = localPort(c.localAddress); port && listening.contains(*port))
      c.direction = NetworkConnection::Direction::incoming;
  }
}

QList<NetworkConnection> ConnectionSampler::sample(const SystemRoot& root) {
  const auto owners = socketOwners(root);
  struct Found {
    SocketOwner owner;
    NetworkConnection row;
  };
  QList<Found> found;
  const struct {
    const char* file;
    const char* proto;
    bool tcp, v6;
  } tables[] = {{"tcp", "TCP", true, false},
                {"tcp6", "TCP", true, true},
                {"udp", "UDP", false, false},
                {"udp6", "UDP", false, true}};
  for (const auto& t : tables) {
    auto text = sysfs::read(root.proc + QStringLiteral("/net/") + QLatin1String(t.file), 64 << 20);
    if (!text) continue;
    for (TableRow& r : parseTable(*text, t.tcp, t.v6)) {
      const auto it = owners.constFind(r.inode);
      if (r.inode == 0 || it == owners.constEnd()) continue;
      NetworkConnection c{it->pid,  it->command, QString::fromLatin1(t.proto),          r.local,
                          r.remote, r.state,     NetworkConnection::Direction::outgoing};
      found.append({*it, std::move(c)});
    }
  }
  // Process order, then descriptor order, as a per-process listing prints them.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.owner.pid != b.owner.pid ? a.owner.pid < b.owner.pid : a.owner.fd < b.owner.fd;
  });
  QList<NetworkConnection> rows;
  rows.reserve(found.size());
  for (Found& f : found) rows.append(std::move(f.row));
  assignDirections(rows);
  return rows;
}

void ConnectionSampler::sampleAsync(std::function<void(QList<NetworkConnection>)> done,
                                    const SystemRoot& root) {
  detached([root] { return sample(root); }, std::move(done));
}

}  // namespace navrillo
