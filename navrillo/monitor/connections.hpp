// The open internet sockets of every process, from the kernel's socket tables (/proc/net/tcp, tcp6,
// udp, udp6) joined to their owners through the socket links in /proc/<pid>/fd, with a direction:
// listening, incoming (on a port some process listens on) or outgoing.
#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "monitor/probes.hpp"

namespace navrillo {

struct NetworkConnection {
  enum class Direction { incoming, outgoing, listening };
  qint32 pid = 0;
  QString process;
  QString proto;
  QString localAddress;
  std::optional<QString> remoteAddress;
  std::optional<QString> state;
  Direction direction = Direction::outgoing;

  QString id() const;
  bool operator==(const NetworkConnection&) const = default;
};

// The processes that hold each socket inode: the first holder in process order, with its command.
struct SocketOwner {
  qint32 pid = 0;
  QString command;
  int fd = 0;
};
// The owners of the sockets a sampler asks about, kept between calls. A socket found before is
// confirmed with one readlink of the descriptor it was found at, so the descriptors of every process
// are walked again only when a socket turns up that no confirmed owner holds and that the last walk
// did not already find without an owner. Sockets of processes that cannot be read (another user's,
// a process that vanished mid-walk) are passed over. One index may serve several samplers at once.
class SocketOwnerIndex {
 public:
  explicit SocketOwnerIndex(SystemRoot root = SystemRoot::live()) : root_(std::move(root)) {}
  QHash<quint64, SocketOwner> owners(const QList<quint64>& wanted);
  int walks() const;  // full walks so far

 private:
  SystemRoot root_;
  mutable std::mutex mutex_;
  QHash<quint64, SocketOwner> known_;
  QSet<quint64> ownerless_;
  int walks_ = 0;
};

struct ConnectionSampler {
  // One row of a socket table, before its owner is known.
  struct TableRow {
    QString local;
    std::optional<QString> remote;
    std::optional<QString> state;  // TCP only
    quint64 inode = 0;
  };
  // Parses one /proc/net table; `tcp` selects the state column, `v6` the address form. Lines that do
  // not parse are skipped.
  static QList<TableRow> parseTable(const QByteArray& text, bool tcp, bool v6);
  // Sets each row's direction in order (a LISTEN row registers its local port) and then turns the
  // outgoing rows whose local port is listened on into incoming ones.
  static void assignDirections(QList<NetworkConnection>& rows);
  // The local port: the last non-empty piece of the address split at ":".
  static std::optional<QString> localPort(const QString& local);
  // Blocking: reads the tables and the owners; sockets without a visible owner are left out.
  static QList<NetworkConnection> sample(const SystemRoot& root = SystemRoot::live());
  static QList<NetworkConnection> sample(const SystemRoot& root, SocketOwnerIndex& index);
  // Runs `sample` on the thread pool and hands the list to `done` on the main thread.
  static void sampleAsync(std::function<void(QList<NetworkConnection>)> done,
                          const SystemRoot& root = SystemRoot::live(),
                          std::shared_ptr<SocketOwnerIndex> index = nullptr);
};

}  // namespace navrillo
