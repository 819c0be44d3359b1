#include "util/runtime.hpp"

#include <openssl/crypto.h>

#include <cstdio>
#include <map>
#include <set>
#include <system_error>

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
void settle_blocking_calls(int quiet_polls = 1) {
  for (int i = 0, quiet = 0; i < 2000 && quiet < quiet_polls; ++i) {
    quiet = blocking_in_flight().load() > 0 ? 0 : quiet + 1;
    if (quiet < quiet_polls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
}  // namespace

void Runtime::stop() {
  if (threads_.empty()) return;
  const void* context = static_cast<asio::execution_context*>(&io_);
  detail::set_context_stopping(context, true);
  // Blocking calls in flight hand their results back while the io threads still run; a coroutine
  // that goes on to its next call (which starts cancelled) is waited for too.
  settle_blocking_calls(4);
  // The coroutines those results resumed get a moment to answer their callers before the stop.
  {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    asio::post(io_, [ran] { ran->set_value(); });
    done.wait_for(std::chrono::milliseconds(200));
  }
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
  detail::set_context_stopping(context, false);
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

unsigned blocking_pool_threads() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

namespace detail {
namespace {
struct Flags {
  std::mutex m;
  std::multimap<const void*, CancelFlag*> in_flight;
  std::set<const void*> stopping;
};
Flags& flags() {
  static Flags f;
  return f;
}
}  // namespace

void register_flag(const void* context, CancelFlag* flag) {
  auto& f = flags();
  std::lock_guard lk(f.m);
  if (f.stopping.count(context)) flag->store(true);
  f.in_flight.emplace(context, flag);
}

void unregister_flag(const void* context, CancelFlag* flag) {
  auto& f = flags();
  std::lock_guard lk(f.m);
  auto [b, e] = f.in_flight.equal_range(context);
  for (auto it = b; it != e; ++it)
    if (it->second == flag) {
      f.in_flight.erase(it);
      return;
    }
}

void set_context_stopping(const void* context, bool stopping) {
  auto& f = flags();
  std::lock_guard lk(f.m);
  if (!stopping) {
    f.stopping.erase(context);
    return;
  }
  f.stopping.insert(context);
  auto [b, e] = f.in_flight.equal_range(context);
  for (auto it = b; it != e; ++it) it->second->store(true);
}

void launch_own_thread(std::function<void()> job) {
  try {
    std::thread(job).detach();
    return;
  } catch (const std::system_error&) {
    // no thread to be had: the shared pool runs it
  }
  asio::post(blocking_pool(), std::move(job));
}
}  // namespace detail

asio::thread_pool& blocking_pool() {
  // OpenSSL loads its configuration and sets up per-thread state (error queue, random generators)
  // on first use. Left to the first pool thread that happens to call it, part of that state is never
  // freed at exit; initialising it here, before the pool exists, also orders OpenSSL's exit
  // clean-up after the pool's threads have been joined.
  static const bool openssl_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  (void)openssl_ready;
  static asio::thread_pool pool(blocking_pool_threads());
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
