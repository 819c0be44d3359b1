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

// Every socket descriptor of every readable process, the first holder in process order winning.
// Descriptors that close or processes that exit mid-walk are passed over.
QHash<quint64, SocketOwner> walkOwners(procfs::Reader& reader) {
  QHash<quint64, SocketOwner> owners;
  for (qint32 pid : ProcessSampler::listPIDs(reader)) {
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
    });
    // A folder listing that fails half-way keeps what it found.
    ::close(fds);
  }
  return owners;
}

}  // namespace

QHash<quint64, SocketOwner> socketOwners(const SystemRoot& root) {
  procfs::Reader reader(root.proc);
  return walkOwners(reader);
}

int SocketOwnerIndex::walks() const {
  std::lock_guard lock(mutex_);
  return walks_;
}

QHash<quint64, SocketOwner> SocketOwnerIndex::owners(const QList<quint64>& wanted) {
  std::lock_guard lock(mutex_);
  procfs::Reader reader(root_.proc);
  QHash<quint64, SocketOwner> out;
  QHash<qint32, QString> commands;  // read again on each call: a process may have run another program
  bool unknown = false;
  for (quint64 inode : wanted) {
    if (inode == 0 || out.contains(inode)) continue;
    if (auto it = known_.find(inode); it != known_.end()) {
      char path[40];
      std::snprintf(path, sizeof path, "%d/fd/%d", int(it->pid), it->fd);
      const auto target = reader.readLink(path);
      if (target && socketInode(*target) == inode) {
        auto command = commands.find(it->pid);
        if (command == commands.end()) command = commands.insert(it->pid, commandOf(reader, it->pid));
        it->command = *command;
        out.insert(inode, *it);
        continue;
      }
      known_.erase(it);  // closed, or the process is gone
    }
    if (!ownerless_.contains(inode)) unknown = true;
  }
  if (!unknown) return out;

  ++walks_;
  known_ = walkOwners(reader);
  // Inodes are not reused while their socket lives, so the set only needs trimming now and then.
  if (ownerless_.size() > 4 * (known_.size() + wanted.size()) + 1024) ownerless_.clear();
  out.clear();
  for (quint64 inode : wanted) {
    if (inode == 0) continue;
    if (auto it = known_.constFind(inode); it != known_.constEnd())
      out.insert(inode, *it);
    else
      ownerless_.insert(inode);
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

// "0100007F:1F90" (IPv4, the word in host order) or 32 hex digits of four host-order words (IPv6).
// Wildcard addresses print as "*", as the usual socket listings do; IPv6 goes in brackets.
std::optional<std::pair<QString, bool>> address(std::string_view field, bool v6) {
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view hex = field.substr(0, colon);
  const auto port = procfs::hexToUnsigned(field.substr(colon + 1));
  if (!port || *port > 65535) return std::nullopt;
  unsigned char raw[16] = {};
  const int words = v6 ? 4 : 1;
  if (hex.size() != size_t(words) * 8) return std::nullopt;
  for (int w = 0; w < words; ++w) {
    const auto word = procfs::hexToUnsigned(hex.substr(size_t(w) * 8, 8));
    if (!word) return std::nullopt;
    const quint32 value = quint32(*word);
    std::memcpy(raw + w * 4, &value, 4);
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
  return std::pair{host + QLatin1Char(':') + QString::number(*port), wildcard && *port == 0};
}

}  // namespace

namespace {

// One line of a socket table as views into the table text; the addresses are formatted only for the
// rows that have an owner.
struct RawRow {
  std::string_view local, remote;
  int state = 0;
  quint64 inode = 0;
};

// sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...; lines that do not have that shape
// (the header, a truncated last line) are skipped.
template <class F>
void scanTable(std::string_view text, F&& row) {
  procfs::forEachLine(text, [&](std::string_view line) {
    procfs::Fields f(line);
    const std::string_view sl = f.next();
    if (sl.size() < 2 || sl.back() != ':') return;
    RawRow r;
    r.local = f.next();
    r.remote = f.next();
    const auto state = procfs::hexToUnsigned(f.next());
    if (!state || *state > 0xff || !f.skip(5)) return;
    const auto inode = procfs::toUnsigned(f.next());
    if (!inode) return;
    r.state = int(*state);
    r.inode = *inode;
    row(r);
  });
}

std::optional<ConnectionSampler::TableRow> formatRow(const RawRow& raw, bool tcp, bool v6) {
  const auto local = address(raw.local, v6);
  const auto remote = address(raw.remote, v6);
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
  scanTable(std::string_view(text.constData(), size_t(text.size())), [&](const RawRow& raw) {
    if (auto row = formatRow(raw, tcp, v6)) rows.append(std::move(*row));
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
  QByteArray texts[4];
  std::vector<RawRow> raw[4];
  QList<quint64> wanted;
  for (int i = 0; i < 4; ++i) {
    texts[i] = sysfs::read(root.proc + QStringLiteral("/net/") + QLatin1String(tables[i].file), 64 << 20)
                   .value_or(QByteArray());
    scanTable(std::string_view(texts[i].constData(), size_t(texts[i].size())), [&](const RawRow& r) {
      if (r.inode == 0) return;  // a socket no process holds any more (time-wait)
      raw[i].push_back(r);
      wanted.append(r.inode);
    });
  }
  const auto owners = index.owners(wanted);
  struct Found {
    SocketOwner owner;
    NetworkConnection row;
  };
  QList<Found> found;
  for (int i = 0; i < 4; ++i) {
    for (const RawRow& r : raw[i]) {
      const auto it = owners.constFind(r.inode);
      if (it == owners.constEnd()) continue;
      auto row = formatRow(r, tables[i].tcp, tables[i].v6);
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
