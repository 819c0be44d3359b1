// A member core syncing against a scripted team host that sends what no real host would: every
// reply or snapshot the member cannot take in leaves its store file and keychain as they were.
// Also a store that cannot be saved after a good snapshot, and after a leave.
#include <gtest/gtest.h>

#include <future>

#include "logs/event_log.hpp"
#include "support/core_fixture.hpp"
#include "team_peer.hpp"
#include "teamnet/crypto.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"

namespace {

using core_test::json;

// One complete server entry of a snapshot. Its ssh access refers to a credential by id, so the
// tests use the same id in the auths list and as the key in secrets.
json server_value(const std::string& id, const std::string& auth) {
  return {{"id", id},
          {"name", "team web"},
          {"host", "10.0.0.9"},
          {"tags", json::array()},
          {"group", nullptr},
          {"os", "linux"},
          {"source", "manual"},
          {"isSandbox", false},
          {"access", json::array({{{"protocol", "ssh"}, {"port", 22}, {"authId", auth}}})},
          {"metricSource", "none"},
          {"pollIntervalSec", 15},
          {"status", "unknown"}};
}

// The entry describes a login but holds no password: that travels in the snapshot's secrets map
// under the same id, and the member keeps it in the keychain.
json auth_value(const std::string& id) {
  return {{"id", id}, {"name", "team login"}, {"kind", "password"}, {"hint", "ops"}};
}

// The key is a parameter so that a case can seal with one that is not the member's, and the
// plaintext is a raw string so that it need not be JSON. The version is always "v2", which is what
// the tests look for after a sync.
std::string bundle_reply(const std::string& key, const std::string& plaintext) {
  auto sealed = teamnet::seal(key, plaintext).value();
  return teamtest::frame_of(
      json{{"ok", true}, {"version", "v2"}, {"bundle", util::base64_encode(sealed.data(), sealed.size())}}
          .dump());
}

// A signed-in administrator whose installation is enrolled at the scripted host.
struct Enrolled : core_test::Core {
  // It serves two purposes: the member sends it to identify itself, and the host's snapshots are
  // sealed with it.
  std::string token = teamnet::random_hex(32);
  // It is not used up by a request, so it answers every one until a test assigns another.
  std::string next;  // the host's next reply
  // When set, the host's reply to each request body instead.
  std::function<std::string(const std::string&)> script;
  // The lambda reads token-holding members through this at each request, so a test can change next
  // or script between two commands. The host is declared after both and is therefore destroyed
  // before them, which keeps its handler from reading a dead string.
  teamtest::ScriptedHost host{[this](const std::string& body) { return script ? script(body) : next; }};
  // The enrolment is written straight into the store file instead of going through an invite. The
  // core must be settled and gone before the file is written, since a running one would neither
  // see the change nor be kept from saving over it. The new core has no session, so the
  // administrator signs in again.
  Enrolled() {
    register_admin();
    json store = store_file();
    store["enrollment"] = {{"host", "127.0.0.1"},
                           {"port", host.port},
                           {"certFingerprint", host.id.fingerprint},
                           {"ownerUserId", store["users"][0]["id"]},
                           {"deviceId", "dev-1"},
                           {"accessLevel", "read"}};
    settle();
    core.reset();
    testsupport::write_file(store_path(), store.dump());
    start();
    login("admin", core_test::kAdminPassword);
    // The token lives in the keychain, not in the store file, so it has to be set up separately
    // from the enrolment record.
    EXPECT_TRUE(vault::set_secret("brevane:member-token", token));
  }
  // The keychain outlives the test, so the token must be removed or a later test would find it.
  ~Enrolled() { (void)vault::delete_secret("brevane:member-token"); }
};

TEST(HostileHost, ASnapshotTheMemberCannotTakeInChangesNothing) {
  Enrolled m;
  const std::string srv = util::new_id("srv"), auth = util::new_id("auth");
  const json good = {{"servers", json::array({server_value(srv, auth)})},
                     {"auths", json::array({auth_value(auth)})},
                     {"secrets", {{auth, "granted"}}},
                     {"features", {"files"}},
                     {"level", "read"},
                     {"org", "Team Org"}};
  // A good snapshot is taken in first, so that there are servers and a secret which a bad one
  // could damage. The store text saved afterwards is the reference for all the cases.
  m.next = bundle_reply(m.token, good.dump());
  auto synced = m.ok("sync_member");
  EXPECT_EQ(synced["snapshotVersion"], "v2");
  EXPECT_EQ(core_test::secret(auth), "granted");
  const std::string admin_id = m.store_file()["users"][0]["id"];
  const std::string before = m.store_text();

  // sealed uses the right key, so these cases fail on what the snapshot says and not on opening
  // it. reply sends the outer JSON as it stands, for faults in the envelope.
  auto sealed = [&](const json& snap) { return bundle_reply(m.token, snap.dump()); };
  auto reply = [](const json& r) { return teamtest::frame_of(r.dump()); };
  // A copy of the good snapshot whose server id is the name of a keychain entry, the one that
  // holds the member's token.
  json reserved = good;
  reserved["servers"][0]["id"] = "brevane:member-token";
  // A credential id that names the keychain entry of the local administrator's password. If it
  // were taken in, storing the secret would replace that password with a value chosen by the host.
  json stolen = good;
  stolen["auths"] = json::array({auth_value("user:" + admin_id)});
  stolen["secrets"] = {{"user:" + admin_id, "bvpw1$attacker"}};
  json typed = good;
  typed["servers"] = "all of them";
  // The error is a prefix, and one ending in a colon leaves the details after it open. The raw
  // four bytes are a big-endian frame length, 0x00800001 or 8388609, one more than 8 MiB. They
  // need the explicit size 4 because the first byte is zero and would otherwise end the string.
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {reply({{"ok", true}}), "the Brevane sent no snapshot"},
      {reply({{"ok", true}, {"bundle", 7}}), "the Brevane sent no snapshot"},
      {reply({{"ok", true}, {"bundle", "not*base64"}}), "the snapshot was not readable"},
      {reply({{"ok", true}, {"bundle", "c2hvcnQ="}}), "snapshot is truncated"},
      {bundle_reply("another member's token", good.dump()), "could not open the snapshot"},
      {bundle_reply(m.token, "not json"), "the snapshot was not readable: "},
      {sealed({{"features", {"files", "everything"}}}), "the snapshot's feature grants were not readable: "},
      {sealed({{"features", nullptr}}), "the snapshot's feature grants were not readable: "},
      {sealed(reserved), "the snapshot's servers were not readable: "},
      {sealed(typed), "the snapshot's servers were not readable: "},
      {sealed(stolen), "the snapshot's credentials were not readable: "},
      {std::string("\0\x80\0\x01", 4), "frame length 8388609 out of range"},
      {reply({{"ok", false}, {"error", "not authorised"}}), "not authorised"},
  };
  for (const auto& c : cases) {
    m.next = c.bytes;
    const std::string e = m.err("sync_member");
    // Only as many characters as the expected text has are compared, which makes this a prefix
    // match. The whole message is printed on a failure.
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << e;
    // Checked after each case and not once at the end, so a change is tied to the reply that
    // caused it and each case starts from the same store.
    EXPECT_EQ(m.store_text(), before) << c.error;
  }
  EXPECT_EQ(core_test::secret(auth), "granted");
  EXPECT_EQ(core_test::secret("brevane:member-token"), m.token);
  // value_or turns a missing entry into an empty string, which fails the test for the prefix.
  EXPECT_TRUE(core_test::secret("user:" + admin_id).value_or("").rfind("bvpw1$", 0) == 0);
  // The prefix alone would not be enough, because the value sent in the snapshot starts with
  // "bvpw1$" as well.
  EXPECT_NE(core_test::secret("user:" + admin_id), "bvpw1$attacker");
  (void)vault::delete_secret(auth);
}

TEST(HostileHost, AStoreThatCannotBeSavedKeepsTheOldSnapshotAndSecrets) {
  Enrolled m;
  // Both snapshots describe the same server but with different credentials, so taking in the
  // second would add one secret and drop the other.
  const std::string srv = util::new_id("srv"), old_auth = util::new_id("auth"),
                    new_auth = util::new_id("auth");
  // Features, level and org are left out, and the sync is still expected to succeed.
  m.next = bundle_reply(m.token, json{{"servers", json::array({server_value(srv, old_auth)})},
                                      {"auths", json::array({auth_value(old_auth)})},
                                      {"secrets", {{old_auth, "old"}}}}
                                     .dump());
  m.ok("sync_member");
  const std::string before = m.store_text();

  // A folder where the store's temporary file goes: every save fails from here on.
  std::filesystem::create_directories(m.dir.path() / "brevane-store.json.tmp" / "in-the-way");
  // Both changes to the keychain hang on the save: the new secret may stay only if it succeeds,
  // and the old one may go only then. The checks below cover each half.
  m.next = bundle_reply(m.token, json{{"servers", json::array({server_value(srv, new_auth)})},
                                      {"auths", json::array({auth_value(new_auth)})},
                                      {"secrets", {{new_auth, "new"}}}}
                                     .dump());
  // Only the presence of an error is checked, as its text depends on how the file system refuses
  // the write.
  EXPECT_FALSE(m.err("sync_member").empty());
  EXPECT_EQ(m.store_text(), before);
  EXPECT_EQ(core_test::secret(old_auth), "old");
  EXPECT_EQ(core_test::secret(new_auth), std::nullopt);
  // The in-memory store was rolled back too: a member_status shows the old snapshot's version.
  EXPECT_EQ(m.ok("member_status")["snapshotVersion"], "v2");

  // A leave whose save fails keeps the secrets the file still needs; once a later team save
  // succeeds they go.
  EXPECT_FALSE(m.err("leave_brevane").empty());
  EXPECT_EQ(core_test::secret(old_auth), "old");
  // With the folder gone the store can be saved again, so the same command now succeeds and the
  // secret that was kept is deleted.
  std::filesystem::remove_all(m.dir.path() / "brevane-store.json.tmp");
  EXPECT_EQ(m.ok("leave_brevane"), json(nullptr));
  EXPECT_EQ(core_test::secret(old_auth), std::nullopt);
  EXPECT_TRUE(m.store_file()["servers"].empty());
}

// The store lock is not held across the sync's request: a leave can run while the host's answer
// is on its way, and that answer must not bring the team's servers and secrets back.
TEST(HostileHost, ASnapshotArrivingAfterALeaveIsNotApplied) {
  Enrolled m;
  const std::string srv = util::new_id("srv"), auth = util::new_id("auth");
  const json snapshot = {{"servers", json::array({server_value(srv, auth)})},
                         {"auths", json::array({auth_value(auth)})},
                         {"secrets", {{auth, "granted"}}},
                         {"features", {"files"}},
                         {"level", "read"}};
  // asked tells the test that the request has reached the host, and release lets the host answer.
  // A promise can be set only once, so the handler below is good for a single request.
  std::promise<void> asked, release;
  // The handler is stored in a std::function, which must be copyable. A plain future is not, so it
  // is shared first and captured by value.
  auto released = release.get_future().share();
  // The answer is held back until the test releases it, which fixes the order: request sent, leave
  // finished, snapshot delivered.
  m.host.reply = [&, released](const std::string&) {
    asked.set_value();
    released.wait();
    return bundle_reply(m.token, snapshot.dump());
  };
  std::promise<util::Result<json>> synced;
  // The sync is started with a callback because ok would wait for its answer, and the leave has to
  // run in between. The future is taken before the call so that it is ready whenever the callback
  // fires.
  auto result = synced.get_future();
  m.core->invoke("sync_member", json::object(),
                 [&synced](util::Result<json> r) { synced.set_value(std::move(r)); });
  // Leaving before the request is at the host would test a sync that finds no enrolment from the
  // outset. The time limit turns a lost request into a failure instead of a hang.
  ASSERT_EQ(asked.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // This must finish while the request is still unanswered; the host is only released on the next
  // line.
  m.ok("leave_brevane");
  release.set_value();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = result.get();
  ASSERT_FALSE(r.has_value()) << r->dump();
  // The snapshot itself was good, so the refusal shows that the enrolment is looked at again once
  // the answer has come.
  EXPECT_EQ(r.error().message, "This installation has not joined a Brevane.");
  const json store = m.store_file();
  EXPECT_EQ(store["enrollment"].value("host", ""), "");
  EXPECT_TRUE(store["servers"].empty()) << store["servers"].dump();
  // The store alone would not show a secret left behind, so the keychain is checked as well.
  EXPECT_EQ(core_test::secret(auth), std::nullopt);
}

TEST(HostileHost, EventsArePushedAfterANewSnapshotAndOfferedAgainWhenThePushFails) {
  Enrolled m;
  // The handler captures these two by reference, so the test steers the host between syncs just by
  // assigning to them.
  bool refuse_logs = true;
  std::string version = "v1";
  m.host.reply = [&](const std::string& body) {
    const json rq = json::parse(body);
    if (rq["op"] == "logs")
      return teamtest::frame_of(refuse_logs ? R"({"ok":false,"error":"busy"})"
                                            : R"({"ok":true,"accepted":1})");
    // The member sends the version it holds. A match is answered without a bundle, which is the
    // path that must not lead to a push.
    if (rq["have"] == version) return teamtest::frame_of(R"({"ok":true,"unchanged":true})");
    // An empty object is enough of a snapshot here: none of its parts is required, and the new
    // version makes it count as new.
    auto sealed = teamnet::seal(m.token, "{}").value();
    return teamtest::frame_of(json{
        {"ok", true}, {"version", version}, {"bundle", util::base64_encode(sealed.data(), sealed.size())}}
                                  .dump());
  };
  // Makes sure the log has an entry to push before the first sync starts.
  ASSERT_TRUE(m.log_has("Brevane started"));
  // The push is refused during this call, yet the command must succeed: a failed push does not
  // fail the sync.
  m.ok("sync_member");
  // The host's record holds syncs and pushes together, so the pushes are picked out by op. The
  // result is a copy and has to be asked for again after each sync.
  auto pushes = [&] {
    std::vector<json> out;
    for (const auto& r : m.host.requests())
      if (json::parse(r)["op"] == "logs") out.push_back(json::parse(r));
    return out;
  };
  ASSERT_EQ(pushes().size(), 1u);
  const json first = pushes()[0];
  EXPECT_EQ(first["token"], m.token);
  ASSERT_FALSE(first["events"].empty());
  EXPECT_EQ(first["events"][0]["title"], "Brevane started");  // oldest first
  EXPECT_EQ(m.store_file()["enrollment"]["logsCursor"], "");  // the refused push moved nothing

  // "unchanged" pushes nothing.
  m.ok("sync_member");
  EXPECT_EQ(pushes().size(), 1u);

  // The next new snapshot offers the same events again; this time they are taken.
  version = "v2";
  refuse_logs = false;
  auto answered = m.ok("sync_member");
  EXPECT_EQ(answered["logsCursor"], "");  // the answer is the record before the push
  const auto all = pushes();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["events"][0], first["events"][0]);
  std::string newest;
  // Timestamps written in one ISO form sort as text in order of time, so the largest string is the
  // newest. The empty start value is less than any of them.
  for (const auto& e : all[1]["events"]) newest = std::max(newest, e["ts"].get<std::string>());
  // After an accepted push the cursor is the time of the newest event in it, which is where the
  // next push carries on.
  EXPECT_EQ(m.store_file()["enrollment"]["logsCursor"], newest);
}

TEST(HostileHost, APushCarriesWhatFitsInOneFrameAndTheRestFollows) {
  Enrolled m;
  // Raised on every sync, so no answer is ever "unchanged" and each sync is followed by a push.
  int version = 0;
  m.host.reply = [&](const std::string& body) {
    const json rq = json::parse(body);
    // There is no accepted count in this answer, and ok alone must be enough to move the cursor.
    if (rq["op"] == "logs") return teamtest::frame_of(R"({"ok":true})");
    auto sealed = teamnet::seal(m.token, "{}").value();
    return teamtest::frame_of(json{{"ok", true},
                                   {"version", std::to_string(++version)},
                                   {"bundle", util::base64_encode(sealed.data(), sealed.size())}}
                                  .dump());
  };
  ASSERT_TRUE(m.log_has("Brevane started"));
  // Three entries of 3 MiB each, newer than everything else in the log.
  const auto now = std::chrono::system_clock::now();
  // The times lie one, two and three hours ahead, so these entries sort after whatever the core
  // logs while the test runs. A body of 3u << 20 is 3145728 bytes: two come to 6 MiB and fit in a
  // frame of 8 MiB, while three would come to 9 MiB.
  for (int i = 1; i <= 3; ++i) {
    AppEvent big{util::new_id("evt"),
                 util::format_iso(now + std::chrono::hours(i)),
                 "ssh",
                 "info",
                 "big " + std::to_string(i),
                 std::string(3u << 20, 'x'),
                 std::nullopt};
    ASSERT_TRUE(logs::append_event(m.dir.path() / "logs", big));
  }
  auto titles = [&](std::size_t push) {
    std::vector<std::string> out;
    std::size_t seen = 0;
    for (const auto& r : m.host.requests()) {
      const json rq = json::parse(r);
      // The || stops at any request that is not a push, so seen counts pushes only, from 0. If
      // there was no such push the list comes back empty and the comparison fails cleanly.
      if (rq["op"] != "logs" || seen++ != push) continue;
      for (const auto& e : rq["events"]) out.push_back(e["title"]);
    }
    return out;
  };
  m.ok("sync_member");
  const auto first = titles(0);
  // The core's own entries may come first, so the test looks at the end of the list. Two titles
  // are the least that makes size() - 2 valid.
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(first[first.size() - 2], "big 1");
  EXPECT_EQ(first.back(), "big 2");
  m.ok("sync_member");
  // The list is exact. Entries logged since the first push carry the present time, which is
  // earlier than the cursor left by "big 2" two hours ahead, so they are not sent.
  EXPECT_EQ(titles(1), (std::vector<std::string>{"big 3"}));
}

TEST(HostileHost, APushCarriesAtMost500EventsOldestFirstAndTheNextContinues) {
  Enrolled m;
  int version = 0;
  m.host.reply = [&](const std::string& body) {
    const json rq = json::parse(body);
    if (rq["op"] == "logs") return teamtest::frame_of(R"({"ok":true})");
    auto sealed = teamnet::seal(m.token, "{}").value();
    return teamtest::frame_of(json{{"ok", true},
                                   {"version", std::to_string(++version)},
                                   {"bundle", util::base64_encode(sealed.data(), sealed.size())}}
                                  .dump());
  };
  ASSERT_TRUE(m.log_has("Brevane started"));
  // 620 entries newer than everything else, written newest first so that the push has to order them.
  const auto base = std::chrono::system_clock::now() + std::chrono::hours(1);
  // The entries are one second apart, so no two share a timestamp and the strict comparison below
  // can hold.
  for (int i = 620; i >= 1; --i) {
    AppEvent e{util::new_id("evt"),
               util::format_iso(base + std::chrono::seconds(i)),
               "ssh",
               "info",
               "e" + std::to_string(i),
               "",
               std::nullopt};
    ASSERT_TRUE(logs::append_event(m.dir.path() / "logs", e));
  }
  auto pushes = [&] {
    std::vector<json> out;
    for (const auto& r : m.host.requests())
      if (json rq = json::parse(r); rq["op"] == "logs") out.push_back(rq["events"]);
    return out;
  };
  m.ok("sync_member");
  auto sent = pushes();
  ASSERT_EQ(sent.size(), 1u);
  // The bodies are empty, so it is the count that limits this push and not the size of the frame.
  ASSERT_EQ(sent[0].size(), 500u);
  for (std::size_t i = 1; i < sent[0].size(); ++i)
    ASSERT_LT(sent[0][i - 1]["ts"].get<std::string>(), sent[0][i]["ts"].get<std::string>()) << i;
  const std::string cursor = m.store_file()["enrollment"]["logsCursor"];
  // The cursor stops at the last event sent, not at the newest in the log, or the remaining
  // entries would be skipped.
  EXPECT_EQ(cursor, sent[0].back()["ts"]);

  m.ok("sync_member");
  sent = pushes();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_FALSE(sent[1].empty());
  // Strictly later than the cursor, so the event at the cursor itself is not repeated. With 3
  // earlier entries in the log, for example, the first push ends at "e497" and this one starts at
  // "e498".
  EXPECT_GT(sent[1].front()["ts"].get<std::string>(), cursor) << "nothing is sent twice";
  std::vector<std::string> titles;
  for (const auto& e : sent[1]) titles.push_back(e["title"]);
  // The newest entry arrives in the second push, so nothing is lost at the end: at least 120 of
  // the 620 were left over.
  EXPECT_NE(std::find(titles.begin(), titles.end(), "e620"), titles.end());
  EXPECT_LE(sent[1].size(), 500u);
}

// A download's bytes in every form a host may write them: exact base64 is decoded from the reply's
// frame itself, escaped text through the string the reply keeps, and what is not base64, not text
// or too large is refused with the sentences of before, leaving no file.
// Syncs a snapshot that grants file reads of one server; its id and its credential's.
std::pair<std::string, std::string> sync_file_server(Enrolled& m) {
  const std::string srv = util::new_id("srv"), auth = util::new_id("auth");
  // The files feature and the read level are what the sftp commands in the tests below run on. The
  // snapshot also puts a secret in the keychain, so the caller has to delete the returned
  // credential id when it is done.
  m.next = bundle_reply(m.token, json{{"servers", json::array({server_value(srv, auth)})},
                                      {"auths", json::array({auth_value(auth)})},
                                      {"secrets", {{auth, "granted"}}},
                                      {"features", {"files"}},
                                      {"level", "read"},
                                      {"org", "Team Org"}}
                                     .dump());
  m.ok("sync_member");
  return {srv, auth};
}

TEST(HostileHost, ADownloadsBytesAreTakenInEveryFormAHostMayWriteThem) {
  Enrolled m;
  const auto [srv, auth] = sync_file_server(m);
  const std::string local = m.ok("local_home");
  // One byte over the limit and exactly at it. Both encode to 5592408 characters, because 4194304
  // and 4194305 bytes each fill the same number of groups of three, so the text length alone
  // cannot separate them: the padding has to be counted. Both also fit in a frame, so it is the
  // download limit that refuses the larger.
  const std::string over = util::base64_encode(std::string(teamnet::kMaxDownloadBytes + 1, 'b'));
  const std::string whole = util::base64_encode(std::string(teamnet::kMaxDownloadBytes, 'w'));
  struct Case {
    std::string body;
    std::optional<std::string> file;  // or the error
    std::string error;
  } cases[] = {
      {R"({"bytes":"dGVhbSBieXRlcw==","name":"f","ok":true})", "team bytes", ""},
      {R"({"bytes":"dGVhbSBieXRlcw\u003d\u003d","name":"f","ok":true})", "team bytes", ""},
      {R"({"bytes":"\/\/\/\/","name":"f","ok":true})", "\xff\xff\xff", ""},
      {R"({"bytes":"","name":"f","ok":true})", "", ""},
      {"{\"bytes\":\"" + whole + "\",\"ok\":true}", std::string(teamnet::kMaxDownloadBytes, 'w'), ""},
      {R"({"bytes":"dGVhbSBieXRlcw=","ok":true})", std::nullopt,
       "the team server returned invalid file data"},
      {R"({"bytes":"***","ok":true})", std::nullopt, "the team server returned invalid file data"},
      {R"({"bytes":12,"ok":true})", std::nullopt, "the team server returned no file data"},
      {R"({"ok":true})", std::nullopt, "the team server returned no file data"},
      {"{\"bytes\":\"" + over + "\",\"ok\":true}", std::nullopt, "team file downloads are limited to 4 MiB"},
      {R"({"bytes":"dGVhbSBieXRlcw==","error":"no such file","ok":false})", std::nullopt, "no such file"},
  };
  int n = 0;
  for (const auto& c : cases) {
    m.next = teamtest::frame_of(c.body);
    // Each case has its own target, so a file written by an earlier one cannot satisfy or spoil
    // the check for existence.
    const std::string to = local + "/got-" + std::to_string(n++);
    const json args = {{"serverId", srv}, {"remotePath", "/home/u/f"}, {"localPath", to}};
    if (c.file) {
      m.ok("sftp_download", args);
      // Only the start of the body is printed on a failure, since two of them run to several
      // megabytes.
      EXPECT_EQ(testsupport::read_file(to), *c.file) << c.body.substr(0, 40);
    } else {
      EXPECT_EQ(m.err("sftp_download", args), c.error) << c.body.substr(0, 40);
      // A refused download must not leave even an empty file behind.
      EXPECT_FALSE(std::filesystem::exists(to));
    }
  }
  (void)vault::delete_secret(auth);
}

// A host that does not know streamed downloads refuses them as undecodable: the member asks again
// for the download in one reply, and that one lands.
TEST(HostileHost, AHostWithoutStreamedDownloadsIsAskedForTheWholeFile) {
  Enrolled m;
  const auto [srv, auth] = sync_file_server(m);
  // Set only after the first sync, which is answered from next; from here on the script takes
  // precedence. It refuses every op except file-download.
  m.script = [](const std::string& body) {
    const auto op = json::parse(body).value("op", "");
    return teamtest::frame_of(op == "file-download" ? R"({"bytes":"dGVhbSBieXRlcw==","name":"f","ok":true})"
                                                    : R"({"error":"bad request","ok":false})");
  };
  const std::string to = std::string(m.ok("local_home")) + "/whole";
  m.ok("sftp_download", {{"serverId", srv}, {"remotePath", "/home/u/f"}, {"localPath", to}});
  EXPECT_EQ(testsupport::read_file(to), "team bytes");
  std::vector<std::string> ops;
  // The first sync is in this list too, so only the last two entries are compared: the streamed
  // request came first and the whole-file one followed it.
  for (const auto& r : m.host.requests()) ops.push_back(json::parse(r).value("op", ""));
  EXPECT_EQ(ops.back(), "file-download");
  EXPECT_EQ(ops.end()[-2], "file-stream");
  (void)vault::delete_secret(auth);
}

// A host's listing is held to the rule of a server's own: a name that is not one plain component is
// left out, and every path is the folder's child of its name, whatever path the host wrote.
TEST(HostileHost, AListingKeepsOnlyPlainNamesAtPathsInsideTheFolder) {
  Enrolled m;
  const auto [srv, auth] = sync_file_server(m);
  // Name and path are given separately so that an entry can claim a path that does not belong to
  // its name.
  const auto entry = [](const std::string& name, const std::string& path) {
    return json{{"name", name},       {"path", path}, {"isDir", false},
                {"isSymlink", false}, {"size", 1},    {"modified", 1700000000}};
  };
  json entries = json::array();
  // Empty, the two dot names, a bare slash, names with a separator and one with a zero byte
  // inside. The last needs its length spelled out, or the string would end after "x".
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("/"),
                                  std::string("a/b"), std::string("../../etc"), std::string("x\0y", 3)})
    entries.push_back(entry(name, "/home/u/" + name));
  // The name is fine and only the path points elsewhere, so the entry stays and its path is
  // rebuilt as /home/u/notes.txt.
  entries.push_back(entry("notes.txt", "/etc/shadow"));
  // An ordinary file name that merely begins with two dots. A rule that refused every name
  // starting with ".." would wrongly lose it.
  entries.push_back(entry("..hidden", "/home/u/..hidden"));
  m.next = teamtest::frame_of(json{{"ok", true}, {"entries", entries}}.dump());
  const json rows = m.ok("sftp_list", {{"serverId", srv}, {"path", "/home/u"}});
  std::vector<std::pair<std::string, std::string>> got;
  for (const json& r : rows) got.emplace_back(r["name"], r["path"]);
  // The comparison is exact, so it covers the seven names left out as well as the order and the
  // paths of the two that stay.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"notes.txt", "/home/u/notes.txt"},
                                                                   {"..hidden", "/home/u/..hidden"}}));
  (void)vault::delete_secret(auth);
}

}  // namespace
