/*
 * Maps each command name to the rule row that authorize_command acts on, and reads required text
 * arguments out of a command's JSON. The table is built once, on first use, and is constant
 * afterwards, so lookups need no lock. A name it does not list gets the administrator row, so a
 * new command stays closed to other users until it is added here.
 */
#include "invoke_access.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "util/text.hpp"

namespace invoke_access {

using models::TeamFeature;

// A missing key, a value that is not a string and arguments that are not an object all give the
// same error. An empty string passes.
util::Result<std::string> string_arg(const Json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return util::fail(std::string(key) + " is required");
}

namespace {
const std::unordered_map<std::string_view, RuleRow>& rule_table() {
  // The keys are views of string literals, which live as long as the program, so neither the table
  // nor the names handed out by ruled_commands can dangle.
  static const std::unordered_map<std::string_view, RuleRow> table = [] {
    std::unordered_map<std::string_view, RuleRow> t;
    auto set = [&](std::initializer_list<std::string_view> names, RuleRow row) {
      // emplace keeps a row that is already there, so a name listed twice would silently follow
      // its first entry.
      for (auto n : names) t.emplace(n, row);
    };
    set({"logout", "auth_state", "remember_session", "get_current_user", "get_my_permissions",
         "list_servers", "list_servers_page", "list_auths", "unreadable_secrets", "member_status", "nvl_theme",
         "nvl_layout", "nvl_detach", "nvl_server_close", "sftp_cancel", "cancel_bulk_run"},
        {Rule::AnySignedIn});
    set({"poll_metrics", "run_ping_test"}, {Rule::ServerGrant, TeamFeature::Metrics, false});
    set({"open_terminal", "open_vnc", "open_rdp", "trust_rdp_certificate"}, {Rule::ServerGrant, TeamFeature::Terminal, true});
    set({"pending_rdp_certificates"}, {Rule::ServerGrant, TeamFeature::Terminal, false});
    set({"sftp_open", "sftp_list", "sftp_close", "sftp_download", "nvl_server_attach"},
        {Rule::ServerGrant, TeamFeature::Files, false});
    set({"sftp_mkdir", "sftp_upload", "sftp_rename", "sftp_remove"}, {Rule::ServerGrant, TeamFeature::Files, true});
    set({"run_load_test", "run_db_test"}, {Rule::ServerGrant, TeamFeature::Commands, true});
    set({"scan_patches", "list_patch_history"}, {Rule::ServerGrant, TeamFeature::Patch, false});
    set({"apply_patches"}, {Rule::ServerGrant, TeamFeature::Patch, true});
    set({"bulk_run"}, {Rule::ServerList, TeamFeature::Commands, true});
    set({"write_terminal", "resize_terminal", "close_terminal", "upload_to_cwd", "vnc_pointer", "vnc_key", "close_vnc",
         "rdp_pointer", "rdp_key", "close_rdp"},
        {Rule::SessionOwner, TeamFeature::Terminal, true});
    set({"list_log_events"}, {Rule::AnyServerFeature, TeamFeature::Logs, false});
    set({"list_patch_statuses"}, {Rule::AnyServerFeature, TeamFeature::Patch, false});
    set({"local_home", "local_list", "local_mkdir", "local_rename", "local_remove"}, {Rule::LocalWorkspace});
    set({"update_user_profile", "change_user_password"}, {Rule::OwnAccount});
    set({"sync_member", "leave_brevane"}, {Rule::EnrolledOrAdmin});
    set({"update_server", "remove_server"}, {Rule::NoTeamServer});
    set({"update_auth", "remove_auth"}, {Rule::NoTeamAuth});
    return t;
  }();
  return table;
}
}  // namespace

RuleRow rule_for(std::string_view command) {
  const auto& table = rule_table();
  auto it = table.find(command);
  return it == table.end() ? RuleRow{Rule::Admin} : it->second;
}

std::vector<std::string_view> ruled_commands() {
  std::vector<std::string_view> out;
  for (const auto& [name, row] : rule_table()) out.push_back(name);
  // The hash map's order is unspecified; sorting gives callers a stable list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace invoke_access
