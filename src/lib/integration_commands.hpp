#pragma once
// The integration commands: list, connect (with the mail and Proxmox VE connection checks and the
// secret kept in the vault) and disconnect. The work is pve_management/integrations.hpp's.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"

namespace lib {

// Registers "list_integrations", "connect_integration" and "disconnect_integration".
void register_integration_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                                   const AddCommandFn& add);

}  // namespace lib
