#include "support/slow_relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

// One relayed connection: the bytes each way not yet written on.
struct Pair {
  int client = -1, server = -1;
  std::string up, down;
  bool done = false;
};

}  // namespace

SlowRelay::SlowRelay(int target_port, std::uint64_t bytes_per_second)
    : target_port_(target_port), rate_(bytes_per_second) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
    return;
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

SlowRelay::~SlowRelay() {
  stop_ = true;
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
  if (listener_ >= 0) ::close(listener_);
}

void SlowRelay::run() {
  using Clock = std::chrono::steady_clock;
  std::vector<Pair> pairs;
  // Room for a whole SSH window and more in one read, so the relay adds no passes of its own.
  std::vector<char> buffer(256 * 1024);
  const auto start = Clock::now();
  std::uint64_t allowed_sent = 0;  // what the rate has let through since the start, over every pair
  while (!stop_) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // What the rate has let through by now, over every pair; with no rate, everything.
    std::uint64_t budget = UINT64_MAX;
    if (rate_ != 0) budget = std::uint64_t(std::chrono::duration<double>(Clock::now() - start).count() * double(rate_));
    const bool may_read_up = budget > allowed_sent;
    for (auto& p : pairs) {
      // The client is read only while the rate has room and nothing read from it waits to go on.
      fds.push_back(
          {p.client, short((may_read_up && p.up.empty() ? POLLIN : 0) | (p.down.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({p.server, short(POLLIN | (p.up.empty() ? 0 : POLLOUT)), 0});
    }
    ::poll(fds.data(), fds.size(), 5);
    if (fds[0].revents & POLLIN) {
      Pair p;
      p.client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_port_);
      if (p.client >= 0 && ::connect(p.server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Small messages (an SSH window adjustment) go on at once, as the peers sent them.
        const int one = 1;
        ::setsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(p.server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pairs.push_back(std::move(p));
      } else {
        if (p.client >= 0) ::close(p.client);
        ::close(p.server);
      }
      continue;  // the poll set no longer matches the pairs
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      Pair& p = pairs[i];
      const short cr = fds[2 + 2 * i].revents, sr = fds[3 + 2 * i].revents;
      if (cr & (POLLIN | POLLHUP | POLLERR)) {
        const std::size_t room =
            std::min<std::uint64_t>(buffer.size(), budget > allowed_sent ? budget - allowed_sent : 0);
        const ssize_t n = room ? ::recv(p.client, buffer.data(), room, MSG_DONTWAIT) : 1;
        if (n <= 0 && room) p.done = true;
        if (n > 0 && room) {
          p.up.append(buffer.data(), std::size_t(n));
          allowed_sent += std::uint64_t(n);
        }
      }
      if (sr & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(p.server, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n <= 0)
          p.done = true;
        else
          p.down.append(buffer.data(), std::size_t(n));
      }
      if (!p.up.empty()) {
        const ssize_t n = ::send(p.server, p.up.data(), p.up.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          p.up.erase(0, std::size_t(n));
          passed_ += std::uint64_t(n);
        }
      }
      if (!p.down.empty()) {
        const ssize_t n = ::send(p.client, p.down.data(), p.down.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) p.down.erase(0, std::size_t(n));
      }
    }
    std::erase_if(pairs, [](Pair& p) {
      if (!p.done) return false;
      ::close(p.client);
      ::close(p.server);
      return true;
    });
  }
  for (auto& p : pairs) {
    ::close(p.client);
    ::close(p.server);
  }
}

}  // namespace testsupport
