#pragma once
// Runs a blocking libssh routine on the blocking pool. Cancelling the awaiting coroutine (a caller's
// time-out) raises the flag the routine polls, so it stops soon and releases what it built.
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "util/runtime.hpp"

namespace ssh {

using CancelFlag = std::atomic<bool>;

template <class F>
auto run_cancellable(F fn) -> util::Task<std::invoke_result_t<F&, const CancelFlag&>> {
  namespace asio = util::asio;
  using R = std::invoke_result_t<F&, const CancelFlag&>;
  struct Outcome {
    std::exception_ptr error;
    std::optional<R> value;
  };
  auto flag = std::make_shared<CancelFlag>(false);
  auto job = std::make_shared<F>(std::move(fn));
  // The initiation is a named object: GCC 12 mishandles temporaries with captures inside co_await.
  auto init = [job, flag](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.assign([flag](asio::cancellation_type) { flag->store(true); });
    asio::post(util::blocking_pool(), [job, flag, handler = std::move(handler)]() mutable {
      Outcome o;
      try {
        o.value.emplace((*job)(*flag));
      } catch (...) {
        o.error = std::current_exception();
      }
      auto ex = asio::get_associated_executor(handler);
      asio::dispatch(ex, [handler = std::move(handler), o = std::move(o)]() mutable {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.clear();
        handler(std::move(o));
      });
    });
  };
  Outcome out = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Outcome)>(init, asio::use_awaitable);
  if (out.error) std::rethrow_exception(out.error);
  co_return std::move(*out.value);
}

}  // namespace ssh
