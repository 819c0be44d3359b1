#pragma once
// The diagnostics tests of a server: ping from this computer, load and disk tests and the database
// test over SSH, each inside the one-test-per-server frame.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "util/app_handle.hpp"

namespace lib {

// Registers "run_ping_test", "run_load_test" and "run_db_test".
void register_diag_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add);

}  // namespace lib
