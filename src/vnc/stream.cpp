/*
 * Carries a VNC byte stream over a connected socket with blocking recv and send. connect_tcp
 * resolves and connects, then passes the descriptor to stream_from_fd, whose stream owns it until
 * destruction. A shared closed flag is checked before each transfer, so after a local close both
 * directions fail with the same text, while a peer's close reads as 0 bytes.
 */
#include "vnc/stream.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fmt/format.h>
#include <system_error>

namespace vnc {
namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

class FdStream final : public ByteStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override { ::close(fd_); }

  util::Result<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    for (;;) {
      if (closed_) return util::fail("the VNC stream was closed");
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n >= 0) {
        // The shutdown in close() also makes a blocked recv return 0; the flag, set before the
        // shutdown, tells that apart from the peer ending the stream.
        if (n == 0 && closed_) return util::fail("the VNC stream was closed");
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      return util::fail(errno_text(errno));
    }
  }

  util::Result<void> write_all(std::span<const std::uint8_t> buf) override {
    std::size_t off = 0;
    while (off < buf.size()) {
      if (closed_) return util::fail("the VNC stream was closed");
      // MSG_NOSIGNAL turns a write to a vanished peer into an EPIPE error; the default SIGPIPE
      // would end the process.
      ssize_t n = ::send(fd_, buf.data() + off, buf.size() - off, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return util::fail(errno_text(errno));
      }
      off += static_cast<std::size_t>(n);
    }
    return {};
  }

  void close() override {
    // Closing the descriptor here could let the kernel reuse its number while another thread is
    // still in recv or send on it.
    if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::unique_ptr<ByteStream> stream_from_fd(int fd) { return std::make_unique<FdStream>(fd); }

util::Result<std::unique_ptr<ByteStream>> connect_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  auto service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return util::fail(fmt::format("could not resolve {}: {}", host, ::gai_strerror(rc)));
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    // Saved first, since freeaddrinfo may change errno.
    int e = errno;
    ::freeaddrinfo(res);
    return util::fail(errno_text(e));
  }
  if (::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
    int e = errno;
    ::freeaddrinfo(res);
    ::close(fd);
    return util::fail(fmt::format("could not connect to {}:{}: {}", host, port, errno_text(e)));
  }
  ::freeaddrinfo(res);
  return stream_from_fd(fd);
}

}  // namespace vnc
