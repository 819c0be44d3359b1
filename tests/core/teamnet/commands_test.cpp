// The team host administration commands on a running core with the real keychain, and a member
// enrolling and syncing against the listener those commands started.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "support/core_fixture.hpp"
#include "team_peer.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/services.hpp"
#include "util/base64.hpp"

namespace {

using core_test::json;

// Gets an unused loopback port from the kernel: the zeroed sin_port asks bind to choose one, and
// getsockname writes the choice back into the same address. The socket is closed before returning
// so that the listener under test can bind that number itself.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  // The kernel stores the port in network byte order, so it must be converted before use in JSON
  // or in messages.
  return ntohs(a.sin_port);
}

// A core with a signed-in administrator and no host identity. The key is deleted before the test
// body runs because the keychain outlives a core, and a key left by an earlier test would give the
// host a certificate before its first start. The result is dropped since there may be nothing to
// delete.
struct Admin : core_test::Core {
  Admin() {
    (void)vault::delete_secret("brevane:tls-key");
    register_admin();
  }
  // This body runs before the Core base is torn down, so the core can still take the command and
  // stop its listener. It uses call, not ok, and ignores the outcome, so it serves tests that
  // already stopped the server too.
  ~Admin() { (void)call("set_brevane_config", {{"enabled", false}, {"port", 8443}, {"advertiseHost", ""}}); }
};

TEST(TeamCommands, HostSettingsStartStopAndReport) {
  Admin c;
  auto fresh = c.ok("brevane_status");
  // The whole object is compared, so a field added to or lost from the status fails here. The
  // fingerprint is empty because no start has created a certificate yet.
  EXPECT_EQ(fresh, (json{{"enabled", false},
                         {"running", false},
                         {"port", 8443},
                         {"advertiseHost", ""},
                         {"certFingerprint", ""},
                         {"devices", json::array()},
                         {"invites", json::array()},
                         {"access", json::array()}}));
  // 1023 is the highest port that needs the rights, so this is the edge of the rule.
  EXPECT_EQ(
      c.err("set_brevane_config", {{"enabled", true}, {"port", 1023}, {"advertiseHost", "x"}}),
      "Port 1023 needs administrator rights: on Linux only privileged programs may use ports below 1024. "
      "Pick a port above 1024 and forward 1023 to it on your router.");
  // The refusal comes before anything is saved: the store still holds the default 8443, not 1023.
  EXPECT_EQ(c.store_file()["brevane"]["port"], 8443);

  const int port = free_port();
  // The address is padded with plain spaces and a no-break space (U+00A0). Both kinds must be
  // trimmed, so a trim that knows only ASCII blanks would fail the comparison of advertiseHost.
  auto on = c.ok("set_brevane_config",
                 {{"enabled", true}, {"port", port}, {"advertiseHost", " \u00a0team.example.test  "}});
  EXPECT_EQ(on["running"], true);
  EXPECT_EQ(on["advertiseHost"], "team.example.test");
  const std::string fp = on["certFingerprint"];
  // 64 lower-case hex digits stand for 32 bytes. The exact form matters because the same text is
  // parsed back into a pin below.
  EXPECT_TRUE(std::regex_match(fp, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(core_test::secret("brevane:tls-key").has_value());
  EXPECT_TRUE(c.log_has("Team server started"));
  // The log is searched as JSON text, so for port 40000 the entry must contain "body":"40000" with
  // the number as a string and nothing around it.
  EXPECT_TRUE(c.log_has("\"body\":\"" + std::to_string(port) + "\""));
  const auto pin = teamnet::parse_fingerprint(fp).value();
  // Only the presence of a reply is checked, not what it says: any framed answer shows that the
  // listener is up on this port.
  EXPECT_TRUE(teamtest::exchange(port, pin, {{"op", "hello"}}).reply);

  // A second start restarts the listener on the same identity.
  auto again =
      c.ok("set_brevane_config", {{"enabled", true}, {"port", port}, {"advertiseHost", "team.example.test"}});
  EXPECT_EQ(again["running"], true);
  // Handouts carry this fingerprint, so a start that made a new certificate would leave earlier
  // handouts with a pin that no longer matches.
  EXPECT_EQ(again["certFingerprint"], fp);
  EXPECT_TRUE(teamtest::exchange(port, pin, {{"op", "hello"}}).reply);

  // The rule about ports below 1024 applies to enabling only. With enabled false, port 80 and an
  // empty address are both accepted and stored.
  auto off = c.ok("set_brevane_config", {{"enabled", false}, {"port", 80}, {"advertiseHost", ""}});
  EXPECT_EQ(off["running"], false);
  EXPECT_EQ(off["port"], 80);
  EXPECT_TRUE(c.log_has("Team server stopped"));
}

TEST(TeamCommands, APortInUseLeavesTheHostEnabledButNotRunning) {
  Admin c;
  teamtest::BusyPort busy;
  // Without a port that is really taken there would be no collision to test, so the test stops
  // here.
  ASSERT_NE(busy.port, 0);
  const int port = busy.port;
  const std::string e =
      c.err("set_brevane_config", {{"enabled", true}, {"port", port}, {"advertiseHost", "h"}});
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this prefix. The reason after the colon is left open.
  EXPECT_EQ(e.rfind("could not listen on port " + std::to_string(port) + ": ", 0), 0u) << e;
  auto status = c.ok("brevane_status");
  // The setting and the listener are reported apart: the wish to run is stored even though the
  // command returned an error, and only running tells that nothing listens.
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["running"], false);
  }

TEST(TeamCommands, GrantsInvitesAndDevices) {
  Admin c;
  const std::string uid = c.add_user("bob", "bob password 1")["id"];
  auto srv = c.ok("add_server", {{"input",
                                  {{"name", "web"},
                                   {"host", "10.0.0.1"},
                                   {"tags", json::array()},
                                   {"group", nullptr},
                                   {"os", "linux"},
                                   {"source", "manual"},
                                   {"isSandbox", false},
                                   {"access", json::array()},
                                   {"metricSource", "ssh"},
                                   {"pollIntervalSec", 60}}}});
  const std::string sid = srv["id"];

  // An empty error means the grant is accepted, and stored is then the level read back. For a
  // refused row stored is not looked at.
  struct Case {
    std::string level;
    json features;
    std::string error;
    std::string stored;
  };
  // The level is matched exactly: "Write" is not "write", so it is stored as "read" when only
  // files is asked for, and refused when terminal is. A feature given twice is kept twice. The
  // order of the rows matters, because the last one leaves bob with write access, which the sync
  // further down expects.
  const Case cases[] = {
      {"Write", {"files"}, "", "read"},
      {"Write",
       {"terminal"},
       "terminal, remote commands, and patch scans need Read + write access; Files remains available as a "
       "host-proxied "
       "read-only feature",
       ""},
      {"write", {"terminal", "terminal"}, "", "write"},
  };
  for (const auto& k : cases) {
    // The id "gone" belongs to no server. It is dropped without an error, which is why the stored
    // list holds just the real id.
    auto r =
        c.call("set_user_access",
               {{"userId", uid}, {"serverIds", {sid, "gone"}}, {"level", k.level}, {"features", k.features}});
    if (!k.error.empty()) {
      // A grant that wrongly succeeds yields an empty string here, so the row fails on the
      // comparison instead of reading an error that is not there.
      EXPECT_EQ(r ? "" : r.error().message, k.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 1u);  // replaced in place
    EXPECT_EQ((*r)[0]["level"], k.stored);
    EXPECT_EQ((*r)[0]["serverIds"], (json{sid}));
    EXPECT_EQ((*r)[0]["features"], k.features);
  }
  EXPECT_EQ(c.err("set_user_access", {{"userId", "nobody"},
                                      {"serverIds", json::array()},
                                      {"level", "read"},
                                      {"features", json::array()}}),
            "no such user");

  // No listener has been started in this test yet, so there is no certificate to hand out. This
  // must stay ahead of the first start below, since stopping the server later does not bring the
  // refusal back.
  EXPECT_EQ(c.err("issue_invite", {{"userId", uid}}),
            "Start the team server first \u2014 the invite carries its certificate.");
  const int port = free_port();
  c.ok("set_brevane_config", {{"enabled", true}, {"port", port}, {"advertiseHost", ""}});
  // The server now runs, so the certificate check passes and the missing address is the next thing
  // to be refused.
  EXPECT_EQ(c.err("issue_invite", {{"userId", uid}}), "Set the address teammates should connect to first.");
  c.ok("set_brevane_config", {{"enabled", false}, {"port", port}, {"advertiseHost", "127.0.0.1"}});
  auto handout = c.ok("issue_invite", {{"userId", uid}});  // stopped, but started once: fine
  EXPECT_EQ(handout["host"], "127.0.0.1");
  EXPECT_EQ(handout["port"], port);
  // Asked only now, with certificate and address both in place, so that neither of those refusals
  // can answer instead.
  EXPECT_EQ(c.err("issue_invite", {{"userId", "nobody"}}), "no such user");

  // A member enrols with the handout and syncs, through the listener the command started.
  auto on = c.ok("set_brevane_config", {{"enabled", true}, {"port", port}, {"advertiseHost", "127.0.0.1"}});
  const auto pin = teamnet::parse_fingerprint(handout["fingerprint"].get<std::string>()).value();
  // The account was created as "bob" and enrols as "BOB", so the user name is matched without
  // regard to case. The one exchange carries both the invite code and the password.
  auto enrolled = teamtest::exchange(port, pin,
                                     {{"op", "enroll"},
                                      {"code", handout["code"]},
                                      {"username", "BOB"},
                                      {"password", "bob password 1"},
                                      {"device", "bob's laptop"}});
  ASSERT_TRUE(enrolled.reply) << enrolled.error;
  // A reply only shows that a frame came back; the ok field tells whether the enrolment was
  // accepted. The fallback false makes a reply without that field fail as well.
  ASSERT_EQ(enrolled.reply->value("ok", false), true) << enrolled.reply->dump();
  const std::string token = (*enrolled.reply)["token"];
  auto synced = teamtest::exchange(port, pin, {{"op", "sync"}, {"token", token}});
  ASSERT_TRUE(synced.reply) << synced.error;
  // This is the level left by the last row of the grants table above.
  EXPECT_EQ((*synced.reply)["level"], "write");
  // The bundle has two layers: base64 for the JSON reply, and under it bytes sealed with the
  // member's own token as the key. They must be undone in that order.
  auto sealed = util::base64_decode<teamnet::Bytes>((*synced.reply)["bundle"].get<std::string>()).value();
  auto snap = json::parse(teamnet::open(token, sealed).value());
  EXPECT_EQ(snap["servers"][0]["id"], sid);
  EXPECT_EQ(snap["org"], "Acme Ops");
  // The version key is kept: the same data gives the same version after a restart of the listener.
  c.ok("set_brevane_config", {{"enabled", true}, {"port", port}, {"advertiseHost", "127.0.0.1"}});
  auto same =
      teamtest::exchange(port, pin, {{"op", "sync"}, {"token", token}, {"have", (*synced.reply)["version"]}});
  ASSERT_TRUE(same.reply) << same.error;
  EXPECT_EQ((*same.reply)["unchanged"], true);

  const std::string device = (*enrolled.reply)["deviceId"];
  EXPECT_EQ(c.ok("revoke_device", {{"deviceId", device}, {"revoked", true}}), json(nullptr));
  // The listener still answers a revoked device with a framed error, and the whole object is
  // compared, so the refusal may carry no further field.
  EXPECT_EQ(*teamtest::exchange(port, pin, {{"op", "sync"}, {"token", token}}).reply,
            teamnet::err_response("not authorised"));
  c.ok("revoke_device", {{"deviceId", device}, {"revoked", false}});
  // Revoking is reversible: the token issued at enrolment works again without a new invite.
  EXPECT_EQ(teamtest::exchange(port, pin, {{"op", "sync"}, {"token", token}}).reply->value("ok", false),
            true);
  EXPECT_EQ(c.err("revoke_device", {{"deviceId", "dev-none"}, {"revoked", true}}), "no such device");
  // Removing a device that does not exist succeeds, while revoking one is an error. A removal can
  // therefore be repeated.
  EXPECT_EQ(c.ok("remove_device", {{"deviceId", "dev-none"}}), json(nullptr));
  c.ok("remove_device", {{"deviceId", device}});
  EXPECT_TRUE(c.store_file()["member_devices"].empty());
  // The token of a removed device gets the same answer as that of a revoked one, so the reply does
  // not tell the two apart.
  EXPECT_EQ(*teamtest::exchange(port, pin, {{"op", "sync"}, {"token", token}}).reply,
            teamnet::err_response("not authorised"));
}

TEST(TeamCommands, MemberStatusShowsTheRecordOnlyToItsOwnerAndAdministrators) {
  Admin c;
  const std::string uid = c.add_user("bob", "bob password 1")["id"];
  auto admin_view = c.ok("member_status");
  // Port 0 marks the blank record; an enrolled installation would show the port of its host.
  EXPECT_EQ(admin_view["port"], 0);
  c.ok("logout");
  c.login("bob", "bob password 1");
  auto member_view = c.ok("member_status");
  EXPECT_EQ(member_view, admin_view);  // both the blank record on a host that never joined a team
  // Still bob's session: the same account that may ask for member_status is refused the host's
  // status.
  EXPECT_EQ(c.err("brevane_status"), "administrator permission required");
  (void)uid;
}

// A member's events are the team's events on the host, whatever category the member gave them:
// its "auth" event must not read as (or alert like) a sign-in at the host. The member's category
// stays in the context, beside the member and device that sent it.
TEST(TeamLogSink, MemberEventsAreDataAttributedToTheMember) {
  // A member_category of nullopt means that the key must be absent from the context, not present
  // with an empty value.
  struct Case {
    json event;
    std::string severity;
    std::optional<std::string> member_category;
  };
  // The second row puts its own memberCategory "x" in meta, and the event's category "auth" must
  // win over it. "error" is lowered to "warn", while "critical" becomes "info". An event that is
  // not an object still gives a record instead of an exception.
  const Case cases[] = {
      {json{{"severity", "error"}, {"category", "ssh"}}, "warn", "ssh"},
      {json{{"category", "auth"}, {"meta", {{"memberCategory", "x"}}}}, "info", "auth"},
      {json{{"category", "team"}}, "info", "team"},
      {json{{"severity", "critical"}}, "info", std::nullopt},
      {json{{"category", ""}}, "info", std::nullopt},
      {json("not an object"), "info", std::nullopt},
  };
  for (const auto& k : cases) {
    auto r = teamnet::member_event_record("u1", "laptop", k.event);
    EXPECT_EQ(r.category, "team") << k.event.dump();
    EXPECT_EQ(r.severity, k.severity) << k.event.dump();
    // Looked up with find because operator[] on the map would insert the missing key and hide its
    // absence.
    const auto it = r.context.find("memberCategory");
    EXPECT_EQ(
        it == r.context.end() ? std::nullopt : std::optional<std::string>(it->second.get<std::string>()),
        k.member_category)
        << k.event.dump();
    EXPECT_EQ(r.context["user"], "u1");
    EXPECT_EQ(r.context["device"], "laptop");
  }
  // The host's own values win over meta: user "admin" and device "x" are replaced by "u1" and
  // "laptop", while host, which does not clash, passes through. The member's time is kept as
  // memberTs. The event has no category, so the exact map comparison also shows that no
  // memberCategory is added.
  auto r = teamnet::member_event_record("u1", "laptop",
                                        {{"title", "t"},
                                         {"body", "b"},
                                         {"ts", "2026-01-01T00:00:00+00:00"},
                                         {"meta", {{"user", "admin"}, {"device", "x"}, {"host", "web"}}}});
  EXPECT_EQ(
      r.context,
      (std::map<std::string, json>{
          {"user", "u1"}, {"device", "laptop"}, {"host", "web"}, {"memberTs", "2026-01-01T00:00:00+00:00"}}));
  EXPECT_EQ(r.title, "t");
  EXPECT_EQ(r.body, "b");
}

}  // namespace
