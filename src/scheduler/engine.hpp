#pragma once
// The job scheduler: a tick that finds due schedules, advances them and runs their jobs as tasks of
// their own within a time limit, and the one way every run is recorded (run history, the
// schedule's last run, a notification, an event-log entry and the "schedule://run" event).
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/schedule.hpp"
#include "models/schedule_run.hpp"
#include "scheduler/cadence.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace scheduler {

using TargetResults = std::vector<models::ScheduleRunTargetResult>;

// What the scheduler reaches of the running core. The command layer builds it over the
// application state (lib::scheduler_services); tests build it over a store of their own. Detached
// runs keep it alive through a shared pointer, so a run that outlives its tick never refers to a
// freed state.
struct Services {
  util::Executor executor;
  util::AsyncMutex& store_lock;
  std::shared_ptr<Store>& store;  // read and changed only under store_lock
  // One run of the script on each server, one result per server in the order they finished. Work
  // still under way when the caller stops waiting is cancelled and its connections dropped.
  std::function<util::Task<TargetResults>(std::vector<std::string> server_ids, std::string script)>
      run_script;
  // The per-zone results of a schedule's Cloudflare action, or the sentence that fails the run.
  std::function<util::Task<util::Result<TargetResults>>(const models::Schedule& schedule)> run_cloudflare;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<void(std::string_view category, std::string_view severity, std::string title,
                     std::string body, nlohmann::json context)>
      log_event;
  // The wall clock; tests move it instead of waiting.
  std::function<Instant()> now = [] { return Clock::now(); };
};

struct Limits {
  std::chrono::steady_clock::duration tick = std::chrono::seconds(15);
  // A schedule later than this is recorded as missed instead of run.
  std::chrono::seconds miss_window{300};
  std::chrono::steady_clock::duration run_limit = std::chrono::seconds(600);
};

inline constexpr std::string_view kRunEvent = "schedule://run";

// Starts the tick task on the Services' executor; it runs for the life of the process.
void spawn(std::shared_ptr<Services> sv, Limits limits = {});

// One scan of the store at the Services' clock: advances each due schedule, saves, records missed runs
// one after another and starts a detached task per due job. Answers the number of jobs started.
util::Task<std::size_t> tick(std::shared_ptr<Services> sv, Limits limits = {});

// Runs a schedule's job within the run limit. Always gives a run; a job abandoned at the limit is a
// failed run with the time-out message.
util::Task<models::ScheduleRun> execute_with_timeout(std::shared_ptr<Services> sv, models::Schedule schedule,
                                                     Limits limits = {});
util::Task<models::ScheduleRun> execute(std::shared_ptr<Services> sv, models::Schedule schedule);

// Stores the run, sets the schedule's last run, adds the notification, saves, logs and emits.
util::Task<void> record_run(std::shared_ptr<Services> sv, models::ScheduleRun run);

}  // namespace scheduler
