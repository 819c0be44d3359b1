#include "util/runtime.hpp"

#include <openssl/crypto.h>

#include <cstdio>

namespace util {

Runtime::Runtime(unsigned io_threads) : io_(), work_(asio::make_work_guard(io_)) {
  if (io_threads == 0) io_threads = std::max(2u, std::thread::hardware_concurrency());
  threads_.reserve(io_threads);
  for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

namespace {
// Waits (bounded: a call stuck in a library cannot hold the exit) until no blocking call is left
// that still has to hand its result to an executor.
void settle_blocking_calls() {
  for (int i = 0; i < 2000 && blocking_in_flight().load() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
}  // namespace

void Runtime::stop() {
  if (threads_.empty()) return;
  // Blocking calls in flight hand their results back while the io threads still run.
  settle_blocking_calls();
  work_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // A coroutine may have started one more blocking call between the wait and the stop: its result
  // goes into the stopped queue (and is dropped with it), but only after the call has returned.
  settle_blocking_calls();
  // The coroutines still suspended here go now, while what their frames point to (the owner's
  // locks and state, which usually outlive the runtime only until the owner's destructor ends) is
  // still there. Left to the io_context's destructor, a frame holding a lock guard would release a
  // lock that is already gone. Work posted after this point is queued and dropped unrun.
  io_.shutdown();
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(io_, std::move(task), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "background task failed: %s\n", ex.what());
    } catch (...) {
      std::fprintf(stderr, "background task failed\n");
    }
  });
}

asio::thread_pool& blocking_pool() {
  // OpenSSL loads its configuration and sets up per-thread state (error queue, random generators)
  // on first use. Left to the first pool thread that happens to call it, part of that state is never
  // freed at exit; initialising it here, before the pool exists, also orders OpenSSL's exit
  // clean-up after the pool's threads have been joined.
  static const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  (void)openssl_ready;
  static asio::thread_pool pool(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return pool;
}

std::atomic<int>& blocking_in_flight() {
  static std::atomic<int> n{0};
  return n;
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

Task<void> repeat_every(std::chrono::steady_clock::duration interval, std::function<Task<void>()> pass,
                        std::string tag) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    try {
      co_await pass();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: pass failed: %s\n", tag.c_str(), e.what());
    }
    next += interval;
    timer.expires_at(next);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
  }
}

Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  auto result = co_await (std::move(task) || sleep_for(limit));
  co_return result.index() == 0;
}

bool AsyncSemaphore::take_locked() {
  if (held_ >= count_) return false;
  ++held_;
  peak_ = std::max(peak_, held_);
  return true;
}

Task<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
      [this](auto handler) {
        std::unique_lock lk(m_);
        if (take_locked()) {
          lk.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        waiters_.push_back([shared] {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, std::move(*shared));
        });
      },
      asio::use_awaitable);
  co_return Permit(this);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  std::lock_guard lk(m_);
  if (!take_locked()) return std::nullopt;
  return Permit(this);
}

std::size_t AsyncSemaphore::peak() const {
  std::lock_guard lk(m_);
  return peak_;
}

void AsyncSemaphore::release() {
  std::function<void()> next;
  {
    std::lock_guard lk(m_);
    if (waiters_.empty()) {
      --held_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();  // the place passes straight to the next waiter: the count of holders stays
}

}  // namespace util
