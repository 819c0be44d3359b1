/*
 * Pins the command authorization rules of invoke_access by running them on a small in-memory store
 * with known servers, grants and one open session. The central test sends a table of user, command
 * and arguments through Fixture::check, which turns the outcome into "ok" or the refusal text. The
 * following tests change the inventory or the team enrolment in place and ask again, so the order
 * of their statements matters. Two more compare the precomputed ServerScope with
 * authorize_server_action, which decides one server at a time. The last two pin the size of the
 * command table and the number of commands open without signing in.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "invoke_access.hpp"
#include "lib/command_table.hpp"
#include "util/ids.hpp"

using invoke_access::Json;
using models::TeamFeature;

namespace {

// The rules read only these members of the store and its records.
struct Method {
  // An access method may stand without a stored credential. Server "a" in the fixture has one of
  // each kind, and the one without an id must add nothing to accessible_auth_ids.
  std::optional<std::string> auth_id;
};
struct Server {
  std::string id;
  bool from_brevane = false;
  std::vector<Method> access;
};
struct Auth {
  std::string id;
  bool from_brevane = false;
};
// Handed to the rules as a template argument, as in ServerScope<MiniStore>, so these member names
// must stay the ones the rules read or the tests stop compiling.
struct MiniStore {
  std::vector<Server> servers;
  std::vector<Auth> auths;
  std::vector<models::UserAccess> user_access;
  models::MemberEnrollment enrollment;
};

// The username falls back to the id, which matters where an enrolment is matched by name. The
// fallback reads u.id because the parameter id has already been moved from.
models::User user(std::string id, std::string role, std::string name = "") {
  models::User u;
  u.id = std::move(id);
  u.role = std::move(role);
  u.username = name.empty() ? u.id : name;
  return u;
}

// One instant serves both the checks and the expiry times derived from it, so the results do not
// depend on how long the tests run.
const auto kNow = invoke_access::Clock::now();

struct Fixture {
  MiniStore store;
  invoke_access::SessionRegistry sessions;
  Fixture() {
    // "a" has a method with a credential and one without, "b" has no methods at all, and "team" is
    // the one server marked as a team server.
    store.servers = {{"a", false, {{"auth-1"}, {std::nullopt}}}, {"b", false, {}}, {"team", true, {{"auth-t"}}}};
    store.auths = {{"auth-1", false}, {"auth-t", true}};
    // A grant lists user, servers, level and features. "empty" has the write level but no feature,
    // and "caps" spells the level "Write", which must count as no access because levels are
    // compared exactly.
    store.user_access = {
        {"reader", {"a"}, "read", {TeamFeature::Terminal}},
        {"writer", {"a"}, "write", {TeamFeature::Metrics}},
        {"empty", {"a"}, "write", {}},
        {"caps", {"a"}, "Write", {TeamFeature::Metrics}},
        {"logsonly", {"a"}, "read", {TeamFeature::Metrics, TeamFeature::Logs}},
    };
    // The session belongs to the user id "owner". The table shows that another administrator is
    // refused on it, so the role does not replace ownership.
    sessions["s-1"] = {"owner", "a"};
  }
  // Flattens the result to one string, so a table row can expect success and an exact refusal text
  // in the same column.
  std::string check(const models::User& u, std::string_view cmd, const Json& args) const {
    auto r = invoke_access::authorize_command(cmd, args, u, store, sessions, kNow);
    return r ? "ok" : r.error().message;
  }
};

// Some rows pin the order of the checks. bulk_run with ["a", 7] fails on the missing commands
// feature of "a" before the 7 is looked at, while [7] alone fails on its type. An unknown server
// is "not found" for a member as well as an administrator. update_server with an unknown id passes
// here, because the command itself reports the missing server. A name outside the table, such as
// "Login" or "no_such_command", needs an administrator, and the role "Admin" does not count as
// one.
TEST(AccessRules, TableOfRoleGrantCommandArguments) {
  Fixture f;
  auto admin = user("admin-1", "admin");
  auto owner = user("owner", "admin");
  struct Case {
    models::User who;
    const char* command;
    Json args;
    const char* want;
  } cases[] = {
      {user("reader", "member"), "pending_rdp_certificates", {{"serverId", "a"}}, "ok"},
      {user("reader", "member"), "open_terminal", {{"serverId", "a"}}, "you do not have permission to access this server"},
      {user("writer", "member"), "poll_metrics", {{"serverId", "a"}}, "ok"},
      {user("writer", "member"), "run_ping_test", {{"serverId", "a"}}, "ok"},
      {user("writer", "member"), "open_terminal", {{"serverId", "a"}}, "permission required for feature: terminal"},
      {user("empty", "member"), "poll_metrics", {{"serverId", "a"}}, "permission required for feature: metrics"},
      {user("caps", "member"), "poll_metrics", {{"serverId", "a"}}, "you do not have permission to access this server"},
      {user("writer", "member"), "poll_metrics", {{"serverId", "zzz"}}, "server not found"},
      {admin, "poll_metrics", {{"serverId", "zzz"}}, "server not found"},
      {admin, "open_terminal", Json::object(), "serverId is required"},
      {admin, "open_terminal", {{"serverId", 5}}, "serverId is required"},
      {user("writer", "member"), "bulk_run", {{"serverIds", Json::array()}}, "at least one server is required"},
      {user("writer", "member"), "bulk_run", {{"serverIds", {"a", 7}}}, "permission required for feature: commands"},
      {user("writer", "member"), "bulk_run", {{"serverIds", {7}}}, "serverIds must contain strings"},
      {user("writer", "member"), "bulk_run", Json::object(), "serverIds is required"},
      {admin, "bulk_run", {{"serverIds", {"a", "b"}}}, "ok"},
      // Any signed-in user may ask; the run's own registry refuses runs of anyone else.
      {user("empty", "member"), "cancel_bulk_run", {{"runId", "r"}}, "ok"},
      {admin, "write_terminal", {{"sessionId", "s-1"}}, "this terminal belongs to another signed-in user"},
      {admin, "write_terminal", {{"sessionId", "nope"}}, "remote session not found"},
      {owner, "close_vnc", {{"sessionId", "s-1"}}, "ok"},
      {user("writer", "member"), "list_log_events", Json::object(), "permission required for feature: logs"},
      {user("logsonly", "member"), "list_log_events", Json::object(), "ok"},
      {user("writer", "member"), "local_list", Json::object(), "Files permission is required for the local workspace"},
      {admin, "change_user_password", {{"id", "other"}}, "you may change only your own account"},
      {admin, "change_user_password", {{"id", "admin-1"}}, "ok"},
      {admin, "update_server", Json::object(), "id is required"},
      {admin, "update_server", {{"id", "team"}},
       "Team server metadata is managed by its administrator; synchronize or leave the team."},
      {admin, "update_server", {{"id", "unknown"}}, "ok"},
      {user("writer", "member"), "update_server", {{"id", "unknown"}}, "administrator permission required"},
      {admin, "remove_auth", {{"id", "auth-t"}}, "Team credentials are managed by the team administrator."},
      {user("writer", "member"), "list_servers", Json::object(), "ok"},
      {user("writer", "member"), "list_servers_page", Json::object(), "ok"},
      {user("writer", "member"), "list_users", Json::object(), "administrator permission required"},
      {user("writer", "member"), "reset_known_hosts", Json::object(), "administrator permission required"},
      {admin, "reset_known_hosts", Json::object(), "ok"},
      {user("writer", "member"), "Login", Json::object(), "administrator permission required"},
      {admin, "no_such_command", Json::object(), "ok"},
      {admin, "open_terminal", {{"serverId", "team"}}, "this team server snapshot is not authorized or has expired"},
      {user("x", "Admin"), "list_users", Json::object(), "administrator permission required"},
  };
  // Many rows share a command, so the failure text prints the arguments too.
  for (const auto& c : cases) EXPECT_EQ(f.check(c.who, c.command, c.args), c.want) << c.command << " " << c.args.dump();
}

// An administrator's logs permission comes from the servers within reach: with none left,
// list_log_events is refused. The local workspace does not depend on the inventory and stays open.
TEST(AccessRules, AdministratorWithEmptyInventory) {
  Fixture f;
  f.store.servers.clear();
  auto admin = user("admin-1", "admin");
  EXPECT_EQ(f.check(admin, "list_log_events", Json::object()), "permission required for feature: logs");
  EXPECT_EQ(f.check(admin, "local_list", Json::object()), "ok");
}

// Walks one enrolment through its states. Each step edits the same record, so a step inherits what
// the earlier ones set.
TEST(AccessRules, TeamServersFollowTheEnrolment) {
  Fixture f;
  auto& e = f.store.enrollment;
  e.device_id = "dev-1";
  e.username = "Alice";
  e.access_level = "read";
  e.features = {TeamFeature::Terminal, TeamFeature::Metrics};
  e.snapshot_expires_at = util::format_iso(kNow + std::chrono::hours(1));
  // No owner id is set yet, so the match rests on the username, and "aLICE" must match "Alice"
  // regardless of case.
  auto alice = user("u-alice", "member", "aLICE");
  Json team = {{"serverId", "team"}};
  EXPECT_EQ(f.check(alice, "poll_metrics", team), "ok");
  // The terminal feature is granted, but the read level is not enough to open one.
  EXPECT_EQ(f.check(alice, "open_terminal", team), "you do not have permission to access this team server");
  EXPECT_EQ(f.check(alice, "sftp_open", team), "permission required for feature: files");
  // Local administrators get no shortcut on team servers.
  EXPECT_EQ(f.check(user("admin-1", "admin", "root"), "poll_metrics", team),
            "this team server snapshot is not authorized or has expired");
  e.snapshot_expires_at = util::format_iso(kNow);  // the exact expiry instant is already refused
  EXPECT_EQ(f.check(alice, "poll_metrics", team), "this team server snapshot is not authorized or has expired");
  // An expiry that cannot be parsed counts as expired, not as unlimited.
  e.snapshot_expires_at = "not a time";
  EXPECT_EQ(f.check(alice, "poll_metrics", team), "this team server snapshot is not authorized or has expired");
  // A valid expiry is put back first, so the next refusal is due to offline_file alone.
  e.snapshot_expires_at = util::format_iso(kNow + std::chrono::hours(1));
  e.offline_file = true;
  EXPECT_EQ(f.check(alice, "poll_metrics", team), "this team server snapshot is not authorized or has expired");
  e.owner_user_id = "u-alice";  // an owner id decides alone
  EXPECT_EQ(f.check(alice, "poll_metrics", team), "ok");
  EXPECT_TRUE(invoke_access::is_enrolled_user(alice, e));
}

TEST(AccessRules, ListsAndPermissionSummary) {
  Fixture f;
  auto logs = user("logsonly", "member");
  auto summary = invoke_access::permission_summary(logs, f.store, kNow);
  // Compares the serialized text, so the key names and the order of the features are pinned as
  // well.
  EXPECT_EQ(summary.dump(), R"([{"features":["metrics","logs"],"serverId":"a","writable":false}])");
  auto admin = user("admin-1", "admin");
  auto all = invoke_access::permission_summary(admin, f.store, kNow);
  ASSERT_EQ(all.size(), 2u);  // the team server is not reachable without the enrolment
  EXPECT_EQ(all[0]["features"].size(), 6u);
  EXPECT_TRUE(all[1]["writable"].get<bool>());
  // "auth-1" comes from "a", whose second method has no id. "b" has no methods, and "auth-t" is
  // left out because the team server is out of reach.
  EXPECT_EQ(invoke_access::accessible_auth_ids(admin, f.store, kNow), std::vector<std::string>{"auth-1"});
  EXPECT_EQ(invoke_access::accessible_server_ids(user("reader", "member"), f.store, kNow),
            std::vector<std::string>{"a"});
}

// The listings decide each server in one step instead of searching the store per server; for every
// user, feature, level and server they must answer what the single check answers, also where an id
// stands twice (the first server of the id decides) and where a user holds more than one grant.
TEST(AccessRules, ListingsAgreeWithTheSingleServerCheck) {
  Fixture f;
  // Repeats "b" as a team record and, on the next line, "team" as a local one. The first record of
  // an id decides, so the second "b" must be judged as local and the second "team" as a team
  // server.
  f.store.servers.push_back({"b", true, {}});
  f.store.servers.push_back({"team", false, {{"auth-2"}}});
  // Gives "reader" a second grant with another server, level and feature.
  f.store.user_access.push_back({"reader", {"b"}, "write", {TeamFeature::Files}});
  auto& e = f.store.enrollment;
  e.owner_user_id = "u-alice";
  e.access_level = "read";
  e.features = {TeamFeature::Terminal, TeamFeature::Metrics};
  e.snapshot_expires_at = util::format_iso(kNow + std::chrono::hours(1));
  const models::User users[] = {user("admin-1", "admin"), user("reader", "member"),  user("writer", "member"),
                                user("empty", "member"),  user("caps", "member"),     user("logsonly", "member"),
                                user("u-alice", "member"), user("u-alice", "admin"), user("stranger", "member")};
  // The expired pass comes second because it overwrites the expiry in place. The scopes are built
  // inside the loop, after that change.
  for (bool expired : {false, true}) {
    if (expired) e.snapshot_expires_at = util::format_iso(kNow - std::chrono::hours(1));
    for (const auto& u : users) {
      const invoke_access::ServerScope<MiniStore> scope(u, f.store, kNow);
      // Keeps store order and repeats: for "admin-1" the expected list is a, b, b, since both
      // records of "b" are reachable and "team" is not.
      std::vector<std::string> any;
      for (const auto& s : f.store.servers) {
        bool reachable = false;
        for (auto feature : models::kTeamFeatures)
          for (bool write : {false, true}) {
            const bool single = invoke_access::authorize_server_action(u, f.store, s.id, feature, write, kNow).has_value();
            EXPECT_EQ(scope.allows(s, feature, write), single)
                << u.id << " " << u.role << " " << s.id << (s.from_brevane ? " (team)" : "") << " "
                << models::feature_name(feature) << (write ? " write" : " read") << (expired ? " expired" : "");
            // A server is listed when at least one feature may be read. Write answers are compared
            // above but do not count here.
            reachable = reachable || (single && !write);
          }
        if (reachable) any.push_back(s.id);
      }
      EXPECT_EQ(invoke_access::accessible_server_ids(u, f.store, kNow), any) << u.id;
    }
  }
}

TEST(AccessRules, LargeGrantsAgreeWithTheSingleServerCheck) {
  // Enough ids that the scope's id sets probe past collisions, with ids granted twice, ids the store
  // lacks, an empty id, and one member's read and write grants side by side.
  MiniStore store;
  for (int i = 0; i < 600; ++i) store.servers.push_back({util::new_id("srv"), false, {}});
  store.servers.push_back({"", false, {}});
  // The empty id is granted on purpose, so it must work as an ordinary id and match the server
  // pushed with "" above.
  std::vector<std::string> reads, writes{""};
  // Read grants go to even indexes and write grants to multiples of 3. So 2 is read, 3 is write, 6
  // is both and 1 is neither, and index 1 is the one granted to "other".
  for (std::size_t i = 0; i < 600; i += 2) reads.push_back(store.servers[i].id);
  for (std::size_t i = 0; i < 600; i += 3) writes.push_back(store.servers[i].id);
  reads.push_back(reads.front());
  reads.push_back(util::new_id("srv"));
  store.user_access = {
      {"m", reads, "read", {TeamFeature::Files, TeamFeature::Logs}},
      {"m", writes, "write", {TeamFeature::Terminal}},
      {"other", {store.servers[1].id}, "write", {TeamFeature::Metrics}},
  };
  for (const auto& u : {user("m", "member"), user("other", "member"), user("admin-1", "admin")}) {
    const invoke_access::ServerScope<MiniStore> scope(u, store, kNow);
    for (const auto& s : store.servers)
      for (auto feature : models::kTeamFeatures)
        for (bool write : {false, true})
          EXPECT_EQ(scope.allows(s, feature, write),
                    invoke_access::authorize_server_action(u, store, s.id, feature, write, kNow).has_value())
              << u.id << " " << s.id << " " << models::feature_name(feature) << (write ? " write" : " read");
  }
}

TEST(CommandTable, HoldsEveryNameOnceWithFiveDirectCommands) {
  auto t = lib::command_table();
  EXPECT_EQ(t.size(), 166u);  // with sftp_cancel and cancel_bulk_run, which stop a named transfer or run
  std::set<std::string_view> names;
  int direct = 0;
  for (const auto& r : t) {
    // insert reports false for a name already in the set, which is how a duplicate shows up.
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    direct += r.direct;
  }
  EXPECT_EQ(direct, 5);
  EXPECT_FALSE(names.count("Login"));  // names are exact
  auto local_ips =
      std::find_if(t.begin(), t.end(), [](const auto& r) { return r.name == "detect_local_ips"; });
  // Stops the test here if the command is missing, since the next line dereferences the iterator.
  ASSERT_NE(local_ips, t.end());
  EXPECT_TRUE(local_ips->direct);
}

// Counting the exceptions makes a command that becomes public by accident fail the test. "Login"
// is not a known name, and an unknown name must require a signed-in user.
TEST(Security, PublicCommandsAreExactlyNine) {
  int pub = 0;
  for (const auto& r : lib::command_table()) pub += !security::command_requires_auth(r.name);
  EXPECT_EQ(pub, 9);
  EXPECT_TRUE(security::command_requires_auth("enroll_member"));
  EXPECT_TRUE(security::command_requires_auth("Login"));
}

}  // namespace
