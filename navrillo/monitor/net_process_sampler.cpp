/*
 * Turns per-socket byte totals into a ranking of processes by traffic. One block sums the bytes of
 * each owner under a "name.pid" key; a request takes two blocks with a sleep between them, rank()
 * turns the differences into rates and results() splits the keys again to describe the processes.
 * The work runs on a single-thread queue, and the finished list goes to the context's thread.
 */
#include "monitor/net_process_sampler.hpp"

#include <QPointer>
#include <QThread>
#include <algorithm>

#include "monitor/connections.hpp"
#include "monitor/process_sampler.hpp"
#include "monitor/sock_diag.hpp"

namespace navrillo {

// root_ is declared before owners_, so the fallback index can be built from it although the
// parameter has been moved from.
NetworkProcessSampler::NetworkProcessSampler(SystemRoot root, std::shared_ptr<SocketOwnerIndex> owners)
    : root_(std::move(root)),
      owners_(owners ? std::move(owners) : std::make_shared<SocketOwnerIndex>(root_)) {
  queue_.setMaxThreadCount(1);
}

// Waits for a request under way, including the sleep between its blocks.
NetworkProcessSampler::~NetworkProcessSampler() {
  queue_.waitForDone();
}

// An empty hash means no countable sockets, while none means the dump failed. Inode 0 marks a
// socket that no process holds open, so there is no owner to find.
std::optional<QHash<quint64, quint64>> NetworkProcessSampler::socketBytes() {
  QHash<quint64, quint64> out;
  const bool ok = sockdiag::dumpTCP(true, [&](const sockdiag::Socket& s) {
    if (s.inode != 0) out[s.inode] += s.bytes;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::optional<NetworkProcessSampler::Block> NetworkProcessSampler::takeBlock(const SystemRoot& root) {
  SocketOwnerIndex owners(root);
  return takeBlock(owners);
}

// Sockets without a known owner are skipped. The pid in the key keeps processes of the same name
// apart: sockets of 1,000 and 500 bytes held by curl with pid 4242 give "curl.4242" 1,500.
std::optional<NetworkProcessSampler::Block> NetworkProcessSampler::takeBlock(SocketOwnerIndex& index) {
  const auto bytes = socketBytes();
  if (!bytes) return std::nullopt;
  const auto owners = index.owners(bytes->keys());
  Block block;
  for (auto it = bytes->constBegin(); it != bytes->constEnd(); ++it) {
    const auto owner = owners.constFind(it.key());
    if (owner == owners.constEnd()) continue;
    block[owner->command + QLatin1Char('.') + QString::number(owner->pid)] += double(it.value());
  }
  return block;
}

// Example over 2 s: 10,000 to 14,000 bytes is 2,000 B/s and stays; 10,000 to 11,000 is 500 B/s and
// is dropped.
QList<NetworkProcessSampler::Ranked> NetworkProcessSampler::rank(const Block& before, const Block& latest,
                                                                 double interval) {
  QList<Ranked> out;
  for (auto it = latest.constBegin(); it != latest.constEnd(); ++it) {
    double delta = 0;
    if (auto old = before.constFind(it.key()); old != before.constEnd()) {
      // A total falls when a process closes a socket, taking its bytes out of the sum. The true
      // traffic is then unknown, so the process sits out this round.
      if (*old > it.value()) continue;
      delta = it.value() - *old;
    } else {
      // A process missing from the first block counts with its whole total.
      if (it.value() < 0) continue;
      delta = it.value();
    }
    const double rate = delta / (interval > 0.1 ? interval : 0.1);
    if (rate > 512) out.append({it.key(), rate});
  }
  std::sort(out.begin(), out.end(), [](const Ranked& a, const Ranked& b) { return a.rate > b.rate; });
  return out;
}

QList<ProcessUsage> NetworkProcessSampler::results(const QList<Ranked>& ranked, int limit,
                                                   const SystemRoot& root) {
  QList<ProcessUsage> out;
  for (qsizetype i = 0; i < std::min<qsizetype>(std::max(limit, 0), ranked.size()); ++i) {
    const Ranked& r = ranked[i];
    // The last dot separates the pid because names may hold dots themselves: "my.tool.812" gives
    // pid 812 and the name "my.tool".
    const qsizetype dot = r.identifier.lastIndexOf(QLatin1Char('.'));
    bool ok = false;
    const qint32 pid = dot >= 0 ? r.identifier.mid(dot + 1).toInt(&ok) : 0;
    // A key without a number after the dot stays whole as the name, with pid -1 so that it matches
    // no real process.
    if (!ok || dot + 1 >= r.identifier.size()) {
      out.append(ProcessUsage{-1, r.identifier, std::nullopt, std::nullopt, r.rate, false, 0});
      continue;
    }
    if (auto named = ProcessSampler::describe(pid, r.rate, root))
      out.append(*named);
    else
      out.append(ProcessUsage{pid, r.identifier.left(dot), std::nullopt, std::nullopt, r.rate, false, 0});
  }
  return out;
}

void NetworkProcessSampler::sampleTopProcesses(int interval, int limit, QObject* context,
                                               std::function<void(QList<ProcessUsage>)> completion) {
  // Taken here rather than when the task starts: the queue runs one task at a time, so requests
  // made while one sleeps between its two blocks would all wait in the queue and run in turn, each
  // holding its captures until then (a panel opened ten times a second queued ten a second, and
  // the sampler's destruction waited a second for each).
  if (running_->exchange(true)) return;
  // The task works on copies and shared pointers only, never on the sampler object.
  QPointer<QObject> guard(context);
  auto running = running_;
  const SystemRoot root = root_;
  auto owners = owners_;
  queue_.start([=] {
    QList<ProcessUsage> list;
    // If either block fails the list stays empty, but the completion is still called and the flag
    // still cleared.
    if (auto first = takeBlock(*owners)) {
      QThread::msleep(ulong(std::max(interval, 0)) * 1000);
      if (auto second = takeBlock(*owners))
        list = results(rank(*first, *second, double(interval)), limit, root);
    }
    // Cleared before the completion is posted, so the completion may itself make the next request.
    running->store(false);
    if (guard)
      QMetaObject::invokeMethod(
          guard.data(),
          [guard, completion, list] {
            if (guard) completion(list);
          },
          Qt::QueuedConnection);
  });
}

// Answers through the event loop, so the completion never runs inside this call, just as with the
// network sampler.
void PowerSampler::sample(int, QObject* context, std::function<void(QList<ProcessUsage>)> completion) {
  QPointer<QObject> guard(context);
  QMetaObject::invokeMethod(
      context,
      [guard, completion] {
        if (guard) completion({});
      },
      Qt::QueuedConnection);
}

}  // namespace navrillo
