#pragma once
// The Proxmox VE commands: guest details, discovery and import, the overview, power actions and
// their tracked tasks, and the one-time repair of stale imports at start-up. The work itself is
// pve_management's (pve_management/services.hpp).
#include <memory>
#include <string>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "models/hypervisor.hpp"
#include "pve_management/services.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

// The Services of the Proxmox VE operations and of the integration records, over this state; the
// event log may be null only for work that logs nothing (the metrics poll).
pve_management::Services pve_services(AppState& state, std::shared_ptr<logs::Host> logs);

// One pass that relinks imported guests without a recorded VMID to the guests of the one Proxmox
// VE integration, by name.
util::Task<void> run_stale_import_repair(AppState& state, std::shared_ptr<logs::Host> logs);

// The hypervisor branch of "poll_metrics" for an imported guest: its row of the cached inventory as
// metrics, and the server's status from the guest's power state.
util::Task<CommandResult> poll_pve_metrics(AppState& state, models::Server server);

// Registers "get_pve_vm_info", "list_discovered_vms", "import_vm", "get_pve_overview",
// "run_pve_power_action" and "get_pve_task_status".
void register_pve_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
