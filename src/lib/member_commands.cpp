// Wires the member side of teamnet/services.hpp into the command table: each command reads its
// arguments and makes one call. Who may run them is the gate's: "join_team" is open while nobody
// has an account here and no team is joined, "sync_member" and "leave_brevane" are for the
// enrolled account or an administrator.
#include "lib/member_commands.hpp"

#include "lib/team_commands.hpp"

namespace lib {
namespace {

using util::Task;

util::Result<teamnet::JoinRequest> join_request(const Args& a) {
  auto host = a.required<std::string>("host");
  if (!host) return util::fail(host.error());
  auto port = a.required<std::uint16_t>("port");
  if (!port) return util::fail(port.error());
  auto fp = a.required<std::string>("fingerprint");
  if (!fp) return util::fail(fp.error());
  auto code = a.required<std::string>("code");
  if (!code) return util::fail(code.error());
  auto user = a.required<std::string>("username");
  if (!user) return util::fail(user.error());
  auto pw = a.required<std::string>("password");
  if (!pw) return util::fail(pw.error());
  return teamnet::JoinRequest{*host, *port, *fp, *code, *user, *pw};
}

}  // namespace

Task<void> team_startup_check(AppState& state, std::shared_ptr<logs::Host> logs) {
  auto services = team_services(state, std::move(logs));
  co_await teamnet::startup_check(services);
}

void register_member_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add) {
  auto sv = std::make_shared<teamnet::Services>(team_services(state, std::move(logs)));
  add("enroll_member", [sv](Args a) -> Task<CommandResult> {
    BV_CO_TRY(request, join_request(a));
    co_return answer(co_await teamnet::enroll(*sv, request));
  });
  add("join_team", [sv](Args a) -> Task<CommandResult> {
    BV_CO_TRY(request, join_request(a));
    co_return answer(co_await teamnet::join(*sv, request));
  });
  add("sync_member", [sv](Args) -> Task<CommandResult> { co_return answer(co_await teamnet::sync(*sv)); });
  add("leave_brevane", [sv](Args) -> Task<CommandResult> { co_return answer(co_await teamnet::leave(*sv)); });
  add("export_team_file", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(user_id, std::string, "userId");
    BV_ARG(path, std::string, "path");
    BV_ARG(passphrase, std::string, "passphrase");
    co_return answer(
        co_await teamnet::export_team_file(*sv, std::move(user_id), std::move(path), std::move(passphrase)));
  });
  add("import_team_file", [sv](Args a) -> Task<CommandResult> {
    BV_ARG(path, std::string, "path");
    BV_ARG(passphrase, std::string, "passphrase");
    co_return answer(co_await teamnet::import_team_file(*sv, std::move(path), std::move(passphrase)));
  });
}

}  // namespace lib
