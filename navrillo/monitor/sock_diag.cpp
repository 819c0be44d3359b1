/*
 * Asks the kernel for its TCP sockets over one netlink socket and turns the binary replies into
 * Socket records. dumpTCP opens the socket and runs dumpFamily for IPv4 and then IPv6. dumpFamily
 * sends one request and receives until readBatch reports the end or a failure. Callbacks run while
 * the dump is still arriving, so a caller may have seen some sockets before the result turns out
 * false.
 */
#include "monitor/sock_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace navrillo::sockdiag {

namespace {

// Every state but time-wait (6) and the request sockets of half-open connections (3, and 12 for the
// kernel's own request state); the numbers are the kernel's, which the uapi headers do not name.
constexpr quint32 kHeldStates = ~((1u << 6) | (1u << 3) | (1u << 12));

bool dumpFamily(int fd, int family, bool withBytes, const std::function<void(const Socket&)>& each) {
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } request{};
  request.nlh.nlmsg_len = sizeof request;
  request.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.req.sdiag_family = quint8(family);
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = kHeldStates;
  // Extensions are requested by bit, number n at bit n - 1, so INET_DIAG_INFO (2) gives the mask
  // 2.
  request.req.idiag_ext = withBytes ? 1 << (INET_DIAG_INFO - 1) : 0;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;
  // readBatch reads headers in place, so the buffer needs the alignment of a netlink header.
  alignas(nlmsghdr) char buf[32768];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;  // error or the receive time-out
    switch (readBatch(buf, size_t(n), withBytes, each)) {
      case Batch::done:
        return true;
      case Batch::failed:
        return false;
      // Leaves the switch alone; the loop goes on to the next receive.
      case Batch::more:
        break;
    }
  }
}

}  // namespace

Batch readBatch(const void* data, size_t length, bool withBytes,
                const std::function<void(const Socket&)>& each) {
  // NLMSG_OK and NLMSG_NEXT count down a signed int, so the length is capped to what an int holds.
  int len = int(std::min<size_t>(length, size_t(std::numeric_limits<int>::max())));
  for (auto* h = static_cast<const nlmsghdr*>(data); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
    if (h->nlmsg_type == NLMSG_DONE) return Batch::done;
    if (h->nlmsg_type == NLMSG_ERROR) return Batch::failed;
    // The length check also keeps attrLen below from going negative.
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    Socket s;
    s.v6 = msg->idiag_family == AF_INET6;
    // An IPv4 address fills the first 4 bytes; the other 12 stay zero.
    const size_t size = s.v6 ? 16 : 4;
    std::memcpy(s.local, msg->id.idiag_src, size);
    std::memcpy(s.remote, msg->id.idiag_dst, size);
    s.localPort = ntohs(msg->id.idiag_sport);
    s.remotePort = ntohs(msg->id.idiag_dport);
    s.state = msg->idiag_state;
    s.inode = msg->idiag_inode;
    int attrLen = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
    for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); withBytes && RTA_OK(a, attrLen);
         a = RTA_NEXT(a, attrLen)) {
      if (a->rta_type != INET_DIAG_INFO) continue;
      tcp_info info{};
      // Copies no more than both sides hold; whatever a short record lacks keeps its zero from the
      // initialiser.
      std::memcpy(&info, RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), sizeof info));
      // Older kernels send a shorter record without the byte counters: those read as 0.
      s.bytes = info.tcpi_bytes_acked + info.tcpi_bytes_received;
    }
    each(s);
  }
  return Batch::more;
}

bool dumpTCP(bool withBytes, const std::function<void(const Socket&)>& each) {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  timeval bound{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  // The IPv4 dump is read to its end before the IPv6 request goes out on the same socket; if it
  // fails, IPv6 is not asked.
  const bool ok = dumpFamily(fd, AF_INET, withBytes, each) && dumpFamily(fd, AF_INET6, withBytes, each);
  ::close(fd);
  return ok;
}

}  // namespace navrillo::sockdiag
