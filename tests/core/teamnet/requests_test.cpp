// Request handling on a real listener: enrolment, sync, logs, metrics and the file requests, as a
// member sees them over pinned TLS.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "team_peer.hpp"
#include "teamnet/crypto.hpp"
#include "util/base64.hpp"
#include "util/records.hpp"

namespace {

using teamtest::user;

using teamtest::json;

// Builds the same ssh server for a given id, differing in the credential it refers to. The patch
// interval is filled in so that the sync tests have a value that can be present in or withheld
// from a snapshot.
models::Server server(const std::string& id, std::optional<std::string> auth) {
  models::Server s;
  s.id = id;
  s.name = id;
  s.host = id + ".example.test";
  s.metric_source = "ssh-poll";
  s.patch_interval_hours = 24;
  models::AccessMethod m;
  m.protocol = "ssh";
  m.port = 22;
  m.auth_id = std::move(auth);
  s.access.push_back(m);
  return s;
}

// Holds no secret. The secret text sits in the fixture's secrets map under the same id, so a test
// that changes a secret leaves this record alone.
models::Authentication credential(const std::string& id) {
  models::Authentication a;
  a.id = id;
  a.name = id;
  return a;
}

// A host with two users, an open invite for "u1" and servers s1 (cred c1), s2 (cred c1), s3 (c3).
struct Team : teamtest::Host {
  // The data goes in before start(), so the listener has users, servers and an open invite from
  // its first request. s1 and s2 share c1, which lets a test tell a credential granted through one
  // server from a count of servers.
  Team() {
    store->org.name = "Acme Ops";
    store->users.push_back(user("u1", "Ada"));
    store->users.push_back(user("u2", "bob"));
    passwords = {{"u1", "pw-ada"}, {"u2", "pw-bob"}};
    store->servers = {server("s1", "c1"), server("s2", "c1"), server("s3", "c3")};
    store->auths = {credential("c1"), credential("c3")};
    secrets = {{"c1", "secret one"}, {"c3", "secret three"}};
    invite("AAAA-BBBB-CCCC", "u1", "2030-01-01T00:00:00+00:00");
    start();
  }
  // Appends, so of two invites with one code the earlier call comes first in the list, and the
  // constructor's invite stays at index 0. The two empty fields and the zero make it an unspent
  // invite with no wrong answers counted.
  void invite(const std::string& code, const std::string& user, const std::string& expires) {
    store->invites.push_back(models::Invite{code, user, "2026-01-01T00:00:00+00:00", expires, {}, {}, 0});
  }
  void grant(const std::string& user, std::vector<std::string> servers, std::string level,
             std::vector<models::TeamFeature> features) {
    // The old grant goes first, so a user has one grant at a time and a loop can call this again
    // for the same user without the earlier level or features lingering.
    std::erase_if(store->user_access, [&](auto& g) { return g.user_id == user; });
    store->user_access.push_back(
        models::UserAccess{user, std::move(servers), std::move(level), std::move(features)});
  }
  // Sends one enrol request and hands back the host's answer, refusals included. A missing reply
  // fails the test here with the transport's error, so callers need to look at nothing but the
  // JSON.
  json enroll(const std::string& code = "AAAA-BBBB-CCCC", const std::string& username = "Ada",
              const std::string& password = "pw-ada", std::optional<std::string> device = {}) {
    json rq = {{"op", "enroll"}, {"code", code}, {"username", username}, {"password", password}};
    // Left out of the request altogether when no name is given, which is a different input from a
    // blank name; NamesTheDevice tries both.
    if (device) rq["device"] = *device;
    auto out = call(rq);
    EXPECT_TRUE(out.reply) << out.error;
    return out.reply.value_or(json());
  }
  // Enrols Ada with the default invite and so spends it. A second call in the same test would be
  // refused; a test that needs another device adds its own invite first, as
  // TokenChecksRefuseEveryOperation does.
  std::string token() {
    auto r = enroll();
    EXPECT_EQ(r.value("ok", false), true) << r.dump();
    return r.value("token", "");
  }
  json reply(const json& rq) {
    auto out = call(rq);
    EXPECT_TRUE(out.reply) << out.error;
    return out.reply.value_or(json());
  }
  json refusal(const std::string& text) { return teamnet::err_response(text); }
  // Undoes the sealing as a member would: base64 to bytes, then opened with the member's own token
  // as the key, then parsed. A bundle sealed for another token would not get through this.
  json open_bundle(const json& sync_reply, const std::string& token) {
    auto sealed = util::base64_decode<teamnet::Bytes>(sync_reply.at("bundle").get<std::string>()).value();
    return json::parse(teamnet::open(token, sealed).value());
  }
};

using models::TeamFeature;

// The cases run in order against one host and one clock text, and the later checks depend on what
// they leave behind: one device enrolled through the EXPD invite, and the AAAA invite still open
// after its wrong answers.
TEST(TeamEnroll, FollowsTheInviteRules) {
  Team t;
  t.invite("EXPD-EXPD-EXPD", "u1", "2026-06-01T00:00:00+00:00");
  t.invite("EDGE-EDGE-EDGE", "u1", "2026-06-01T00:00:00+00:00");
  t.invite("TWIN-TWIN-TWIN", "u1", "2026-05-01T00:00:00+00:00");  // of two equal codes the first decides
  t.invite("TWIN-TWIN-TWIN", "u1", "2030-01-01T00:00:00+00:00");
  t.now_text = "2026-06-01T00:00:00+00:00";  // the edge invite expires at this very time
  struct Case {
    std::string code, username, password, error;
  };
  // The first two rows show that a code must match exactly: other letter case or a missing last
  // character is simply an unknown code. The last two give one and the same text for a wrong user
  // and a wrong password, so the answer does not tell which of them was wrong.
  const Case cases[] = {
      {"aaaa-bbbb-cccc", "Ada", "pw-ada", "that invite code is not valid"},
      {"AAAA-BBBB-CCC", "Ada", "pw-ada", "that invite code is not valid"},
      {"TWIN-TWIN-TWIN", "Ada", "pw-ada", "that invite code has expired"},
      {"EXPD-EXPD-EXPD", "Ada", "pw-ada", ""},  // equal to now: still valid, enrols
      {"AAAA-BBBB-CCCC", "bob", "pw-bob", "username or password is incorrect"},  // not the invite's user
      {"AAAA-BBBB-CCCC", "Ada", "wrong", "username or password is incorrect"},
  };
  for (const auto& c : cases) {
    auto r = t.enroll(c.code, c.username, c.password);
    if (c.error.empty()) {
      EXPECT_EQ(r.value("ok", false), true) << c.code << r.dump();
    } else {
      EXPECT_EQ(r, t.refusal(c.error)) << c.code;
    }
  }
  // One millisecond past the expiry is enough to refuse. The EXPD invite had the same expiry and
  // enrolled at the exact time, so together they pin the boundary from both sides.
  t.now_text = "2026-06-01T00:00:00.001+00:00";
  EXPECT_EQ(t.enroll("EDGE-EDGE-EDGE"), t.refusal("that invite code has expired"));
  t.now_text.clear();

  // Unlike the code, the username is matched without regard to letter case. No access was granted
  // to u1, and the level then comes back as "read".
  auto ok = t.enroll("AAAA-BBBB-CCCC", "ADA", "pw-ada", "  laptop");
  EXPECT_EQ(ok.value("ok", false), true);
  EXPECT_EQ(ok["username"], "Ada");  // as stored on the host
  EXPECT_EQ(ok["level"], "read");
  EXPECT_EQ(ok["org"], "Acme Ops");
  EXPECT_TRUE(std::regex_match(ok["token"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(t.enroll(), t.refusal("that invite code has already been used"));

  // Read back from disk, not from the live store, so this proves that the enrolment was saved
  // before the member got the answer.
  const Store saved = Store::load(t.dir.path());
  ASSERT_EQ(saved.member_devices.size(), 2u);
  // Index 0 is the device enrolled through the EXPD invite in the loop above; the laptop came
  // second.
  const auto& dev = saved.member_devices[1];
  EXPECT_EQ(dev.id, ok["deviceId"]);
  EXPECT_EQ(dev.name, "  laptop");
  // What the host keeps is a hash of the token. The expected value is computed again from the
  // token in the reply, the one place where the test sees the token itself.
  EXPECT_EQ(dev.token_hash, teamnet::token_hash(ok["token"].get<std::string>()));
  EXPECT_EQ(dev.last_seen_at, dev.enrolled_at);
  EXPECT_EQ(saved.invites[0].used_by_device, dev.id);
}

TEST(TeamEnroll, NamesTheDevice) {
  Team t;
  struct Case {
    std::optional<std::string> given;
    std::string name;
  };
  const Case cases[] = {{std::nullopt, "unnamed device"},
                        {"   ", "unnamed device"},
                        {std::string(70, 'x'), std::string(60, 'x')}};
  for (const auto& c : cases) {
    t.invite("NAME-NAME-NAME", "u1", "2030-01-01T00:00:00+00:00");
    auto r = t.enroll("NAME-NAME-NAME", "Ada", "pw-ada", c.given);
    ASSERT_EQ(r.value("ok", false), true) << r.dump();
    EXPECT_EQ(t.store->member_devices.back().name, c.name);
    // The spent invite has to go before the next round adds one with the same code. The first of
    // two equal codes decides, so a leftover would answer "already been used".
    std::erase_if(t.store->invites, [](auto& i) { return i.code == "NAME-NAME-NAME"; });
  }
}

// All the wrong guesses get the same refusal, the last included, so a member does not learn from
// the text that the invite is now spent. That shows up at the next try.
TEST(TeamEnroll, FifthWrongPasswordSpendsTheInvite) {
  Team t;
  for (std::uint32_t i = 0; i < teamnet::kMaxEnrolFailures; ++i)
    EXPECT_EQ(t.enroll("AAAA-BBBB-CCCC", "Ada", "guess " + std::to_string(i)),
              t.refusal("username or password is incorrect"));
  // Even the right password no longer enrols with this code.
  EXPECT_EQ(t.enroll(), t.refusal("that invite code has already been used"));
  EXPECT_TRUE(t.store->member_devices.empty());
  // An invite can be spent with no device behind it: used_at is set in the saved file although no
  // device was enrolled.
  EXPECT_TRUE(Store::load(t.dir.path()).invites.at(0).used_at.has_value());
}

// The count lives with the invite: wrong answers spread over a listener restart and over an
// application restart (the store read back from its file) still spend it at the fifth.
TEST(TeamEnroll, WrongAnswersCountAcrossRestarts) {
  // The guesses add up as 2 before the listener restart, 1 after it and 2 after the store is
  // reloaded, 5 in all. A count kept in the listener would stand at 2 at the end, and the right
  // password would still enrol.
  Team t;
  auto guess = [&](int n) {
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(t.enroll("AAAA-BBBB-CCCC", "Ada", "guess"), t.refusal("username or password is incorrect"));
  };
  guess(2);
  EXPECT_EQ(Store::load(t.dir.path()).invites.at(0).failed_attempts, 2u) << "saved at every wrong answer";
  // The listener is dropped and started again over the same store object, so this step tests
  // memory held by the listener alone.
  t.handle.reset();
  t.start();
  guess(1);
  t.handle.reset();
  // A new store object built from the file replaces the old one while no listener is running. The
  // guess lambda holds the fixture by reference and so talks to the new listener and store.
  t.store = std::make_shared<Store>(Store::load(t.dir.path()));
  t.start();
  guess(2);
  EXPECT_EQ(t.enroll(), t.refusal("that invite code has already been used"));
  EXPECT_TRUE(t.store->member_devices.empty());
}

TEST(TeamEnroll, FewerFailuresLeaveTheInviteUsable) {
  Team t;
  // One wrong answer short of the limit, four with a limit of five. Together with the test for the
  // fifth, this fixes the limit from both sides.
  for (std::uint32_t i = 0; i < teamnet::kMaxEnrolFailures - 1; ++i)
    t.enroll("AAAA-BBBB-CCCC", "Ada", "guess");
  EXPECT_EQ(t.enroll().value("ok", false), true);
}

TEST(TeamEnroll, AFailedSaveUndoesTheEnrolment) {
  Team t;
  // With writes blocked, the enrolment is valid in itself but cannot be saved. The block message
  // is passed on to the member after the fixed prefix.
  t.store->writes_blocked = true;
  t.store->block_message = "store writes are blocked for recovery";
  EXPECT_EQ(t.enroll(), t.refusal("could not record the enrollment: store writes are blocked for recovery"));
  // The new device and the marks on the invite must be taken back in memory too. Otherwise the
  // live store would hold an enrolment that its file lacks, and the retry below would be refused.
  EXPECT_TRUE(t.store->member_devices.empty());
  EXPECT_FALSE(t.store->invites[0].used_at);
  EXPECT_FALSE(t.store->invites[0].used_by_device);
  t.store->writes_blocked = false;
  EXPECT_EQ(t.enroll().value("ok", false), true);  // the invite was never spent
}

TEST(TeamEnroll, TwoMembersWithOneCodeGetOneDevice) {
  Team t;
  json a, b;
  // Each thread writes its own variable, and both are joined before anything is read. Either one
  // may win, so the test asks that the two results differ instead of naming a winner.
  std::thread x([&] { a = t.enroll(); });
  std::thread y([&] { b = t.enroll(); });
  x.join();
  y.join();
  EXPECT_NE(a.value("ok", false), b.value("ok", false));
  EXPECT_EQ(t.store->member_devices.size(), 1u);
}

TEST(TeamSync, SealsTheSnapshotForTheTokenAndAnswersUnchanged) {
  Team t;
  // The grant lists an unknown server and s1 twice on purpose. The snapshot must hold s1 and s3
  // once each, and c1 and c3 with them.
  t.grant("u1", {"s1", "s3", "missing", "s1"}, "write", {TeamFeature::Terminal, TeamFeature::Metrics});
  const std::string token = t.token();
  auto full = t.reply({{"op", "sync"}, {"token", token}});
  ASSERT_EQ(full.value("ok", false), true) << full.dump();
  EXPECT_EQ(full["level"], "write");
  const std::string version = full["version"];
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9a-f]{16}")));
  json snap = t.open_bundle(full, token);
  EXPECT_EQ(snap["org"], "Acme Ops");
  EXPECT_EQ(snap["features"], (json{"terminal", "metrics"}));
  ASSERT_EQ(snap["servers"].size(), 2u);
  EXPECT_EQ(snap["servers"][0]["id"], "s1");
  EXPECT_FALSE(snap["servers"][0].contains("patchIntervalHours"));  // no "patch" feature
  EXPECT_EQ(snap["secrets"], (json{{"c1", "secret one"}, {"c3", "secret three"}}));
  ASSERT_EQ(snap["auths"].size(), 2u);
  EXPECT_EQ(snap["auths"][0]["fromBrevane"], true);
  // The version is the keyed digest of exactly the sealed text.
  const std::string sealed_text =
      teamnet::open(token, util::base64_decode<teamnet::Bytes>(full["bundle"].get<std::string>()).value())
          .value();
  EXPECT_EQ(version, teamnet::hmac_sha256_hex("test version key", sealed_text).substr(0, 16));
  // A plain hash of the same text gives another value, which shows that the key really takes part
  // in the version.
  EXPECT_NE(version, teamnet::sha256_hex(sealed_text).substr(0, 16));

  // Set far back so that a change is visible. An "unchanged" answer carries no bundle but still
  // counts as a sign of life from the device.
  t.store->member_devices[0].last_seen_at = "2000-01-01T00:00:00+00:00";
  auto same = t.reply({{"op", "sync"}, {"token", token}, {"have", version}});
  EXPECT_EQ(same, (json{{"ok", true}, {"unchanged", true}, {"version", version}}));
  EXPECT_NE(t.store->member_devices[0].last_seen_at, "2000-01-01T00:00:00+00:00");
  std::string upper = version;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // The member's version is compared letter for letter, so the upper-case form gets a full bundle
  // again. A version made up of digits alone has no other case, and the check is skipped then.
  if (upper != version) {
    EXPECT_TRUE(t.reply({{"op", "sync"}, {"token", token}, {"have", upper}}).contains("bundle"));
  }
  // A changed secret is a new version.
  t.secrets["c1"] = "rotated";
  EXPECT_NE(t.reply({{"op", "sync"}, {"token", token}, {"have", version}}).value("version", ""), version);
}

TEST(TeamSync, CredentialsOnlyForMembersWhoConnectThemselves) {
  Team t;
  const std::string token = t.token();
  struct Case {
    std::string level;
    std::vector<TeamFeature> features;
    bool credentials;
  };
  // Credentials need level "write" together with a feature for which the member connects directly.
  // Metrics and logs do not qualify, and "read" gets none even with the whole feature list.
  const Case cases[] = {
      {"write", {TeamFeature::Metrics, TeamFeature::Logs}, false},
      {"read",
       {TeamFeature::Metrics, TeamFeature::Logs, TeamFeature::Terminal, TeamFeature::Files,
        TeamFeature::Commands, TeamFeature::Patch},
       false},
      {"write", {TeamFeature::Files}, true},
      {"write", {TeamFeature::Patch}, true},
  };
  for (const auto& c : cases) {
    // s2 uses c1, so a snapshot that carries credentials has exactly one record and one secret.
    t.grant("u1", {"s2"}, c.level, c.features);
    auto snap = t.open_bundle(t.reply({{"op", "sync"}, {"token", token}}), token);
    EXPECT_EQ(snap["auths"].size(), c.credentials ? 1u : 0u) << c.level;
    EXPECT_EQ(snap["secrets"].size(), c.credentials ? 1u : 0u) << c.level;
    // The patch interval follows the feature alone: the "read" row has Patch and gets the
    // interval, though it gets no credentials.
    EXPECT_EQ(snap["servers"][0].contains("patchIntervalHours"),
              models::has_feature(c.features, TeamFeature::Patch));
  }
  // No grant at all: nothing but the organisation and the level "read".
  t.store->user_access.clear();
  auto bare = t.open_bundle(t.reply({{"op", "sync"}, {"token", token}}), token);
  EXPECT_EQ(bare, (json{{"auths", json::array()},
                        {"features", json::array()},
                        {"level", "read"},
                        {"org", "Acme Ops"},
                        {"secrets", json::object()},
                        {"servers", json::array()}}));
}

TEST(TeamRequests, TokenChecksRefuseEveryOperation) {
  Team t;
  t.grant("u1", {"s1"}, "write", {TeamFeature::Metrics, TeamFeature::Files});
  const std::string token = t.token();
  t.invite("SECO-SECO-SECO", "u1", "2030-01-01T00:00:00+00:00");
  // A second device of the same user, to show that revoking a device stops that device and not its
  // user.
  const std::string second = t.enroll("SECO-SECO-SECO").value("token", "");
  const json ops[] = {
      {{"op", "sync"}},
      {{"op", "logs"}, {"events", json::array()}},
      {{"op", "metrics"}, {"serverId", "s1"}},
      {{"op", "file-open"}, {"serverId", "s1"}},
      {{"op", "file-list"}, {"serverId", "s1"}},
      {{"op", "file-download"}, {"serverId", "s1"}, {"path", "a"}},
  };
  t.store->member_devices[0].revoked = true;
  // Taken by value because the token is written into it. Three tokens are tried: that of the
  // revoked device, a well-formed one that belongs to nobody, and an empty one. All get the same
  // text, so the answer does not tell them apart.
  for (json rq : ops) {
    for (const std::string& tok : {token, std::string(64, '0'), std::string()}) {
      rq["token"] = tok;
      EXPECT_EQ(t.reply(rq), t.refusal("not authorised")) << rq.dump();
    }
  }
  // The second device of the same user still gets in; a removed user does not.
  EXPECT_EQ(t.reply({{"op", "sync"}, {"token", second}}).value("ok", false), true);
  // The second device's record is still there and not revoked; the token stops working because its
  // user is gone.
  std::erase_if(t.store->users, [](auto& u) { return u.id == "u1"; });
  EXPECT_EQ(t.reply({{"op", "sync"}, {"token", second}}), t.refusal("not authorised"));
}

TEST(TeamLogs, KeepsTheFirstFiveHundredEvents) {
  Team t;
  const std::string token = t.token();
  json events = json::array();
  // 600 events go in, numbered from 0. The first 500 are taken, so the last one stored is "499";
  // the rest are dropped without an error, and "accepted" tells the member how many went through.
  for (int i = 0; i < 600; ++i) events.push_back({{"title", std::to_string(i)}});
  auto r = t.reply({{"op", "logs"}, {"token", token}, {"events", events}});
  EXPECT_EQ(
      r,
      (json{{"ok", true}, {"accepted", 500}, {"userId", "u1"}, {"deviceId", t.store->member_devices[0].id}}));
  ASSERT_EQ(t.sunk.size(), 500u);
  EXPECT_EQ(t.sunk.back().second["title"], "499");
  EXPECT_EQ(t.sunk.back().first, "unnamed device");
}

TEST(TeamMetrics, NeedsTheServerAndTheFeature) {
  Team t;
  const std::string token = t.token();
  // Stands in for the host's live reading. s3 fails with its own reason, and the expected reply
  // below shows that the reason is not passed on to the member.
  t.metrics = [](std::string id) -> util::Task<util::Result<json>> {
    if (id == "s3") co_return util::fail("ssh failed");
    co_return json{{"serverId", id}};
  };
  struct Case {
    std::string server;
    std::vector<TeamFeature> features;
    json reply;
  };
  const Case cases[] = {
      {"s2", {TeamFeature::Metrics}, teamnet::err_response("not authorised for that server")},
      {"s1", {TeamFeature::Files}, teamnet::err_response("live metrics are not granted to this member")},
      {"s3",
       {TeamFeature::Metrics},
       teamnet::err_response("live metrics could not be read from the Brevane")},
      {"s1", {TeamFeature::Metrics}, json{{"ok", true}, {"metrics", {{"serverId", "s1"}}}}},
  };
  for (const auto& c : cases) {
    // The level is "read" throughout, so live metrics need the server and the feature but not
    // write access. s2 is missing from the grant and is refused although the feature is there.
    t.grant("u1", {"s1", "s3"}, "read", c.features);
    EXPECT_EQ(t.reply({{"op", "metrics"}, {"token", token}, {"server_id", c.server}}), c.reply) << c.server;
  }
  // Unlike a sync, a metrics request does not move the time the device was last seen.
  EXPECT_EQ(t.store->member_devices[0].last_seen_at, t.store->member_devices[0].enrolled_at);
}

TEST(TeamFiles, ChecksGrantPathAndAnswerLimits) {
  Team t;
  const std::string token = t.token();
  std::vector<std::string> asked;
  // The reader may run on a listener thread while the test thread waits, so the list of paths is
  // locked on both sides.
  std::mutex asked_mutex;
  // One fake reader for all file requests; the path picks the answer it gives. Paths without a
  // special meaning fall through to the listing at the end.
  t.files = [&](teamnet::FileOperation op, std::string, std::string path) -> util::Task<util::Result<json>> {
    {
      std::lock_guard lk(asked_mutex);
      asked.push_back(path);
    }
    if (path == "fail") co_return util::fail("outside the home directory");
    if (path == "array") co_return json::array();
    // 8,388,600 characters, and the JSON around them adds 14 more, which makes 8,388,614, just
    // above 8 MiB (8,388,608).
    if (path == "big") co_return json{{"entries", std::string(8'388'600, 'x')}};
    if (op == teamnet::FileOperation::Download) {
      if (path == "nobytes") co_return json{{"name", "n"}};
      if (path == "notb64") co_return json{{"bytes", "***"}};
      // A binary value with a subtype is not taken as file bytes, whereas the plain form from
      // rec::bytes_value is.
      if (path == "otherbinary") co_return json{{"name", "f"}, {"bytes", json::binary({1, 2, 3}, 7)}};
      const std::size_t n =
          path.ends_with("over") ? teamnet::kMaxDownloadBytes + 1 : teamnet::kMaxDownloadBytes;
      // The reader hands over the file's bytes ("raw...") or, as readers may, their base64 text.
      if (path.starts_with("raw"))
        co_return json{{"name", "f"}, {"bytes", rec::bytes_value(std::vector<std::uint8_t>(n, 'a'))}};
      co_return json{{"name", "f"}, {"bytes", util::base64_encode(std::string(n, 'a'))}};
    }
    // The reader says "ok" is false, yet the expected replies say true: the host sets that field
    // itself and overrides what the reader put there.
    co_return json{{"ok", false}, {"home", "/home/u"}};
  };
  auto rq = [&](const std::string& op, const std::string& path) {
    json r = {{"op", op}, {"token", token}, {"serverId", "s1"}, {"path", path}};
    return t.reply(r);
  };
  const std::string long_path(4096, 'p');
  // 4096 two-byte characters, 8192 bytes in UTF-8. The request is accepted, so the limit on the
  // path counts characters and not bytes.
  const std::string multibyte = [] {
    std::string s;
    for (int i = 0; i < 4096; ++i) s += "\u00e9";
    return s;
  }();
  // Levels are matched exactly: "Read" is refused as invalid instead of being treated as "read",
  // even though server and feature are granted.
  t.grant("u1", {"s1"}, "Read", {TeamFeature::Files});
  EXPECT_EQ(rq("file-open", ""), t.refusal("team access level is invalid"));
  t.grant("u1", {"s2"}, "read", {TeamFeature::Files});
  EXPECT_EQ(rq("file-open", ""), t.refusal("not authorised for that server"));
  t.grant("u1", {"s1"}, "write", {TeamFeature::Metrics});
  EXPECT_EQ(rq("file-open", ""), t.refusal("file access is not granted to this member"));
  t.grant("u1", {"s1"}, "read", {TeamFeature::Files});
  struct Case {
    std::string op, path;
    json reply;
  };
  const Case cases[] = {
      {"file-open", long_path + "x", json{{"ok", true}, {"home", "/home/u"}}},  // open carries no path
      {"file-list", long_path + "x", t.refusal("file path is too long")},
      {"file-list", long_path, json{{"ok", true}, {"home", "/home/u"}}},
      {"file-list", multibyte, json{{"ok", true}, {"home", "/home/u"}}},
      {"file-list", "fail", t.refusal("file access could not be completed by the Brevane")},
      {"file-list", "array", t.refusal("the Brevane returned an invalid file response")},
      {"file-list", "big", t.refusal("file response exceeds the protocol limit")},
      {"file-download", "nobytes", t.refusal("the Brevane returned an invalid file response")},
      {"file-download", "notb64", t.refusal("file exceeds the 4 MiB team download limit")},
      {"file-download", "over", t.refusal("file exceeds the 4 MiB team download limit")},
      {"file-download", "rawover", t.refusal("file exceeds the 4 MiB team download limit")},
      {"file-download", "otherbinary", t.refusal("the Brevane returned an invalid file response")},
  };
  for (const auto& c : cases) EXPECT_EQ(rq(c.op, c.path), c.reply) << c.op << " " << c.path.substr(0, 10);
  auto exact = rq("file-download", "exact");
  EXPECT_EQ(exact.value("ok", false), true);
  // 4 MiB is 4,194,304 bytes. Base64 turns every started group of 3 into 4 characters: 1,398,102
  // groups give 5,592,408. A file of exactly the limit passes, and one byte more is refused in the
  // cases above.
  EXPECT_EQ(exact["bytes"].get<std::string>().size(), 5'592'408u);
  // The bytes themselves reach the member as the same reply.
  EXPECT_EQ(rq("file-download", "rawexact"), exact);
  std::lock_guard lk(asked_mutex);
  EXPECT_EQ(asked.front(), "");  // the open request reached the reader without a path
}

}  // namespace
