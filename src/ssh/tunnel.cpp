#include "ssh/tunnel.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace ssh {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes held for one direction while the other side has no room: at most this much, so a side
// that stops taking them holds back its source instead of growing memory.
constexpr std::size_t kMaxPending = 4 * 1024 * 1024;
// One read from either side: a whole window message burst of a busy upload in one call.
constexpr std::size_t kReadSize = 256 * 1024;

// Bytes waiting for one side. Sent bytes are skipped over and only dropped once they are most of
// the buffer, so a large backlog is not moved down after every partial send.
class Backlog {
 public:
  bool empty() const { return head_ == data_.size(); }
  std::size_t size() const { return data_.size() - head_; }
  const char* data() const { return data_.data() + head_; }
  void append(const char* p, std::size_t n) { data_.append(p, n); }
  void consume(std::size_t n) {
    head_ += n;
    if (head_ == data_.size()) {
      data_.clear();
      head_ = 0;
    } else if (head_ >= 64 * 1024 && head_ > data_.size() / 2) {
      data_.erase(0, head_);
      head_ = 0;
    }
  }

 private:
  std::string data_;
  std::size_t head_ = 0;
};

class JumpTunnel final : public Tunnel {
 public:
  JumpTunnel(std::shared_ptr<Connection> jump, ssh_channel chan, int fd)
      : jump_(std::move(jump)), chan_(chan), fd_(fd), hop_fd_(ssh_get_fd(jump_->get())), buf_(kReadSize) {}

  ~JumpTunnel() override {
    stop_thread();
    // What the target's session queued last (its channel close, its goodbye) goes on when the jump
    // host takes it at once; nothing here waits for it.
    step();
    if (event_) {
      ssh_event_remove_fd(event_, ready_);
      // Hands the target's session back to itself should it outlive the tunnel.
      ssh_event_free(event_);
    }
    ssh_channel_close(chan_);
    ssh_channel_free(chan_);
    ::close(fd_);
    if (ready_ >= 0) ::close(ready_);
    if (wake_ >= 0) ::close(wake_);
  }

  bool usable() const { return ready_ >= 0 && wake_ >= 0; }

  void start() {
    thread_ = std::thread([this] { run(); });
  }

  bool attach(ssh_session target) override {
    stop_thread();
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, target) != SSH_OK) return false;
    auto on_ready = [](socket_t, int, void* self) -> int {
      static_cast<JumpTunnel*>(self)->move();
      return 0;
    };
    if (ssh_event_add_fd(event_, ready_, POLLIN, on_ready, this) != SSH_OK) return false;
    attached_ = true;
    move();
    return true;
  }

  void detach(ssh_session target) override {
    if (!event_) return;
    // One of the session's poll handles per call. libssh may have dropped a handle from its socket
    // without freeing it (a disconnect after the socket closed): that one, too, goes back to the
    // session, whose free then frees it.
    while (ssh_event_remove_session(event_, target) == SSH_OK) {
    }
  }

  ssh_event event() override { return attached_ ? event_ : nullptr; }

  int wait(pollfd* fds, nfds_t n, int timeout_ms) override {
    // Before the relay joins the session its own thread moves the bytes.
    if (!attached_) return ::poll(fds, n, timeout_ms);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
      move();
      polls_.assign(fds, fds + n);
      for (auto& p : polls_) p.revents = 0;
      polls_.push_back({ready_, POLLIN, 0});
      int left = -1;
      if (timeout_ms >= 0) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        left = int(std::max<decltype(ms)>(ms, 0));
      }
      const int r = ::poll(polls_.data(), n + 1, left);
      if (r < 0) {
        if (errno == EINTR) continue;
        return r;
      }
      int ready = 0;
      for (nfds_t i = 0; i < n; ++i) {
        fds[i].revents = polls_[i].revents;
        if (fds[i].revents) ++ready;
      }
      // Bytes for the target that came in with the caller's event go on before the caller acts.
      if (polls_[n].revents) move();
      if (ready > 0) return ready;
      if (r == 0 || (timeout_ms >= 0 && Clock::now() >= deadline)) return 0;
    }
  }

 private:
  void stop_thread() {
    if (!thread_.joinable()) return;
    stop_ = true;
    ::eventfd_write(wake_, 1);
    thread_.join();
  }

  // The link is over: the target's session reads the end on its socket.
  void end() {
    alive_ = false;
    ::shutdown(fd_, SHUT_RDWR);
  }

  // Moves what can move now, both ways, until nothing more does. Never waits: the jump session
  // is non-blocking and so are both descriptors. False once the link has ended.
  bool step() {
    if (!alive_) return false;
    ssh_session js = jump_->get();
    for (;;) {
      bool progress = false;
      if (!chan_eof_ && to_sock_.size() < kMaxPending) {
        int n = ssh_channel_read_nonblocking(chan_, buf_.data(), static_cast<uint32_t>(buf_.size()), 0);
        if (n > 0) {
          to_sock_.append(buf_.data(), static_cast<std::size_t>(n));
          progress = true;
        } else if (n < 0 || ssh_channel_is_eof(chan_) || ssh_channel_is_closed(chan_)) {
          chan_eof_ = true;
        }
      }
      if (!to_sock_.empty()) {
        ssize_t w = ::send(fd_, to_sock_.data(), to_sock_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
          to_sock_.consume(static_cast<std::size_t>(w));
          progress = true;
        } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          end();
          return false;
        }
      }
      if (chan_eof_ && to_sock_.empty()) {
        end();
        return false;
      }
      if (to_chan_.size() < kMaxPending) {
        ssize_t r = ::recv(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT);
        if (r > 0) {
          to_chan_.append(buf_.data(), static_cast<std::size_t>(r));
          progress = true;
        } else if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          end();
          return false;
        }
      }
      if (!to_chan_.empty()) {
        // libssh cuts the write into packets of the jump host's size itself; in non-blocking mode
        // it takes no more than the window allows.
        const std::size_t n = std::min<std::size_t>(to_chan_.size(), ssh_channel_window_size(chan_));
        if (n > 0) {
          int w = ssh_channel_write(chan_, to_chan_.data(), static_cast<uint32_t>(n));
          if (w > 0) {
            to_chan_.consume(static_cast<std::size_t>(w));
            progress = true;
          } else if (w < 0) {
            end();
            return false;
          }
        }
      }
      if (!ssh_is_connected(js)) {
        end();
        return false;
      }
      if (progress) continue;
      // libssh may already hold channel bytes it read off the socket while writing: those would
      // never make the socket readable again.
      if (!chan_eof_ && to_sock_.size() < kMaxPending && ssh_channel_poll(chan_, 0) > 0) continue;
      return true;
    }
  }

  // One step, then the interest for the next wait.
  void move() {
    step();
    rearm();
  }

  // What makes `ready_` readable next (nothing once the link has ended): on the relay's end of the
  // pair, bytes from the target's session and room towards it; on the jump socket, channel bytes,
  // window space and the end of the channel. The set is level-triggered, so whatever a step left
  // ready keeps it readable.
  void rearm() {
    std::uint32_t pair = 0, hop = 0;
    if (alive_) {
      if (to_chan_.size() < kMaxPending) pair |= EPOLLIN;
      if (!to_sock_.empty()) pair |= EPOLLOUT;
      // After the channel's end only the last bytes towards the target are left to go; a jump
      // socket that hung up would report itself ready on every wait.
      if (!chan_eof_) {
        hop = EPOLLIN;
        if (ssh_get_poll_flags(jump_->get()) & SSH_WRITE_PENDING) hop |= EPOLLOUT;
        // The jump host does not turn Nagle off on a forwarding-only connection, so a small
        // message it sends while an earlier one is unacknowledged waits for our ACK; with Linux
        // delaying ACKs that is 40 ms per message. A target with a small receive window waits for
        // every window message on that path, so each stall halts the upload. Quick ACKs are not
        // sticky: renew before each wait.
        int quick = 1;
        ::setsockopt(hop_fd_, IPPROTO_TCP, TCP_QUICKACK, &quick, sizeof quick);
      }
    }
    interest(fd_, pair, pair_interest_);
    interest(hop_fd_, hop, hop_interest_);
  }

  // A descriptor with no interest leaves the set: a hang-up is reported even then.
  void interest(int fd, std::uint32_t want, std::uint32_t& have) {
    if (want == have || fd < 0) return;
    epoll_event e{};
    e.events = want;
    e.data.fd = fd;
    ::epoll_ctl(ready_, want == 0 ? EPOLL_CTL_DEL : have == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &e);
    have = want;
  }

  void run() {
    while (!stop_.load() && step()) {
      rearm();
      pollfd p[2] = {{ready_, POLLIN, 0}, {wake_, POLLIN, 0}};
      // The time-out is only a safety net: every wake-up comes through a descriptor.
      ::poll(p, 2, 1000);
      if (p[1].revents & POLLIN) {
        eventfd_t v;
        ::eventfd_read(wake_, &v);
      }
    }
  }

  std::shared_ptr<Connection> jump_;
  ssh_channel chan_;
  int fd_;
  int hop_fd_;
  // Readable when the relay has something to move (rearm says what counts).
  int ready_ = ::epoll_create1(EPOLL_CLOEXEC);
  std::uint32_t pair_interest_ = 0, hop_interest_ = 0;
  int wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::atomic<bool> stop_{false};
  std::thread thread_;
  ssh_event event_ = nullptr;
  bool attached_ = false;
  // Touched by the relay's thread, or after attach by the thread that drives the target's session.
  std::vector<char> buf_;
  Backlog to_sock_, to_chan_;
  bool chan_eof_ = false;
  bool alive_ = true;
  std::vector<pollfd> polls_;
};

}  // namespace

std::shared_ptr<Tunnel> start_tunnel(std::shared_ptr<Connection> jump, ssh_channel chan, int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // libssh leaves the socket it connected in blocking mode, and once poll reports room it writes
  // its whole buffer in one send: on a jump host that stopped reading that send would never end,
  // and neither would the relay nor the thread that took it over.
  if (const socket_t jfd = ssh_get_fd(jump->get()); jfd != SSH_INVALID_SOCKET)
    ::fcntl(jfd, F_SETFL, ::fcntl(jfd, F_GETFL) | O_NONBLOCK);
  auto relay = std::make_shared<JumpTunnel>(std::move(jump), chan, fd);
  if (!relay->usable()) return nullptr;
  relay->start();
  return relay;
}

}  // namespace ssh
