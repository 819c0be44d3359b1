#pragma once
// An order-keeping parallel map with at most `limit` tasks running at once: each task gets its own
// copy of the context (a client) and one item; results come back in item order whatever the order
// of completion. A task that ends abnormally cancels the others.
#include <fmt/format.h>

// This Boost's parallel_group.hpp uses completion_signature_of without including its header.
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <atomic>
#include <exception>
#include <optional>
#include <stdexcept>
#include <vector>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace cloudflare {

template <class Ctx, class Item, class F>
auto map_ordered_bounded(Ctx ctx, std::vector<Item> items, std::size_t limit, F f)
    -> util::Task<util::Result<std::vector<typename decltype(f(ctx, std::move(items[0])))::value_type>>> {
  namespace asio = util::asio;
  using R = typename decltype(f(ctx, std::move(items[0])))::value_type;
  if (limit == 0) co_return util::fail("concurrency limit must be greater than zero");
  std::vector<std::optional<R>> slots(items.size());
  // `limit` workers each take the next item in order once their previous one is done, which is
  // the same as starting a task for the next item whenever one finishes.
  // The runtime resumes each worker on whichever of its threads is free, so workers whose requests
  // end together go on at the same moment: the next item is handed out atomically, and each slot
  // is written only by the worker that took its item (and read once the group has ended).
  std::atomic<std::size_t> next = 0;
  auto worker = [&]() -> util::Task<void> {
    for (;;) {
      // A cancelled listing starts nothing new.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return;
      const std::size_t i = next.fetch_add(1);
      if (i >= items.size()) co_return;
      slots[i].emplace(co_await f(ctx, std::move(items[i])));
    }
  };
  const std::size_t n = std::min(limit, items.size());
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, worker(), asio::deferred));
  std::vector<Op> ops;
  for (std::size_t w = 0; w < n; ++w) ops.push_back(asio::co_spawn(ex, worker(), asio::deferred));
  if (!ops.empty()) {
    auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                               .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
    // In completion order: the first task that ended abnormally is the cause; the others were
    // cancelled because of it.
    for (std::size_t k : order) {
      const std::exception_ptr& e = errors[k];
      if (!e) continue;
      std::string what = "unknown failure";
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        what = x.what();
      } catch (...) {
      }
      co_return util::fail(fmt::format("zone enrichment task failed: {}", what));
    }
  }
  std::vector<R> out;
  out.reserve(slots.size());
  for (auto& s : slots) {
    if (!s) co_return util::fail("zone enrichment result missing");
    out.push_back(std::move(*s));
  }
  co_return out;
}

}  // namespace cloudflare
