// Which processes move the most network traffic: the kernel's per-socket byte counts (netlink
// sock_diag with TCP information: bytes acknowledged by the peer plus bytes received) summed per
// owning process, taken twice `interval` seconds apart. UDP sockets carry no byte counts there and
// are not counted. Requests run one at a time on the sampler's own serial queue.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "monitor/connections.hpp"
#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"

namespace navrillo {

class NetworkProcessSampler {
 public:
  // Identifier ("name.pid") to the cumulative bytes of that process's TCP sockets.
  using Block = QHash<QString, double>;
  struct Ranked {
    QString identifier;
    double rate = 0;
  };

  // `owners` may be shared with the connection sampler, so that both confirm the same known sockets.
  explicit NetworkProcessSampler(SystemRoot root = SystemRoot::live(),
                                 std::shared_ptr<SocketOwnerIndex> owners = nullptr);
  ~NetworkProcessSampler();

  // Returns at once; `completion` runs on the main thread (through `context`, and not at all once
  // the context is gone), except when a request is already queued or running: then it is dropped.
  void sampleTopProcesses(int interval, int limit, QObject* context,
                          std::function<void(QList<ProcessUsage>)> completion);

  // Socket inode to bytes (acknowledged sent + received), from sock_diag for IPv4 and IPv6 TCP;
  // none when the kernel cannot be asked. Bounded by a receive time-out.
  static std::optional<QHash<quint64, quint64>> socketBytes();
  static std::optional<Block> takeBlock(const SystemRoot& root);
  static std::optional<Block> takeBlock(SocketOwnerIndex& owners);
  // Entries of `latest` against `before` per second (interval at least 0.1 s), above 512 B/s,
  // highest first; totals that went down are skipped.
  static QList<Ranked> rank(const Block& before, const Block& latest, double interval);
  // The first `limit` ranked entries named by ProcessSampler::describe, or by the identifier.
  static QList<ProcessUsage> results(const QList<Ranked>& ranked, int limit, const SystemRoot& root);

 private:
  SystemRoot root_;
  std::shared_ptr<SocketOwnerIndex> owners_;
  QThreadPool queue_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

// Energy per process has no Linux source (RAPL counts whole packages, not processes), so every
// request answers with an empty list, which the power card shows as nothing to rank.
class PowerSampler {
 public:
  void sample(int limit, QObject* context, std::function<void(QList<ProcessUsage>)> completion);
};

}  // namespace navrillo
