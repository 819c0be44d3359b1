#pragma once
// The schedule commands and the scheduler's view of the running core.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "lib/log_commands.hpp"
#include "scheduler/engine.hpp"
#include "util/app_handle.hpp"
#include "util/runtime.hpp"

namespace lib {

// The scheduler's Services over the application state: server-command jobs over SSH and
// Cloudflare actions. Detached runs hold it by shared pointer; the core stops its runtime, which
// ends them, before the state goes away.
std::shared_ptr<scheduler::Services> scheduler_services(AppState& state, util::Runtime& rt,
                                                        std::shared_ptr<util::AppHandle> app,
                                                        std::shared_ptr<LogServices> logs);

// Keeps only the members of the schedule's job kind: a Cloudflare schedule has no servers or
// script, every other kind no Cloudflare action.
void normalize_schedule(models::Schedule& schedule);
// "a one-time schedule needs a run time in the future" for an enabled one-time schedule without a
// next run.
util::Result<void> check_once_in_future(const models::Schedule& schedule);

// Registers "list_schedules", "add_schedule", "update_schedule", "remove_schedule",
// "run_schedule_now" and "list_schedule_runs".
void register_schedule_commands(AppState& state, std::shared_ptr<scheduler::Services> scheduling,
                                const AddCommandFn& add);

}  // namespace lib
