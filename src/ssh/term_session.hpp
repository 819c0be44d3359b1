#pragma once
// The command queue of an SSH terminal and its terminals-map entry.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "session/sessions.hpp"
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

// Who drives a terminal's SSH session right now. A libssh session is driven by one thread at a
// time: the terminal's relay holds this while it polls and lets a borrower (a file upload on the
// same connection) in between two polls; once the relay has ended a borrower takes it directly.
class SessionDrive {
 public:
  // Relay side.
  void hold() { drive_.lock(); }
  void release() { drive_.unlock(); }
  // Parks the relay while borrowers are waiting or working; it holds the session again after.
  void yield() {
    if (waiting_.load() == 0) return;
    drive_.unlock();
    {
      std::unique_lock l(m_);
      cv_.wait(l, [&] { return waiting_.load() == 0; });
    }
    drive_.lock();
  }

  // Borrower side: `wake` makes a polling relay notice the request.
  template <class Wake>
  std::unique_lock<std::mutex> borrow(Wake wake) {
    waiting_.fetch_add(1);
    wake();
    return std::unique_lock<std::mutex>(drive_);
  }
  void give_back(std::unique_lock<std::mutex>& held) {
    held.unlock();
    {
      std::lock_guard l(m_);
      waiting_.fetch_sub(1);
    }
    cv_.notify_all();
  }

 private:
  std::mutex drive_;
  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<int> waiting_{0};
};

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
  // The terminal's own thread has stopped reading: senders waiting for room are let go as well.
  void end() {
    util::close_from_reader(ch_);
    kick();
  }
  bool is_open() const { return ch_.is_open(); }
  int wake_fd() const { return efd_; }
  SessionDrive& drive() { return drive_; }
  // Wakes the relay's poll without queueing a command.
  void wake() { kick(); }
  void drain_wake() {
    eventfd_t v;
    ::eventfd_read(efd_, &v);
  }

 private:
  void kick() { ::eventfd_write(efd_, 1); }
  util::Channel<TermCmd> ch_;
  int efd_;
  SessionDrive drive_;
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
  // Exclusive use of the terminal's SSH session (blocking); hand it back with give_back.
  std::unique_lock<std::mutex> borrow_session() {
    return q_->drive().borrow([q = q_.get()] { q->wake(); });
  }
  void give_back(std::unique_lock<std::mutex>& held) { q_->drive().give_back(held); }

 private:
  std::shared_ptr<TermQueue> q_;
};

struct TermSession final : session::Terminal {
  TermSession(std::shared_ptr<TermSender> sender, SshHandle h) : tx(std::move(sender)), handle(std::move(h)) {}
  void close_now() override { tx->try_send(TermClose{}); }
  std::shared_ptr<TermSender> tx;
  SshHandle handle;
};

// The SSH terminal registered under id; null when there is none (or the id names another kind).
inline util::Task<std::shared_ptr<TermSession>> find_term_session(session::Sessions& sessions, const std::string& id) {
  co_return std::dynamic_pointer_cast<TermSession>(co_await sessions.find_terminal(id));
}
inline util::Task<std::shared_ptr<TermSession>> take_term_session(session::Sessions& sessions, const std::string& id) {
  co_return std::dynamic_pointer_cast<TermSession>(co_await sessions.take_terminal(id));
}

}  // namespace ssh
