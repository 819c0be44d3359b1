#pragma once
// The access rule of every command: who may run it, with which arguments. The rules read the store
// (servers, credentials, grants, enrolment) and the remote-session registry under the caller's locks
// and never write anything. Written over the store type so the rules stay next to each other here.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// A set of server ids for a listing's tens of thousands of lookups: one array probed in place, the
// id's hash kept beside each entry, so a lookup touches one slot and compares text only when the
// hashes agree (a node-based set takes an allocation per id and a pointer chase per lookup). It
// refers to the ids' text and must not outlive it.
class IdSet {
 public:
  // Room for n ids without growing.
  void reserve(std::size_t n) {
    if (2 * n > slots_.size()) rehash(2 * n);
  }
  void insert(std::string_view id) {
    if (2 * (size_ + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::size_t h = hash(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used()) {
        s = Slot{id.data(), id.size(), tag(h)};
        ++size_;
        return;
      }
      if (s.tag == tag(h) && s.view() == id) return;
    }
  }
  bool contains(std::string_view id) const {
    if (size_ == 0) return false;
    const std::size_t h = hash(id);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.used()) return false;
      if (s.tag == tag(h) && s.view() == id) return true;
    }
  }

 private:
  struct Slot {
    const char* data = nullptr;
    std::size_t size = 0;
    std::size_t tag = 0;  // never 0 for an entry
    bool used() const { return tag != 0; }
    std::string_view view() const { return {data, size}; }
  };
  static std::size_t hash(std::string_view id) { return std::hash<std::string_view>{}(id); }
  static std::size_t tag(std::size_t h) { return h | 1; }
  // At least `want` slots, a power of two, every entry placed again.
  void rehash(std::size_t want) {
    std::size_t n = 16;
    while (n < want) n <<= 1;
    std::vector<Slot> old(n);
    old.swap(slots_);
    mask_ = n - 1;
    size_ = 0;
    for (const Slot& s : old)
      if (s.used()) insert(s.view());
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

// authorize_server_action's verdict for every server of one store at once, for listings: the
// user's grants, the first grant's features and the team snapshot's standing are read once, so each
// server is answered in constant time rather than by searching the store again. Its answers are
// authorize_server_action's own, also for a store that holds an id twice (the first server of the
// id decides for all of them). It refers to the store and must not outlive it or see it change.
template <class Store>
class ServerScope {
 public:
  using Server = std::remove_cvref_t<decltype(std::declval<const Store&>().servers.front())>;

  ServerScope(const models::User& user, const Store& store, Clock::time_point now)
      : admin_(security::is_admin(user.role)) {
    bool any_team = false;
    for (const auto& s : store.servers) any_team = any_team || s.from_brevane;
    if (any_team) {
      first_.reserve(store.servers.size());
      for (const auto& s : store.servers) first_.try_emplace(s.id, s.from_brevane);
      const auto& e = store.enrollment;
      auto until = parse_rfc3339(e.snapshot_expires_at);
      if (is_enrolled_user(user, e) && until && *until > now)
        for (std::size_t w = 0; w < 2; ++w)
          if (e.access_level == "write" || (w == 0 && e.access_level == "read"))
            for (auto f : e.features) team_[w] |= bit(f);
    }
    if (admin_) return;
    // Sized once for every granted id, rather than rehashed over and over as a large grant fills it.
    std::size_t granted = 0, granted_writes = 0;
    for (const auto& a : store.user_access)
      if (a.user_id == user.id) {
        granted += a.server_ids.size();
        if (a.level == "write") granted_writes += a.server_ids.size();
      }
    readable_.reserve(granted);
    writable_.reserve(granted_writes);
    bool first_grant = true;
    for (const auto& a : store.user_access) {
      if (a.user_id != user.id) continue;
      if (first_grant)
        for (auto f : a.features) features_ |= bit(f);
      first_grant = false;
      const bool writes = a.level == "write";
      if (!writes && a.level != "read") continue;
      for (const auto& id : a.server_ids) {
        readable_.insert(id);
        if (writes) writable_.insert(id);
      }
    }
  }

  // authorize_server_action(user, store, server.id, feature, write, now) succeeds (server is one of
  // the store's).
  bool allows(const Server& server, models::TeamFeature feature, bool write) const {
    return allowed_features(server, write) & bit(feature);
  }
  // It succeeds for at least one feature at read level.
  bool allows_any(const Server& server) const { return allowed_features(server, false) != 0; }

 private:
  static unsigned bit(models::TeamFeature f) { return 1u << static_cast<unsigned>(f); }
  static constexpr unsigned kAll = (1u << models::kTeamFeatures.size()) - 1;

  unsigned allowed_features(const Server& server, bool write) const {
    const bool team = first_.empty() ? server.from_brevane : first_.find(server.id)->second;
    if (team) return team_[write];
    if (admin_) return kAll;
    const auto& granted = write ? writable_ : readable_;
    return granted.contains(server.id) ? features_ : 0;
  }

  bool admin_;
  unsigned team_[2] = {0, 0};  // by write level: the snapshot's features, none when it does not hold
  unsigned features_ = 0;      // the user's first grant's features
  IdSet readable_, writable_;
  // Only for a store with team servers: whether the first server of each id is one.
  std::unordered_map<std::string_view, bool> first_;
};

template <class Store>
std::vector<std::string> accessible_servers_for_feature(const models::User& user, const Store& store,
                                                        models::TeamFeature feature, Clock::time_point now) {
  const ServerScope<Store> scope(user, store, now);
  std::vector<std::string> out;
  for (const auto& s : store.servers)
    if (scope.allows(s, feature, false)) out.push_back(s.id);
  return out;
}

template <class Store>
std::vector<std::string> accessible_server_ids(const models::User& user, const Store& store, Clock::time_point now) {
  const ServerScope<Store> scope(user, store, now);
  std::vector<std::string> out;
  for (const auto& s : store.servers)
    if (scope.allows_any(s)) out.push_back(s.id);
  return out;
}

template <class Store>
std::vector<std::string> accessible_auth_ids(const models::User& user, const Store& store, Clock::time_point now) {
  const ServerScope<Store> scope(user, store, now);
  std::vector<std::string> out;
  for (const auto& s : store.servers) {
    if (!scope.allows(s, models::TeamFeature::Terminal, true)) continue;
    for (const auto& m : s.access)
      if (m.auth_id) out.push_back(*m.auth_id);
  }
  return out;
}

template <class Store>
bool any_server_allows(const models::User& user, const Store& store, models::TeamFeature feature,
                       Clock::time_point now) {
  const ServerScope<Store> scope(user, store, now);
  for (const auto& s : store.servers)
    if (scope.allows(s, feature, false)) return true;
  return false;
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
      if (any_server_allows(user, store, row.feature, now)) return {};
      return util::fail("permission required for feature: " + std::string(models::feature_name(row.feature)));
    case Rule::LocalWorkspace:
      if (security::is_admin(user.role)) return {};
      if (any_server_allows(user, store, models::TeamFeature::Files, now)) return {};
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
  const ServerScope<Store> scope(user, store, now);
  // The rows are looked up once; a row that is not a server grant goes through the whole gate.
  const std::string_view commands[] = {"poll_metrics", "open_terminal", "sftp_open", "run_load_test", "scan_patches",
                                       "sftp_upload"};
  RuleRow rows[std::size(commands)];
  for (std::size_t i = 0; i < std::size(commands); ++i) rows[i] = rule_for(commands[i]);
  Json out = Json::array();
  for (const auto& s : store.servers) {
    auto allowed = [&](std::size_t i) {
      if (rows[i].rule == Rule::ServerGrant) return scope.allows(s, rows[i].feature, rows[i].write);
      return authorize_command(commands[i], Json{{"serverId", s.id}}, user, store, empty, now).has_value();
    };
    std::vector<std::string> names;
    if (allowed(0)) names.push_back("metrics");
    bool terminal = allowed(1);
    if (terminal) names.push_back("terminal");
    if (allowed(2)) names.push_back("files");
    if (allowed(3)) names.push_back("commands");
    if (allowed(4)) names.push_back("patch");
    if (scope.allows(s, models::TeamFeature::Logs, false)) names.push_back("logs");
    if (names.empty()) continue;
    bool writable = allowed(5) || terminal;
    // Keys sorted, as every generic value is.
    out.push_back(Json{{"features", names}, {"serverId", s.id}, {"writable", writable}});
  }
  return out;
}

}  // namespace invoke_access
