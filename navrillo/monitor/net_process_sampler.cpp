#include "monitor/net_process_sampler.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QPointer>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "monitor/connections.hpp"
#include "monitor/process_sampler.hpp"

namespace navrillo {

NetworkProcessSampler::NetworkProcessSampler(SystemRoot root, std::shared_ptr<SocketOwnerIndex> owners)
    : root_(std::move(root)),
      owners_(owners ? std::move(owners) : std::make_shared<SocketOwnerIndex>(root_)) {
  queue_.setMaxThreadCount(1);
}

NetworkProcessSampler::~NetworkProcessSampler() {
  queue_.waitForDone();
}

namespace {

bool dumpFamily(int fd, int family, QHash<quint64, quint64>& out) {
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } request{};
  request.nlh.nlmsg_len = sizeof request;
  request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.req.sdiag_family = quint8(family);
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = ~0u;
  request.req.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;
  alignas(nlmsghdr) char buf[32768];
  for (int rounds = 0; rounds < 100000; ++rounds) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;  // error or the receive time-out
    int len = int(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      int attrLen = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
      for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(a, attrLen); a = RTA_NEXT(a, attrLen)) {
        if (a->rta_type != INET_DIAG_INFO) continue;
        tcp_info info{};
        std::memcpy(&info, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof info));
        // Older kernels send a shorter record without the byte counters: those read as 0.
        if (msg->idiag_inode != 0) out[msg->idiag_inode] += info.tcpi_bytes_acked + info.tcpi_bytes_received;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<QHash<quint64, quint64>> NetworkProcessSampler::socketBytes() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  timeval bound{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  QHash<quint64, quint64> out;
  const bool ok = dumpFamily(fd, AF_INET, out) && dumpFamily(fd, AF_INET6, out);
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<NetworkProcessSampler::Block> NetworkProcessSampler::takeBlock(const SystemRoot& root) {
  SocketOwnerIndex owners(root);
  return takeBlock(owners);
}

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

QList<NetworkProcessSampler::Ranked> NetworkProcessSampler::rank(const Block& before, const Block& latest,
                                                                 double interval) {
  QList<Ranked> out;
  for (auto it = latest.constBegin(); it != latest.constEnd(); ++it) {
    double delta = 0;
    if (auto old = before.constFind(it.key()); old != before.constEnd()) {
      if (*old > it.value()) continue;
      delta = it.value() - *old;
    } else {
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
    const qsizetype dot = r.identifier.lastIndexOf(QLatin1Char('.'));
    bool ok = false;
    const qint32 pid = dot >= 0 ? r.identifier.mid(dot + 1).toInt(&ok) : 0;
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
  QPointer<QObject> guard(context);
  auto running = running_;
  const SystemRoot root = root_;
  auto owners = owners_;
  queue_.start([=] {
    if (running->exchange(true)) return;
    QList<ProcessUsage> list;
    if (auto first = takeBlock(*owners)) {
      QThread::msleep(ulong(std::max(interval, 0)) * 1000);
      if (auto second = takeBlock(*owners))
        list = results(rank(*first, *second, double(interval)), limit, root);
    }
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
