// Wires the team host's administration of teamnet/services.hpp into the command table: each
// command reads its arguments and makes one call. Administrators only (the gate's default for
// these names), except "member_status", which answers what the signed-in user may see.
#include "lib/team_commands.hpp"

#include "lib/accounts.hpp"
#include "lib/file_host.hpp"
#include "lib/session_open.hpp"

namespace lib {

using util::Task;

// The callbacks hold a pointer to the state and look things up when called. That matters for the
// file host: st->files may still be null when the services are built, and the callback then
// answers nullptr until it is set.
teamnet::Services team_services(AppState& state, std::shared_ptr<logs::Host> logs) {
  AppState* st = &state;
  return teamnet::Services{sign_in_services(state, std::move(logs)), state.team_secrets_to_delete,
                           [st](std::string server_id) -> Task<util::Result<ssh::SshTarget>> {
                             // Only the first half of the resolved pair, the SSH target, is lent
                             // to the team host; a failed lookup is returned as the callback's
                             // failure.
                             BV_CO_TRY(target, co_await ssh_target_outside_lock(*st, std::move(server_id)));
                             co_return std::move(target.first);
                           },
                           [st]() -> sftp::FileHost* { return st->files ? &st->files->host : nullptr; },
                           state.metric_connections};
}

void register_team_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  // One services object is shared by the handlers below and lives as long as any of them. It
  // refers back to the state, which must therefore outlive the command table.
  auto sv = std::make_shared<teamnet::Services>(team_services(state, std::move(logs)));
  // The status call returns a plain value, so it is converted directly instead of going through
  // answer, which the commands with a fallible result use.
  add("brevane_status",
      [sv](Args) -> Task<CommandResult> { co_return rec::to_value(co_await teamnet::host_status(*sv)); });
  add("set_brevane_config", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(enabled, bool, "enabled");
    BV_ARG(port, std::uint16_t, "port");
    BV_ARG(advertise_host, std::string, "advertiseHost");
    co_return answer(co_await teamnet::set_host_config(*sv, enabled, port, std::move(advertise_host)));
  });
  add("set_user_access", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(user_id, std::string, "userId");
    BV_ARG(server_ids, std::vector<std::string>, "serverIds");
    BV_ARG(level, std::string, "level");
    BV_ARG(features, std::vector<models::TeamFeature>, "features");
    co_return answer(co_await teamnet::set_user_access(*sv, std::move(user_id), std::move(server_ids),
                                                       std::move(level), std::move(features)));
  });
  add("issue_invite", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(user_id, std::string, "userId");
    co_return answer(co_await teamnet::issue_invite(*sv, std::move(user_id)));
  });
  add("revoke_device", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(device_id, std::string, "deviceId");
    // The flag is passed on as given, so this one command carries both true and false for a
    // device; taking the device away altogether is "remove_device".
    BV_ARG(revoked, bool, "revoked");
    co_return answer(co_await teamnet::revoke_device(*sv, std::move(device_id), revoked));
  });
  add("remove_device", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(device_id, std::string, "deviceId");
    co_return answer(co_await teamnet::remove_device(*sv, std::move(device_id)));
  });
  // Takes no arguments, so a caller cannot ask about another user: what is visible is worked out
  // from the services alone.
  add("member_status",
      [sv](Args) -> Task<CommandResult> { co_return answer(co_await teamnet::visible_enrollment(*sv)); });
}

}  // namespace lib
