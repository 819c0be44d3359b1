#include "vnc/tunnel.hpp"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace vnc {
namespace {

constexpr int kPairBuffer = 4 << 20;
// The relay asks the channel for this much at least once per kWindowStep bytes read: the channel's
// window then grows to about this size, so the server may send a whole-screen update's next
// megabytes while the last ones are still relayed, rather than waiting for the small default
// window to be topped up every few hundred kilobytes (a round trip each, long on a loaded machine).
constexpr std::uint32_t kWindowAsk = 4u << 20;
constexpr std::size_t kWindowStep = 1u << 20;
// Other reads ask for at most this much, which leaves the window as it is.
constexpr std::uint32_t kReadAsk = 256u << 10;

class TunnelStream final : public ByteStream {
 public:
  TunnelStream(ssh::SshHandle handle, ssh_channel channel, int local, int remote_end)
      : handle_(std::move(handle)), channel_(channel), pump_fd_(remote_end) {
    inner_ = stream_from_fd(local);
    pump_ = std::thread([this] { pump(); });
  }
  ~TunnelStream() override {
    close();
    pump_.join();
    ::close(pump_fd_);
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }
  util::Result<std::size_t> read_some(std::span<std::uint8_t> buf) override { return inner_->read_some(buf); }
  util::Result<void> write_all(std::span<const std::uint8_t> buf) override { return inner_->write_all(buf); }
  void close() override {
    stop_ = true;
    inner_->close();
  }

 private:
  // Relays both directions until either side ends. Runs alone on the SSH session. It sleeps only in
  // one poll on both sockets, so bytes from either side are relayed as soon as they arrive: a wait
  // on one side alone would hold the other side's data back by the whole wait, every time.
  void pump() {
    std::vector<char> buf(kWindowAsk);
    std::vector<char> pending;  // bytes from the client not yet accepted by the channel
    bool local_eof = false;
    const int ssh_fd = ssh_get_fd(handle_.target->get());
    std::size_t since_ask = kWindowStep;  // the first read opens the window wide
    while (!stop_) {
      int n = 0;
      // Everything the channel holds goes out before anything else is looked at. A read that asks
      // for more than the channel holds and its window allow widens the window; none waits.
      for (;;) {
        const std::uint32_t ask = since_ask >= kWindowStep ? kWindowAsk : kReadAsk;
        n = ssh_channel_read_timeout(channel_, buf.data(), ask, 0, 0);
        if (n <= 0) break;
        if (ask == kWindowAsk) since_ask = 0;
        since_ask += static_cast<std::size_t>(n);
        if (!write_fd(buf.data(), static_cast<std::size_t>(n))) {
          n = SSH_ERROR;
          break;
        }
      }
      if (n == SSH_ERROR) break;
      if (ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)) break;
      if (pending.empty() && !local_eof) {
        ssize_t got = ::recv(pump_fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (got == 0)
          local_eof = true;
        else if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
          local_eof = true;
        else if (got > 0)
          pending.assign(buf.data(), buf.data() + got);
      }
      if (!pending.empty()) {
        int w = ssh_channel_write(channel_, pending.data(), static_cast<std::uint32_t>(pending.size()));
        if (w == SSH_ERROR) break;
        if (w > 0) pending.erase(pending.begin(), pending.begin() + w);
      }
      if (local_eof && pending.empty()) break;
      // The bound only lets a close() be noticed; data on either socket ends the wait at once. A
      // negative descriptor (no socket) is skipped by poll.
      pollfd p[2] = {{ssh_fd, POLLIN, 0},
                     {pump_fd_, static_cast<short>(pending.empty() && !local_eof ? POLLIN : 0), 0}};
      handle_.wait(p, 2, 10);
    }
    // Ends the client's side: its reader sees the end of the stream.
    ::shutdown(pump_fd_, SHUT_RDWR);
  }

  bool write_fd(const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(pump_fd_, p, n, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }

  ssh::SshHandle handle_;
  ssh_channel channel_;
  int pump_fd_;
  std::unique_ptr<ByteStream> inner_;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

util::Error tunnel_error(std::string_view cause) {
  return util::Error(fmt::format("could not open the encrypted VNC tunnel: {}", cause));
}

}  // namespace

util::Result<std::unique_ptr<ByteStream>> open_tunnel_blocking(ssh::SshHandle handle, std::uint16_t port) {
  if (!handle.target) return util::fail(tunnel_error("no SSH connection"));
  ssh_session s = handle.target->get();
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) return util::fail(tunnel_error(ssh_get_error(s)));
  // The session may be non-blocking: the request is then retried until the server answers.
  int rc;
  while ((rc = ssh_channel_open_forward(ch, "127.0.0.1", port, "127.0.0.1", 0)) == SSH_AGAIN) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (rc != SSH_OK) {
    std::string text = ssh_get_error(s);
    if (text.empty()) text = "the SSH server refused the channel";
    ssh_channel_free(ch);
    return util::fail(tunnel_error(text));
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    return util::fail(tunnel_error("could not create the local socket pair"));
  }
  // Room for a few megabytes between the relay and the client's reader, so neither waits for the
  // other at every couple of hundred kilobytes of a whole-screen update.
  for (int fd : fds)
    for (int opt : {SO_SNDBUF, SO_RCVBUF})
      ::setsockopt(fd, SOL_SOCKET, opt, &kPairBuffer, sizeof kPairBuffer);
  return std::unique_ptr<ByteStream>(new TunnelStream(std::move(handle), ch, fds[0], fds[1]));
}

}  // namespace vnc
