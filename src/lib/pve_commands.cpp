// Wires the Proxmox VE operations of pve_management/services.hpp into the command table: each
// command checks that the caller is a local administrator where the operation needs one, reads its
// arguments and makes one call.
#include "lib/pve_commands.hpp"

#include "lib/pve_access.hpp"
#include "logs/event_log.hpp"
#include "mail/services.hpp"

namespace lib {

using util::Task;

// The fields are filled by position, so this list must follow the order in which Services declares
// them. The state has to outlive the result, because the mail callback keeps a reference to it,
// and pve_stats must be set before the call, because it is dereferenced here.
pve_management::Services pve_services(AppState& state, std::shared_ptr<logs::Host> logs) {
  return pve_management::Services{
      state.store_lock,
      state.store,
      state.tracked_tasks,
      state.task_file_path,
      state.task_file_block_reason,
      state.task_file_write_lock,
      state.busy_guests,
      state.operation_locks,
      state.discovery_cache,
      *state.pve_stats,
      state.docker,
      [logs = std::move(logs)](std::string category, std::string severity, std::string title,
                               std::string body, std::optional<logs::Meta> meta) {
        logs::log_event(logs, std::move(category), std::move(severity), std::move(title), std::move(body),
                        std::move(meta));
      },
      [&state](models::ConnectRequest req) {
        // The mail Services are put together on each call from the state as it is then.
        return mail::verify_integration(mail::Services{state.store_lock, state.store, state.endpoints},
                                        std::move(req));
      }};
}

Task<CommandResult> poll_pve_metrics(AppState& state, models::Server server) {
  // The null log is captured without being used; it would be passed on only if the poll logged an
  // event.
  auto services = pve_services(state, nullptr);
  // Awaited rather than returned as a task, because services lives in this coroutine's frame and
  // must last until the poll has finished.
  co_return co_await pve_management::poll_metrics(services, std::move(server));
}

Task<void> run_stale_import_repair(AppState& state, std::shared_ptr<logs::Host> logs) {
  // Lives in this frame until the repair ends, so the caller needs to keep only the state alive.
  auto services = pve_services(state, std::move(logs));
  co_await pve_management::run_stale_import_repair(services);
}

void register_pve_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  // One Services object serves the whole group: each handler holds a shared pointer to it, so it
  // lives as long as the command table keeps the handlers.
  auto sv = std::make_shared<pve_management::Services>(pve_services(state, std::move(logs)));
  AppState* st = &state;
  add("get_pve_vm_info", [st, sv](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    // Only the refusal matters here; the user it returns isn't needed by vm_info.
    BV_CO_TRY_VOID(co_await require_local_pve_admin(*st));
    co_return answer(co_await pve_management::vm_info(*sv, std::move(server_id)));
  });
  add("list_discovered_vms", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "integrationId");
    co_return answer(co_await pve_management::list_discovered_vms(*sv, std::move(id)));
  });
  add("import_vm", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "vmId");
    co_return answer(co_await pve_management::import_vm(*sv, std::move(id)));
  });
  add("get_pve_overview", [st, sv](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "integrationId");
    BV_OPT_ARG(refresh, bool, "refresh");
    BV_CO_TRY(admin, co_await require_local_pve_admin(*st));
    // A call without "refresh" counts as false. The administrator's id goes along, so the
    // operation knows who asked.
    co_return answer(
        co_await pve_management::overview(*sv, admin.id, std::move(id), refresh.value_or(false)));
  });
  add("run_pve_power_action", [st, sv](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(action, models::PvePowerAction, "action");
    BV_ARG(confirmation, std::string, "confirmation");
    BV_CO_TRY(admin, co_await require_local_pve_admin(*st));
    // The confirmation isn't compared here but handed on with the action, so a check of that text
    // belongs to run_power_action.
    co_return answer(co_await pve_management::run_power_action(*sv, admin.id, std::move(server_id), action,
                                                               std::move(confirmation)));
  });
  add("get_pve_task_status", [st, sv](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(task_id, std::string, "taskId");
    BV_CO_TRY(admin, co_await require_local_pve_admin(*st));
    // The task is looked up with the caller's id and the server as well as its own id, not by the
    // task id alone.
    co_return answer(co_await pve_management::refresh_task_status(*sv, admin.id, std::move(server_id),
                                                                  std::move(task_id)));
  });
}

}  // namespace lib
