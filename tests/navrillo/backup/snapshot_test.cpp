// The module's state snapshot through its C entry points: what it carries, its limits, the checks
// that refuse a restore before anything is written, and the rollback when a file write fails. The
// keychain is a map here, so the write failures can be made; the keychain store has its own suite.
#include "backup/snapshot.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <map>

#include "cloud/accounts.hpp"
#include "cloud/keychain_store.hpp"
#include "foundation/data_generation.hpp"
#include "foundation/user_defaults.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::readFile;
using test::writeFile;

struct Module {
  QTemporaryDir dir;
  QString folder = dir.filePath("Navrillo");
  UserDefaults settings{dir.filePath("settings.json")};
  std::map<QString, QString> keychain;
  bool keychainWrites = true;

  Module() {
    QDir().mkpath(folder);
    ModuleSnapshot::Context c;
    c.dataFolder = folder;
    c.settings = &settings;
    c.secrets =
        SnapshotSecrets{[this](const QString& ref) -> std::optional<QString> {
                          const auto it = keychain.find(ref);
                          return it == keychain.end() ? std::nullopt : std::optional<QString>(it->second);
                        },
                        [this](const QString& value, const QString& ref) {
                          if (keychainWrites) keychain[ref] = value;
                          return keychainWrites;
                        }};
    ModuleSnapshot::useContext(c);
  }
  ~Module() { ModuleSnapshot::useContext(std::nullopt); }

  QString file(const char* name) const { return folder + "/" + name; }
  std::optional<QByteArray> snapshot() {
    const intptr_t n = bv_nvl_backup_snapshot_len();
    if (n < 0) return std::nullopt;
    QByteArray bytes(n, '\0');
    if (bv_nvl_backup_snapshot_copy(reinterpret_cast<std::uint8_t*>(bytes.data()), n) != n)
      return std::nullopt;
    return bytes;
  }
  int restore(const QByteArray& bytes) {
    return bv_nvl_backup_restore(reinterpret_cast<const std::uint8_t*>(bytes.constData()), bytes.size());
  }
  // Everything a refused restore must leave as it was.
  std::map<QString, QByteArray> state() {
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
      out[name] = readFile(folder + "/" + name);
    out["<settings>"] = QJsonDocument(settings.snapshot()).toJson();
    for (const auto& [k, v] : keychain) out["<secret> " + k] = v.toUtf8();
    return out;
  }
};

QByteArray document(const QJsonObject& files, const QJsonObject& preferences = {},
                    const QJsonObject& secrets = {}, int version = 1) {
  return QJsonDocument(
             QJsonObject{
                 {"version", version}, {"files", files}, {"preferences", preferences}, {"secrets", secrets}})
      .toJson(QJsonDocument::Compact);
}
QString b64(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toBase64());
}

const QString kAccount = QStringLiteral("6f1c0c52-5b3e-4c55-9d61-2a0f6c1b9e01");
const QString kRef = QStringLiteral("remote.6F1C0C52-5B3E-4C55-9D61-2A0F6C1B9E01");
QByteArray remotes() {
  return QByteArray("[{\"id\":\"") + kAccount.toLatin1() + "\",\"kind\":\"googleDrive\"}]";
}

TEST(ModuleSnapshot, CarriesTheFilesSettingsAndReferencedSecrets) {
  Module m;
  {
    const auto empty = m.snapshot();
    ASSERT_TRUE(empty);
    const QJsonObject o = QJsonDocument::fromJson(*empty).object();
    EXPECT_EQ(o.value("version").toInt(), 1);
    EXPECT_TRUE(o.value("files").toObject().isEmpty());
    EXPECT_TRUE(o.value("secrets").toObject().isEmpty());
    EXPECT_TRUE(o.value("preferences").toObject().contains("brevane.files.preferencesMigrationVersion"));
  }
  writeFile(m.file("remotes.json"), remotes());
  writeFile(m.file("notes.json"), "notes");
  m.settings.setValue("brevane.files.showHidden", true);
  m.settings.setValue("brevane.files.bookmarks", QJsonArray{"/x"});
  m.settings.setValue("other.key", 1);
  m.keychain[kRef + ".refresh"] = "token";
  m.keychain["remote.00000000-0000-4000-8000-000000000000.secret"] = "not referenced";
  const QJsonObject o = QJsonDocument::fromJson(*m.snapshot()).object();
  EXPECT_EQ(o.value("files").toObject().keys(), (QStringList{"notes.json", "remotes.json"}));
  EXPECT_EQ(o.value("files").toObject().value("notes.json").toString(), b64("notes"));
  EXPECT_EQ(o.value("secrets").toObject(), (QJsonObject{{kRef + ".refresh", "token"}}));
  const QJsonObject prefs = o.value("preferences").toObject();
  EXPECT_TRUE(prefs.value("brevane.files.showHidden").toBool());
  EXPECT_FALSE(prefs.contains("brevane.files.bookmarks") || prefs.contains("other.key"));

  // A setting of a kind the document cannot carry means no snapshot at all.
  m.settings.setValue("brevane.files.odd", QJsonObject{{"a", 1}});
  EXPECT_EQ(bv_nvl_backup_snapshot_len(), -1);
}

// A file at the cap is carried; the copy checks the buffer it is given. The size cases are split
// over three tests, since each snapshot of a file this size costs seconds of CPU.
TEST(ModuleSnapshot, AFileAtTheCapAndTheBufferChecks) {
  Module m;
  writeFile(m.file("notes.json"), QByteArray(ModuleSnapshot::kMaxFile, 'n'));
  const intptr_t n = bv_nvl_backup_snapshot_len();
  ASSERT_GT(n, ModuleSnapshot::kMaxFile);
  QByteArray buffer(n, '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(buffer.data());
  EXPECT_EQ(bv_nvl_backup_snapshot_copy(data, n - 1), -1);
  EXPECT_EQ(bv_nvl_backup_snapshot_copy(nullptr, n), -1);
  EXPECT_EQ(bv_nvl_backup_snapshot_copy(data, n), n);
}

TEST(ModuleSnapshot, AFileOverTheCapMeansNoSnapshot) {
  Module m;
  writeFile(m.file("notes.json"), QByteArray(ModuleSnapshot::kMaxFile + 1, 'n'));
  EXPECT_EQ(bv_nvl_backup_snapshot_len(), -1);
  // A buffer that would hold the whole document: the copy fails for the file, not for the room.
  QByteArray buffer(2 * ModuleSnapshot::kMaxFile, '\0');
  EXPECT_EQ(bv_nvl_backup_snapshot_copy(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()), -1);
}

TEST(ModuleSnapshot, RestoreRefusesEmptyAndOversizedInput) {
  Module m;
  const std::uint8_t byte = '{';
  EXPECT_EQ(bv_nvl_backup_restore(nullptr, 10), -1);
  EXPECT_EQ(bv_nvl_backup_restore(&byte, 0), -1);
  EXPECT_EQ(m.restore(QByteArray(ModuleSnapshot::kMaxSnapshot + 1, ' ')), -1);
}

// Every rule, the secrets' included, is checked before the first write: a refused restore leaves
// files, settings and keychain exactly as they were.
TEST(ModuleSnapshot, ARefusedRestoreChangesNothing) {
  Module m;
  writeFile(m.file("remotes.json"), "[]");
  writeFile(m.file("jobs.json"), "[]");
  m.settings.setValue("brevane.files.showHidden", false);
  const QJsonObject good{{"notes.json", b64("new notes")}, {"remotes.json", b64(remotes())}};
  const QString longSecret(KeychainStore::kMaxRestoredValueBytes + 1, 'x');
  struct Case {
    const char* what;
    QByteArray doc;
  } cases[] = {
      {"version 2", document(good, {}, {}, 2)},
      {"an unknown file", document({{"notes.json", b64("x")}, {"evil.json", b64("x")}})},
      {"a file name with a path", document({{"../remotes.json", b64("x")}})},
      {"base64 with a line break", document({{"notes.json", "bmV3\nIG5vdGVz"}})},
      {"base64 without padding", document({{"notes.json", "bmV3IG5vdGVzIQ"}})},
      {"a setting outside the prefix", document(good, {{"explorer.showHidden", true}})},
      {"the bookmarks setting", document(good, {{"brevane.files.bookmarks", QJsonArray{"/x"}}})},
      {"a setting of another kind", document(good, {{"brevane.files.showHidden", QJsonObject{}}})},
      {"a list holding a number", document(good, {{"brevane.files.pinnedPaths", QJsonArray{1}}})},
      {"secrets without accounts", document({{"notes.json", b64("n")}}, {}, {{kRef + ".refresh", "t"}})},
      {"a foreign secret", document(good, {}, {{kRef + ".refresh", "t"}, {"remote.X.secret", "t"}})},
      {"a secret over 1 MiB", document(good, {}, {{kRef + ".secret", longSecret}})},
      {"jobs that are not a list of objects", document({{"jobs.json", b64("[1]")}})},
      {"a member missing", QByteArray(R"({"version":1,"files":{},"preferences":{}})")},
      {"not JSON", QByteArray("{")},
  };
  const auto before = m.state();
  const quint64 generation = DataFiles::generation();
  for (const Case& c : cases) {
    EXPECT_EQ(m.restore(c.doc), -1) << c.what;
    EXPECT_EQ(m.state(), before) << c.what;
  }
  EXPECT_EQ(DataFiles::generation(), generation);
}

TEST(ModuleSnapshot, RestoreWritesFilesKeepsCopiesAndClearsJobOwners) {
  Module m;
  writeFile(m.file("remotes.json"), "[\"first\"]");
  m.settings.setValue("brevane.files.sortKey", "size");
  const QByteArray jobs = R"([{"ownerId":"u1","ownerStorePath":"/s","name":"Docs","zeta":1,"alpha":2}])";
  const QString exactSecret(KeychainStore::kMaxRestoredValueBytes, 's');
  const QByteArray doc =
      document({{"remotes.json", b64(remotes())}, {"jobs.json", b64(jobs)}},
               {{"brevane.files.showHidden", true}, {"brevane.files.pinnedPaths", QJsonArray{"/a"}}},
               {{kRef + ".secret", exactSecret}, {kRef + ".refresh", "token"}});
  const quint64 generation = DataFiles::generation();
  EXPECT_EQ(m.restore(doc), 0);
  EXPECT_GT(DataFiles::generation(), generation);  // live stores read the files again
  EXPECT_EQ(readFile(m.file("remotes.json")), remotes());
  EXPECT_EQ(readFile(m.file("remotes.json.pre-import.bak")), "[\"first\"]");
  EXPECT_FALSE(QFile::exists(m.file("jobs.json.pre-import.bak")));
  EXPECT_EQ(readFile(m.file("jobs.json")),
            R"([{"alpha":2,"name":"Docs","ownerId":null,"ownerStorePath":null,"zeta":1}])");
  EXPECT_EQ(m.settings.value("brevane.files.showHidden"), QJsonValue(true));
  EXPECT_EQ(m.settings.value("brevane.files.sortKey"), QJsonValue("size"));  // not in the snapshot: kept
  EXPECT_EQ(m.keychain[kRef + ".secret"], exactSecret);
  EXPECT_EQ(m.keychain[kRef + ".refresh"], "token");

  // A second restore replaces the earlier copy; failed keychain writes are counted.
  m.keychainWrites = false;
  EXPECT_EQ(m.restore(doc), 2);
  EXPECT_EQ(readFile(m.file("remotes.json.pre-import.bak")), remotes());
}

// A live account store takes the restored accounts before its next use; a refused restore leaves it
// with what it had.
TEST(ModuleSnapshot, ALiveAccountStoreTakesTheRestoredAccounts) {
  Module m;
  auto account = [](const char* id, const char* name) {
    RemoteAccount a;
    a.id = QUuid::fromString(QLatin1String(id));
    a.kind = RemoteKind::s3compatible;
    a.name = QLatin1String(name);
    a.endpoint = QStringLiteral("http://127.0.0.1:9");
    a.bucket = QStringLiteral("b");
    a.accessKey = QStringLiteral("AK");
    return a;
  };
  const RemoteAccount before = account("6f1c0c52-5b3e-4c55-9d61-2a0f6c1b9e02", "before");
  const RemoteAccount after = account("6f1c0c52-5b3e-4c55-9d61-2a0f6c1b9e03", "after");
  writeFile(m.file("remotes.json"), encodeRemoteAccounts({before}));
  CloudAccountStore store(m.file("remotes.json"), [] { return QList<CloudMount>{}; });
  ASSERT_EQ(store.accounts(), QList<RemoteAccount>{before});

  const QByteArray restored = encodeRemoteAccounts({after});
  EXPECT_EQ(m.restore(document({{"remotes.json", b64(restored)}}, {}, {}, 2)), -1);
  EXPECT_EQ(store.accounts(), QList<RemoteAccount>{before});
  EXPECT_EQ(m.restore(document({{"remotes.json", b64(restored)}})), 0);
  EXPECT_EQ(store.accounts(), QList<RemoteAccount>{after});
  EXPECT_EQ(readFile(m.file("remotes.json")), restored);
}

// When a file cannot be written, the files handled so far get their previous bytes back (or go,
// when they did not exist); later files, settings and secrets are not touched.
TEST(ModuleSnapshot, AFailedFileWriteRollsTheOthersBack) {
  Module m;
  writeFile(m.file("remotes.json"), "[\"old\"]");
  QDir().mkpath(m.file("folder-notes.json"));  // a folder in the way of the third file
  writeFile(m.file("notes.json"), "old notes");
  const QByteArray doc = document({{"remotes.json", b64(remotes())},
                                   {"jobs.json", b64("[]")},
                                   {"folder-notes.json", b64("[]")},
                                   {"notes.json", b64("new notes")}},
                                  {{"brevane.files.showHidden", true}}, {{kRef + ".refresh", "t"}});
  EXPECT_EQ(m.restore(doc), -1);
  EXPECT_EQ(readFile(m.file("remotes.json")), "[\"old\"]");
  EXPECT_FALSE(QFile::exists(m.file("jobs.json")));
  EXPECT_TRUE(QFileInfo(m.file("folder-notes.json")).isDir());
  EXPECT_EQ(readFile(m.file("notes.json")), "old notes");
  EXPECT_FALSE(QFile::exists(m.file("notes.json.pre-import.bak")));
  EXPECT_TRUE(m.settings.value("brevane.files.showHidden").isUndefined());
  EXPECT_TRUE(m.keychain.empty());
}

// A context without a keychain neither drops accounts' secrets from a snapshot nor restores them
// half-way: both are refused, while state without secrets still travels.
TEST(ModuleSnapshot, WithoutAKeychainStoreSecretsAreRefusedNotDropped) {
  Module m;
  ModuleSnapshot::Context c;
  c.dataFolder = m.folder;
  c.settings = &m.settings;
  ModuleSnapshot::useContext(c);
  writeFile(m.file("notes.json"), "n");
  EXPECT_GT(bv_nvl_backup_snapshot_len(), 0);
  writeFile(m.file("remotes.json"), remotes());
  EXPECT_EQ(bv_nvl_backup_snapshot_len(), -1);
  EXPECT_EQ(m.restore(document({{"remotes.json", b64(remotes())}}, {}, {{kRef + ".refresh", "t"}})), -1);
  EXPECT_EQ(m.restore(document({{"notes.json", b64("m")}})), 0);
  EXPECT_EQ(readFile(m.file("notes.json")), "m");
}

}  // namespace
}  // namespace navrillo
