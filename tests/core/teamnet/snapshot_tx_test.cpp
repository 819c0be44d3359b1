// Taking a team snapshot in as one transaction over a store and the real keychain (Secret
// Service), and dropping what a host supplied. Entry names are fresh ids, so the suite shares the
// keyring with nobody's entries.
#include <gtest/gtest.h>

#include "teamnet/member.hpp"
#include "util/ids.hpp"
#include "vault/vault.hpp"

namespace {

using nlohmann::json;

// The fields other than the arguments are fixed, so a test can build the same record again and
// compare it whole to show that nothing in it changed.
models::Server tx_server(const std::string& id, std::optional<std::string> auth = {}, bool team = false) {
  models::Server s;
  s.id = id;
  s.name = id;
  s.host = "10.0.0.1";
  s.status = "unknown";
  s.access.push_back(models::AccessMethod{"ssh", 22, std::move(auth), std::nullopt});
  s.from_brevane = team;
  return s;
}

// Carries no secret; that lives in the keychain under this same id.
models::Authentication tx_auth(const std::string& id, bool team = false) {
  models::Authentication a;
  a.id = id;
  a.name = id;
  a.kind = "password";
  a.hint = "ops";
  a.from_brevane = team;
  return a;
}

// Reads the keychain directly and not through the seam, so a failure set up in TxKeychain does not
// reach it. Any error becomes an empty result, a missing entry included.
std::optional<std::string> tx_secret(const std::string& key) {
  auto r = vault::get_secret(key);
  if (!r) return std::nullopt;
  return *r;
}

// The real keychain; a write or read of one chosen name can be made to fail.
struct TxKeychain {
  teamnet::KeyVault vault = teamnet::system_vault();
  // Counts attempts through the seam, failed ones too, and goes on counting over several seams
  // from one TxKeychain. Entries that a test sets up with vault::set_secret are not counted.
  int writes = 0;
  int fail_write_at = 0;  // 1-based; 0: never
  std::string fail_read_of;
  std::vector<std::string> cleanup;

  // Returns a copy whose set and get go through the checks here and then on to the untouched
  // original. The lambdas hold a pointer to this object, so it must outlive the vault it hands
  // out.
  teamnet::KeyVault seam() {
    teamnet::KeyVault v = vault;
    v.set = [this](std::string_view k, std::string_view value) -> util::Result<void> {
      // Equality, not "at least": one single write fails and later ones work again, which a
      // rollback needs in order to put the old values back.
      if (++writes == fail_write_at) return util::fail("the keyring is locked");
      return vault.set(k, value);
    };
    v.get = [this](std::string_view k) -> util::Result<std::string> {
      if (k == fail_read_of) return util::fail("the keyring is locked");
      return vault.get(k);
    };
    return v;
  }
  std::string fresh(std::string_view prefix) {
    // The name is noted before anything is stored under it, so the entry is cleared away even when
    // a test stops early at a failed ASSERT.
    cleanup.push_back(util::new_id(prefix));
    return cleanup.back();
  }
  ~TxKeychain() {
    // Results are ignored because many of these names never got an entry. The member called vault
    // does not get in the way: a name before :: is looked up among namespaces and types, not
    // variables.
    for (const auto& k : cleanup) (void)vault::delete_secret(k);
  }
};

// Puts records into the form a host sends. Tests pass records without the team mark, and it is the
// transaction that sets from_brevane on what it takes in.
json snapshot(const std::vector<models::Server>& servers, const std::vector<models::Authentication>& auths,
              json secrets, json org = "Team Org") {
  return json{{"servers", rec::to_value(servers)},
              {"auths", rec::to_value(auths)},
              {"secrets", secrets},
              {"org", org}};
}

TEST(SnapshotTransaction, RenamesCollidingIdsAndFollowsReferences) {
  TxKeychain kc;
  Store s;
  s.enrollment.device_id = "dev1";
  const std::string local_srv = kc.fresh("srv"), local_auth = kc.fresh("auth");
  s.servers = {tx_server(local_srv, local_auth)};
  s.auths = {tx_auth(local_auth)};
  ASSERT_TRUE(vault::set_secret(local_auth, "mine"));
  const std::string jump = kc.fresh("srv"), team_auth = kc.fresh("auth"), stray = kc.fresh("auth");
  // The renamed credential gets a keychain entry under a name that fresh() did not hand out, so it
  // has to be listed for cleanup by hand.
  kc.cleanup.push_back("brevane-dev1-" + local_auth);

  auto colliding = tx_server(local_srv, team_auth);
  colliding.jump_server_id = jump;
  auto pointing_home = tx_server(jump, local_auth);  // names the member's own credential
  pointing_home.jump_server_id = local_srv;          // names the member's own server... or its renamed peer
  // The secrets hold three entries but only two have a credential record. The third must not reach
  // the keychain, since nothing in the store would refer to it.
  auto snap = snapshot({colliding, pointing_home}, {tx_auth(team_auth), tx_auth(local_auth)},
                       {{team_auth, "granted"}, {local_auth, "host copy"}, {stray, "never written"}});
  auto tx = teamnet::apply_snapshot_transaction(s, snap, kc.seam());
  ASSERT_TRUE(tx) << tx.error().message;

  ASSERT_EQ(s.servers.size(), 3u);
  // The member's own server keeps its id, its credential and its place; of two equal ids it is the
  // incoming one that is renamed.
  EXPECT_EQ(s.servers[0], tx_server(local_srv, local_auth));
  const std::string renamed = "brevane-dev1-" + local_srv;
  EXPECT_EQ(s.servers[1].id, renamed);
  EXPECT_TRUE(s.servers[1].from_brevane);
  EXPECT_EQ(s.servers[1].access[0].auth_id, team_auth);
  // The jump server's id collided with nothing, so this reference stays as sent. The one in the
  // other direction, checked below, follows the rename.
  EXPECT_EQ(s.servers[1].jump_server_id, jump);
  // The host's credential of the member's id was renamed, and the reference follows it: the team
  // server can never reach the member's own credential.
  EXPECT_EQ(s.servers[2].access[0].auth_id, "brevane-dev1-" + local_auth);
  EXPECT_EQ(s.servers[2].jump_server_id, renamed);
  ASSERT_EQ(s.auths.size(), 3u);
  EXPECT_EQ(s.auths[0], tx_auth(local_auth));
  EXPECT_EQ(s.auths[1].id, team_auth);
  EXPECT_TRUE(s.auths[1].from_brevane);
  EXPECT_EQ(s.org.name, "Team Org");
  EXPECT_EQ(tx_secret(team_auth), "granted");
  EXPECT_EQ(tx_secret(local_auth), "mine");
  EXPECT_EQ(tx_secret("brevane-dev1-" + local_auth), "host copy");
  EXPECT_EQ(tx_secret(stray), std::nullopt);
  teamnet::finish_snapshot_transaction(s, std::move(*tx), kc.seam());
}

TEST(SnapshotTransaction, ReferencesOutsideTheSnapshotAreClearedAndCountersGrow) {
  TxKeychain kc;
  Store s;
  s.enrollment.device_id = "";
  const std::string a = kc.fresh("srv"), mine = kc.fresh("auth"), outside = kc.fresh("srv");
  // Both the plain renamed id and the one ending in "-2" are taken, so the search moves on to
  // "-3". Stopping at the first candidate would give two servers one id.
  s.servers = {tx_server(a), tx_server("brevane--" + a), tx_server("brevane--" + a + "-2")};
  s.auths = {tx_auth(mine)};
  // Points at a credential that the member owns and at a server nobody sent. Neither is in the
  // snapshot, so both references are cleared; keeping the first would let a host's server use the
  // member's own credential.
  auto incoming = tx_server(a, mine);
  incoming.jump_server_id = outside;
  auto tx = teamnet::apply_snapshot_transaction(s, snapshot({incoming}, {}, json::object()), kc.seam());
  ASSERT_TRUE(tx) << tx.error().message;
  EXPECT_EQ(s.servers.back().id, "brevane--" + a + "-3");
  EXPECT_EQ(s.servers.back().access[0].auth_id, std::nullopt);
  EXPECT_EQ(s.servers.back().jump_server_id, std::nullopt);
}

TEST(SnapshotTransaction, UnreadableSnapshotsChangeNothing) {
  TxKeychain kc;
  Store s;
  const std::string local = kc.fresh("srv"), team_auth = kc.fresh("auth");
  s.servers = {tx_server(local), tx_server(kc.fresh("srv"), team_auth, true)};
  s.auths = {tx_auth(team_auth, true)};
  ASSERT_TRUE(vault::set_secret(team_auth, "before"));
  const std::string hash_entry = kc.fresh("user:user");
  ASSERT_TRUE(vault::set_secret(hash_entry, "bvpw1$hash"));
  const Store before = s;
  auto srv = rec::to_value(tx_server(kc.fresh("srv")));
  // Takes the record by value and changes its id alone, so a refusal of such a case is due to the
  // id and not to the rest of the record.
  auto named = [&](json v, const std::string& id) {
    v["id"] = id;
    return v;
  };
  auto cred = rec::to_value(tx_auth(kc.fresh("auth")));
  const std::string servers_text = "the snapshot's servers were not readable: ";
  const std::string auths_text = "the snapshot's credentials were not readable: ";
  struct Case {
    json snap;
    std::string prefix;
  } cases[] = {
      {{{"servers", "all"}}, servers_text},
      {{{"servers", json::array({json{{"id", "srv-1"}}})}}, servers_text},
      {{{"servers", json::array({named(srv, "brevane:member-token")})}}, servers_text},
      {{{"servers", json::array({named(srv, "srv-" + std::string(36, 'a'))})}}, servers_text},
      {{{"auths", json::array({named(cred, hash_entry)})}, {"secrets", {{hash_entry, "evil"}}}}, auths_text},
      {{{"auths", json::array({named(cred, team_auth + "#1")})}, {"secrets", {{team_auth + "#1", "x"}}}},
       auths_text},
      {{{"auths", json::array({cred})}, {"secrets", {{cred["id"], 7}}}}, auths_text},
      {{{"auths", json::array({cred})}, {"secrets", json::array()}}, auths_text},
  };
  for (const auto& c : cases) {
    // All cases share one store and one keychain, so a change left by any of them would show up in
    // the comparison below.
    auto tx = teamnet::apply_snapshot_transaction(s, c.snap, kc.seam());
    ASSERT_FALSE(tx) << c.snap.dump();
    // Checks that the message starts with the text for the right part of the snapshot; the detail
    // after it is left open.
    EXPECT_EQ(tx.error().message.rfind(c.prefix, 0), 0u) << tx.error().message;
    EXPECT_EQ(s, before) << c.snap.dump();
  }
  EXPECT_EQ(tx_secret(hash_entry), "bvpw1$hash");
  EXPECT_EQ(tx_secret(team_auth), "before");
  // No write was even tried: the snapshot is judged as a whole before the keychain is touched.
  EXPECT_EQ(kc.writes, 0);
}

TEST(SnapshotTransaction, AFailedKeychainWriteRestoresEveryEntry) {
  TxKeychain kc;
  Store s;
  std::vector<models::Authentication> granted;
  json secrets = json::object();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(kc.fresh("auth"));
  std::sort(ids.begin(), ids.end());  // written in ascending name order
  for (const auto& id : ids) {
    granted.push_back(tx_auth(id));
    secrets[id] = "new " + id;
  }
  // The first entry has an earlier value and the other four do not exist, so undoing takes two
  // forms: putting a value back and deleting a new entry.
  ASSERT_TRUE(vault::set_secret(ids[0], "old first"));
  s.auths = {tx_auth(ids[0], true)};
  s.servers = {tx_server(kc.fresh("srv"), ids[0], true)};
  const Store before = s;
  // The first two writes succeed and the third, for ids[2], fails. By then ids[0] holds its new
  // value and ids[1] is newly made, and both have to be undone.
  kc.fail_write_at = 3;
  auto tx = teamnet::apply_snapshot_transaction(s, snapshot({}, granted, secrets), kc.seam());
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message, "could not store a granted team credential: the keyring is locked");
  EXPECT_EQ(s, before);
  EXPECT_EQ(tx_secret(ids[0]), "old first");
  for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(tx_secret(ids[i]), std::nullopt) << i;
}

TEST(SnapshotTransaction, AKeychainThatCannotBeReadIsNotWritten) {
  TxKeychain kc;
  Store s;
  const std::string a = kc.fresh("auth"), b = kc.fresh("auth");
  // One of the two names can be read. The old values are gathered before the first write, because
  // an entry whose old value is unknown could not be restored, so even the readable one stays
  // unwritten.
  kc.fail_read_of = b;
  auto tx = teamnet::apply_snapshot_transaction(
      s, snapshot({}, {tx_auth(a), tx_auth(b)}, {{a, "x"}, {b, "y"}}), kc.seam());
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message, "could not read an existing team credential safely: the keyring is locked");
  EXPECT_EQ(kc.writes, 0);
  EXPECT_TRUE(s.auths.empty());
}

TEST(SnapshotTransaction, FinishDeletesWhatIsNoLongerGrantedAndRollbackRestores) {
  TxKeychain kc;
  const std::string kept = kc.fresh("auth"), dropped = kc.fresh("auth"), srv = kc.fresh("srv");
  Store s;
  s.servers = {tx_server(srv, kept, true)};
  s.auths = {tx_auth(kept, true), tx_auth(dropped, true)};
  ASSERT_TRUE(vault::set_secret(kept, "k1"));
  ASSERT_TRUE(vault::set_secret(dropped, "d1"));
  const Store before = s;
  const json snap = snapshot({tx_server(srv, kept)}, {tx_auth(kept)}, {{kept, "k2"}});

  auto tx = teamnet::apply_snapshot_transaction(s, snap, kc.seam());
  ASSERT_TRUE(tx);
  // The new value is in the keychain as soon as apply returns. The caller then saves the store and
  // ends with either rollback or finish, which takes the transaction over by move.
  EXPECT_EQ(tx_secret(kept), "k2");
  // A save that failed: everything as before, including the credential the snapshot dropped.
  teamnet::rollback_snapshot_transaction(s, std::move(*tx), kc.seam());
  EXPECT_EQ(s, before);
  EXPECT_EQ(tx_secret(kept), "k1");
  EXPECT_EQ(tx_secret(dropped), "d1");

  tx = teamnet::apply_snapshot_transaction(s, snap, kc.seam());
  ASSERT_TRUE(tx);
  teamnet::finish_snapshot_transaction(s, std::move(*tx), kc.seam());
  EXPECT_EQ(tx_secret(kept), "k2");
  EXPECT_EQ(tx_secret(dropped), std::nullopt);

  // A snapshot with nothing in it takes every host record and its secret away.
  tx = teamnet::apply_snapshot_transaction(s, json::array(), kc.seam());
  ASSERT_TRUE(tx);
  teamnet::finish_snapshot_transaction(s, std::move(*tx), kc.seam());
  EXPECT_TRUE(s.servers.empty());
  EXPECT_TRUE(s.auths.empty());
  EXPECT_EQ(tx_secret(kept), std::nullopt);
  EXPECT_EQ(s.org.name, "Team Org");  // no "org": the name stays what it was
}

TEST(TeamFleet, DropKeepsWhatLocalServersUse) {
  Store s;
  // Covers the ways a credential can be tied to servers: shared by a local and a team server, used
  // by a team server alone, marked but used by a local one, used by none, and marked with no
  // server.
  s.servers = {tx_server("srv-local", "auth-shared"), tx_server("srv-team", "auth-shared", true),
               tx_server("srv-team2", "auth-legacy", true), tx_server("srv-local2", "auth-marked")};
  s.auths = {tx_auth("auth-shared"), tx_auth("auth-legacy"), tx_auth("auth-marked", true),
             tx_auth("auth-unused"), tx_auth("auth-team-only", true)};
  // Works on copies, so the store dropped below has not been through the inference. A second run
  // must change nothing more.
  Store twice = s;
  teamnet::infer_legacy_brevane_auths(twice);
  Store again = twice;
  teamnet::infer_legacy_brevane_auths(again);
  EXPECT_EQ(twice, again);

  const auto removed = teamnet::drop_brevane_fleet(s);
  // auth-legacy has no mark but is used by a team server alone, so it counts as the host's.
  // auth-marked stays because a local server needs it, and auth-unused because nothing ties it to
  // the host.
  EXPECT_EQ(removed, (std::vector<std::string>{"auth-legacy", "auth-team-only"}));
  ASSERT_EQ(s.servers.size(), 2u);
  EXPECT_EQ(s.servers[0].id, "srv-local");
  EXPECT_EQ(s.servers[1].id, "srv-local2");
  ASSERT_EQ(s.auths.size(), 3u);
  EXPECT_EQ(s.auths[0], tx_auth("auth-shared"));
  EXPECT_EQ(s.auths[1], tx_auth("auth-marked", true));
  EXPECT_EQ(s.auths[2], tx_auth("auth-unused"));
  // A second drop finds nothing, even though auth-marked still carries its mark: use by a local
  // server protects it each time.
  EXPECT_TRUE(teamnet::drop_brevane_fleet(s).empty());
}

}  // namespace
