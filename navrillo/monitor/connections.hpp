// The open internet sockets of every process, from the kernel's socket tables (/proc/net/tcp, tcp6,
// udp, udp6) joined to their owners through the socket links in /proc/<pid>/fd, with a direction:
// listening, incoming (on a port some process listens on) or outgoing.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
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
QHash<quint64, SocketOwner> socketOwners(const SystemRoot& root);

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
  // Runs `sample` on the thread pool and hands the list to `done` on the main thread.
  static void sampleAsync(std::function<void(QList<NetworkConnection>)> done,
                          const SystemRoot& root = SystemRoot::live());
};

}  // namespace navrillo
