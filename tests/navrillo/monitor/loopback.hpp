// Many loopback TCP connections held by this process, for the socket samplers' tests and benchmark.
// POSIX only, so the benchmark can use it too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace navrillo::test {

// `count` loopback TCP connections of this process, both ends held here; every descriptor is closed
// by the destructor. Accepts are bounded by a receive time-out on the listener.
struct LoopbackConnections {
  int listener = -1;
  uint16_t port = 0;
  std::vector<int> clients, accepted;

  explicit LoopbackConnections(int count) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0 || ::listen(listener, 512) != 0) return;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    port = ntohs(at.sin_port);
    timeval bound{5, 0};
    ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    for (int i = 0; i < count; ++i) {
      const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (c < 0) return;
      clients.push_back(c);
      if (::connect(c, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
      const int a = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (a < 0) return;
      accepted.push_back(a);
    }
  }
  ~LoopbackConnections() {
    for (int fd : clients) ::close(fd);
    for (int fd : accepted) ::close(fd);
    if (listener >= 0) ::close(listener);
  }
  bool complete(int count) const { return int(accepted.size()) == count; }
};

}  // namespace navrillo::test
