#pragma once
// The SSH host-key pin commands: list, unpin, and setting a damaged pin file aside.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"

namespace lib {

// Registers "list_known_hosts", "remove_known_host" and "reset_known_hosts".
void register_known_host_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
