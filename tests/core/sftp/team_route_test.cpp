// Where a member's read of a server goes: straight to it, through the team host, or nowhere.
#include <gtest/gtest.h>

#include "sftp/team_read.hpp"
#include "util/ids.hpp"

namespace {

using Clock = std::chrono::system_clock;

// Only the id is filled in, since the cases below pair a credential with a server by the "auth-1"
// its access method names.
models::Authentication credential(const std::string& id) {
  models::Authentication a;
  a.id = id;
  return a;
}

// The starting point for each case: an online membership with read access to files, owned by the
// same user and not yet expired. A case changes only what it is about, so a new default here
// shifts the meaning of the whole table.
struct World {
  models::User user;
  models::Server server;
  std::vector<models::Authentication> auths;
  models::MemberEnrollment e;
  World() {
    user.id = "user-1";
    user.username = "Alice";
    server.id = "srv-1";
    server.from_brevane = true;
    // The method names "auth-1" while auths stays empty, so the member holds no usable credential
    // until a case adds one.
    server.access = {models::AccessMethod{"ssh", 22, std::string("auth-1"), std::nullopt}};
    e.host = "team.example";
    e.port = 7443;
    e.cert_fingerprint = "ab";
    e.owner_user_id = "user-1";
    e.access_level = "read";
    e.features = {models::TeamFeature::Files};
    // Counted from the current time because route() compares against the real clock; a fixed date
    // would one day turn the cases that expect a route into expired ones.
    e.snapshot_expires_at = util::format_iso(Clock::now() + std::chrono::hours(1));
  }
  // Flattens three outcomes into one comparable string: a failed result gives its message, a
  // result holding a target gives "team host:port", and a successful but empty one gives "direct".
  std::string route() const {
    auto r = sftp::remote_route(user, server, auths, e, Clock::now());
    if (!r) return r.error().message;
    return *r ? "team " + (*r)->host + ":" + std::to_string((*r)->port) : "direct";
  }
};

TEST(TeamRoute, DecidesPerServerAndMembership) {
  const std::string not_granted = "file access is not granted for this team server";
  const std::string expired = "the team server snapshot has expired; synchronize with the administrator";
  struct Case {
    const char* what;
    std::function<void(World&)> change;
    std::string route;
  } cases[] = {
      {"read goes through the host even with a credential", [](World& w) { w.auths = {credential("auth-1")}; },
       "team team.example:7443"},
      {"own servers go direct whatever the membership",
       [](World& w) {
         w.server.from_brevane = false;
         // Clears the features, owner and expiry too, so "direct" here shows that none of them is
         // consulted for a server of the member's own.
         w.e = {};
       },
       "direct"},
      {"write with a usable ssh credential goes direct",
       [](World& w) {
         w.e.access_level = "write";
         w.auths = {credential("auth-1")};
       },
       "direct"},
      {"write without the credential goes through the host", [](World& w) { w.e.access_level = "write"; },
       "team team.example:7443"},
      {"write with only an rdp method goes through the host",
       [](World& w) {
         w.e.access_level = "write";
         w.auths = {credential("auth-1")};
         // The credential still matches by id; the protocol alone separates this case from the
         // direct one above.
         w.server.access[0].protocol = "rdp";
       },
       "team team.example:7443"},
      {"offline write without credentials",
       [](World& w) {
         w.e.access_level = "write";
         w.e.offline_file = true;
       },
       "this offline team file has no usable file credentials; import an updated file from the "
       "administrator"},
      {"offline read", [](World& w) { w.e.offline_file = true; },
       "file browsing is unavailable in an offline team file; connect to the team server"},
      {"no files feature", [](World& w) { w.e.features = {models::TeamFeature::Metrics}; }, not_granted},
      {"level in other letter case", [](World& w) { w.e.access_level = "Write"; }, not_granted},
      {"another user owns it", [](World& w) { w.e.owner_user_id = "user-2"; }, not_granted},
      {"blank owner: the name decides",
       [](World& w) {
         // Two spaces rather than an empty string, so whitespace has to count as blank. The name
         // then matches "Alice" despite its letter case, unlike the access level, where "Write" is
         // refused.
         w.e.owner_user_id = "  ";
         w.e.device_id = "dev-1";
         w.e.username = "alice";
       },
       "team team.example:7443"},
      {"expired a second ago",
       [](World& w) { w.e.snapshot_expires_at = util::format_iso(Clock::now() - std::chrono::seconds(1)); },
       expired},
      {"expired long ago", [](World& w) { w.e.snapshot_expires_at = "2000-01-01T00:00:00Z"; }, expired},
      {"no expiry", [](World& w) { w.e.snapshot_expires_at = ""; }, expired},
      {"future with an offset", [](World& w) { w.e.snapshot_expires_at = "2200-01-01T02:00:00+02:00"; },
       "team team.example:7443"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one case's changes can't leak into the next.
    World w;
    c.change(w);
    EXPECT_EQ(w.route(), c.route) << c.what;
  }
}

}  // namespace
