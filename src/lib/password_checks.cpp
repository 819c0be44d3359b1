/*
 * Limits how many password checks run at once. While fewer than slots_ are running, acquire grants
 * a slot straight away; otherwise it queues the coroutine, and release wakes the queue from the
 * front. The mutex m_ guards the running count, the peak and the queue, while the process-wide
 * peak is an atomic that all instances share.
 */
#include "lib/password_checks.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

namespace lib {

namespace {
std::atomic<std::size_t>& highest() {
  static std::atomic<std::size_t> n{0};
  return n;
}
}  // namespace

std::size_t PasswordChecks::process_peak() {
  return highest().load();
}

std::size_t PasswordChecks::peak() const {
  std::lock_guard lk(m_);
  return peak_;
}

util::Task<PasswordChecks::Slot> PasswordChecks::acquire() {
  namespace asio = util::asio;
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (running_ < slots_) {
          ++running_;
          peak_ = std::max(peak_, running_);
          // A failed exchange reloads h, so the loop ends once this peak is stored or a value at
          // least as high is found: with 3 stored and a peak of 5 it writes 5, with 7 stored it
          // writes nothing.
          for (std::size_t h = highest().load(); h < peak_ && !highest().compare_exchange_weak(h, peak_);) {
          }
          lk.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        // std::function needs a copyable callable and the completion handler can only be moved, so
        // the handler sits behind a shared pointer.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        waiters_.push_back([shared] {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, std::move(*shared));
        });
      },
      asio::use_awaitable);
  co_return Slot(this);
}

void PasswordChecks::release() {
  std::function<void()> next;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      --running_;
      return;
    }
    // The slot passes straight to the next waiter: the running count stays.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // Called after the lock is released, so waking the waiter never runs under m_.
  next();
}

}  // namespace lib
