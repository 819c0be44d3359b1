#include "lib/bulk_run.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>

#include "lib/session_open.hpp"
#include "models/server.hpp"
#include "ssh/exec.hpp"
#include "ssh/resolve.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"

namespace lib {

namespace {

namespace asio = util::asio;

struct PlanEntry {
  std::string id;
  std::string name;
  std::optional<ssh::SshTarget> target;
  std::string message;  // why there is no target
  bool windows = false;  // its shell is not POSIX: the script goes as it is
};

using Clock = std::chrono::steady_clock;

struct Shared {
  std::vector<PlanEntry> plan;
  std::string script;
  std::shared_ptr<BulkStop> stop;
  BulkProgress progress;
  std::mutex mu;
  std::size_t next = 0;
  std::vector<models::BulkRunResult> results;
  std::vector<bool> done;                  // per plan entry: its result is in
  std::vector<Clock::time_point> started;  // per plan entry taken by a worker
};

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

util::Task<models::BulkRunResult> run_one(const PlanEntry& e, std::string script) {
  if (!e.target) co_return models::failed_run(e.id, e.name, e.message, 0);
  auto start = Clock::now();
  // A cancelled run must end on the server too, children included, not only on this side.
  if (!e.windows) script = ssh::ended_with_channel(script);
  auto out = co_await ssh::exec(*e.target, std::move(script));
  auto ms = ms_since(start);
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
      if (sh->next >= sh->plan.size() || (sh->stop && sh->stop->stopped())) co_return;
      i = sh->next++;
      sh->started[i] = Clock::now();
    }
    std::optional<models::BulkRunResult> r;
    try {
      r = co_await run_one(sh->plan[i], sh->script);
    } catch (const boost::system::system_error&) {
      throw;  // cancellation ends the worker
    } catch (...) {
      // a run that ended abnormally contributes no entry
    }
    if (!r) continue;
    // A run that the stop ended reached no exit status; one that finished meanwhile keeps its own.
    if (sh->stop && sh->stop->stopped() && !r->exit_code)
      r = models::failed_run(r->server_id, r->server_name, std::string(kCancelledBeforeFinish), r->ms);
    {
      std::lock_guard lk(sh->mu);
      sh->results.push_back(*r);
      sh->done[i] = true;
    }
    if (sh->progress) sh->progress(*r);
  }
}

util::Task<void> run_all(std::shared_ptr<Shared> sh, std::size_t parallel) {
  const std::size_t n = std::min(std::max<std::size_t>(parallel, 1), sh->plan.size());
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, worker(sh), asio::deferred));
  std::vector<Op> ops;
  for (std::size_t i = 0; i < n; ++i) ops.push_back(asio::co_spawn(ex, worker(sh), asio::deferred));
  // The group forwards a cancellation of this call to every worker and its connection.
  co_await asio::experimental::make_parallel_group(std::move(ops))
      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
}

}  // namespace

util::Task<std::vector<models::BulkRunResult>> bulk_run_core(AppState& state,
                                                             std::vector<std::string> server_ids,
                                                             std::string script, std::size_t parallel,
                                                             std::shared_ptr<BulkStop> stop,
                                                             BulkProgress progress) {
  auto sh = std::make_shared<Shared>();
  sh->script = std::move(script);
  sh->stop = std::move(stop);
  sh->progress = std::move(progress);
  // Every server's records under one hold of the store lock; the secrets are read once it is released.
  struct Copied {
    std::string id;
    std::string name;
    ssh::TargetRecords records;
    bool windows = false;
  };
  sh->plan = co_await resolve_outside_lock(
      state,
      [&server_ids](const Store& store) {
        std::vector<Copied> copied;
        for (const auto& id : server_ids) {
          Copied c{id, id, ssh::target_records(store.servers, store.auths, id)};
          if (const auto* s = models::find_server(store.servers, id)) {
            c.name = s->name;
            c.windows = s->os == "windows";
          }
          copied.push_back(std::move(c));
        }
        return copied;
      },
      [&state](const std::vector<Copied>& copied) {
        std::vector<PlanEntry> plan;
        for (const auto& c : copied) {
          PlanEntry e{c.id, c.name, std::nullopt, {}, c.windows};
          auto t = ssh::ssh_target(c.records.servers, c.records.auths, c.id, state.server_secrets);
          if (t)
            e.target = std::move(t->first);
          else
            e.message = t.error().message;
          plan.push_back(std::move(e));
        }
        return plan;
      });
  if (sh->plan.empty()) co_return std::vector<models::BulkRunResult>{};
  sh->done.assign(sh->plan.size(), false);
  sh->started.assign(sh->plan.size(), Clock::time_point{});
  if (sh->stop) {
    using namespace asio::experimental::awaitable_operators;
    // The stop cancels the workers, which end their connections within a poll of the cancel flag.
    co_await (run_all(sh, parallel) || sh->stop->wait());
  } else {
    co_await run_all(sh, parallel);
  }
  std::vector<models::BulkRunResult> cut;
  if (sh->stop && sh->stop->stopped()) {
    std::lock_guard lk(sh->mu);
    for (std::size_t i = 0; i < sh->plan.size(); ++i) {
      if (sh->done[i]) continue;
      const PlanEntry& e = sh->plan[i];
      if (i < sh->next)
        cut.push_back(
            models::failed_run(e.id, e.name, std::string(kCancelledBeforeFinish), ms_since(sh->started[i])));
      else
        cut.push_back(models::failed_run(e.id, e.name, std::string(kCancelledBeforeStart), 0));
    }
  }
  for (const auto& r : cut)
    if (sh->progress) sh->progress(r);
  std::lock_guard lk(sh->mu);
  sh->results.insert(sh->results.end(), cut.begin(), cut.end());
  co_return std::move(sh->results);
}

namespace {

constexpr std::size_t kNamedServers = 10;  // per side; the rest are counted
constexpr std::size_t kCommandShown = 200;  // characters of the command's first line

std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kNamedServers; ++i) out += (i ? ", " : "") + names[i];
  if (names.size() > kNamedServers) out += fmt::format(" and {} more", names.size() - kNamedServers);
  return out;
}

}  // namespace

std::string bulk_run_summary(const std::vector<models::BulkRunResult>& results, const std::string& script) {
  std::vector<std::string> ok, failed;
  for (const auto& r : results) (r.ok ? ok : failed).push_back(r.server_name);
  std::string out = fmt::format("{}/{} server(s) succeeded", ok.size(), results.size());
  if (!ok.empty()) out += ": " + name_list(ok);
  if (!failed.empty()) out += "; failed: " + name_list(failed);
  std::string line = util::lossy_utf8(script.substr(0, script.find('\n')));
  const std::size_t kept = util::utf8_prefix_bytes(line, kCommandShown);
  const bool cut = kept < line.size() || line.size() < script.size();
  line.resize(kept);
  return out + ". Command: " + line + (cut ? " …" : "");
}

util::Task<void> BulkStop::wait() {
  auto op = ch_.async_receive(asio::as_tuple(asio::use_awaitable));
  (void)co_await std::move(op);
}

bool BulkRuns::add(const std::string& id, std::string owner_user_id, std::shared_ptr<BulkStop> stop) {
  std::lock_guard lk(m_);
  return runs_.emplace(id, Entry{std::move(owner_user_id), std::move(stop)}).second;
}

void BulkRuns::remove(const std::string& id) {
  std::lock_guard lk(m_);
  runs_.erase(id);
}

util::Result<void> BulkRuns::cancel(const std::string& id, const std::string& user_id) {
  std::shared_ptr<BulkStop> stop;
  {
    std::lock_guard lk(m_);
    auto it = runs_.find(id);
    if (it == runs_.end() || it->second.owner != user_id) return util::fail("bulk run not found");
    stop = it->second.stop;
  }
  stop->stop();
  return {};
}

void BulkRuns::stop_all() {
  std::vector<std::shared_ptr<BulkStop>> stops;
  {
    std::lock_guard lk(m_);
    for (auto& [id, e] : runs_) stops.push_back(e.stop);
  }
  for (auto& s : stops) s->stop();
}

}  // namespace lib
