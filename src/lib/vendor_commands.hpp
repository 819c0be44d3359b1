#pragma once
// The maker's services: Sign in with Apple, support tickets and the organisation sync.
#include <memory>

#include "lib/accounts.hpp"
#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "util/app_handle.hpp"

namespace lib {

// Starts one organisation sync run in the background; the caller gets nothing back.
void spawn_organization_sync(AppState& state, LogsPtr logs, util::Executor ex);

void register_vendor_commands(AppState& state, std::shared_ptr<util::AppHandle> app, LogsPtr logs,
                              const AddCommandFn& add);

}  // namespace lib
