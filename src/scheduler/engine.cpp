/*
 * Takes scheduled jobs from a periodic scan of the store to a recorded run. A tick advances the
 * due schedules under the store lock and releases it before recording or launching anything,
 * because record_run takes the same lock. Launched jobs pass through execute_with_timeout into
 * record_run, where missed runs arrive directly. Jobs work on copies of their schedules, so later
 * edits in the store do not reach a job already launched.
 */
#include "scheduler/engine.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "models/notification.hpp"
#include "util/ids.hpp"
#include "util/records.hpp"

namespace scheduler {
namespace {

using util::Task;
namespace asio = util::asio;

// The production limit on one job run, as the time-out message states it.
constexpr int kRunLimitMinutes = 10;

// A failed save is only reported: the change stays in memory and the caller carries on.
void report_save(const util::Result<void>& r) {
  if (!r) std::fprintf(stderr, "scheduler: store save failed: %s\n", r.error().message.c_str());
}

models::ScheduleRun new_run(const std::string& schedule_id) {
  models::ScheduleRun run;
  run.id = util::new_id(models::kScheduleRunIdPrefix);
  run.schedule_id = schedule_id;
  return run;
}

std::string count_message(const TargetResults& results, std::string_view noun) {
  std::size_t ok = 0;
  for (const auto& r : results) ok += r.ok ? 1 : 0;
  return fmt::format("{}/{} {} succeeded", ok, results.size(), noun);
}

// Spawned detached, so the arguments are taken by value: the coroutine frame has to own them after
// tick has returned.
Task<void> run_and_record(std::shared_ptr<Services> sv, models::Schedule schedule, Limits limits) {
  auto run = co_await execute_with_timeout(sv, std::move(schedule), limits);
  co_await record_run(sv, std::move(run));
}

}  // namespace

Task<models::ScheduleRun> execute(std::shared_ptr<Services> sv, models::Schedule schedule) {
  auto run = new_run(schedule.id);
  run.started_at = util::format_iso(sv->now());
  if (schedule.kind == models::kScheduleKindServerCommand) {
    run.results = co_await sv->run_script(schedule.server_ids, schedule.script);
    run.message = count_message(run.results, "servers");
  } else if (schedule.kind == models::kScheduleKindCloudflare) {
    auto results = co_await sv->run_cloudflare(schedule);
    if (results) {
      run.results = std::move(*results);
      run.message = count_message(run.results, "zones");
    } else {
      run.message = results.error().message;
    }
  } else {
    run.message = "unknown schedule kind: " + schedule.kind;
  }
  // After a Cloudflare error or an unknown kind the results are still empty, so those runs count
  // as failed only if all_targets_ok answers false for an empty list.
  run.ok = models::all_targets_ok(run.results);
  run.missed = false;
  run.finished_at = util::format_iso(sv->now());
  co_return run;
}

Task<models::ScheduleRun> execute_with_timeout(std::shared_ptr<Services> sv, models::Schedule schedule,
                                               Limits limits) {
  // Start time and id are kept before the schedule is moved into the job: a job cut off by the
  // limit hands nothing back, and its failed run is built from these.
  const std::string started = util::format_iso(sv->now());
  const std::string schedule_id = schedule.id;
  // The limit cancels the job coroutine, which cancels its remote runs and drops their connections.
  auto done = co_await util::with_timeout(execute(sv, std::move(schedule)), limits.run_limit);
  if (done) co_return std::move(*done);
  auto run = new_run(schedule_id);
  run.started_at = started;
  run.finished_at = util::format_iso(sv->now());
  run.ok = false;
  run.missed = false;
  run.message = fmt::format("timed out after {} minutes", kRunLimitMinutes);
  co_return run;
}

Task<void> record_run(std::shared_ptr<Services> sv, models::ScheduleRun run) {
  // The id stands in for the name when the schedule was deleted while its job ran; the run is
  // still recorded.
  std::string label = run.schedule_id;
  std::string title;
  std::string severity;
  {
    auto guard = co_await sv->store_lock.lock();
    Store& store = *sv->store;
    for (auto& s : store.schedules) {
      if (s.id != run.schedule_id) continue;
      label = s.name;
      s.last_run = models::summary_of(run);
      break;
    }
    models::insert_run(store.schedule_runs, run);
    // Missed is tested before ok, since a missed run also has ok false and would otherwise be
    // announced as failed.
    if (run.missed) {
      title = fmt::format("Schedule \"{}\" missed", label);
      severity = "warn";
    } else if (run.ok) {
      title = fmt::format("Schedule \"{}\" ran", label);
      severity = "info";
    } else {
      title = fmt::format("Schedule \"{}\" failed", label);
      severity = "error";
    }
    auto n = models::make_notification("schedule", title, run.message, severity);
    n.added_at = util::format_iso(sv->now());
    models::insert_notification(store.notifications, std::move(n));
    report_save(store.save());
  }
  // The log and the event go out after the lock is released, so neither callback runs while the
  // store is held.
  sv->log_event("schedule", severity, title, run.message,
                nlohmann::json{{"scheduleId", run.schedule_id}, {"runId", run.id}});
  try {
    sv->emit(kRunEvent, rec::to_value(run));
  } catch (...) {
    // A page that cannot take the event changes nothing about the run.
  }
}

Task<std::size_t> tick(std::shared_ptr<Services> sv, Limits limits) {
  std::vector<models::ScheduleRun> missed;
  std::vector<models::Schedule> due;
  {
    auto guard = co_await sv->store_lock.lock();
    const Instant now = sv->now();
    Store& store = *sv->store;
    bool any_due = false;
    for (auto& s : store.schedules) {
      if (!s.enabled || !s.next_run_at) continue;
      const auto at = util::parse_rfc3339(*s.next_run_at);
      if (!at || *at > now) continue;
      any_due = true;
      // With the default window of 300 seconds, a schedule exactly 300 seconds late still runs;
      // anything later is recorded as missed.
      const bool is_missed = now - *at > limits.miss_window;
      models::Schedule copy = s;
      if (s.cadence.kind == "once") {
        s.next_run_at.reset();
        s.enabled = false;
      } else {
        // Counted from the due instant, not from now. A 10-minute interval due at 12:00 and
        // scanned at 12:25 gives 1500 / 600 + 1 = 3 steps, so it is next due at 12:30.
        auto next = next_run_after(s.cadence, *at, now);
        // With no next instant the schedule stays enabled but has no due time, so later scans pass
        // over it.
        if (next)
          s.next_run_at = util::format_iso(*next);
        else
          s.next_run_at.reset();
      }
      if (is_missed) {
        auto run = new_run(s.id);
        run.started_at = util::format_iso(sv->now());
        run.finished_at = run.started_at;
        run.ok = false;
        run.missed = true;
        run.message = std::string(models::kMissedRunMessage);
        missed.push_back(std::move(run));
      } else {
        due.push_back(std::move(copy));
      }
    }
    // The due times have moved on before any job starts, so a job that outlasts the tick period is
    // not started again for the same instant.
    if (any_due) report_save(store.save());
  }
  for (auto& run : missed) co_await record_run(sv, std::move(run));
  for (auto& s : due) asio::co_spawn(sv->executor, run_and_record(sv, std::move(s), limits), asio::detached);
  // The loop above moved from the elements but left the vector's length alone, so this is still
  // the number started.
  co_return due.size();
}

void spawn(std::shared_ptr<Services> sv, Limits limits) {
  const auto ex = sv->executor;
  auto pass = [sv, limits]() -> Task<void> { co_await tick(sv, limits); };
  asio::co_spawn(ex, util::repeat_every(limits.tick, pass, "scheduler"), asio::detached);
}

}  // namespace scheduler
