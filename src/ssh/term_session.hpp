#pragma once
// The command queue of an SSH terminal and its terminals-map entry.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "ssh/connect.hpp"
#include "util/runtime.hpp"

namespace ssh {

struct TermData {
  std::string bytes;
};
struct TermResize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct TermClose {};
using TermCmd = std::variant<TermData, TermResize, TermClose>;

inline constexpr std::size_t kTermQueueSize = 256;

// A bounded queue of 256 commands. Coroutines send into it (waiting while it is full); the
// terminal's own thread takes from it without blocking and is woken through an eventfd.
class TermQueue {
 public:
  explicit TermQueue(util::Executor ex)
      : ch_(ex, kTermQueueSize), efd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~TermQueue() {
    if (efd_ >= 0) ::close(efd_);
  }
  TermQueue(const TermQueue&) = delete;
  TermQueue& operator=(const TermQueue&) = delete;

  // False when the queue is closed (the terminal has ended).
  util::Task<bool> send(TermCmd cmd) {
    // The operation is a named object: GCC 12 mishandles temporaries inside co_await.
    auto op = ch_.async_send(boost::system::error_code{}, std::move(cmd),
                             util::asio::as_tuple(util::asio::use_awaitable));
    auto [ec] = co_await std::move(op);
    if (ec) co_return false;
    kick();
    co_return true;
  }
  // Only if there is room right now.
  bool try_send(TermCmd cmd) {
    bool ok = ch_.try_send(boost::system::error_code{}, std::move(cmd));
    if (ok) kick();
    return ok;
  }
  // Takes one command if one is waiting; sets closed when the queue has been closed.
  bool try_receive(TermCmd& out, bool& closed) {
    bool got = false;
    ch_.try_receive([&](boost::system::error_code ec, TermCmd c) {
      if (ec) {
        closed = true;
      } else {
        out = std::move(c);
        got = true;
      }
    });
    if (!got && !ch_.is_open()) closed = true;
    return got;
  }
  void close() {
    ch_.close();
    kick();
  }
  bool is_open() const { return ch_.is_open(); }
  int wake_fd() const { return efd_; }
  void drain_wake() {
    eventfd_t v;
    ::eventfd_read(efd_, &v);
  }

 private:
  void kick() { ::eventfd_write(efd_, 1); }
  util::Channel<TermCmd> ch_;
  int efd_;
};

// The sending end: the queue closes once the last sender is released.
class TermSender {
 public:
  explicit TermSender(std::shared_ptr<TermQueue> q) : q_(std::move(q)) {}
  ~TermSender() { q_->close(); }
  TermSender(const TermSender&) = delete;
  TermSender& operator=(const TermSender&) = delete;
  util::Task<bool> send(TermCmd cmd) { return q_->send(std::move(cmd)); }
  bool try_send(TermCmd cmd) { return q_->try_send(std::move(cmd)); }

 private:
  std::shared_ptr<TermQueue> q_;
};

struct TermSession {
  std::shared_ptr<TermSender> tx;
  SshHandle handle;
};

}  // namespace ssh
