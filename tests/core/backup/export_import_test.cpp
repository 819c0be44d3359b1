// Export and import through the running core's commands, with the real keychain and the
// independent peer's bundles; and the Navrillo section through stand-in entry points.
#include <gtest/gtest.h>

#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "backup/backup.hpp"
#include "backup/files.hpp"
#include "bundle_support.hpp"
#include "core/platform/keyring_support.hpp"
#include "support/core_fixture.hpp"
#include "support/memory_host.hpp"

namespace {

using namespace bundle_test;
using core_test::Core;
using core_test::secret;
using nlohmann::json;
namespace fs = std::filesystem;

// It has a space, so it goes in single quotes wherever it is put into a peer command.
const std::string kPw = "bundle password";

// Every file under the data folder with its bytes (the event log aside), and the keychain values
// of the keys a test touches: what a refused import must leave exactly as it was.
struct Snapshot {
  // Keyed by the path relative to the data folder. Just regular files are kept, so an empty folder
  // left behind would not show as a difference.
  std::map<std::string, std::string> files;
  // No value means that the keychain has no such entry, which is not the same as an entry with an
  // empty value.
  std::map<std::string, std::optional<std::string>> secrets;
  bool operator==(const Snapshot&) const = default;
};
// Keychain entries are looked up by name, so a change to an entry that is not in keys goes unseen.
Snapshot snapshot(const fs::path& dir, const std::vector<std::string>& keys) {
  Snapshot s;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    // rfind with position 0 matches at the start alone, so this skips paths that begin with logs
    // and not those that have the word further in.
    if (e.is_regular_file() && rel.rfind("logs", 0) != 0) s.files[rel] = testsupport::read_file(e.path());
  }
  for (const auto& k : keys) s.secrets[k] = secret(k);
  return s;
}

// Opens a bundle with the peer and not with the code under test, so an export is judged
// independently. secret_arg goes to the shell as it stands: a password must come quoted, a key
// file as its path. The payload stays behind in out as plain text; the tests that compare
// snapshots remove it first.
json payload_of(const fs::path& bundle, const std::string& secret_arg, bool key_file, const fs::path& out) {
  const std::string cmd = key_file ? " open-key " : " open-password ";
  EXPECT_EQ(run(peer() + cmd + bundle.string() + " " + secret_arg + " " + out.string()), 0);
  return json::parse(testsupport::read_file(out));
}

// A key file of a fresh identity; answers its path.
std::string generate_key_file(const fs::path& path) {
  // No bundle of these tests is sealed to this identity, so the file is a usable key that opens
  // none of them.
  auto id = backup::generate_identity("other");
  EXPECT_TRUE(id);
  testsupport::write_file(path, text_of(backup::key_file_text("other.bvbundle", *id)));
  return path.string();
}

// A running core with a registered admin and a known keychain. The keychain outlives a single
// test, so entries an earlier one may have left are deleted first, and those a test here sets are
// deleted again at the end. The results are ignored because an entry that is already missing
// serves as well.
struct Installed : Core {
  std::string admin_id;
  Installed() {
    admin_id = register_admin()["id"];
    (void)vault::delete_secret("gdrive:refresh_token");
    (void)vault::delete_secret("brevane:member-token");
    (void)vault::delete_secret("evil:entry");
  }
  ~Installed() {
    (void)vault::delete_secret("gdrive:refresh_token");
    (void)vault::delete_secret("evil:entry");
  }
  // What the snapshots watch: an entry the store names, the admin's own entry, whose name is built
  // from the id, and evil:entry, which no record names.
  std::vector<std::string> keys() const { return {"gdrive:refresh_token", "user:" + admin_id, "evil:entry"}; }
};

TEST(BackupExport, PasswordsAreCountedInCharacters) {
  Installed c;
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {{"1234567", false},
               {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", true},
               {"ab\u00e9cdef", false}};
  for (const auto& k : cases) {
    auto r = c.call("export_backup", {{"opts", {{"mode", "password"}, {"password", k.password}}}});
    EXPECT_EQ(r.has_value(), k.ok) << k.password;
    if (!k.ok) {
      EXPECT_EQ(r.error().message, "export password must be at least 8 characters");
    }
  }
  EXPECT_EQ(c.err("export_backup", {{"opts", {{"label", "x"}}}}),
            "invalid args `opts` for command `export_backup`: missing field `mode`");
}

TEST(BackupExport, APasswordBundleCarriesTheStoreAndTheSecretsItNames) {
  Installed c;
  ASSERT_TRUE(vault::set_secret("gdrive:refresh_token", "rt-1"));
  // This entry is in the keychain while no record of the store refers to it, so the export has to
  // leave it out.
  ASSERT_TRUE(vault::set_secret("evil:entry", "not named by the store"));
  json r =
      c.ok("export_backup", {{"opts", {{"mode", "password"}, {"label", "Nightly DB"}, {"password", kPw}}}});
  EXPECT_FALSE(r.contains("keyPath"));
  EXPECT_EQ(r["mode"], "password");
  const fs::path bundle = r["bundlePath"].get<std::string>();
  EXPECT_EQ(bundle.parent_path(), fs::path(std::getenv("HOME"))) << "no Downloads folder: home, not the data folder";
  // The label is put in lower case and its space becomes a hyphen: Nightly DB gives nightly-db.
  // Just the start of the name is compared; the rest is left open.
  EXPECT_EQ(bundle.filename().string().rfind("brevane-nightly-db-", 0), 0u);
  EXPECT_EQ(r["bytes"], fs::file_size(bundle));
  struct stat st {};
  ASSERT_EQ(::stat(bundle.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // replace_extension changes the path it is called on, so it works on a copy here and bundle
  // stays usable below.
  EXPECT_FALSE(fs::exists(fs::path(bundle).replace_extension(".bvkey.pem")));

  json p = payload_of(bundle, "'" + kPw + "'", false, c.dir / "out.json");
  EXPECT_EQ(p["store"]["users"][0]["id"], c.admin_id);
  EXPECT_EQ(p["secrets"]["gdrive:refresh_token"], "rt-1");
  EXPECT_TRUE(p["secrets"].contains("user:" + c.admin_id));
  EXPECT_FALSE(p["secrets"].contains("evil:entry"));
  EXPECT_FALSE(p["secrets"].contains("brevane:member-token")) << "a missing entry is skipped";
  EXPECT_FALSE(p.contains("knownHosts"));
  EXPECT_FALSE(p.contains("navrillo")) << "the native module is not linked into this test";
  // The two secrets are gdrive:refresh_token and the admin's user entry; evil:entry and the
  // missing token do not count. The number of integrations is taken from the payload, so the test
  // does not depend on how many a new store has.
  EXPECT_EQ(r["items"], json({{"servers", 0},
                              {"auths", 0},
                              {"integrations", p["store"]["integrations"].size()},
                              {"users", 1},
                              {"schedules", 0},
                              {"secrets", 2}}));
  EXPECT_TRUE(c.log_has("Encrypted backup bundle exported"));
}

// Exports within one second share a stem: each must land in a file of its own, never over an
// earlier bundle or beside a key file that opens another one.
TEST(BackupExport, AnExportNeverReplacesAnEarlierBundle) {
  testsupport::TempDir dir;
  const std::string stem = "brevane-20261215-101500";
  testsupport::write_file(dir.path() / (stem + ".bvbundle"), "first");
  testsupport::write_file(dir.path() / (stem + "-2.bvkey.pem"), "key of another export");
  // The plain stem is taken by a bundle and -2 by a key file alone. That blocks the name too,
  // since a bundle beside it would seem to belong to a key that does not open it, so the first
  // free name is -3.
  auto third = backup::write_new_bundle(dir.path(), stem, "third");
  ASSERT_TRUE(third) << third.error().message;
  EXPECT_EQ(third->filename(), stem + "-3.bvbundle");
  EXPECT_EQ(testsupport::read_file(dir.path() / (stem + ".bvbundle")), "first");
  EXPECT_FALSE(fs::exists(dir.path() / (stem + "-2.bvbundle")));
  struct stat st {};
  ASSERT_EQ(::stat(third->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The third bundle now stands in the way itself, so the same stem moves on to -4.
  auto fourth = backup::write_new_bundle(dir.path(), stem, "fourth");
  ASSERT_TRUE(fourth);
  EXPECT_EQ(fourth->filename(), stem + "-4.bvbundle");
  EXPECT_EQ(testsupport::read_file(*third), "third");
  // A missing folder is not created; the answer is the system's own error text.
  auto refused = backup::write_new_bundle(dir.path() / "missing", stem, "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "No such file or directory");
}

// Export by key file, change the installation, import: the old store and secrets are back, the
// user is signed out, and the rollback bundle puts the changed state back in turn.
TEST(BackupImport, AKeyFileRoundTripRestoresAndKeepsAWayBack) {
  Installed c;
  ASSERT_TRUE(vault::set_secret("gdrive:refresh_token", "rt-1"));
  // This text and the one written further down, with a space between the brackets, are the same
  // JSON in different bytes. The later checks thus show that the file comes back as it was and not
  // rewritten from a parsed value.
  testsupport::write_file(c.dir / "known-hosts.json", "[]");
  // The password is shorter than 8 characters, but that rule belongs to password mode: in
  // certificate mode it does not stop the export.
  json r = c.ok("export_backup", {{"opts", {{"mode", "certificate"}, {"password", "short"}}}});
  const fs::path bundle = r["bundlePath"].get<std::string>();
  const fs::path key = r["keyPath"].get<std::string>();
  const std::string key_text = testsupport::read_file(key);
  // A search at position 0 is a prefix test: the key file begins with comment lines that name the
  // bundle it was made for.
  EXPECT_EQ(key_text.rfind(
                "# Brevane bundle identity \u2014 KEEP THIS FILE SAFE.\n# It is the ONLY way to import " +
                    bundle.filename().string() + ".\n",
                0),
            0u);
  // That openssl accepts the file shows that the comment lines in front do not keep a PEM reader
  // from finding the key.
  EXPECT_EQ(run("openssl pkey -in " + key.string() + " -noout -check"), 0);
  EXPECT_EQ(payload_of(bundle, key.string(), true, c.dir / "o.json")["knownHosts"], "[]");

  // From here the installation departs from the bundle in three places: a keychain value, a second
  // user and the known hosts file. The import must undo all three, and the rollback bundle must
  // bring them back.
  ASSERT_TRUE(vault::set_secret("gdrive:refresh_token", "rt-2"));
  c.add_user("second", "second password");
  testsupport::write_file(c.dir / "known-hosts.json", "[ ]");
  const std::string changed_store = c.store_text();

  EXPECT_EQ(c.err("import_backup", {{"opts", {{"path", bundle.string()}, {"password", "x"}}}}),
            "this bundle is protected by a CERTIFICATE \u2014 choose the matching .bvkey.pem key file to "
            "import it");
  // A key path of blanks counts as no key file, so the answer is the same as for a password alone.
  EXPECT_EQ(c.err("import_backup", {{"opts", {{"path", bundle.string()}, {"keyPath", "   "}}}}),
            "this bundle is protected by a CERTIFICATE \u2014 choose the matching .bvkey.pem key file to "
            "import it");
  // The two blanks in front of the path are dropped by the import, which still finds the file.
  json in = c.ok("import_backup", {{"opts", {{"path", "  " + bundle.string()}, {"keyPath", key.string()}}}});
  EXPECT_EQ(in["mode"], "certificate");
  // The counts describe the bundle and not the installation: one user, although there are two by
  // now.
  EXPECT_EQ(in["items"]["users"], 1);
  // The two are gdrive:refresh_token and the admin's user entry.
  EXPECT_EQ(in["secretsExpected"], 2);
  EXPECT_EQ(in["secretsFailed"], 0);
  EXPECT_EQ(in["navrilloRestoreFailed"], false);
  EXPECT_EQ(secret("gdrive:refresh_token"), "rt-1");
  EXPECT_EQ(testsupport::read_file(c.dir / "known-hosts.json"), "[]");
  EXPECT_EQ(c.store_file()["users"].size(), 1u);
  // backupPath holds the store as it stood before the import. Both sides are parsed, so the
  // content must agree but not the layout of the text.
  EXPECT_EQ(json::parse(testsupport::read_file(in["backupPath"].get<std::string>())),
            json::parse(changed_store));
  EXPECT_TRUE(c.ok("auth_state")["currentUser"].is_null()) << "an import signs the user out";
  EXPECT_TRUE(c.log_has("Encrypted backup bundle imported"));

  // The rollback bundle is sealed to the same key file and holds what the import replaced.
  const fs::path rollback = in["secretsRollbackPath"].get<std::string>();
  EXPECT_EQ(rollback, c.dir / "brevane-store.secrets.pre-import.bvbundle");
  // The import signed the admin out, so the test signs in again before the next one.
  c.login("admin", core_test::kAdminPassword);
  // The key file of the first export opens the rollback bundle as well, although that one was made
  // by the import; the user needs no second key for the way back.
  json back = c.ok("import_backup", {{"opts", {{"path", rollback.string()}, {"keyPath", key.string()}}}});
  EXPECT_EQ(back["items"]["users"], 2);
  EXPECT_EQ(secret("gdrive:refresh_token"), "rt-2");
  EXPECT_EQ(testsupport::read_file(c.dir / "known-hosts.json"), "[ ]");
  // A login shows that the second user's record and password both work again, which the count of
  // users alone would not.
  c.login("second", "second password");
}

// A bundle from the independent peer whose secrets map names an entry no record of its store
// refers to: the named entries are written, the other one is not.
TEST(BackupImport, OnlyTheSecretsTheImportedRecordsNameAreWritten) {
  Installed c;
  json r = c.ok("export_backup", {{"opts", {{"mode", "password"}, {"password", kPw}}}});
  json p = payload_of(r["bundlePath"].get<std::string>(), "'" + kPw + "'", false, c.dir / "o.json");
  // Installed deleted this entry from the keychain, so the value found after the import can only
  // have come from the bundle.
  p["secrets"]["gdrive:refresh_token"] = "from the peer";
  p["secrets"]["evil:entry"] = "planted";
  // One version behind the current store, to show that an older bundle is still accepted and
  // brought up to date.
  p["store"]["schema_version"] = 2;
  testsupport::write_file(c.dir / "crafted.json", p.dump());
  ASSERT_EQ(run(peer() + " seal-password " + (c.dir / "crafted.json").string() + " '" + kPw + "' " +
                (c.dir / "crafted.bvbundle").string()),
            0);
  // Set up after the export, so that the count is about the import alone. If the calls could not
  // be watched, error() is not empty and the check of the count is left out.
  keyring_support::ServiceCalls calls;
  json in =
      c.ok("import_backup", {{"opts", {{"path", (c.dir / "crafted.bvbundle").string()}, {"password", kPw}}}});
  // The values are asked for once, for the rollback copy; the writes go by what that read saw.
  if (calls.error().empty()) {
    EXPECT_EQ(calls.calls_of("GetSecrets"), 1);
  }
  EXPECT_EQ(secret("gdrive:refresh_token"), "from the peer");
  EXPECT_EQ(secret("evil:entry"), std::nullopt);
  // The bundle's map holds three entries, but the count goes by the two that the records name;
  // evil:entry is not expected and so cannot be reported as failed.
  EXPECT_EQ(in["secretsExpected"], 2);
  EXPECT_EQ(in["items"]["secrets"], 2);
  EXPECT_EQ(c.store_file()["schema_version"], store::kSchemaVersion)
      << "an older store is migrated by the load";
}

// An import leaves a key alone whose keychain value already is the bundle's; every other named key
// the bundle holds is written, in the records' order, and keys the bundle lacks are not.
TEST(BackupImport, OnlySecretsThatDifferFromTheKeychainAreWrittenAgain) {
  // Traced through the names below: changed differs and is written; missing-from-bundle has no
  // value to write; same and empty are equal on both sides and skipped; not-in-keychain has no
  // current value and is written. No record names unnamed, and only-here is not in the bundle, so
  // neither comes up.
  const std::map<std::string, std::string> bundle = {
      {"same", "v"}, {"changed", "new"}, {"not-in-keychain", "a"}, {"empty", ""}, {"unnamed", "u"}};
  const std::map<std::string, std::string> current = {
      {"same", "v"}, {"changed", "old"}, {"empty", ""}, {"unnamed", "u"}, {"only-here", "x"}};
  const std::vector<std::string> named = {"changed", "missing-from-bundle", "same", "not-in-keychain",
                                          "empty"};
  std::vector<std::pair<std::string, std::string>> written;
  for (const auto& e : backup::secrets_to_write(named, bundle, current))
    written.emplace_back(std::string(e.key), std::string(e.value));
  EXPECT_EQ(written,
            (std::vector<std::pair<std::string, std::string>>{{"changed", "new"}, {"not-in-keychain", "a"}}));
  EXPECT_TRUE(backup::secrets_to_write(named, bundle, bundle).empty()) << "a restore onto the same keychain";
  // The empty map stands for a keychain that gave no values. Four of the five names are then
  // written, among them empty, since an empty value still differs from a missing entry;
  // missing-from-bundle has nothing to write.
  EXPECT_EQ(backup::secrets_to_write(named, bundle, {}).size(), 4u)
      << "nothing could be read: all are written";
}

// Every refusal is one sentence and leaves the data folder and the keychain exactly as they were.
TEST(BackupImport, RefusedBundlesChangeNothing) {
  Installed c;
  ASSERT_TRUE(vault::set_secret("gdrive:refresh_token", "rt-1"));
  json r = c.ok("export_backup", {{"opts", {{"mode", "password"}, {"password", kPw}}}});
  const fs::path good = r["bundlePath"].get<std::string>();
  const std::string bytes = testsupport::read_file(good);
  json p = payload_of(good, "'" + kPw + "'", false, c.dir / "o.json");
  fs::remove(c.dir / "o.json");
  // Seals a payload of the test's choice with the right password, so the bundle opens and the
  // refusal has to come from what is in it. The plain payload file is removed again at once.
  auto peer_bundle = [&](const json& payload, const std::string& name) {
    testsupport::write_file(c.dir / "p.json", payload.dump());
    EXPECT_EQ(run(peer() + " seal-password " + (c.dir / "p.json").string() + " '" + kPw + "' " +
                  (c.dir / name).string()),
              0);
    fs::remove(c.dir / "p.json");
    return (c.dir / name).string();
  };
  json newer = p;
  // One above version 3, which this build understands. An older store is migrated, a newer one is
  // refused.
  newer["store"]["schema_version"] = 4;
  json no_store = p;
  // The column in the expected message counts within the store's own text and not within the
  // payload: the word with its two quotes is 6 characters.
  no_store["store"] = "text";
  // There is no store member at all here. Although the password is right the answer is the general
  // failure, unlike that for a store of the wrong type.
  json not_payload = {{"secrets", {}}};
  std::string tampered = bytes;
  // The third byte from the end lies in the 16-byte tag that closes the ciphertext, so the header
  // is untouched and still reads well.
  tampered[bytes.size() - 3] ^= 0x20;
  std::string version2 = bytes;
  // The text searched for and its replacement are both 10 characters long, so the header length in
  // the frame stays right and the version is all that differs.
  version2.replace(version2.find("\"format\":1"), 10, "\"format\":2");
  testsupport::write_file(c.dir / "t.bvbundle", tampered);
  // 20 bytes are the 13 in front of the header and the first 7 of the header itself.
  testsupport::write_file(c.dir / "cut.bvbundle", bytes.substr(0, 20));
  testsupport::write_file(c.dir / "v2.bvbundle", version2);
  const std::string id = generate_key_file(c.dir / "other.bvkey.pem");
  // The cases go from the outside in: the path, the file, the frame, the version, the secret and
  // at last the payload, so each refusal is met with the steps before it in order.
  struct Case {
    json opts;
    std::string message;
  } cases[] = {
      {{{"path", "  "}}, "choose a .bvbundle file to import"},
      {{{"path", (c.dir / "nothing").string()}, {"password", kPw}},
       "could not read " + (c.dir / "nothing").string() + ": No such file or directory"},
      {{{"path", (c.dir / "cut.bvbundle").string()}, {"password", kPw}}, "bundle file is truncated"},
      {{{"path", (c.dir / "v2.bvbundle").string()}, {"password", kPw}},
       "unsupported bundle format version 2 \u2014 this build reads version 1"},
      {{{"path", (c.dir / "t.bvbundle").string()}, {"password", kPw}}, "wrong password or corrupt bundle"},
      {{{"path", good.string()}, {"password", "not the password"}}, "wrong password or corrupt bundle"},
      {{{"path", good.string()}, {"keyPath", id}},
       "this bundle is protected by a PASSWORD \u2014 enter the export password to import it"},
      {{{"path", peer_bundle(newer, "n.bvbundle")}, {"password", kPw}},
       "this bundle was written by a newer version of Brevane (store schema v4, this build understands v3) "
       "\u2014 "
       "update the app before importing it"},
      {{{"path", peer_bundle(no_store, "s.bvbundle")}, {"password", kPw}},
       "bundle does not contain a Brevane store: invalid type: string \"text\", expected struct Store at "
       "line 1 column 6"},
      {{{"path", peer_bundle(not_payload, "np.bvbundle")}, {"password", kPw}},
       "wrong password or corrupt bundle"},
  };
  // Taken after the cases are built, because building them writes bundles into the same data
  // folder; an earlier snapshot would differ for that reason alone.
  const Snapshot before = snapshot(c.dir.path(), c.keys());
  for (const auto& k : cases) {
    EXPECT_EQ(c.err("import_backup", {{"opts", k.opts}}), k.message) << k.opts.dump();
    // Compared after each case and not once at the end, so that a change is laid to the bundle
    // that caused it.
    EXPECT_EQ(snapshot(c.dir.path(), c.keys()), before) << k.opts.dump();
  }
}

// A key-file bundle sealed by someone who has seen only one of the user's bundles (its header holds
// the certificate with the public key), carrying their own admin and a planted keychain value:
// the user's key file must not open it, and nothing on disk or in the keychain may change.
TEST(BackupImport, AForgedKeyFileBundleIsRefusedAndChangesNothing) {
  Installed c;
  ASSERT_TRUE(vault::set_secret("gdrive:refresh_token", "rt-1"));
  json r = c.ok("export_backup", {{"opts", {{"mode", "certificate"}}}});
  const std::string bundle = r["bundlePath"];
  const std::string key = r["keyPath"];
  // The forged payload starts from a genuine one, so its form is right and the signature is what
  // has to stop the import.
  json p = payload_of(bundle, key, true, c.dir / "o.json");
  fs::remove(c.dir / "o.json");
  p["secrets"]["user:" + c.admin_id] = "planted";  // the admin's password hash
  p["secrets"]["gdrive:refresh_token"] = "planted";
  testsupport::write_file(c.dir / "p.json", p.dump());
  const std::string other = generate_key_file(c.dir / "other.bvkey.pem");
  // Seals p.json to the certificate in the genuine bundle's header, for which the user's key file
  // is not needed. signer is empty or a key path with a space in front, since it is pasted
  // straight onto the command.
  auto forge = [&](const std::string& name, const std::string& signer) {
    EXPECT_EQ(run(peer() + " seal-to-bundle " + (c.dir / "p.json").string() + " " + bundle + " " +
                  (c.dir / name).string() + signer),
              0);
    return (c.dir / name).string();
  };
  const std::string unsigned_bundle = forge("unsigned.bvbundle", "");
  const std::string other_signed = forge("other.bvbundle", " " + other);
  fs::remove(c.dir / "p.json");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {unsigned_bundle,
       "this bundle carries no signature of its key file, so anyone who has seen a bundle of that key file "
       "could "
       "have made it; nothing was imported"},
      {other_signed, "wrong key file or corrupt bundle"},
  };
  const Snapshot before = snapshot(c.dir.path(), c.keys());
  for (const auto& k : cases) {
    EXPECT_EQ(c.err("import_backup", {{"opts", {{"path", k.path}, {"keyPath", key}}}}), k.message) << k.path;
    EXPECT_EQ(snapshot(c.dir.path(), c.keys()), before) << k.path;
  }
  EXPECT_EQ(secret("gdrive:refresh_token"), "rt-1");
  // The genuine bundle still imports with the same key file, so the refusals above were about the
  // forged bundles and not about the key.
  json in = c.ok("import_backup", {{"opts", {{"path", bundle}, {"keyPath", key}}}});
  EXPECT_EQ(in["mode"], "certificate");
}

// ---- the Navrillo section through stand-in entry points

struct FakeModule {
  // The entry points are plain function pointers with no room for an object, so the state lives in
  // statics, which last from one test to the next. answer sets the snapshot and its length and
  // clears the delta; restored and restore_answer keep what was last put there.
  static inline intptr_t len_answer = 0;
  // Added to the count that copy reports, so that a test can make it disagree with the announced
  // length while the bytes themselves are copied whole.
  static inline intptr_t copy_answer_delta = 0;
  static inline std::string snapshot;
  static inline std::string restored;
  static inline std::int32_t restore_answer = 0;
  static intptr_t len() { return len_answer; }
  static intptr_t copy(std::uint8_t* buf, intptr_t cap) {
    // A null buffer or one too small for the snapshot gets -1 and nothing is written.
    if (!buf || cap < static_cast<intptr_t>(snapshot.size())) return -1;
    std::memcpy(buf, snapshot.data(), snapshot.size());
    return static_cast<intptr_t>(snapshot.size()) + copy_answer_delta;
  }
  static std::int32_t restore(const std::uint8_t* d, intptr_t n) {
    // The bytes are copied, since the buffer belongs to the caller, and can be compared after the
    // import has ended.
    restored.assign(reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
    return restore_answer;
  }
  static backup::NavrilloEntryPoints table() { return {&len, &copy, &restore}; }
  static void answer(std::string s) {
    snapshot = std::move(s);
    len_answer = static_cast<intptr_t>(snapshot.size());
    copy_answer_delta = 0;
  }
};

TEST(BackupNavrillo, WithoutTheModuleThereIsNoSection) {
  EXPECT_FALSE(backup::linked_navrillo().present());
  // An absent module is not an error: the capture succeeds with an empty optional, and an export
  // goes on without the section.
  auto r = backup::capture_section(backup::linked_navrillo());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(BackupNavrillo, TheSnapshotIsCheckedBeforeItIsCarried) {
  // x is not part of the record, so the carried text must lack it; the first two cases therefore
  // expect the same result.
  const std::string good =
      R"({"version":1,"files":{"a":"b"},"preferences":{"p":[1]},"secrets":{"s":"t"},"x":0})";
  // A negative length, one of 128 MiB plus a byte (134217729) and a copied count that differs from
  // the length are reported as unreadable. A snapshot that lacks its members is invalid, and a
  // complete one of version 2 is unsupported.
  struct Case {
    std::string snapshot;
    intptr_t len_override;  // 0: the snapshot's size
    intptr_t copy_delta;
    std::string message;  // empty: carried
  } cases[] = {
      {good, 0, 0, ""},
      {R"({"version":1,"files":{"a":"b"},"preferences":{"p":[1]},"secrets":{"s":"t"}})", 0, 0, ""},
      {good, -1, 0, "could not read the Navrillo backup snapshot"},
      {good, 134217729, 0, "could not read the Navrillo backup snapshot"},
      {good, 0, -1, "could not read the Navrillo backup snapshot"},
      {"{\"version\":1}", 0, 0, "Navrillo returned an invalid backup snapshot"},
      {R"({"version":2,"files":{},"preferences":{},"secrets":{}})", 0, 0,
       "unsupported Navrillo backup snapshot version"},
  };
  for (const auto& k : cases) {
    // answer sets the length and clears the delta, so the overrides of the case have to come after
    // it.
    FakeModule::answer(k.snapshot);
    if (k.len_override) FakeModule::len_answer = k.len_override;
    FakeModule::copy_answer_delta = k.copy_delta;
    // The section as the bundle carries it: the record's text, unknown keys left out.
    auto text = backup::capture_section(FakeModule::table());
    if (k.message.empty()) {
      ASSERT_TRUE(text && text->has_value()) << (text ? "" : text.error().message);
      EXPECT_EQ(text_of((*text)->text),
                R"({"version":1,"files":{"a":"b"},"preferences":{"p":[1]},"secrets":{"s":"t"}})");
      EXPECT_EQ((*text)->secrets, 1u);
    } else {
      ASSERT_FALSE(text) << k.message;
      EXPECT_EQ(text.error().message, k.message);
    }
  }
}

// Export with the section and import it back; a module that refuses the section as a whole
// counts every one of its secrets as failed and the rest of the import stands.
TEST(BackupNavrillo, ExportCarriesTheSectionAndImportHandsItBack) {
  testsupport::TempDir dir;
  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, dir.path());
  util::AsyncMutex lock;
  auto store = std::make_shared<Store>(Store::load(dir.path()));
  ASSERT_TRUE(store->save());
  // The Installation holds the addresses of the lock and of the shared_ptr to the store, not
  // copies, so both locals must stay in place for as long as exports and imports run.
  backup::Installation inst;
  inst.store_lock = &lock;
  inst.store = &store;
  inst.data_dir = dir.path();
  inst.logs = host;
  inst.navrillo = FakeModule::table();
  FakeModule::answer(R"({"version":1,"files":{},"preferences":{},"secrets":{"k1":"v1","k2":"v2"}})");
  auto out = util::run_sync(rt, backup::export_backup(inst, {backup::BackupMode::password, "nvl", kPw}));
  ASSERT_TRUE(out) << out.error().message;
  // k1 and k2 count together with the store's own secrets, whose number depends on the keychain at
  // hand, hence at least 2.
  EXPECT_GE(out->items.secrets, 2u);

  // The module's state changes between export and import, so the rollback copy can be told from
  // the bundle: it has the file now and no secrets.
  FakeModule::answer(R"({"version":1,"files":{"now":"x"},"preferences":{},"secrets":{}})");
  FakeModule::restore_answer = -1;
  auto in = util::run_sync(rt, backup::import_backup(inst, {out->bundle_path, std::nullopt, kPw}));
  ASSERT_TRUE(in) << in.error().message;
  // The section was handed over whole and in the bundle's exact text, although the module then
  // refused it.
  EXPECT_EQ(FakeModule::restored,
            R"({"version":1,"files":{},"preferences":{},"secrets":{"k1":"v1","k2":"v2"}})");
  EXPECT_TRUE(in->navrillo_restore_failed);
  EXPECT_EQ(in->navrillo_secrets_expected, 2u);
  // The module's refusal says nothing about single entries, so k1 and k2 both count as failed
  // while the import itself succeeds.
  EXPECT_EQ(in->navrillo_secrets_failed, 2u);
  ASSERT_TRUE(in->secrets_rollback_path);
  // The rollback copy holds the section as it was before the import.
  auto opened = backup::open(testsupport::read_file(*in->secrets_rollback_path),
                             backup::OpenWithPassword{backup::secret_from(kPw)});
  ASSERT_TRUE(opened);
  auto back = rec::from_text<backup::BundlePayload>(backup::as_text(*opened));
  ASSERT_TRUE(back && back->navrillo);
  EXPECT_EQ(back->navrillo->files.at("now"), "x");

  // Without the module a bundle with a section is refused before anything is touched.
  inst.navrillo = {};
  auto refused = util::run_sync(rt, backup::import_backup(inst, {out->bundle_path, std::nullopt, kPw}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "this system cannot safely restore the Navrillo section in the bundle");
  EXPECT_TRUE(host->drain());
  rt.stop();
}

// A keychain that stops answering (the real gnome-keyring, frozen) ends the export within the
// read's budget with the keychain's sentence, and writes no bundle. An import then replaces the
// store but no keychain entry, since the rollback copy could not read them: each counts as failed.
TEST(BackupKeychain, AFrozenKeychainEndsTheExportAndTheImportGoesOnWithinTheBudget) {
  // The test stops the keyring process with a signal, so it needs one of its own; on a shared
  // keyring other programs would hang in the meantime.
  if (!std::getenv("BV_OWN_KEYRING"))
    GTEST_SKIP() << "needs a keyring of its own (tests/support/with_keyring)";
  testsupport::TempDir dir;
  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, dir.path());
  util::AsyncMutex lock;
  auto store = std::make_shared<Store>(Store::load(dir.path()));
  // The record's id is also the name of its keychain entry, so one record gives the export one
  // entry to read.
  store->auths.resize(1);
  store->auths[0].id = "auth-frozen";
  ASSERT_TRUE(store->save());
  ASSERT_TRUE(vault::set_secret("auth-frozen", "before"));
  backup::Installation inst;
  inst.store_lock = &lock;
  inst.store = &store;
  inst.data_dir = dir.path();
  inst.logs = host;
  inst.navrillo = {};
  // Two bundles are made while the keychain still answers: this one carries auth-frozen with the
  // value before, the next one has no credential record and so no such entry.
  auto good = util::run_sync(rt, backup::export_backup(inst, {backup::BackupMode::password, "ok", kPw}));
  ASSERT_TRUE(good) << good.error().message;
  // The bundle's store names no secret of its own: its only credential is gone.
  store->auths.clear();
  auto empty = util::run_sync(rt, backup::export_backup(inst, {backup::BackupMode::password, "empty", kPw}));
  ASSERT_TRUE(empty) << empty.error().message;
  // The record is put back so that the export from the frozen keychain has an entry to ask for.
  store->auths.resize(1);
  store->auths[0].id = "auth-frozen";

  // The live value now differs from the one in the first bundle, so a write during the import
  // would show at the end.
  ASSERT_TRUE(vault::set_secret("auth-frozen", "after"));
  const pid_t pid = keyring_support::keyring_pid();
  ASSERT_GT(pid, 0);
  inst.keychain_budget = std::chrono::milliseconds(700);
  // SIGSTOP leaves the process in place but silent, so its callers get no answer instead of an
  // error. Up to the SIGCONT there must be no ASSERT: a failing one would leave the test with the
  // keyring still frozen. The three results are therefore kept and checked afterwards.
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  auto frozen =
      util::run_sync(rt, backup::export_backup(inst, {backup::BackupMode::password, "frozen", kPw}));
  auto imported = util::run_sync(rt, backup::import_backup(inst, {empty->bundle_path, std::nullopt, kPw}));
  auto carried = util::run_sync(rt, backup::import_backup(inst, {good->bundle_path, std::nullopt, kPw}));
  ::kill(pid, SIGCONT);
  ASSERT_FALSE(frozen);
  EXPECT_NE(frozen.error().message.find("could not be reached"), std::string::npos) << frozen.error().message;
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("brevane-frozen"), std::string::npos) << e.path();
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(imported->items.auths, 0u);
  // This bundle has no secret to write, so none can fail, but with a silent keychain there is no
  // rollback bundle either.
  EXPECT_FALSE(imported->secrets_rollback_path);
  EXPECT_EQ(imported->secrets_failed, 0u);
  ASSERT_TRUE(carried) << carried.error().message;
  EXPECT_EQ(carried->items.auths, 1u);
  // The bundle's one secret counts as failed and not as imported, because its current value could
  // not be read for a rollback copy. The store's record is replaced all the same, as the count of
  // auths shows.
  EXPECT_EQ(carried->secrets_failed, 1u);
  EXPECT_EQ(carried->items.secrets, 0u);
  EXPECT_FALSE(carried->secrets_rollback_path);
  // The keyring runs again by now, so this reads the live entry: still the value set before the
  // freeze, not the bundle's.
  EXPECT_EQ(*vault::get_secret("auth-frozen"), "after") << "no entry is replaced without a way back";
  EXPECT_TRUE(host->drain());
  rt.stop();
}

}  // namespace
