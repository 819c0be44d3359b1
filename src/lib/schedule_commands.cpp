// The schedule commands: create, change, remove and list schedules, run one at once, and list its
// runs. Every change keeps the schedule's next run in step with its cadence and its enabled flag.
#include "lib/schedule_commands.hpp"

#include <algorithm>
#include <boost/asio/experimental/parallel_group.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/results.hpp"
#include "ssh/exec.hpp"
#include "ssh/resolve.hpp"
#include "util/ids.hpp"

namespace lib {
namespace {

using util::Task;
namespace asio = util::asio;

struct PlanEntry {
  std::string id;
  std::string name;
  util::Result<ssh::SshTarget> target;
};

Task<models::BulkRunResult> run_one(PlanEntry entry, std::string script) {
  if (!entry.target) co_return models::failed_run(entry.id, entry.name, entry.target.error().message, 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = co_await ssh::exec(*entry.target, std::move(script));
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
          .count());
  if (!r) co_return models::failed_run(entry.id, entry.name, r.error().message, ms);
  std::optional<std::int32_t> code;
  if (r->exit_status) code = static_cast<std::int32_t>(*r->exit_status);
  co_return models::completed_run(entry.id, entry.name, code, r->output, ms);
}

// One script on each server at once, results in the order the servers finished. The scheduler's
// run limit cancels the group, which cancels every run and drops its connection.
// TODO(bulk runs): the bulk-run command's shared runner takes this place once it is in the tree.
Task<std::vector<models::BulkRunResult>> run_on_servers(AppState& state, std::vector<std::string> ids,
                                                        std::string script) {
  std::vector<PlanEntry> plan;
  {
    auto g = co_await state.store_lock.lock();
    const Store& store = *state.store;
    auto build = [&] {
      for (const auto& id : ids) {
        const models::Server* server = models::find_server(store.servers, id);
        auto resolved = ssh::ssh_target(store.servers, store.auths, id, ssh::vault_secrets());
        PlanEntry entry{id, server ? server->name : id, util::fail("server not found")};
        if (resolved)
          entry.target = std::move(resolved->first);
        else
          entry.target = util::fail(std::move(resolved).error());
        plan.push_back(std::move(entry));
      }
    };
    co_await util::blocking(build);
  }
  std::vector<models::BulkRunResult> out;
  if (plan.empty()) co_return out;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, run_one(std::move(plan.front()), script), asio::deferred));
  std::vector<Op> ops;
  for (auto& entry : plan)
    ops.push_back(asio::co_spawn(ex, run_one(std::move(entry), script), asio::deferred));
  auto [order, errors, results] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                      .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (std::size_t i : order)
    if (!errors[i]) out.push_back(std::move(results[i]));
  co_return out;
}

std::optional<std::string> next_run_text(const models::Cadence& cadence) {
  auto next = scheduler::initial_next_run(cadence, scheduler::Clock::now());
  if (!next) return std::nullopt;
  return util::format_iso(*next);
}

const char* const kOnceInPast = "a one-time schedule needs a run time in the future";

}  // namespace

Task<scheduler::TargetResults> SchedulerHost::run_script(std::vector<std::string> server_ids,
                                                         std::string script) {
  auto runs = co_await run_on_servers(this->state_, std::move(server_ids), std::move(script));
  scheduler::TargetResults out;
  for (auto& r : runs) out.push_back({std::move(r.server_name), r.ok, std::move(r.output)});
  co_return out;
}

Task<util::Result<scheduler::TargetResults>> SchedulerHost::run_cloudflare(const models::Schedule& schedule) {
  if (!schedule.cf_action) co_return util::fail("schedule has no Cloudflare action");
  co_return util::fail("scheduled Cloudflare actions are not available in this version yet");
}

void normalize_schedule(models::Schedule& s) {
  if (s.kind == models::kScheduleKindCloudflare) {
    s.server_ids.clear();
    s.script.clear();
  } else {
    s.cf_action.reset();
  }
}

util::Result<void> check_once_in_future(const models::Schedule& s) {
  if (s.enabled && s.cadence.kind == "once" && !s.next_run_at) return util::fail(kOnceInPast);
  return {};
}

void register_schedule_commands(AppState& state, std::shared_ptr<scheduler::Host> host,
                                const AddCommandFn& add) {
  AppState* st = &state;
  add("list_schedules", [st](Args) -> Task<CommandResult> {
    auto g = co_await st->store_lock.lock();
    co_return rec::to_value(st->store->schedules);
  });
  add("add_schedule", [st](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::ScheduleInput, "input");
    models::Schedule s = models::make_schedule(input);
    s.next_run_at.reset();
    s.last_run.reset();
    normalize_schedule(s);
    if (s.enabled) {
      s.next_run_at = next_run_text(s.cadence);
      if (s.cadence.kind == "once" && !s.next_run_at) co_return util::fail(kOnceInPast);
    }
    auto g = co_await st->store_lock.lock();
    st->store->schedules.push_back(s);
    auto saved = st->store->save();
    if (!saved) co_return util::fail(std::move(saved).error());
    co_return rec::to_value(s);
  });
  add("update_schedule", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    const Json patch =
        a.payload().is_object() && a.payload().contains("patch") ? a.payload()["patch"] : Json();
    auto g = co_await st->store_lock.lock();
    auto& list = st->store->schedules;
    auto it = std::find_if(list.begin(), list.end(), [&](const models::Schedule& s) { return s.id == id; });
    if (it == list.end()) co_return util::fail("schedule not found");
    const bool was_enabled = it->enabled;
    const models::Cadence old_cadence = it->cadence;
    Json merged = rec::to_value(*it);
    if (patch.is_object())
      for (auto p = patch.begin(); p != patch.end(); ++p) merged[p.key()] = p.value();
    auto read = rec::from_value<models::Schedule>(merged);
    if (!read) co_return util::fail(std::move(read).error());
    models::Schedule s = std::move(*read);
    normalize_schedule(s);
    // The cadence record compares exactly the five fields that decide the next run.
    if (s.enabled != was_enabled || !(s.cadence == old_cadence)) {
      s.next_run_at = s.enabled ? next_run_text(s.cadence) : std::nullopt;
      auto once = check_once_in_future(s);
      if (!once) co_return util::fail(std::move(once).error());
    }
    *it = s;
    auto saved = st->store->save();
    if (!saved) co_return util::fail(std::move(saved).error());
    co_return rec::to_value(s);
  });
  add("remove_schedule", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    auto g = co_await st->store_lock.lock();
    std::erase_if(st->store->schedules, [&](const models::Schedule& s) { return s.id == id; });
    std::erase_if(st->store->schedule_runs,
                  [&](const models::ScheduleRun& r) { return r.schedule_id == id; });
    auto saved = st->store->save();
    if (!saved) co_return util::fail(std::move(saved).error());
    co_return Json(nullptr);
  });
  add("run_schedule_now", [st, host](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    std::optional<models::Schedule> copy;
    {
      auto g = co_await st->store_lock.lock();
      for (const auto& s : st->store->schedules)
        if (s.id == id) {
          copy = s;
          break;
        }
    }
    if (!copy) co_return util::fail("schedule not found");
    auto run = co_await scheduler::execute_with_timeout(host, std::move(*copy));
    co_await scheduler::record_run(host, run);
    co_return rec::to_value(run);
  });
  add("list_schedule_runs", [st](Args a) -> Task<CommandResult> {
    BV_ARG(schedule_id, std::string, "scheduleId");
    auto g = co_await st->store_lock.lock();
    std::vector<models::ScheduleRun> out;
    for (const auto& r : st->store->schedule_runs)
      if (r.schedule_id == schedule_id) out.push_back(r);
    co_return rec::to_value(out);
  });
}

}  // namespace lib
