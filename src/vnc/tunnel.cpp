#include "vnc/tunnel.hpp"

#include <fmt/format.h>
#include <libssh/libssh.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vnc/relay.hpp"

namespace vnc {
namespace {

// Bytes from the server held for the client's reader: room for a whole-screen update's next
// megabytes while the last ones are still read.
constexpr std::size_t kRelayBytes = std::size_t{8} << 20;
// Bytes from the client (update requests, input) held for the channel; a writer past this waits.
constexpr std::size_t kOutgoingBytes = std::size_t{1} << 20;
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
  TunnelStream(ssh::SshHandle handle, ssh_channel channel, int wake_fd)
      : handle_(std::move(handle)),
        channel_(channel),
        wake_fd_(wake_fd),
        incoming_(kRelayBytes, [this] { wake(); }) {
    pump_ = std::thread([this] { pump(); });
  }
  ~TunnelStream() override {
    close();
    pump_.join();
    ::close(wake_fd_);
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }
  util::Result<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    return incoming_.read_some(buf);
  }
  util::Result<void> write_all(std::span<const std::uint8_t> buf) override {
    {
      std::unique_lock lk(out_mu_);
      std::size_t at = 0;
      while (at < buf.size()) {
        out_room_.wait(lk, [&] { return stop_ || pump_done_ || outgoing_.size() < kOutgoingBytes; });
        if (stop_ || pump_done_) return util::fail("the VNC stream was closed");
        const std::size_t n = std::min(buf.size() - at, kOutgoingBytes - outgoing_.size());
        outgoing_.insert(outgoing_.end(), buf.begin() + static_cast<std::ptrdiff_t>(at),
                         buf.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        wake();
      }
    }
    return {};
  }
  void close() override {
    {
      std::lock_guard lk(out_mu_);
      stop_ = true;
    }
    out_room_.notify_all();
    incoming_.close();
    wake();
  }

 private:
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  // Relays both directions until either side ends. Runs alone on the SSH session. It sleeps only in
  // one poll on the SSH socket and the wake-up descriptor (bytes from the client, room freed by its
  // reader, a close), so bytes from either side are relayed as soon as they can be.
  void pump() {
    std::vector<std::uint8_t> pending;  // bytes from the client not yet accepted by the channel
    const int ssh_fd = ssh_get_fd(handle_.target->get());
    std::size_t since_ask = kWindowStep;  // the first read opens the window wide
    bool full = false;
    for (;;) {
      {
        std::lock_guard lk(out_mu_);
        if (stop_) break;
      }
      int n = 0;
      // Everything the channel holds goes into the relay's room before anything else is looked at.
      // A read that asks for more than the channel holds and its window allow widens the window;
      // none waits.
      for (;;) {
        const std::span<std::uint8_t> room = incoming_.room();
        full = room.empty();
        if (full) break;
        const std::uint32_t want = since_ask >= kWindowStep ? kWindowAsk : kReadAsk;
        const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(want, room.size()));
        n = ssh_channel_read_timeout(channel_, room.data(), ask, 0, 0);
        if (n <= 0) break;
        if (ask == kWindowAsk) since_ask = 0;
        since_ask += static_cast<std::size_t>(n);
        incoming_.commit(static_cast<std::size_t>(n));
      }
      if (n == SSH_ERROR) break;
      if (ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)) break;
      {
        std::lock_guard lk(out_mu_);
        if (pending.empty() && !outgoing_.empty()) {
          pending.swap(outgoing_);
          out_room_.notify_all();
        }
      }
      if (!pending.empty()) {
        int w = ssh_channel_write(channel_, pending.data(), static_cast<std::uint32_t>(pending.size()));
        if (w == SSH_ERROR) break;
        if (w > 0) pending.erase(pending.begin(), pending.begin() + w);
      }
      // The bound only covers a wake-up that went missing; data, room or a close end the wait at
      // once. With the relay full the SSH socket is left alone until the reader frees room.
      pollfd p[2] = {{full ? -1 : ssh_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      handle_.wait(p, 2, 10);
      if (p[1].revents & POLLIN) {
        std::uint64_t count;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
    {
      std::lock_guard lk(out_mu_);
      pump_done_ = true;
    }
    out_room_.notify_all();
    // The client's reader gets what was relayed, then the end of the stream.
    incoming_.finish();
  }

  ssh::SshHandle handle_;
  ssh_channel channel_;
  int wake_fd_;
  ByteRelay incoming_;
  std::mutex out_mu_;
  std::condition_variable out_room_;
  std::vector<std::uint8_t> outgoing_;  // guarded by out_mu_
  bool stop_ = false;                   // guarded by out_mu_
  bool pump_done_ = false;              // guarded by out_mu_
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
  const int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    ssh_channel_close(ch);
    ssh_channel_free(ch);
    return util::fail(tunnel_error("could not create the relay's wake-up descriptor"));
  }
  return std::unique_ptr<ByteStream>(new TunnelStream(std::move(handle), ch, wake_fd));
}

}  // namespace vnc
