#include "lib/bulk_run.hpp"

#include <boost/asio/experimental/parallel_group.hpp>
#include <chrono>
#include <mutex>
#include <optional>

#include "lib/session_open.hpp"
#include "models/server.hpp"
#include "ssh/exec.hpp"
#include "ssh/resolve.hpp"
#include "util/ids.hpp"

namespace lib {

namespace {

namespace asio = util::asio;

struct PlanEntry {
  std::string id;
  std::string name;
  std::optional<ssh::SshTarget> target;
  std::string message;  // why there is no target
};

struct Shared {
  std::vector<PlanEntry> plan;
  std::string script;
  std::mutex mu;
  std::size_t next = 0;
  std::vector<models::BulkRunResult> results;
};

util::Task<models::BulkRunResult> run_one(const PlanEntry& e, std::string script) {
  if (!e.target) co_return models::failed_run(e.id, e.name, e.message, 0);
  auto start = std::chrono::steady_clock::now();
  auto out = co_await ssh::exec(*e.target, std::move(script));
  auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  if (!out) co_return models::failed_run(e.id, e.name, out.error().message, ms);
  std::optional<std::int32_t> code;
  if (out->exit_status) code = static_cast<std::int32_t>(*out->exit_status);
  co_return models::completed_run(e.id, e.name, code, out->output, ms);
}

// Takes plan entries one after another until none is left; each result is appended as it ends.
util::Task<void> worker(std::shared_ptr<Shared> sh) {
  for (;;) {
    // A cancelled run starts no further connection.
    auto cs = co_await asio::this_coro::cancellation_state;
    if (cs.cancelled() != asio::cancellation_type::none) co_return;
    std::size_t i;
    {
      std::lock_guard lk(sh->mu);
      if (sh->next >= sh->plan.size()) co_return;
      i = sh->next++;
    }
    std::optional<models::BulkRunResult> r;
    try {
      r = co_await run_one(sh->plan[i], sh->script);
    } catch (const boost::system::system_error&) {
      throw;  // cancellation ends the worker
    } catch (...) {
      // a run that ended abnormally contributes no entry
    }
    if (r) {
      std::lock_guard lk(sh->mu);
      sh->results.push_back(std::move(*r));
    }
  }
}

}  // namespace

util::Task<std::vector<models::BulkRunResult>> bulk_run_core(AppState& state,
                                                             std::vector<std::string> server_ids,
                                                             std::string script, std::size_t parallel) {
  auto sh = std::make_shared<Shared>();
  sh->script = std::move(script);
  sh->plan = co_await read_under_store(state, [&server_ids](const Store& store) {
    std::vector<PlanEntry> plan;
    auto secrets = ssh::vault_secrets();
    for (const auto& id : server_ids) {
      PlanEntry e{id, id, std::nullopt, {}};
      if (const auto* s = models::find_server(store.servers, id)) e.name = s->name;
      auto t = ssh::ssh_target(store.servers, store.auths, id, secrets);
      if (t)
        e.target = std::move(t->first);
      else
        e.message = t.error().message;
      plan.push_back(std::move(e));
    }
    return plan;
  });
  if (sh->plan.empty()) co_return std::vector<models::BulkRunResult>{};
  const std::size_t n = std::min(std::max<std::size_t>(parallel, 1), sh->plan.size());
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, worker(sh), asio::deferred));
  std::vector<Op> ops;
  for (std::size_t i = 0; i < n; ++i) ops.push_back(asio::co_spawn(ex, worker(sh), asio::deferred));
  // The group forwards a cancellation of this call to every worker and its connection.
  co_await asio::experimental::make_parallel_group(std::move(ops))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  std::lock_guard lk(sh->mu);
  co_return std::move(sh->results);
}

}  // namespace lib
