#pragma once
// The schedule commands and the scheduler's view of the running core.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "lib/state_host.hpp"
#include "scheduler/engine.hpp"

namespace lib {

// The scheduler over the application state: server-command jobs over SSH and, later, Cloudflare
// actions. Detached runs hold it by shared pointer; the core stops its runtime, which ends them,
// before the state goes away.
class SchedulerHost final : public StateHost<scheduler::Host> {
 public:
  using StateHost::StateHost;
  util::Task<scheduler::TargetResults> run_script(std::vector<std::string> server_ids,
                                                  std::string script) override;
  util::Task<util::Result<scheduler::TargetResults>> run_cloudflare(
      const models::Schedule& schedule) override;
};

// Keeps only the members of the schedule's job kind: a Cloudflare schedule has no servers or
// script, every other kind no Cloudflare action.
void normalize_schedule(models::Schedule& schedule);
// "a one-time schedule needs a run time in the future" for an enabled one-time schedule without a
// next run.
util::Result<void> check_once_in_future(const models::Schedule& schedule);

// Registers "list_schedules", "add_schedule", "update_schedule", "remove_schedule",
// "run_schedule_now" and "list_schedule_runs".
void register_schedule_commands(AppState& state, std::shared_ptr<scheduler::Host> host,
                                const AddCommandFn& add);

}  // namespace lib
