#pragma once
// The team host administration: the host settings and status, grants, invites, devices and this
// installation's membership record, and applying the settings to the running listener.
#include <cstdint>
#include <memory>
#include <optional>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "teamnet/host.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

// Makes the running listener follow the stored settings: the bound port when serving, none when
// the settings say off. Takes the store lock itself.
util::Task<util::Result<std::optional<std::uint16_t>>> apply_brevane(AppState& state,
                                                                     std::shared_ptr<logs::Host> logs);

// The host services over the application state (verifier, secret reader, metrics, files, log sink,
// the snapshot version key). Blocking: reads the keychain.
util::Result<teamnet::Services> host_services(AppState& state, std::shared_ptr<logs::Host> logs);

// What the log sink records for one member event (category, severity, title, body, context).
struct MemberEventRecord {
  std::string category, severity, title, body;
  std::map<std::string, nlohmann::json> context;
};
MemberEventRecord member_event_record(const std::string& user_id, const std::string& device_name,
                                      const nlohmann::json& event);

// Registers "brevane_status", "set_brevane_config", "set_user_access", "issue_invite",
// "revoke_device", "remove_device" and "member_status".
void register_team_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
