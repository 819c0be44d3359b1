// The schedule commands: create, change, remove and list schedules, run one at once, and list its
// runs. Every change keeps the schedule's next run in step with its cadence and its enabled flag.
#include "lib/schedule_commands.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloudflare/services.hpp"
#include "lib/bulk_run.hpp"
#include "lib/event_logging.hpp"
#include "models/results.hpp"
#include "util/ids.hpp"

namespace lib {
namespace {

using util::Task;
namespace asio = util::asio;

// Counts from the present moment and gives nothing when the cadence has no run left, as with a
// one-time schedule whose time has passed.
std::optional<std::string> next_run_text(const models::Cadence& cadence) {
  auto next = scheduler::initial_next_run(cadence, scheduler::Clock::now());
  if (!next) return std::nullopt;
  return util::format_iso(*next);
}

const char* const kOnceInPast = "a one-time schedule needs a run time in the future";

}  // namespace

std::shared_ptr<scheduler::Services> scheduler_services(AppState& state, util::Runtime& rt,
                                                        std::shared_ptr<util::AppHandle> app,
                                                        std::shared_ptr<LogServices> logs) {
  // Filled by position, in the order Services declares its fields. Both runners keep a reference
  // to the state, so it must outlive the result; logs is copied because two callbacks use it,
  // while app has a single user and is moved.
  return std::make_shared<scheduler::Services>(scheduler::Services{
      rt.executor(), state.store_lock, state.store,
      [&state](std::vector<std::string> server_ids, std::string script) -> Task<scheduler::TargetResults> {
        // Runs with the default settings of bulk_run_core: no stop handle or progress callback is
        // given.
        auto runs = co_await bulk_run_core(state, std::move(server_ids), std::move(script));
        scheduler::TargetResults out;
        for (auto& r : runs) out.push_back({std::move(r.server_name), r.ok, std::move(r.output)});
        co_return out;
      },
      [&state, logs](const models::Schedule& schedule) -> Task<util::Result<scheduler::TargetResults>> {
        // Built for each action and kept in this coroutine's frame, so it lasts until the awaited
        // action is done.
        cloudflare::Services services{state.store_lock, state.store, state.record_zones, state.cf_accounts,
                                      logs};
        co_return co_await cloudflare::run_schedule_action(services, schedule.cf_action);
      },
      [app = std::move(app)](std::string_view event, const nlohmann::json& payload) {
        app->emit(event, payload);
      },
      [logs](std::string_view category, std::string_view severity, std::string title, std::string body,
             nlohmann::json context) {
        log_to(logs, category, severity, std::move(title), std::move(body), std::move(context));
      }});
}

// Keeps a schedule to the fields of its own kind. If a patch turns a script schedule into a
// Cloudflare one, the old server list and script are dropped here; any other kind loses its
// Cloudflare action instead.
void normalize_schedule(models::Schedule& s) {
  if (s.kind == models::kScheduleKindCloudflare) {
    s.server_ids.clear();
    s.script.clear();
  } else {
    s.cf_action.reset();
  }
}

// Relies on next_run_at having been worked out already. An enabled one-time schedule set for
// yesterday has none and is refused, while a disabled one passes whatever its time.
util::Result<void> check_once_in_future(const models::Schedule& s) {
  if (s.enabled && s.cadence.kind == "once" && !s.next_run_at) return util::fail(kOnceInPast);
  return {};
}

void register_schedule_commands(AppState& state, std::shared_ptr<scheduler::Services> scheduling,
                                const AddCommandFn& add) {
  AppState* st = &state;
  add("list_schedules", [st](Args) -> Task<CommandResult> {
    auto g = co_await st->store_lock.lock();
    co_return rec::to_value(st->store->schedules);
  });
  add("add_schedule", [st](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::ScheduleInput, "input");
    models::Schedule s = models::make_schedule(input);
    // Neither field is taken from the input: the next run is worked out below, and a new schedule
    // has no last run.
    s.next_run_at.reset();
    s.last_run.reset();
    normalize_schedule(s);
    // A disabled schedule is stored without a next run, even if its one-time date has passed; the
    // date is checked when it is enabled.
    if (s.enabled) {
      s.next_run_at = next_run_text(s.cadence);
      if (s.cadence.kind == "once" && !s.next_run_at) co_return util::fail(kOnceInPast);
    }
    // Locked only now, since the checks above need nothing but the input, and a refused schedule
    // never reaches the store.
    auto g = co_await st->store_lock.lock();
    st->store->schedules.push_back(s);
    BV_CO_TRY_VOID(st->store->save());
    co_return rec::to_value(s);
  });
  add("update_schedule", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    // A missing patch becomes a null value, which the merge below passes over, so such a call
    // leaves the schedule's values as they were.
    const Json patch =
        a.payload().is_object() && a.payload().contains("patch") ? a.payload()["patch"] : Json();
    // Held from the search to the save: the iterator stays valid and no other change can slip in
    // between reading the old schedule and writing the new one.
    auto g = co_await st->store_lock.lock();
    auto& list = st->store->schedules;
    auto it = std::find_if(list.begin(), list.end(), [&](const models::Schedule& s) { return s.id == id; });
    if (it == list.end()) co_return util::fail("schedule not found");
    const bool was_enabled = it->enabled;
    const models::Cadence old_cadence = it->cadence;
    // The merge works on top-level keys only. A patch of {"enabled": false} leaves the rest alone,
    // but one with a "cadence" replaces the whole cadence, so it must carry all the fields that
    // cadence needs.
    Json merged = rec::to_value(*it);
    if (patch.is_object())
      for (auto p = patch.begin(); p != patch.end(); ++p) merged[p.key()] = p.value();
    // The merged form goes through the normal reader, so a value of the wrong type ends the call
    // before the stored schedule is touched.
    BV_CO_TRY(read, rec::from_value<models::Schedule>(merged));
    models::Schedule s = std::move(read);
    normalize_schedule(s);
    // The cadence record compares exactly the five fields that decide the next run.
    if (s.enabled != was_enabled || !(s.cadence == old_cadence)) {
      // Enabling or changing the cadence counts afresh from now, and disabling clears the next
      // run. A patch of just the script skips this, so a run that is already due at some time
      // isn't pushed back.
      s.next_run_at = s.enabled ? next_run_text(s.cadence) : std::nullopt;
      BV_CO_TRY_VOID(check_once_in_future(s));
    }
    *it = s;
    BV_CO_TRY_VOID(st->store->save());
    co_return rec::to_value(s);
  });
  add("remove_schedule", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    auto g = co_await st->store_lock.lock();
    // An unknown id removes nothing and still answers with success, so removing the same schedule
    // twice does no harm.
    std::erase_if(st->store->schedules, [&](const models::Schedule& s) { return s.id == id; });
    // The runs go with their schedule, in the same save, so none are left pointing to an id that
    // no longer exists.
    std::erase_if(st->store->schedule_runs,
                  [&](const models::ScheduleRun& r) { return r.schedule_id == id; });
    BV_CO_TRY_VOID(st->store->save());
    co_return Json(nullptr);
  });
  add("run_schedule_now", [st, scheduling](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    // The run works on a copy, so the lock can be released before it starts. A long script then
    // doesn't block the store through this handler, and a change or removal in the meantime
    // doesn't alter the run. The enabled flag isn't looked at here, so a disabled schedule can be
    // tried out.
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
    auto run = co_await scheduler::execute_with_timeout(scheduling, std::move(*copy));
    // Awaited before the answer, and done whatever the outcome of the run, so a failed run is
    // passed on for recording too.
    co_await scheduler::record_run(scheduling, run);
    co_return rec::to_value(run);
  });
  add("list_schedule_runs", [st](Args a) -> Task<CommandResult> {
    BV_ARG(schedule_id, std::string, "scheduleId");
    auto g = co_await st->store_lock.lock();
    // Stays empty for an unknown schedule or one that has never run; neither is an error.
    std::vector<models::ScheduleRun> out;
    for (const auto& r : st->store->schedule_runs)
      if (r.schedule_id == schedule_id) out.push_back(r);
    co_return rec::to_value(out);
  });
}

}  // namespace lib
