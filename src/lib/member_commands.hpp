#pragma once
// This installation as a member of a team host: enrolling and joining, syncing the team snapshot
// with the log push, leaving, the offline team file, and the team check at start-up.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "models/enrollment.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

// Snapshot lifetime from the sync or import that confirmed it (and of an exported team file).
inline constexpr std::chrono::seconds kSnapshotLifetime{1'209'600};
// Events one log push carries at most.
inline constexpr std::size_t kPushedEventsPerSync = 500;

// Pulls the member's snapshot (and pushes new events after a newly applied one). The answer is
// the membership record as the pull left it.
util::Task<util::Result<models::MemberEnrollment>> sync_member(AppState& state,
                                                               std::shared_ptr<logs::Host> logs);

// Once per start: drops an expired snapshot's servers, then applies the team host settings; both
// outcomes go to the event log.
util::Task<void> team_startup_check(AppState& state, std::shared_ptr<logs::Host> logs);

// Whether join_team may run without an administrator: nobody has an account here yet and the
// installation belongs to no team. Called with the store lock held.
bool join_is_open(const Store& s);

// Registers "enroll_member", "join_team", "sync_member", "leave_brevane", "export_team_file" and
// "import_team_file".
void register_member_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
