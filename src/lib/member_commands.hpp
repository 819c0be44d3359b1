#pragma once
// This installation as a member of a team host: the commands over teamnet/services.hpp, and the
// team check at start-up.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "util/runtime.hpp"

namespace lib {

// Once per start: drops an expired snapshot's servers, then applies the team host settings; both
// outcomes go to the event log.
util::Task<void> team_startup_check(AppState& state, std::shared_ptr<logs::Host> logs);

// Registers "enroll_member", "join_team", "sync_member", "leave_brevane", "export_team_file" and
// "import_team_file".
void register_member_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
