#include "monitor/connections.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/background.hpp"
#include "monitor/proc_reader.hpp"
#include "monitor/process_sampler.hpp"
#include "monitor/sock_diag.hpp"

namespace navrillo {

QString NetworkConnection::id() const {
  return QString::number(pid) + QLatin1Char('-') + proto + QLatin1Char('-') + localAddress +
         QLatin1Char('-') + remoteAddress.value_or(QString()) + QLatin1Char('-') + state.value_or(QString());
}

namespace {

// "socket:[123]" gives 123; a relative fixture link may carry a folder before it.
std::optional<quint64> socketInode(std::string_view target) {
  const size_t at = target.rfind("socket:[");
  if (at == std::string_view::npos || target.back() != ']') return std::nullopt;
  return procfs::toUnsigned(target.substr(at + 8, target.size() - at - 9));
}

QString commandOf(procfs::Reader& reader, qint32 pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/comm", int(pid));
  auto text = reader.read(path, 256);
  if (!text) return QString();
  std::string_view t = *text;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.remove_suffix(1);
  return QString::fromUtf8(t.data(), qsizetype(t.size()));
}

// Socket descriptors of readable processes in process order, the first holder winning. With `until`
// the walk stops once every inode in it has been found (and removes what it found from it).
// Descriptors that close or processes that exit mid-walk are passed over.
QHash<quint64, SocketOwner> walkOwners(procfs::Reader& reader, QSet<quint64>* until = nullptr) {
  QHash<quint64, SocketOwner> owners;
  const QList<qint32> pids = ProcessSampler::listPIDs(reader);
  for (qint32 pid : pids) {
    if (until && until->isEmpty()) break;
    char path[32];
    std::snprintf(path, sizeof path, "%d/fd", int(pid));
    const int fds = reader.openFolder(path);
    if (fds < 0) continue;  // gone, or another user's process
    QString command;
    bool named = false;
    procfs::forEachNumber(reader, fds, [&](qint32 fd) {
      char name[16];
      std::snprintf(name, sizeof name, "%d", int(fd));
      const auto target = reader.readLink(name, fds);
      if (!target) return;
      const auto inode = socketInode(*target);
      if (!inode || owners.contains(*inode)) return;
      if (!named) {
        command = commandOf(reader, pid);
        named = true;
      }
      owners.insert(*inode, SocketOwner{pid, command, fd});
      if (until) until->remove(*inode);
    });
    // A folder listing that fails half-way keeps what it found.
    ::close(fds);
  }
  return owners;
}

}  // namespace

int SocketOwnerIndex::walks() const {
  std::lock_guard lock(mutex_);
  return walks_;
}

QHash<quint64, SocketOwner> SocketOwnerIndex::owners(const QList<quint64>& wanted) {
  std::lock_guard lock(mutex_);
  procfs::Reader reader(root_.proc);
  QHash<quint64, SocketOwner> out;
  QSet<quint64> unknown, candidates;
  for (quint64 inode : wanted) {
    if (inode == 0) continue;
    if (known_.contains(inode))
      candidates.insert(inode);
    else if (!ownerless_.contains(inode))
      unknown.insert(inode);
  }
  if (unknown.isEmpty()) {
    // Nothing new: confirm each known owner at its descriptor. Per process its descriptor folder is
    // opened once, and its command read again, since a process may have started another program.
    struct Holder {
      int fds = -1;
      QString command;
    };
    QHash<qint32, Holder> holders;
    for (quint64 inode : candidates) {
      auto it = known_.find(inode);
      auto holder = holders.find(it->pid);
      if (holder == holders.end()) {
        char path[32];
        std::snprintf(path, sizeof path, "%d/fd", int(it->pid));
        holder = holders.insert(it->pid, Holder{reader.openFolder(path), commandOf(reader, it->pid)});
      }
      char name[16];
      std::snprintf(name, sizeof name, "%d", it->fd);
      const auto target = holder->fds >= 0 ? reader.readLink(name, holder->fds) : std::nullopt;
      if (target && socketInode(*target) == inode) {
        it->command = holder->command;
        out.insert(inode, *it);
      } else {
        unknown.insert(inode);  // closed there, or the process is gone: look for it anew
      }
    }
    for (const Holder& h : holders)
      if (h.fds >= 0) ::close(h.fds);
    if (unknown.isEmpty()) return out;
  } else {
    // A walk is due anyway: it confirms the known owners too, in process order.
    unknown.unite(candidates);
  }

  ++walks_;
  const QSet<quint64> asked = unknown;
  const auto found = walkOwners(reader, &unknown);
  for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
    known_.insert(it.key(), *it);
    if (asked.contains(it.key())) out.insert(it.key(), *it);
  }
  for (quint64 inode : unknown) {
    known_.remove(inode);
    ownerless_.insert(inode);
  }
  // Inodes are not reused while their socket lives, so both sets only need trimming now and then:
  // what no sampler asks about any more goes.
  const qsizetype bound = 2 * wanted.size() + 1024;
  if (known_.size() > bound || ownerless_.size() > bound) {
    const QSet<quint64> live(wanted.begin(), wanted.end());
    for (auto it = known_.begin(); it != known_.end();)
      it = live.contains(it.key()) ? std::next(it) : known_.erase(it);
    for (auto it = ownerless_.begin(); it != ownerless_.end();)
      it = live.contains(*it) ? std::next(it) : ownerless_.erase(it);
  }
  return out;
}

namespace {

const char* tcpState(int code) {
  static const char* names[] = {nullptr,      "ESTABLISHED", "SYN_SENT",  "SYN_RECV",
                                "FIN_WAIT1",  "FIN_WAIT2",   "TIME_WAIT", "CLOSE",
                                "CLOSE_WAIT", "LAST_ACK",    "LISTEN",    "CLOSING"};
  return code > 0 && code < int(std::size(names)) ? names[code] : nullptr;
}

// One socket of a table, addresses in network byte order; formatted as text only for the rows that
// have an owner.
struct SocketRow {
  bool v6 = false;
  unsigned char local[16] = {}, remote[16] = {};
  quint16 localPort = 0, remotePort = 0;
  int state = 0;
  quint64 inode = 0;
};

// "0100007F:1F90" (IPv4, the word in host order) or 32 hex digits of four host-order words (IPv6).
bool endpoint(std::string_view field, bool v6, unsigned char* raw, quint16& port) {
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = field.substr(0, colon);
  const auto p = procfs::hexToUnsigned(field.substr(colon + 1));
  if (!p || *p > 65535) return false;
  const int words = v6 ? 4 : 1;
  if (hex.size() != size_t(words) * 8) return false;
  for (int w = 0; w < words; ++w) {
    const auto word = procfs::hexToUnsigned(hex.substr(size_t(w) * 8, 8));
    if (!word) return false;
    const quint32 value = quint32(*word);
    std::memcpy(raw + w * 4, &value, 4);
  }
  port = quint16(*p);
  return true;
}

// Wildcard addresses print as "*", as the usual socket listings do; IPv6 goes in brackets. Also
// tells whether the end is the unconnected wildcard with port 0.
std::optional<std::pair<QString, bool>> address(const unsigned char* raw, quint16 port, bool v6) {
  const bool wildcard = std::all_of(raw, raw + (v6 ? 16 : 4), [](unsigned char c) { return c == 0; });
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

namespace {

// sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...; lines that do not have that shape
// (the header, a truncated last line) are skipped.
template <class F>
void scanTable(std::string_view text, bool v6, F&& row) {
  procfs::forEachLine(text, [&](std::string_view line) {
    procfs::Fields f(line);
    const std::string_view sl = f.next();
    if (sl.size() < 2 || sl.back() != ':') return;
    SocketRow r;
    r.v6 = v6;
    if (!endpoint(f.next(), v6, r.local, r.localPort) || !endpoint(f.next(), v6, r.remote, r.remotePort))
      return;
    const auto state = procfs::hexToUnsigned(f.next());
    if (!state || *state > 0xff || !f.skip(5)) return;
    const auto inode = procfs::toUnsigned(f.next());
    if (!inode) return;
    r.state = int(*state);
    r.inode = *inode;
    row(r);
  });
}

std::optional<ConnectionSampler::TableRow> formatRow(const SocketRow& raw, bool tcp) {
  const auto local = address(raw.local, raw.localPort, raw.v6);
  const auto remote = address(raw.remote, raw.remotePort, raw.v6);
  if (!local || !remote) return std::nullopt;
  ConnectionSampler::TableRow row;
  row.local = local->first;
  if (!remote->second) row.remote = remote->first;
  if (tcp)
    if (const char* name = tcpState(raw.state)) row.state = QString::fromLatin1(name);
  row.inode = raw.inode;
  return row;
}

}  // namespace

QList<ConnectionSampler::TableRow> ConnectionSampler::parseTable(const QByteArray& text, bool tcp, bool v6) {
  QList<TableRow> rows;
  scanTable(std::string_view(text.constData(), size_t(text.size())), v6, [&](const SocketRow& raw) {
    if (auto row = formatRow(raw, tcp)) rows.append(std::move(*row));
  });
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
  SocketOwnerIndex index(root);
  return sample(root, index);
}

QList<NetworkConnection> ConnectionSampler::sample(const SystemRoot& root, SocketOwnerIndex& index) {
  const struct {
    const char* file;
    const char* proto;
    bool tcp, v6;
  } tables[] = {{"tcp", "TCP", true, false},
                {"tcp6", "TCP", true, true},
                {"udp", "UDP", false, false},
                {"udp6", "UDP", false, true}};
  // All four tables first, so that one owner lookup (at most one walk of the descriptors) serves them.
  // On the live system the TCP sockets come from sock_diag, which skips the time-wait sockets in the
  // kernel and formats nothing; the text tables stand in where it cannot be asked, and for fixtures.
  std::vector<SocketRow> raw[4];
  QList<quint64> wanted;
  auto keep = [&](int table, const SocketRow& r) {
    if (r.inode == 0) return;  // a socket no process holds any more (time-wait)
    raw[table].push_back(r);
    wanted.append(r.inode);
  };
  bool tcpDone = false;
  if (root.proc == SystemRoot::live().proc) {
    tcpDone = sockdiag::dumpTCP(false, [&](const sockdiag::Socket& s) {
      SocketRow r;
      r.v6 = s.v6;
      std::memcpy(r.local, s.local, sizeof r.local);
      std::memcpy(r.remote, s.remote, sizeof r.remote);
      r.localPort = s.localPort;
      r.remotePort = s.remotePort;
      r.state = s.state;
      r.inode = s.inode;
      keep(s.v6 ? 1 : 0, r);
    });
    if (!tcpDone) {
      raw[0].clear();
      raw[1].clear();
      wanted.clear();
    }
  }
  for (int i = tcpDone ? 2 : 0; i < 4; ++i) {
    const auto text =
        sysfs::read(root.proc + QStringLiteral("/net/") + QLatin1String(tables[i].file), 64 << 20);
    if (!text) continue;
    scanTable(std::string_view(text->constData(), size_t(text->size())), tables[i].v6,
              [&](const SocketRow& r) { keep(i, r); });
  }
  const auto owners = index.owners(wanted);
  struct Found {
    SocketOwner owner;
    NetworkConnection row;
  };
  QList<Found> found;
  for (int i = 0; i < 4; ++i) {
    for (const SocketRow& r : raw[i]) {
      const auto it = owners.constFind(r.inode);
      if (it == owners.constEnd()) continue;
      auto row = formatRow(r, tables[i].tcp);
      if (!row) continue;
      NetworkConnection c{it->pid,     it->command, QString::fromLatin1(tables[i].proto),  row->local,
                          row->remote, row->state,  NetworkConnection::Direction::outgoing};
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
                                    const SystemRoot& root, std::shared_ptr<SocketOwnerIndex> index) {
  if (!index) index = std::make_shared<SocketOwnerIndex>(root);
  detached([root, index] { return sample(root, *index); }, std::move(done));
}

}  // namespace navrillo
