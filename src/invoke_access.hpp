#pragma once
// The access rule of every command: who may run it, with which arguments. The rules read the store
// (servers, credentials, grants, enrolment) and the remote-session registry under the caller's locks
// and never write anything. Written over the store type so the rules stay next to each other here.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "models/enrollment.hpp"
#include "models/user.hpp"
#include "models/user_access.hpp"
#include "security.hpp"
#include "util/ids.hpp"
#include "util/result.hpp"

namespace invoke_access {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

struct RemoteSession {
  std::string owner_user_id;
  std::string server_id;
};
using SessionRegistry = std::map<std::string, RemoteSession>;

util::Result<std::string> string_arg(const Json& args, std::string_view key);

// True when this user is the one who enrolled this installation with a team host.
using models::is_enrolled_user;

using util::parse_rfc3339;

// The rule families of the table, named for what they check.
enum class Rule {
  AnySignedIn,
  ServerGrant,      // "serverId" + feature + level
  ServerList,       // "serverIds" for bulk runs
  SessionOwner,     // "sessionId", then a terminal write grant on its server
  AnyServerFeature, // at least one server with the feature at read level
  LocalWorkspace,
  OwnAccount,       // "id" must be the caller's
  EnrolledOrAdmin,
  NoTeamServer,     // "id" of a server supplied by a team host is refused, then admin
  NoTeamAuth,       // same for credentials
  Admin,
};

struct RuleRow {
  Rule rule = Rule::Admin;
  models::TeamFeature feature = models::TeamFeature::Metrics;
  bool write = false;
};

// The table row that applies to a command (administrator only for every name it does not list).
RuleRow rule_for(std::string_view command);
// Every name the rule table lists, sorted.
std::vector<std::string_view> ruled_commands();

template <class Store>
util::Result<void> authorize_server_action(const models::User& user, const Store& store, std::string_view server_id,
                                           models::TeamFeature feature, bool write, Clock::time_point now) {
  const auto* server = [&]() -> const auto* {
    for (const auto& s : store.servers)
      if (s.id == server_id) return &s;
    return static_cast<decltype(&store.servers.front())>(nullptr);
  }();
  if (!server) return util::fail("server not found");
  if (server->from_brevane) {
    const auto& e = store.enrollment;
    const std::string expired = "this team server snapshot is not authorized or has expired";
    if (!is_enrolled_user(user, e)) return util::fail(expired);
    auto until = parse_rfc3339(e.snapshot_expires_at);
    if (!until || !(*until > now)) return util::fail(expired);
    bool level_ok = e.access_level == "write" || (!write && e.access_level == "read");
    if (!level_ok) return util::fail("you do not have permission to access this team server");
    return security::authorize_feature("member", e.features, feature);
  }
  BV_TRY_VOID(security::authorize_server(user.role, user.id, store.user_access, server_id, write));
  for (const auto& a : store.user_access)
    if (a.user_id == user.id) return security::authorize_feature(user.role, a.features, feature);
  if (security::is_admin(user.role)) return {};
  return util::fail("you do not have permission to access this server");
}

template <class Store>
std::vector<std::string> accessible_servers_for_feature(const models::User& user, const Store& store,
                                                        models::TeamFeature feature, Clock::time_point now) {
  std::vector<std::string> out;
  for (const auto& s : store.servers)
    if (authorize_server_action(user, store, s.id, feature, false, now)) out.push_back(s.id);
  return out;
}

template <class Store>
std::vector<std::string> accessible_server_ids(const models::User& user, const Store& store, Clock::time_point now) {
  std::vector<std::string> out;
  for (const auto& s : store.servers) {
    for (auto f : models::kTeamFeatures) {
      if (authorize_server_action(user, store, s.id, f, false, now)) {
        out.push_back(s.id);
        break;
      }
    }
  }
  return out;
}

template <class Store>
std::vector<std::string> accessible_auth_ids(const models::User& user, const Store& store, Clock::time_point now) {
  std::vector<std::string> out;
  for (const auto& s : store.servers) {
    if (!authorize_server_action(user, store, s.id, models::TeamFeature::Terminal, true, now)) continue;
    for (const auto& m : s.access)
      if (m.auth_id) out.push_back(*m.auth_id);
  }
  return out;
}

template <class Store>
util::Result<void> authorize_command(std::string_view command, const Json& args, const models::User& user,
                                     const Store& store, const SessionRegistry& registry, Clock::time_point now) {
  const RuleRow row = rule_for(command);
  switch (row.rule) {
    case Rule::AnySignedIn: return {};
    case Rule::ServerGrant: {
      auto id = string_arg(args, "serverId");
      if (!id) return util::fail(id.error());
      return authorize_server_action(user, store, *id, row.feature, row.write, now);
    }
    case Rule::ServerList: {
      auto it = args.is_object() ? args.find("serverIds") : args.end();
      if (!args.is_object() || it == args.end() || !it->is_array()) return util::fail("serverIds is required");
      if (it->empty()) return util::fail("at least one server is required");
      for (const auto& e : *it) {
        if (!e.is_string()) return util::fail("serverIds must contain strings");
        BV_TRY_VOID(authorize_server_action(user, store, e.template get_ref<const std::string&>(), row.feature,
                                            row.write, now));
      }
      return {};
    }
    case Rule::SessionOwner: {
      auto id = string_arg(args, "sessionId");
      if (!id) return util::fail(id.error());
      auto it = registry.find(*id);
      if (it == registry.end()) return util::fail("remote session not found");
      if (it->second.owner_user_id != user.id) return util::fail("this terminal belongs to another signed-in user");
      return authorize_server_action(user, store, it->second.server_id, models::TeamFeature::Terminal, true, now);
    }
    case Rule::AnyServerFeature:
      if (!accessible_servers_for_feature(user, store, row.feature, now).empty()) return {};
      return util::fail("permission required for feature: " + std::string(models::feature_name(row.feature)));
    case Rule::LocalWorkspace:
      if (security::is_admin(user.role)) return {};
      if (!accessible_servers_for_feature(user, store, models::TeamFeature::Files, now).empty()) return {};
      return util::fail("Files permission is required for the local workspace");
    case Rule::OwnAccount: {
      auto id = string_arg(args, "id");
      if (!id) return util::fail(id.error());
      if (*id == user.id) return {};
      return util::fail("you may change only your own account");
    }
    case Rule::EnrolledOrAdmin:
      if (is_enrolled_user(user, store.enrollment)) return {};
      return security::authorize_admin(user.role);
    case Rule::NoTeamServer: {
      auto id = string_arg(args, "id");
      if (!id) return util::fail(id.error());
      for (const auto& s : store.servers)
        if (s.id == *id && s.from_brevane)
          return util::fail("Team server metadata is managed by its administrator; synchronize or leave the team.");
      return security::authorize_admin(user.role);
    }
    case Rule::NoTeamAuth: {
      auto id = string_arg(args, "id");
      if (!id) return util::fail(id.error());
      for (const auto& a : store.auths)
        if (a.id == *id && a.from_brevane) return util::fail("Team credentials are managed by the team administrator.");
      return security::authorize_admin(user.role);
    }
    case Rule::Admin: return security::authorize_admin(user.role);
  }
  return security::authorize_admin(user.role);
}

// Per server the user can reach: {"features": [...], "serverId": id, "writable": bool}.
template <class Store>
Json permission_summary(const models::User& user, const Store& store, Clock::time_point now) {
  const SessionRegistry empty;
  Json out = Json::array();
  auto logs = accessible_servers_for_feature(user, store, models::TeamFeature::Logs, now);
  for (const auto& s : store.servers) {
    Json args = {{"serverId", s.id}};
    auto allowed = [&](std::string_view cmd) { return authorize_command(cmd, args, user, store, empty, now).has_value(); };
    std::vector<std::string> names;
    if (allowed("poll_metrics")) names.push_back("metrics");
    bool terminal = allowed("open_terminal");
    if (terminal) names.push_back("terminal");
    if (allowed("sftp_open")) names.push_back("files");
    if (allowed("run_load_test")) names.push_back("commands");
    if (allowed("scan_patches")) names.push_back("patch");
    if (std::find(logs.begin(), logs.end(), s.id) != logs.end()) names.push_back("logs");
    if (names.empty()) continue;
    bool writable = allowed("sftp_upload") || terminal;
    // Keys sorted, as every generic value is.
    out.push_back(Json{{"features", names}, {"serverId", s.id}, {"writable", writable}});
  }
  return out;
}

}  // namespace invoke_access
