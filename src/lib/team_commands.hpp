#pragma once
// The team network's commands over teamnet/services.hpp: the team host's administration and this
// installation's membership record.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "teamnet/services.hpp"

namespace lib {

// The team work over this state: the sign-in services, the secrets a failed leave left, and the
// readers the team host lends its members (SSH targets for metrics, the file host).
teamnet::Services team_services(AppState& state, std::shared_ptr<logs::Host> logs);

// Registers "brevane_status", "set_brevane_config", "set_user_access", "issue_invite",
// "revoke_device", "remove_device" and "member_status".
void register_team_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
