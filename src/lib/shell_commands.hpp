#pragma once
// The application shell's own commands: the caller's permission summary, opening a page of the
// maker's website and reading a picked text file.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "util/app_handle.hpp"

namespace lib {

// Registers "get_my_permissions", "open_brevane" and "read_picked_text_file".
void register_shell_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add);

}  // namespace lib
