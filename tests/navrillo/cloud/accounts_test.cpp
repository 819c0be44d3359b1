/*
 * Checks how cloud accounts are read from `remotes.json`, matched with their keychain values and
 * turned into storage clients. Most tests write a file into a temporary folder, build a
 * `CloudAccountStore` on it and compare what the store returns. The file holds no secrets: an
 * account's id forms the keychain references under which they are kept, so tests that need them
 * set those entries first and remove them afterwards. The store keeps what it read until a restore
 * is signalled through `DataFiles`. The last part tests the keychain functions directly, including
 * the checks a restore makes before it writes.
 */
#include "cloud/accounts.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "cloud/keychain_store.hpp"
#include "cloud/transfer.hpp"
#include "foundation/activity.hpp"
#include "foundation/data_generation.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// One account as JSON text. `extra` goes in right after the last member, so it must be empty or
// begin with a comma. Tests also change fields by replacing exact text such as `"region":""`, so a
// change of spelling or spacing here would turn those replacements into silent no-ops.
QByteArray record(const QString& id, const char* kind, const QString& extra = {}) {
  return QStringLiteral(
             R"({"id":"%1","kind":"%2","name":"N","endpoint":"https://s3.example.org","region":"",)"
             R"("bucket":"b","accessKey":"AK","usePathStyle":false,"prefix":"","clientId":"",)"
             R"("driveFolder":""%3})")
      .arg(id, QString::fromLatin1(kind), extra)
      .toUtf8();
}

// `uuidText` gives the upper-case form, the same one the keychain references use, so these ids can
// be put into a reference as they are.
QString newId() {
  return uuidText(QUuid::createUuid());
}

// Reports no mounts, so the account tests do not depend on what is mounted on the machine.
CloudAccountStore::MountDetection noMounts() {
  return [] { return QList<CloudMount>{}; };
}

// googletest builds a new fixture for each test, so each one starts with an empty folder and no
// `remotes.json`.
class AccountStoreTest : public ::testing::Test {
 protected:
  QString file() const { return dir.filePath(QStringLiteral("remotes.json")); }
  QTemporaryDir dir;
};

TEST_F(AccountStoreTest, MissingFileGivesNoAccountsAndNoCopy) {
  CloudAccountStore store(file(), noMounts());
  EXPECT_TRUE(store.accounts().isEmpty());
  // A missing file is the normal first start and is kept apart from an unreadable one: no flag and
  // no `.bak`.
  EXPECT_FALSE(store.hadUnreadableFile());
  EXPECT_FALSE(QFile::exists(file() + QStringLiteral(".bak")));
}

TEST_F(AccountStoreTest, ReadsRecordsInFileOrderWithOptionalEmail) {
  const QString a = newId(), b = newId().toLower(), c = newId();
  // The three records cover an email that is absent, null and given; the first two both read as no
  // email. The last also has a member the reader does not know, which must not make it refuse the
  // file.
  test::writeFile(file(), "[" + record(a, "s3") + "," +
                              record(b, "googleDrive", R"(,"connectedEmail":null)") + "," +
                              record(c, "r2", R"(,"connectedEmail":"me@example.org","unknown":[1])") + "]");
  CloudAccountStore store(file(), noMounts());
  ASSERT_EQ(store.accounts().size(), 3);
  EXPECT_EQ(uuidText(store.accounts()[0].id), a);
  // The id was written in lower case and comes back in upper case, since it is parsed as a UUID
  // and not kept as text.
  EXPECT_EQ(uuidText(store.accounts()[1].id), b.toUpper());
  EXPECT_EQ(store.accounts()[1].kind, RemoteKind::googleDrive);
  EXPECT_EQ(store.accounts()[0].connectedEmail, std::nullopt);
  EXPECT_EQ(store.accounts()[1].connectedEmail, std::nullopt);
  EXPECT_EQ(store.accounts()[2].connectedEmail, QStringLiteral("me@example.org"));
  // What the writer makes reads back as the same accounts, members in field order.
  const QByteArray written = encodeRemoteAccounts(store.accounts());
  EXPECT_EQ(decodeRemoteAccounts(written), store.accounts());
  EXPECT_TRUE(written.startsWith(R"([{"id":")")) << written.toStdString();
  EXPECT_TRUE(written.contains(R"("clientId":"","connectedEmail":"me@example.org","driveFolder":"")"));
  // An account without an email is written without that member, not with a null. The plain text
  // search works because no value in these records contains the word.
  EXPECT_FALSE(written.contains("null"));
}

TEST_F(AccountStoreTest, OneBadRecordRefusesTheWholeFileAndKeepsACopy) {
  const QByteArray good = record(newId(), "s3");
  QByteArray noBucket = record(newId(), "s3");
  noBucket.replace(R"("bucket":"b",)", "");
  // One fault per entry: a missing field, an unknown kind, an id that is no UUID, a text where a
  // boolean belongs, a number as email, and a null name. Null is accepted for the email but not
  // for a required field.
  const QList<QByteArray> bad = {
      noBucket,
      record(newId(), "dropbox"),
      record(QStringLiteral("not-a-uuid"), "s3"),
      record(newId(), "s3").replace(R"("usePathStyle":false)", R"("usePathStyle":"no")"),
      record(newId(), "s3", R"(,"connectedEmail":5)"),
      record(newId(), "s3").replace(R"("name":"N")", R"("name":null)"),
  };
  for (const QByteArray& b : bad) {
    // The bad record stands between two good ones, so a reader that skipped it, or stopped at it,
    // would still return accounts and fail the test.
    const QByteArray bytes = "[" + good + "," + b + "," + good + "]";
    // An earlier copy is already there, so the check below also shows that it is replaced by the
    // bytes just refused.
    test::writeFile(file() + QStringLiteral(".bak"), "older copy");
    test::writeFile(file(), bytes);
    ActivityCenter activity;
    CloudAccountStore store(file(), noMounts(), &activity);
    EXPECT_TRUE(store.accounts().isEmpty()) << b.toStdString();
    EXPECT_TRUE(store.hadUnreadableFile());
    EXPECT_EQ(test::readFile(file() + QStringLiteral(".bak")), bytes);
    EXPECT_EQ(test::readFile(file()), bytes) << "the bad file stays for repair";
    // The user is told once per refused file, and the title ends with the file's name.
    ASSERT_EQ(activity.activities().size(), 1);
    EXPECT_TRUE(activity.activities()[0].title.endsWith(QStringLiteral("remotes.json")));
  }
  test::writeFile(file(), "{not json");
  CloudAccountStore store(file(), noMounts());
  EXPECT_TRUE(store.accounts().isEmpty());
}

TEST_F(AccountStoreTest, MountsComeFromDetectionAndRefresh) {
  int calls = 0;
  // Each detection returns its own call number as the mount id, so the id shows which call a list
  // came from. Reading `mounts()` returns the held list: had it detected again, the id after the
  // refresh would be 3 and not 2.
  CloudAccountStore store(file(), [&] {
    ++calls;
    return QList<CloudMount>{
        {QString::number(calls), CloudProvider::other, std::nullopt, QStringLiteral("/m")}};
  });
  EXPECT_EQ(store.mounts()[0].id, QStringLiteral("1"));
  store.refreshMounts();
  EXPECT_EQ(store.mounts()[0].id, QStringLiteral("2"));
}

// The file is read once; only a restore that replaced the data files makes the store read it again,
// before its accounts are next used, and say so. A restored file that does not decode is handled as
// at construction: no accounts and a copy kept.
TEST_F(AccountStoreTest, ReadsTheFileAgainOnlyAfterARestoreReplacedIt) {
  const QString first = newId(), restored = newId();
  test::writeFile(file(), "[" + record(first, "s3") + "]");
  CloudAccountStore store(file(), noMounts());
  int announced = 0;
  QObject::connect(&store, &CloudAccountStore::accountsChanged, [&] { ++announced; });

  // The file changes on disk but nothing signals a restore, so the store must keep the account it
  // already has.
  test::writeFile(file(), "[" + record(restored, "r2") + "]");
  EXPECT_FALSE(store.reloadIfReplaced());
  ASSERT_EQ(store.accounts().size(), 1);
  EXPECT_EQ(uuidText(store.accounts()[0].id), first);

  // Moves on the process-wide generation that the store compares with the one it last read at. It
  // does not touch the store itself, which notices at its next use.
  DataFiles::replaced();
  EXPECT_FALSE(store.account(QUuid::fromString(first)).has_value());  // the first read after it reloads
  EXPECT_TRUE(store.account(QUuid::fromString(restored)).has_value());
  EXPECT_EQ(announced, 1);
  // The lookup above already caught up with the new generation, so there is nothing left to reload
  // and no second announcement.
  EXPECT_FALSE(store.reloadIfReplaced());

  test::writeFile(file(), "[" + record(newId(), "dropbox") + "]");
  DataFiles::replaced();
  // This time `usableAccounts()` is the first use after the restore, so it has to reload as
  // `account()` did.
  EXPECT_TRUE(store.usableAccounts().isEmpty());
  EXPECT_TRUE(store.accounts().isEmpty());
  EXPECT_TRUE(store.hadUnreadableFile());
  EXPECT_EQ(test::readFile(file() + ".bak"), test::readFile(file()));
  // Losing all accounts to an unreadable file is announced too, since listeners would otherwise go
  // on showing the old ones.
  EXPECT_EQ(announced, 2);
}

TEST(RemoteAccountTest, ReferencesUseTheUpperCaseId) {
  RemoteAccount a;
  // The id goes in as lower case and the references come out in upper case. A reference is looked
  // up by its text, so a change of case would leave stored secrets unfound.
  a.id = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
  EXPECT_EQ(a.secretKeyRef(), QStringLiteral("remote.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.secret"));
  EXPECT_EQ(a.clientSecretRef(), QStringLiteral("remote.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.clientSecret"));
  EXPECT_EQ(a.refreshTokenRef(), QStringLiteral("remote.0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D.refresh"));
  EXPECT_FALSE(isS3Family(RemoteKind::googleDrive));
  EXPECT_TRUE(isS3Family(RemoteKind::s3compatible));
}

// An account is usable when its required fields are not empty and its one deciding secret exists:
// `.secret` for the S3 family, `.refresh` for Google Drive. A Drive account with only a client
// secret is therefore not usable.
TEST_F(AccountStoreTest, UsableAccountsNeedTheirFieldsAndSecretInFileOrder) {
  NAVRILLO_REQUIRE_KEYCHAIN();
  struct Case {
    const char* kind;
    const char* extra;   // replaces fields of the record
    const char* secret;  // the reference suffix given a value, or ""
    bool usable;
  };
  const Case cases[] = {
      {"s3", "", ".secret", true},
      {"s3", "", "", false},
      {"r2", R"("endpoint":"")", ".secret", false},
      // Only emptiness counts: an endpoint that would not parse still makes the account usable.
      {"s3compatible", R"("endpoint":"not a url")", ".secret", true},
      {"s3", R"("accessKey":"")", ".secret", false},
      {"googleDrive", R"("clientId":"cid")", ".refresh", true},
      {"googleDrive", R"("clientId":"cid")", ".clientSecret", false},
      {"googleDrive", R"("clientId":"")", ".refresh", false},
  };
  QList<QByteArray> records;
  QStringList expected;
  QStringList made;
  for (const Case& c : cases) {
    const QString id = newId();
    QByteArray r = record(id, c.kind);
    // Swaps one field of the record for `extra`. For `"endpoint":""` the part before the first
    // colon is `"endpoint"`; the text from there to the next comma, the old address included, is
    // replaced. The field must thus be followed by another one, and its old value may not contain
    // a comma.
    if (*c.extra) {
      const QByteArray field = QByteArray(c.extra).split(':')[0];
      const qsizetype at = r.indexOf(field + ":");
      const qsizetype end = r.indexOf(',', at);
      r.replace(at, end - at, c.extra);
    }
    records << r;
    if (*c.secret) {
      const QString ref = QStringLiteral("remote.") + id + QString::fromLatin1(c.secret);
      // An empty value still counts as held.
      ASSERT_TRUE(KeychainStore::set(QString(), ref).has_value());
      made << ref;
    }
    if (c.usable) expected << id;
  }
  test::writeFile(file(), "[" + records.join(",") + "]");
  CloudAccountStore store(file(), noMounts());
  // Unusable accounts are still accounts: each record decodes and is listed, and only
  // `usableAccounts()` leaves some out.
  ASSERT_EQ(store.accounts().size(), qsizetype(std::size(cases)));
  QStringList usable;
  for (const RemoteAccount& a : store.usableAccounts()) usable << uuidText(a.id);
  // Comparing whole lists checks the file order as well as the choice.
  EXPECT_EQ(usable, expected);
  // Keychain entries are not part of the temporary folder, so they have to be removed by hand.
  for (const QString& ref : made) (void)KeychainStore::remove(ref);
}

TEST_F(AccountStoreTest, ClientsAreBuiltFromTheAccountAndItsSecrets) {
  NAVRILLO_REQUIRE_KEYCHAIN();
  // `pathStyle` is what the record says and `expectPathStyle` what the client ends up with. When
  // `client` is false the last two fields are not looked at.
  struct Case {
    const char* kind;
    const char* endpoint;
    const char* region;
    bool pathStyle;
    bool client;
    bool expectPathStyle;
    const char* expectRegion;
  };
  // Plain `s3` keeps the record's path-style flag, while `r2` and `s3compatible` get path style
  // although their records say false. An empty region becomes `auto`. An endpoint that is empty or
  // does not parse gives no client, even with the secret in place.
  const Case cases[] = {
      {"s3", "https://s3.amazonaws.com", "eu-west-1", false, true, false, "eu-west-1"},
      {"s3", "https://s3.amazonaws.com", "", true, true, true, "auto"},
      {"r2", "https://acct.r2.cloudflarestorage.com", "", false, true, true, "auto"},
      {"s3compatible", "http://127.0.0.1:9000", "us-east-1", false, true, true, "us-east-1"},
      {"s3compatible", "not a url", "", false, false, false, ""},
      {"s3", "", "", false, false, false, ""},
  };
  QList<QByteArray> records;
  QStringList refs;
  for (const Case& c : cases) {
    const QString id = newId();
    QByteArray r = record(id, c.kind);
    r.replace(R"("endpoint":"https://s3.example.org")", QByteArray(R"("endpoint":")") + c.endpoint + "\"");
    r.replace(R"("region":"")", QByteArray(R"("region":")") + c.region + "\"");
    if (c.pathStyle) r.replace(R"("usePathStyle":false)", R"("usePathStyle":true)");
    records << r;
    refs << QStringLiteral("remote.") + id + QStringLiteral(".secret");
    ASSERT_TRUE(KeychainStore::set(QStringLiteral("sk"), refs.last()).has_value());
  }
  const QString driveNoSecret = newId(), driveNoRefresh = newId();
  records
      << record(driveNoSecret, "googleDrive", R"(,"x":0)").replace(R"("clientId":"")", R"("clientId":"cid")")
      << record(driveNoRefresh, "googleDrive");
  // These two go last, in this order, because the next lines pick them by position: the first
  // Drive account gets only a refresh token, the second only a client secret.
  refs << QStringLiteral("remote.") + driveNoSecret + QStringLiteral(".refresh")
       << QStringLiteral("remote.") + driveNoRefresh + QStringLiteral(".clientSecret");
  ASSERT_TRUE(KeychainStore::set(QStringLiteral("rt"), refs[refs.size() - 2]).has_value());
  ASSERT_TRUE(KeychainStore::set(QStringLiteral("cs"), refs.last()).has_value());
  test::writeFile(file(), "[" + records.join(",") + "]");
  CloudAccountStore store(file(), noMounts());
  // Accounts keep the file's order, so account `i` belongs to case `i`, and the two Drive accounts
  // follow right after the last case.
  for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
    const Case& c = cases[i];
    const auto client = store.s3Client(store.accounts()[i]);
    ASSERT_EQ(client.has_value(), c.client) << c.kind << " " << c.endpoint;
    // An S3 account never yields a Drive client, whatever its endpoint; the reverse is checked
    // further down.
    EXPECT_FALSE(store.driveClient(store.accounts()[i]).has_value());
    if (!client) continue;
    EXPECT_EQ(client->configuration().usePathStyle, c.expectPathStyle) << c.kind << " " << c.endpoint;
    EXPECT_EQ(client->configuration().region, QString::fromLatin1(c.expectRegion));
    EXPECT_EQ(client->configuration().secretKey, QStringLiteral("sk"));
  }
  // Being configured and getting a client are separate questions. The first account has a client
  // id and a refresh token, so it counts as configured, but lacks the client secret that
  // `driveClient` needs. The second has that secret, so it gets a client in spite of its empty
  // client id and missing refresh token.
  const RemoteAccount& noSecret = store.accounts()[std::size(cases)];
  const RemoteAccount& noRefresh = store.accounts()[std::size(cases) + 1];
  EXPECT_TRUE(noSecret.isConfigured()) << "usable without its client secret ...";
  EXPECT_FALSE(store.driveClient(noSecret).has_value()) << "... but it gets no client";
  EXPECT_FALSE(noRefresh.isConfigured());
  ASSERT_TRUE(store.driveClient(noRefresh).has_value());
  // A missing refresh token is passed on as no value, not as an empty text.
  EXPECT_EQ(store.driveClient(noRefresh)->configuration().refreshToken, std::nullopt);
  EXPECT_EQ(store.driveClient(noRefresh)->configuration().clientSecret, QStringLiteral("cs"));
  EXPECT_FALSE(store.s3Client(noRefresh).has_value());
  for (const QString& ref : refs) (void)KeychainStore::remove(ref);
}

// Each reference made through `ref()` is removed in `TearDown`, which googletest also runs when an
// `ASSERT` has ended the test early.
class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override { NAVRILLO_REQUIRE_KEYCHAIN(); }
  void TearDown() override {
    for (const QString& ref : made) (void)KeychainStore::remove(ref);
  }
  // Notes the reference before anything is stored under it, so a write that fails half-way through
  // a test is still cleaned up. Calling it again for the same id and suffix returns the same text
  // and only adds a second removal.
  QString ref(const QUuid& id, const char* suffix) {
    const QString r = QStringLiteral("remote.") + uuidText(id) + QString::fromLatin1(suffix);
    made << r;
    return r;
  }
  QStringList made;
  QTemporaryDir dir;
};

TEST_F(KeychainTest, SetAddsThenReplacesAndGetReadsText) {
  const QString r = ref(QUuid::createUuid(), ".secret");
  EXPECT_EQ(KeychainStore::get(r), std::nullopt);
  ASSERT_TRUE(KeychainStore::set(QStringLiteral("first"), r).has_value());
  ASSERT_TRUE(KeychainStore::set(QStringLiteral("second ünï"), r).has_value());
  EXPECT_EQ(KeychainStore::get(r), QStringLiteral("second ünï"));
  ASSERT_TRUE(KeychainStore::set(QString(), r).has_value());
  // An empty text is a stored value and differs from `std::nullopt`, which stands for no entry.
  EXPECT_EQ(KeychainStore::get(r), QString());
  // `setData` stores raw bytes, so it can put something under the reference that `set` could not
  // produce from text. The space after `\xfe` also ends the escape, which would otherwise take in
  // the `ba` of `bad`.
  ASSERT_TRUE(KeychainStore::setData(QByteArray("\xff\xfe bad", 6), r).has_value());
  EXPECT_EQ(KeychainStore::get(r), std::nullopt) << "bytes that are not UTF-8 read as absent";
}

TEST_F(KeychainTest, ReferencedSecretsGatherWhatExistsForEveryIdInTheFile) {
  const QUuid drive = QUuid::createUuid(), s3 = QUuid::createUuid();
  ASSERT_TRUE(KeychainStore::set(QStringLiteral("tok"), ref(drive, ".refresh")).has_value());
  ASSERT_TRUE(KeychainStore::set(QStringLiteral("sk"), ref(s3, ".secret")).has_value());
  const QString file = dir.filePath(QStringLiteral("remotes.json"));
  // A lower-case id still names the upper-case references; a record the store could not decode counts.
  test::writeFile(file,
                  QStringLiteral(R"([{"id":"%1","kind":"googleDrive"},{"id":"%2"},{"id":5},{"name":"x"}])")
                      .arg(uuidText(drive).toLower(), uuidText(s3))
                      .toUtf8());
  // Only values that exist are returned: each account has one entry here, and its other references
  // are left out rather than given as empty. The records with a numeric id or none are passed over
  // without spoiling the rest.
  const QMap<QString, QString> got = KeychainStore::referencedSecrets(file);
  EXPECT_EQ(got, (QMap<QString, QString>{{ref(drive, ".refresh"), QStringLiteral("tok")},
                                         {ref(s3, ".secret"), QStringLiteral("sk")}}));
  // An object instead of a list, a list without records and text that is not JSON all name no ids,
  // so the result is empty and not an error.
  for (const char* bad : {"{\"id\":1}", "[1]", "not json"}) {
    test::writeFile(file, bad);
    EXPECT_TRUE(KeychainStore::referencedSecrets(file).isEmpty()) << bad;
  }
  EXPECT_TRUE(KeychainStore::referencedSecrets(dir.filePath(QStringLiteral("missing.json"))).isEmpty());
}

TEST_F(KeychainTest, RestoreChecksEveryRuleBeforeWriting) {
  const QUuid id = QUuid::createUuid(), foreign = QUuid::createUuid();
  const QByteArray remotes = QStringLiteral(R"([{"id":"%1"}])").arg(uuidText(id)).toUtf8();
  // With no secrets to restore there is nothing to check against, so missing accounts are no
  // reason to refuse.
  EXPECT_EQ(KeychainStore::restoreReferencedSecrets({}, std::nullopt), 0);
  EXPECT_EQ(
      KeychainStore::restoreReferencedSecrets({{ref(id, ".secret"), QStringLiteral("v")}}, std::nullopt),
      std::nullopt);
  EXPECT_EQ(
      KeychainStore::restoreReferencedSecrets({{ref(id, ".secret"), QStringLiteral("v")}}, QByteArray("{}")),
      std::nullopt);

  // One-byte characters, so the length in characters equals the length in bytes that the limit
  // counts. Exactly this length is accepted below and one more is refused.
  const QString limit(KeychainStore::kMaxRestoredValueBytes, QLatin1Char('a'));
  struct Case {
    QMap<QString, QString> secrets;
    std::optional<int> result;
  };
  // Each case pairs an acceptable `.secret` with an entry that breaks a rule: an id not in the
  // accounts, or a value one byte too long. The acceptable one must not be stored either.
  const Case refused[] = {
      {{{ref(id, ".secret"), QStringLiteral("v")}, {ref(foreign, ".secret"), QStringLiteral("w")}},
       std::nullopt},
      {{{ref(id, ".secret"), QStringLiteral("v")}, {ref(id, ".refresh"), limit + QLatin1Char('a')}},
       std::nullopt},
  };
  for (const Case& c : refused) {
    // `std::nullopt` means refused, which differs from the 0 returned when the restore went
    // through with no failed write.
    EXPECT_EQ(KeychainStore::restoreReferencedSecrets(c.secrets, remotes), c.result);
    EXPECT_EQ(KeychainStore::get(ref(id, ".secret")), std::nullopt) << "nothing was written";
  }
  EXPECT_EQ(KeychainStore::restoreReferencedSecrets(
                {{ref(id, ".secret"), QStringLiteral("v")}, {ref(id, ".refresh"), limit}}, remotes),
            0);
  EXPECT_EQ(KeychainStore::get(ref(id, ".secret")), QStringLiteral("v"));
  EXPECT_EQ(KeychainStore::get(ref(id, ".refresh"))->size(), limit.size());
}

// The status number is only shown when there is no message; a message is used alone, without the
// number.
TEST(KeychainFailureTest, DescriptionWithoutAMessageNamesTheStatus) {
  EXPECT_EQ((KeychainStore::Failure{-25300, {}}).localizedDescription(),
            QStringLiteral("Keychain error -25300"));
  EXPECT_EQ((KeychainStore::Failure{2, QStringLiteral("Locked")}).localizedDescription(),
            QStringLiteral("Locked"));
}

}  // namespace
}  // namespace navrillo
