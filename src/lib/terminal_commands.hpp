#pragma once
// The terminal commands: SSH terminals and container shells, their input, size and close.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "util/app_handle.hpp"

namespace lib {

// Registers "open_terminal", "write_terminal", "resize_terminal" and "close_terminal".
void register_terminal_commands(AppState& state, std::shared_ptr<util::AppHandle> app,
                                const AddCommandFn& add);

}  // namespace lib
