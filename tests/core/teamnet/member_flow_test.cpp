// Two installations on 127.0.0.1, each a whole core with its own data directory: a team host run
// through its administration commands, and a member that joins, syncs, leaves and imports an
// offline team file. Both share the test run's keyring; the member's entries are its own token and
// the granted credentials, which the host also holds under the same names.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <future>
#include <thread>

#include "core/platform/keyring_support.hpp"
#include "support/core_fixture.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"
#include "team_peer.hpp"
#include "team_world.hpp"
#include "teamnet/crypto.hpp"
#include "teamnet/listener.hpp"
#include "util/ids.hpp"

namespace {

using core_test::json;
using teamtest::Member;
using teamtest::server_input;
using teamtest::TeamHost;

TEST(TeamMember, JoinsSyncsFollowsTheHostAndLeaves) {
  Member member;
  TeamHost host;
  (void)vault::delete_secret("brevane:member-token");

  auto joined = member.ok("join_team", host.join_args(" Bob "));
  EXPECT_EQ(joined["username"], "bob");
  EXPECT_EQ(joined["role"], "member");
  EXPECT_EQ(joined["displayName"], "");
  EXPECT_EQ(member.ok("get_current_user")["id"], joined["id"]);
  auto store = member.store_file();
  EXPECT_EQ(store["enrollment"]["ownerUserId"], joined["id"]);
  EXPECT_EQ(store["enrollment"]["accessLevel"], "write");
  EXPECT_EQ(store["enrollment"]["features"].size(), 3u);
  EXPECT_EQ(store["enrollment"]["snapshotVersion"].get<std::string>().size(), 16u);
  ASSERT_EQ(store["servers"].size(), 1u);
  EXPECT_EQ(store["servers"][0]["id"], host.server);
  EXPECT_EQ(store["servers"][0]["fromBrevane"], true);
  EXPECT_EQ(store["auths"][0]["id"], host.auth);
  EXPECT_EQ(store["org"]["name"], "Acme Ops");
  EXPECT_EQ(core_test::secret(host.auth), "s3cret");
  EXPECT_TRUE(core_test::secret("brevane:member-token").has_value());
  EXPECT_TRUE(member.log_has("Joined a Brevane"));
  EXPECT_TRUE(member.log_has("Synced from the Brevane"));
  // The first sync pushed the member's events to the host, marked with the member's own times.
  EXPECT_TRUE(host.log_has("memberTs"));
  EXPECT_FALSE(member.store_file()["enrollment"]["logsCursor"].get<std::string>().empty());

  // Nothing changed on the host: the snapshot is confirmed and its expiry renewed.
  auto again = member.ok("sync_member");
  EXPECT_EQ(again["snapshotVersion"], store["enrollment"]["snapshotVersion"]);
  EXPECT_GE(again["snapshotExpiresAt"].get<std::string>(),
            store["enrollment"]["snapshotExpiresAt"].get<std::string>());

  // With an account here, joining again needs an administrator.
  EXPECT_EQ(member.err("join_team", host.join_args()), "administrator permission required");

  // A revoked device is refused, and nothing on the member changes.
  const std::string device = store["enrollment"]["deviceId"];
  host.ok("revoke_device", {{"deviceId", device}, {"revoked", true}});
  const std::string before = member.store_text();
  EXPECT_EQ(member.err("sync_member"), "not authorised");
  EXPECT_EQ(member.store_text(), before);
  host.ok("revoke_device", {{"deviceId", device}, {"revoked", false}});

  // The grant no longer covers the server: the next sync takes it and its secret away.
  host.grant({}, {"files"});
  auto narrowed = member.ok("sync_member");
  EXPECT_EQ(narrowed["features"], json({"files"}));
  EXPECT_TRUE(member.store_file()["servers"].empty());
  EXPECT_TRUE(member.store_file()["auths"].empty());
  EXPECT_EQ(core_test::secret(host.auth), std::nullopt);

  // A host whose key was replaced is refused by its pin.
  (void)vault::delete_secret("brevane:tls-key");
  host.ok("set_brevane_config", {{"enabled", false}, {"port", host.port}, {"advertiseHost", "127.0.0.1"}});
  auto renewed = host.call("set_brevane_config",
                           {{"enabled", true}, {"port", host.port}, {"advertiseHost", "127.0.0.1"}});
  ASSERT_TRUE(renewed) << renewed.error().message;
  const std::string fresh = (*renewed)["certFingerprint"];
  ASSERT_NE(fresh, host.fingerprint);
  EXPECT_EQ(member.err("sync_member"), "unexpected error: the Brevane presented a different certificate (" +
                                           fresh + " instead of " + host.fingerprint +
                                           ") \u2014 refusing to connect");

  EXPECT_EQ(member.ok("leave_brevane"), json(nullptr));
  EXPECT_EQ(member.store_file()["enrollment"]["host"], "");
  EXPECT_EQ(core_test::secret("brevane:member-token"), std::nullopt);
  // bob no longer owns a membership here.
  EXPECT_EQ(member.err("sync_member"), "administrator permission required");
}

TEST(TeamMember, EnrolmentChecksTheLocalAccountBeforeTheHost) {
  Member member;
  TeamHost host;
  member.register_admin("Bob");
  EXPECT_EQ(member.err("enroll_member", host.join_args("  bob ", "not bob's password")),
            "The password does not match the existing local account; enrollment was not changed.");
  EXPECT_EQ(member.err("enroll_member", host.join_args("dave", "short12")),
            "Password must be at least 8 characters.");
  // Eight characters go to the host, which knows no dave behind bob's invite.
  EXPECT_EQ(member.err("enroll_member", host.join_args("dave", "dave pw1")),
            "username or password is incorrect");
  EXPECT_EQ(member.store_file()["enrollment"]["host"], "");
  EXPECT_EQ(core_test::secret("brevane:member-token"), std::nullopt);
}

TEST(TeamMember, OfflineTeamFileRoundTrip) {
  Member member;
  TeamHost host;
  member.register_admin("carol");
  testsupport::TempDir out;
  const auto file = out.path() / "deep" / "er" / "bob.bvteam";
  EXPECT_EQ(host.err("export_team_file",
                     {{"userId", host.bob}, {"path", file.string()}, {"passphrase", "elevenchars"}}),
            "team file passphrase must be at least 12 characters");
  EXPECT_EQ(host.err("export_team_file",
                     {{"userId", "user-none"}, {"path", file.string()}, {"passphrase", "twelve chars"}}),
            "no such user");
  const std::string passphrase = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";
  auto exported = host.ok("export_team_file",
                          {{"userId", host.bob}, {"path", file.string()}, {"passphrase", passphrase}});
  EXPECT_EQ(exported["path"], file.string());
  EXPECT_EQ(exported["servers"], 1);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));

  // Bad files answer one sentence and change nothing.
  const std::string good = testsupport::read_file(file);
  std::string tampered = good;
  tampered[tampered.size() / 2] ^= 1;
  testsupport::write_file(out / "tampered.bvteam", tampered);
  testsupport::write_file(out / "short.bvteam", good.substr(0, 40));
  const std::string before = member.store_text();
  struct Case {
    std::string path, passphrase, error;
  } cases[] = {
      {file.string(), "wrong passphrase!", "could not open the snapshot"},
      {(out / "tampered.bvteam").string(), passphrase, "could not open the snapshot"},
      {(out / "short.bvteam").string(), passphrase, "wrong passphrase or damaged team file"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(member.err("import_team_file", {{"path", c.path}, {"passphrase", c.passphrase}}), c.error);
  EXPECT_EQ(member.err("import_team_file", {{"path", (out / "none").string()}, {"passphrase", passphrase}})
                .rfind("could not read the team file: ", 0),
            0u);
  EXPECT_EQ(member.store_text(), before);

  auto imported = member.ok("import_team_file", {{"path", file.string()}, {"passphrase", passphrase}});
  EXPECT_EQ(imported["host"], "Offline team file");
  EXPECT_EQ(imported["offlineFile"], true);
  EXPECT_EQ(imported["snapshotExpiresAt"], exported["expiresAt"]);
  EXPECT_EQ(imported["accessLevel"], "write");
  EXPECT_EQ(member.store_file()["servers"][0]["fromBrevane"], true);
  EXPECT_TRUE(member.log_has("1 servers; expires " + exported["expiresAt"].get<std::string>()));
  EXPECT_EQ(member.err("sync_member"),
            "this offline team snapshot cannot be refreshed; import a fresh file from the administrator");
  // A second import of the same file replaces the first one's records.
  member.ok("import_team_file", {{"path", file.string()}, {"passphrase", passphrase}});
  EXPECT_EQ(member.store_file()["servers"].size(), 1u);

  // Only an administrator imports.
  member.add_user("erin", "erin password");
  member.ok("logout");
  member.login("erin", "erin password");
  EXPECT_EQ(member.err("import_team_file", {{"path", file.string()}, {"passphrase", passphrase}}),
            "administrator permission required");
}

TEST(TeamMember, AnOnlineMembershipIsNotReplacedByATeamFile) {
  Member member;
  TeamHost host;
  member.register_admin("carol");
  auto enrolled = member.ok("enroll_member", host.join_args());
  EXPECT_EQ(enrolled["username"], "bob");
  EXPECT_EQ(enrolled["ownerUserId"], member.ok("get_current_user")["id"]);
  EXPECT_EQ(enrolled["snapshotVersion"], "");
  testsupport::TempDir out;
  const auto file = out.path() / "bob.bvteam";
  host.ok("export_team_file",
          {{"userId", host.bob}, {"path", file.string()}, {"passphrase", "twelve chars"}});
  EXPECT_EQ(member.err("import_team_file", {{"path", file.string()}, {"passphrase", "twelve chars"}}),
            "this installation is a member of a team host; leave it before importing a team file");
  EXPECT_EQ(member.ok("leave_brevane"), json(nullptr));
}

TEST(TeamMember, FilesOfATeamServerAreReadThroughTheHost) {
  testsupport::SshdFixture sshd;
  const std::string home = testsupport::shell_output("getent passwd bvtest | cut -d: -f6 | tr -d '\\n'");
  ASSERT_EQ(testsupport::run_shell("printf 'through the host' > " + home + "/team-route.txt"), 0);
  Member member;
  TeamHost host;
  const std::string sid = host.ok("add_server", {{"input", host.sshd_server(sshd, "files")}})["id"];
  // Read access: the member holds no credential and every read goes through the host.
  host.ok("set_user_access",
          {{"userId", host.bob}, {"serverIds", {sid}}, {"level", "read"}, {"features", {"files"}}});
  member.ok("join_team", host.join_args());
  EXPECT_TRUE(member.store_file()["auths"].empty());

  EXPECT_EQ(member.ok("sftp_open", {{"serverId", sid}}), home);
  // The host's session to the server, told by the server's process for it (the newest below the
  // listening sshd): every read below is served on this one, not on a connection of its own.
  const pid_t session = sshd.newest_session_process("sshd");
  ASSERT_GT(session, 0);
  auto rows = member.ok("sftp_list", {{"serverId", sid}, {"path", home}});
  bool listed = false;
  for (const auto& r : rows) listed |= r["name"] == "team-route.txt" && r["path"] == home + "/team-route.txt";
  EXPECT_TRUE(listed) << rows.dump();
  // Outside the home folder the host refuses, and says no more than that.
  EXPECT_EQ(member.err("sftp_list", {{"serverId", sid}, {"path", "/"}}),
            "file access could not be completed by the Brevane");
  const std::string local = member.ok("local_home");
  member.ok("sftp_download",
            {{"serverId", sid}, {"remotePath", home + "/team-route.txt"}, {"localPath", local + "/got.txt"}});
  EXPECT_EQ(testsupport::read_file(local + "/got.txt"), "through the host");
  EXPECT_EQ(sshd.newest_session_process("sshd"), session);
  // Without the member token the route is gone before any connection is made.
  (void)vault::delete_secret("brevane:member-token");
  EXPECT_EQ(member.err("sftp_open", {{"serverId", sid}}),
            "this team membership is no longer available; join again");
}

// The host runs the probe over its own SSH access, kept between reads, and hands the record back
// unchanged; a server it does not read over SSH itself is refused.
TEST(TeamMember, MetricsOfATeamServerAreReadThroughTheHost) {
  testsupport::SshdFixture sshd(testsupport::SshdFixture::kLogLogins);
  Member member;
  TeamHost host;
  json in = host.sshd_server(sshd, "probe");
  in["metricSource"] = "ssh-poll";
  const std::string polled = host.ok("add_server", {{"input", in}})["id"];
  in["name"] = "quiet";
  in["metricSource"] = "none";
  const std::string quiet = host.ok("add_server", {{"input", in}})["id"];
  host.ok("set_user_access", {{"userId", host.bob},
                              {"serverIds", {polled, quiet}},
                              {"level", "read"},
                              {"features", {"metrics"}}});
  member.ok("join_team", host.join_args());

  auto m = member.ok("poll_metrics", {{"serverId", polled}});
  EXPECT_EQ(m["serverId"], polled);
  EXPECT_GT(m["memTotalGb"].get<double>(), 0);
  EXPECT_FALSE(m["disks"].empty()) << m.dump();
  member.ok("poll_metrics", {{"serverId", polled}});
  member.ok("poll_metrics", {{"serverId", polled}});
  EXPECT_EQ(sshd.logins(), 1);
  // The host keeps its reason ("this server's metrics source cannot be proxied") to itself.
  EXPECT_EQ(member.err("poll_metrics", {{"serverId", quiet}}),
            "live metrics could not be read from the Brevane");

  // The host's event log is untouched by the read, and the member stored nothing of it.
  EXPECT_EQ(member.store_file().dump().find("memTotalGb"), std::string::npos);
}

// A support token bound to a server and a member's live metrics read the server's secret from the
// keychain, which can take its time (an unlock prompt): meanwhile every other command that needs
// the store goes on.
TEST(TeamMember, CommandsWaitingOnTheKeychainLeaveTheStoreFree) {
  testsupport::SshdFixture sshd;
  Member member;
  TeamHost host;
  core_test::HeldKeychain keychain;
  host.server_secrets = keychain.lookup();
  host.restart();
  host.login("admin", core_test::kAdminPassword);
  // Listening before the member joins, rather than once the start-up check gets to it.
  host.ok("set_brevane_config", {{"enabled", true}, {"port", host.port}, {"advertiseHost", "127.0.0.1"}});
  json in = host.sshd_server(sshd, "probe");
  in["metricSource"] = "ssh-poll";
  const std::string sid = host.ok("add_server", {{"input", in}})["id"];
  host.ok("set_user_access",
          {{"userId", host.bob}, {"serverIds", {sid}}, {"level", "read"}, {"features", {"metrics"}}});
  member.ok("join_team", host.join_args());

  struct Case {
    std::string name;
    std::function<std::future<util::Result<json>>()> start;
  };
  const std::vector<Case> cases = {
      {"a support token for the server",
       [&] {
         return host.call_async("mint_support_token", {{"input",
                                                        {{"label", "Help desk"},
                                                         {"host", "127.0.0.1"},
                                                         {"port", testsupport::free_port()},
                                                         {"targetServerId", sid}}}});
       }},
      {"a member's live metrics through the host",
       [&] {
         return member.call_async("poll_metrics", {{"serverId", sid}});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    keychain.hold(true);
    const int before = keychain.asked();
    auto waiting = c.start();
    ASSERT_TRUE(keychain.wait_asked_past(before, std::chrono::seconds(60)));
    // Another command that needs the store answers while the keychain has not.
    auto other = host.call_async("list_servers");
    const bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered);
    keychain.hold(false);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto r = waiting.get();
    EXPECT_TRUE(r.has_value()) << r.error().message;
    auto listed = other.get();
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
  }
}

// A member and team files sealed with the passphrase around the envelope given. Every file costs
// an Argon2id stretch to seal and one to open, so the envelope cases are spread over three tests.
struct TeamFileWorld {
  core_test::Core member;
  testsupport::TempDir out;
  const std::string passphrase = "a long passphrase";
  const std::string tomorrow = util::format_iso(std::chrono::system_clock::now() + std::chrono::hours(24));
  const std::string snap = ",\"snapshot\":{}";
  TeamFileWorld() { member.register_admin("carol"); }
  std::string write(const std::string& envelope) {
    const auto path = out.path() / (util::new_uuid() + ".bvteam");
    auto sealed = teamnet::seal_offline(passphrase, envelope).value();
    testsupport::write_file(path, std::string(sealed.begin(), sealed.end()));
    return path.string();
  }
  static std::string envelope(const std::string& format, const std::string& expires, const std::string& rest) {
    return "{" + (format.empty() ? "" : "\"format\":" + format + ",") +
           (expires.empty() ? "" : "\"expiresAt\":\"" + expires + "\",") + "\"issuedAt\":\"x\"" + rest + "}";
  }
  struct Case {
    std::string envelope, error;
  };
  // Each envelope is refused with its sentence, and the store is left as it was.
  void expect_refused(const std::vector<Case>& cases) {
    const std::string before = member.store_text();
    for (const auto& c : cases) {
      const std::string e =
          member.err("import_team_file", {{"path", write(c.envelope)}, {"passphrase", passphrase}});
      EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.envelope;
    }
    EXPECT_EQ(member.store_text(), before);
  }
};

TEST(TeamMember, TeamFileEnvelopesOfAnotherVersionAreRefused) {
  TeamFileWorld w;
  w.expect_refused({
      {"not json", "wrong passphrase or damaged team file"},
      {"[1]", "this team file version is not supported"},
      {w.envelope("2", w.tomorrow, w.snap), "this team file version is not supported"},
      {w.envelope("1.0", w.tomorrow, w.snap), "this team file version is not supported"},
      {w.envelope("\"1\"", w.tomorrow, w.snap), "this team file version is not supported"},
  });
}

TEST(TeamMember, TeamFileEnvelopesWithABadExpiryOrContentAreRefused) {
  TeamFileWorld w;
  const std::string past =
      util::format_iso(std::chrono::system_clock::now() - std::chrono::milliseconds(200));
  w.expect_refused({
      {w.envelope("1", "", w.snap), "the team file expiry is invalid"},
      {w.envelope("1", "next tuesday", w.snap), "the team file expiry is invalid"},
      {w.envelope("1", past, w.snap), "this team file has expired; ask the administrator for a fresh copy"},
      {w.envelope("1", w.tomorrow, ""), "the team file has no fleet"},
      {w.envelope("1", w.tomorrow, ",\"snapshot\":{\"features\":[\"root\"]}"),
       "the team file permissions were not readable: "},
  });
}

// An expiry written with another offset is kept in the one form the start-up check compares.
TEST(TeamMember, ATeamFileExpiryOfAnotherOffsetIsKeptInOneForm) {
  TeamFileWorld w;
  const auto later = std::chrono::system_clock::now() + std::chrono::hours(48);
  const std::time_t t = std::chrono::system_clock::to_time_t(later + std::chrono::hours(2));
  char local[32];
  std::strftime(local, sizeof local, "%Y-%m-%dT%H:%M:%S+02:00", std::gmtime(&t));
  auto imported = w.member.ok("import_team_file",
                              {{"path", w.write(w.envelope("1", local, w.snap))}, {"passphrase", w.passphrase}});
  EXPECT_EQ(
      imported["snapshotExpiresAt"],
      util::format_iso(std::chrono::system_clock::from_time_t(std::chrono::system_clock::to_time_t(later))));
  EXPECT_EQ(imported["accessLevel"], "read");
  EXPECT_EQ(imported["features"], json::array());
}

TEST(TeamStartup, AnExpiredSnapshotLosesWhatTheHostSupplied) {
  for (const bool offline : {true, false}) {
    core_test::Core c;
    c.register_admin();
    const std::string auth = util::new_id("auth"), mine = util::new_id("auth");
    ASSERT_TRUE(vault::set_secret(auth, "team secret"));
    ASSERT_TRUE(vault::set_secret("brevane:member-token", "token"));
    json store = c.store_file();
    json team = server_input("team", json::array({{{"protocol", "ssh"}, {"port", 22}, {"authId", auth}}}));
    team["id"] = util::new_id("srv");
    team["status"] = "unknown";
    team["fromBrevane"] = true;
    json own = server_input("own", json::array({{{"protocol", "ssh"}, {"port", 22}, {"authId", mine}}}));
    own["id"] = util::new_id("srv");
    own["status"] = "unknown";
    store["servers"] = json::array({team, own});
    store["auths"] = json::array(
        {{{"id", auth}, {"name", "t"}, {"kind", "password"}, {"hint", "ops"}, {"fromBrevane", true}},
         {{"id", mine}, {"name", "m"}, {"kind", "password"}, {"hint", "ops"}}});
    const std::string past = util::format_iso(std::chrono::system_clock::now() - std::chrono::seconds(1));
    store["enrollment"] = {{"host", offline ? "Offline team file" : "127.0.0.1"},
                           {"offlineFile", offline},
                           {"port", offline ? 0 : 9},
                           {"deviceId", "dev-1"},
                           {"snapshotVersion", "0123456789abcdef"},
                           {"snapshotExpiresAt", past}};
    c.settle();
    c.core.reset();
    testsupport::write_file(c.store_path(), store.dump());
    c.start();
    ASSERT_TRUE(c.log_has("Brevane snapshot expired"));
    const json after = c.store_file();
    ASSERT_EQ(after["servers"].size(), 1u) << offline;
    EXPECT_EQ(after["servers"][0]["id"], own["id"]);
    ASSERT_EQ(after["auths"].size(), 1u);
    EXPECT_EQ(after["auths"][0]["id"], mine);
    EXPECT_EQ(core_test::secret(auth), std::nullopt);
    if (offline) {
      EXPECT_EQ(after["enrollment"]["host"], "");
      EXPECT_EQ(after["enrollment"]["offlineFile"], false);
    } else {
      EXPECT_EQ(after["enrollment"]["host"], "127.0.0.1");
      EXPECT_EQ(after["enrollment"]["snapshotVersion"], "");
      EXPECT_EQ(after["enrollment"]["deviceId"], "dev-1");
      EXPECT_EQ(core_test::secret("brevane:member-token"), "token");
    }
    (void)vault::delete_secret("brevane:member-token");
  }
}

TEST(TeamStartup, StartsTheTeamHostTheSettingsEnable) {
  core_test::Core c;
  c.register_admin();
  (void)vault::delete_secret("brevane:tls-key");
  teamtest::BusyPort taken;
  ASSERT_NE(taken.port, 0);
  const int busy = taken.port;
  const int port = testsupport::free_port();
  for (const int p : {port, busy}) {
    json store = c.store_file();
    store["brevane"]["enabled"] = true;
    store["brevane"]["port"] = p;
    c.settle();
    c.core.reset();
    testsupport::write_file(c.store_path(), store.dump());
    c.start();
  }
  EXPECT_TRUE(c.log_has("\"title\":\"Team server listening\",\"body\":\"" + std::to_string(port) + "\""));
  EXPECT_TRUE(c.log_has("Team server could not start"));
  EXPECT_TRUE(c.log_has("could not listen on port " + std::to_string(busy) + ": "));
  EXPECT_FALSE(c.log_has("Brevane snapshot expired"));
  c.login("admin", core_test::kAdminPassword);
  (void)c.call("set_brevane_config", {{"enabled", false}, {"port", port}, {"advertiseHost", ""}});
}

// A core shut down while its start-up check is still making the team host's certificate: the
// shutdown lets running calls end, the check then binds the port, and that listener must not
// outlive the core (the next start would stop it through a runtime that is gone). The keychain is
// frozen so that the check is inside its certificate step when the shutdown begins, and thawed
// while the shutdown waits.
TEST(TeamStartup, AShutdownDuringTheStartUpCheckLeavesNoListenerBehind) {
  core_test::Core c;
  c.register_admin();
  const int port = testsupport::free_port();
  json store = c.store_file();
  store["brevane"]["enabled"] = true;
  store["brevane"]["port"] = port;
  c.settle();
  c.core.reset();
  (void)vault::delete_secret("brevane:tls-key");
  testsupport::write_file(c.store_path(), store.dump());
  const pid_t keyring = keyring_support::keyring_pid();
  ASSERT_GT(keyring, 0);
  c.start();
  ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
  std::thread thaw([keyring] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ::kill(keyring, SIGCONT);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  c.core.reset();
  thaw.join();
  EXPECT_FALSE(teamnet::is_running());
  c.start();
  EXPECT_TRUE(c.log_has("\"title\":\"Team server listening\",\"body\":\"" + std::to_string(port) + "\""));
  c.login("admin", core_test::kAdminPassword);
  (void)c.call("set_brevane_config", {{"enabled", false}, {"port", port}, {"advertiseHost", ""}});
}

}  // namespace
