#pragma once
// The core's runtime: one io_context run by a pool of threads for coroutines, a separate pool for
// blocking library calls, an async mutex, bounded channels and time-outs.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace util {

namespace asio = boost::asio;
template <class T>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;

// Bounded multi-producer channel; send() waits while the channel is full (back-pressure).
template <class T>
using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code, T)>;

// Ends a channel from the side that reads it. close() alone completes only waiting receivers: a
// sender waiting for room would wait for good. So the buffer is emptied first (which also lets every
// waiting sender complete), a sender that arrived meanwhile is cancelled (its send reports an error),
// and only then is the channel closed, after which every send fails at once.
template <class Ch>
void close_from_reader(Ch& ch) {
  while (ch.try_receive([](auto&&...) {})) {
  }
  ch.cancel();
  ch.close();
}

namespace detail {
// An io_context whose pending work can be dropped before the object goes: shutdown() destroys the
// handlers it still holds, and with them the suspended coroutines they own.
class DrainableIo : public asio::io_context {
 public:
  using asio::io_context::shutdown;
};
}  // namespace detail

class Runtime {
 public:
  // io_threads 0 means hardware concurrency (at least 2).
  explicit Runtime(unsigned io_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  Executor executor() { return io_.get_executor(); }

  // Starts a detached coroutine on the io pool. Exceptions that escape are logged to stderr.
  void spawn(Task<void> task);

  // Stops the io pool and joins its threads. Pending coroutines are destroyed. Cancellable blocking
  // calls whose result goes here are cancelled first, and those that start meanwhile start cancelled,
  // so a call waiting on a silent peer does not hold the stop.
  void stop();

 private:
  detail::DrainableIo io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// The process-wide pool for blocking calls (libssh, libcurl, libsecret, file I/O).
asio::thread_pool& blocking_pool();
// Blocking calls posted and not yet handed back to their coroutine; a runtime that stops waits
// for them, since their completion runs on its io_context.
std::atomic<int>& blocking_in_flight();

// Raised when the coroutine awaiting a cancellable blocking call is cancelled (a caller's time-out),
// or when the runtime it reports to stops; the call polls it, stops soon and releases what it built.
using CancelFlag = std::atomic<bool>;

// How many threads the shared blocking pool has.
unsigned blocking_pool_threads();

namespace detail {
// The cancel flags of the cancellable calls in flight, by the execution context their result goes
// to, and the contexts that are stopping: a call that starts for one of those is cancelled at once.
void register_flag(const void* context, CancelFlag* flag);
void unregister_flag(const void* context, CancelFlag* flag);
// Marks the context as stopping (raising every flag it has in flight) or, once it has stopped, not.
void set_context_stopping(const void* context, bool stopping);

enum class Launch { Pool, OwnThread };
// Runs job on a thread of its own that nothing else can hold up (the shared pool when the system
// has no thread to give).
void launch_own_thread(std::function<void()> job);
template <class R>
struct BlockingOutcome {
  std::exception_ptr error;
  std::optional<R> value;
};
template <>
struct BlockingOutcome<void> {
  std::exception_ptr error;
};

template <class Fn, bool kTakesFlag>
struct BlockingResult;
template <class Fn>
struct BlockingResult<Fn, false> {
  using type = std::invoke_result_t<Fn&>;
};
template <class Fn>
struct BlockingResult<Fn, true> {
  using type = std::invoke_result_t<Fn&, const CancelFlag&>;
};

// The one path of both forms below. fn and the flag live in this coroutine's frame; the handlers
// carry only pointers to them. The frame outlives the pool job: the coroutine stays suspended until
// the job's completion reaches it, and a stopping runtime waits (blocking_in_flight) until every job
// has handed its completion to the executor.
template <bool kTakesFlag, Launch kWhere = Launch::Pool, class F>
auto run_on_blocking_pool(F&& fn_ref, asio::thread_pool* pool = nullptr)
    -> Task<typename BlockingResult<std::decay_t<F>, kTakesFlag>::type> {
  using Fn = std::decay_t<F>;
  using R = typename BlockingResult<Fn, kTakesFlag>::type;
  using Outcome = BlockingOutcome<R>;
  Fn fn(std::forward<F>(fn_ref));
  CancelFlag flag{false};
  Fn* f = &fn;
  CancelFlag* c = &flag;
  Outcome out = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(
      [f, c, pool](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([c](asio::cancellation_type) { c->store(true); });
        const void* context = nullptr;
        if constexpr (kTakesFlag) {
          asio::execution_context& ctx = asio::query(asio::get_associated_executor(handler),
                                                     asio::execution::context_as<asio::execution_context&>);
          context = &ctx;
          register_flag(context, c);
        }
        ++blocking_in_flight();
        auto job = [f, c, context, handler = std::move(handler)]() mutable {
          Outcome o;
          try {
            if constexpr (std::is_void_v<R>) {
              if constexpr (kTakesFlag) (*f)(std::as_const(*c));
              else (*f)();
            } else {
              if constexpr (kTakesFlag) o.value.emplace((*f)(std::as_const(*c)));
              else o.value.emplace((*f)());
            }
          } catch (...) {
            o.error = std::current_exception();
          }
          if constexpr (kTakesFlag) unregister_flag(context, c);
          auto ex = asio::get_associated_executor(handler);
          asio::dispatch(ex, [handler = std::move(handler), o = std::move(o)]() mutable {
            // The cancellation handler points into the frame: gone before the coroutine resumes.
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            handler(std::move(o));
          });
          // Counted down only once the result is handed to the executor: a stopping runtime waits for
          // this, so no pool thread touches its io_context after it is gone.
          --blocking_in_flight();
        };
        if constexpr (kWhere == Launch::Pool) {
          asio::post(pool ? *pool : blocking_pool(), std::move(job));
        } else {
          auto box = std::make_shared<decltype(job)>(std::move(job));
          launch_own_thread([box] { (*box)(); });
        }
      },
      asio::use_awaitable);
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the calling coroutine on its own executor with fn's result.
// An exception thrown by fn is rethrown in the coroutine.
//
// Await it in the same expression: `co_await util::blocking(...)`. GCC 12 destroys a lambda
// temporary twice when it captures non-trivial values by copy inside a co_await expression, so
// callers capture by reference (the call completes within the expression) or pass a named lambda
// with std::move.
template <class F>
auto blocking(F&& fn) {
  return detail::run_on_blocking_pool<false>(std::forward<F>(fn));
}

// The same, for a routine that polls a cancel flag: fn(const CancelFlag&) runs on the blocking pool
// and the flag is raised when the awaiting coroutine is cancelled. The coroutine still resumes only
// once fn has returned, so what fn built is released by fn itself.
template <class F>
auto blocking_cancellable(F&& fn) {
  return detail::run_on_blocking_pool<true>(std::forward<F>(fn));
}

// The same on a pool of the caller's own, for short work that must not queue behind the long calls
// of the shared pool (the event log's appends).
template <class F>
auto blocking_on(asio::thread_pool& pool, F&& fn) {
  return detail::run_on_blocking_pool<false>(std::forward<F>(fn), &pool);
}

// The cancellable form on a thread of its own instead of the shared pool, for a call with a bound of
// its own (a mail session) that must keep it however much other blocking work waits for the pool.
template <class F>
auto blocking_cancellable_own_thread(F&& fn) {
  return detail::run_on_blocking_pool<true, detail::Launch::OwnThread>(std::forward<F>(fn));
}

// Sleeps on a steady timer of the calling coroutine's executor.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A background task's rhythm: runs pass at once and then on every interval mark, one pass at a
// time (marks missed while a pass ran are caught up after it). A pass that throws is written to
// standard error under the tag and the rhythm goes on. Ends only when its timer is cancelled.
Task<void> repeat_every(std::chrono::steady_clock::duration interval, std::function<Task<void>()> pass,
                        std::string tag);

namespace detail {
template <class T>
struct Boxed {
  T value;
};
template <class T>
Task<Boxed<T>> boxed(Task<T> task) {
  T value = co_await std::move(task);
  co_return Boxed<T>{std::move(value)};
}
}  // namespace detail

// Runs task with a time limit: nullopt when the limit passed first (the task is cancelled).
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  // The operator merges a variant result into its own variant (a task answering its second
  // alternative would read as the limit): a box keeps any result whole.
  auto result = co_await (detail::boxed(std::move(task)) || sleep_for(limit));
  if (result.index() == 0) co_return std::move(std::get<0>(result).value);
  co_return std::nullopt;
}
// The void form: true when the task finished in time.
Task<bool> with_timeout(Task<void> task, std::chrono::steady_clock::duration limit);

// Runs a coroutine on the runtime and waits on this (non-io) thread for its value; exceptions are
// rethrown here. For entry points, tests and benchmarks, never from an io thread.
template <class T>
T run_sync(Runtime& rt, Task<T> task) {
  std::promise<T> p;
  auto f = p.get_future();
  asio::co_spawn(rt.executor(), std::move(task), [&p](std::exception_ptr e, T v) {
    if (e) p.set_exception(e);
    else p.set_value(std::move(v));
  });
  return f.get();
}

// A fair counted semaphore: at most `count` holders at once; waiters hold no thread and are resumed
// in arrival order on their own executors. A released place passes straight to the next waiter.
class AsyncSemaphore {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(AsyncSemaphore* s) : s_(s) {}
    Permit(Permit&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    Permit& operator=(Permit&& o) noexcept {
      if (this != &o) {
        release();
        s_ = std::exchange(o.s_, nullptr);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release() {
      if (s_) std::exchange(s_, nullptr)->release();
    }
    bool owns() const { return s_ != nullptr; }

   private:
    AsyncSemaphore* s_ = nullptr;
  };

  explicit AsyncSemaphore(std::size_t count) : count_(count) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  Task<Permit> acquire();
  // A place only if one is free right now.
  std::optional<Permit> try_acquire();
  // The most holders there ever were at the same time.
  std::size_t peak() const;

 private:
  void release();
  // Takes a place when one is free (under m_); records the peak.
  bool take_locked();
  const std::size_t count_;
  mutable std::mutex m_;
  std::size_t held_ = 0;
  std::size_t peak_ = 0;
  std::deque<std::function<void()>> waiters_;
};

// A fair asynchronous mutex: the semaphore with one place. The store lock is one of these.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncSemaphore::Permit p) : p_(std::move(p)) {}
    void release() { p_.release(); }
    bool owns() const { return p_.owns(); }

   private:
    AsyncSemaphore::Permit p_;
  };

  Task<Guard> lock() { co_return Guard(co_await sem_.acquire()); }
  // Takes the lock only if it is free right now.
  std::optional<Guard> try_lock() {
    if (auto p = sem_.try_acquire()) return Guard(std::move(*p));
    return std::nullopt;
  }

 private:
  AsyncSemaphore sem_{1};
};

}  // namespace util
