#pragma once
// The remote-support commands: tokens on the customer side, sessions on the technician side.
#include <memory>

#include "lib/accounts.hpp"
#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "util/app_handle.hpp"

namespace lib {

// Registers the support commands and ties both sides into the connection teardown.
void register_support_commands(AppState& state, std::shared_ptr<util::AppHandle> app, LogsPtr logs,
                               const AddCommandFn& add);

}  // namespace lib
