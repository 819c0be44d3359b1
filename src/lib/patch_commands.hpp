#pragma once
// The patch commands and patching's view of the running core.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "lib/log_commands.hpp"
#include "patch/services.hpp"
#include "util/app_handle.hpp"
#include "util/runtime.hpp"

namespace lib {

// Patching's Services over the application state: targets from the store and the vault, events to
// the page, entries in the event log.
std::shared_ptr<patch::Services> patch_services(AppState& state, util::Runtime& rt,
                                                std::shared_ptr<util::AppHandle> app,
                                                std::shared_ptr<LogServices> logs);

// Registers "list_patch_statuses", "scan_patches", "apply_patches" and "list_patch_history".
void register_patch_commands(AppState& state, std::shared_ptr<patch::Services> patching,
                             const AddCommandFn& add);

}  // namespace lib
