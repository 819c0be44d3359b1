/*
 * Checks how TransferManager sends files to remote accounts: first the texts it makes from file
 * names, then whole uploads to a local S3 peer and to an HTTP server that plays Google Drive. A
 * test writes an account with its secrets, puts files below src(), calls run() and compares the
 * record with what the other side received. The account has to come first, because the store and
 * the manager do not exist until it is written. UploadTest holds the common parts, and
 * DriveUploadTest adds the fixed replies. Failing transfers are checked both for their text and
 * for what was sent before they ended.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "cloud/transfer_manager.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "s3_peer.hpp"
#include "support.hpp"
#include "support/http_fixture.hpp"

namespace navrillo {
namespace {

using S = Transfer::StateCase;

TEST(UploadNamesTest, ObjectKeysAndDriveNames) {
  struct Case {
    const char* prefix;
    const char* relative;
    const char* key;
  };
  // An empty prefix brings no leading slash, while one that the prefix has is kept. The prefix may
  // end in a slash or not: "backups/" and "/root" both get exactly one before S.
  const Case cases[] = {
      {"backups/", "report.pdf", "backups/S/report.pdf"},
      {"", "report.pdf", "S/report.pdf"},
      {"/root", "Photos/2024/a.jpg", "/root/S/Photos/2024/a.jpg"},
      {"a//", "x", "a//S/x"},  // "a///S" loses one slash in the single pass
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransferManager::objectKey(QString::fromUtf8(c.prefix), QStringLiteral("S"),
                                         QString::fromUtf8(c.relative)),
              QString::fromUtf8(c.key))
        << c.prefix;
  EXPECT_EQ(TransferManager::driveFileName(QStringLiteral("Photos/2024/a.jpg")),
            QStringLiteral("Photos \u00B7 2024 \u00B7 a.jpg"));
}

// A name's bytes as the text of keys and Drive names: UTF-8 as it was (also U+FFFD itself), other
// bytes and a "%" before two hex digits escaped, so no two names share a text and each comes back.
TEST(UploadNamesTest, NamesThatAreNotUtf8KeepEveryByteReversibly) {
  // A "%" is escaped only where it could be read as an escape: in "%%41" the first is followed by
  // "%4", no hex pair, and stays, the second becomes "%25", giving "%%2541". In "50%off %" neither
  // has two hex digits after it. Of a sequence that is cut short or not allowed in UTF-8, each
  // byte is escaped by itself.
  const struct {
    QByteArray name;
    const char* text;
  } cases[] = {
      {"caf\xe9.txt", "caf%E9.txt"},
      {"caf\xe8.txt", "caf%E8.txt"},
      {"caf\xef\xbf\xbd.txt", "caf\xef\xbf\xbd.txt"},
      {"r\xc3\xa9sum\xc3\xa9 100%.pdf", "r\xc3\xa9sum\xc3\xa9 100%.pdf"},
      {"50%off %", "50%off %"},
      {"a%41 %e9", "a%2541 %25e9"},
      {"%%41", "%%2541"},
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80",
       "%C0%AF %ED%A0%80 %F4%90%80%80"},  // overlong, surrogate, too high
      {"cut \xe2\x82", "cut %E2%82"},
      {"\xf0\x9f\x93\x81 dir/\xff", "\xf0\x9f\x93\x81 dir/%FF"},
  };
  QSet<QString> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const QString path = NativePath::decode(c.name);
    const QString text = TransferManager::remoteText(path);
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(NativePath::encode(TransferManager::pathFromRemoteText(text)), c.name);
    texts.insert(text);
  }
  // A set as large as the table proves that no two names share a text.
  EXPECT_EQ(texts.size(), qsizetype(std::size(cases)));
  EXPECT_EQ(TransferManager::objectKey(QStringLiteral("p%41/"), QStringLiteral("S"),
                                       NativePath::decode("d/caf\xe9.txt")),
            QStringLiteral("p%41/S/d/caf%E9.txt"));  // the prefix is the account's own text
  EXPECT_EQ(TransferManager::driveFileName(NativePath::decode("d/caf\xe9.txt")),
            QStringLiteral("d \u00B7 caf%E9.txt"));
}

// A remotes.json of one account and its secrets in the keychain, removed again at the end.
class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override { NAVRILLO_REQUIRE_KEYCHAIN(); }
  void TearDown() override {
    // The secrets lie outside the temporary directory and would outlast it. The results are
    // dropped because a test may not have stored each of them, or may have removed one already.
    for (const QString& ref : RemoteAccount::referencesOf(id)) (void)KeychainStore::remove(ref);
  }
  // Builds the account, then the store and the manager that use it, so a test calls this before
  // anything else that needs them. fields is a piece of JSON without outer braces; secrets maps a
  // suffix such as ".secret" to its value, stored under "remote.", the id and that suffix. Call it
  // once per test: a second call would destroy the old store while the manager built on it still
  // exists.
  void account(const QString& fields, const QMap<QString, QString>& secrets) {
    test::writeFile(dir.filePath(QStringLiteral("remotes.json")),
                    QStringLiteral(R"([{"id":"%1","name":"N","region":"","usePathStyle":false,%2}])")
                        .arg(uuidText(id), fields)
                        .toUtf8());
    for (auto it = secrets.begin(); it != secrets.end(); ++it)
      ASSERT_TRUE(
          KeychainStore::set(it.value(), QStringLiteral("remote.") + uuidText(id) + it.key()).has_value());
    store = std::make_unique<CloudAccountStore>(dir.filePath(QStringLiteral("remotes.json")),
                                                [] { return QList<CloudMount>{}; });
    manager = std::make_unique<TransferManager>(*store, center);
  }
  // The three texts go in through one arg() call, so a percent sign in one of them is not taken as
  // the place of the next.
  void s3Account(const test::S3Peer& peer, const QString& prefix) {
    account(QStringLiteral(R"("kind":"s3compatible","endpoint":"http://127.0.0.1:%1","bucket":"%2",)"
                           R"("accessKey":"%3","prefix":"%4","clientId":"","driveFolder":"")")
                .arg(peer.port())
                .arg(test::S3Peer::kBucket, test::S3Peer::kAccess, prefix),
            {{QStringLiteral(".secret"), test::S3Peer::kSecret}});
  }
  QString src(const QString& rel) const { return dir.filePath(QStringLiteral("src/") + rel); }
  // Returns the live record in the manager's list, which the wait itself reads as it changes. Read
  // what you need before the next run(), since a new record may move the old ones. When the wait
  // runs out the test goes on, with an unfinished record.
  const Transfer& run(const QString& source) {
    manager->enqueue({source}, BackupTarget::remote(id), QStringLiteral("remote"));
    const Transfer& t = manager->transfers().last();
    EXPECT_TRUE(test::waitUntil([&] { return t.state.isFinished() && center.runningCount() == 0; }, 60000));
    return t;
  }
  // Asks the store through a client of its own, so the result shows what really arrived and not
  // what a record claims. Sorted, so tests can use fixed positions.
  static QStringList keys(const test::S3Peer& peer) {
    QStringList out;
    const auto listed = S3Client(peer.configuration()).listObjects(std::nullopt, std::nullopt, 1000);
    if (listed)
      for (const auto& o : *listed) out << o.key;
    out.sort();
    return out;
  }

  QUuid id = QUuid::createUuid();
  QTemporaryDir dir;
  NativeFileJobCenter center;
  std::unique_ptr<CloudAccountStore> store;
  std::unique_ptr<TransferManager> manager;
};

TEST_F(UploadTest, S3UploadsEveryFileUnderOneStamp) {
  test::S3Peer peer;
  // Has to come before s3Account(), which writes the peer's port into the account.
  if (!peer.running()) GTEST_SKIP() << "s3rver did not start (tests/peers/s3rver needs npm ci)";
  s3Account(peer, QStringLiteral("backups/"));
  test::writeFile(src(QStringLiteral("Photos/2024/a.jpg")), "jpeg-bytes");
  test::writeFile(src(QStringLiteral("Photos/b.txt")), "bb");
  const Transfer& t = run(src(QStringLiteral("Photos")));
  ASSERT_EQ(t.state.value, S::completed) << t.state.failure.toStdString();
  EXPECT_EQ(t.total, 12);
  EXPECT_EQ(t.transferred, 12);
  const QStringList got = keys(peer);
  ASSERT_EQ(got.size(), 2);
  // The second part of a key such as backups/S/Photos/b.txt, with S for the stamp. Taking it from
  // the first key and expecting it in both shows that the two files share one stamp, whatever the
  // time.
  const QString stamp = got[0].section(QLatin1Char('/'), 1, 1);
  EXPECT_EQ(got, (QStringList{QStringLiteral("backups/%1/Photos/2024/a.jpg").arg(stamp),
                              QStringLiteral("backups/%1/Photos/b.txt").arg(stamp)}));
  EXPECT_EQ(peer.object(got[0]), QByteArray("jpeg-bytes"));
}

// Names that differ only in bytes that are not UTF-8 (and the one that is U+FFFD) land under keys of
// their own, each object holding its own file.
TEST_F(UploadTest, S3KeepsNamesThatAreNotUtf8Apart) {
  test::S3Peer peer;
  if (!peer.running()) GTEST_SKIP() << "s3rver did not start (tests/peers/s3rver needs npm ci)";
  s3Account(peer, QStringLiteral("b/"));
  const QByteArray folder = NativePath::encode(src(QStringLiteral("Caf")));
  ASSERT_TRUE(QDir().mkpath(src(QStringLiteral("Caf"))));
  const QList<QByteArray> names{"caf\xe9.txt", "caf\xe8.txt", "caf\xef\xbf\xbd.txt"};
  for (const QByteArray& name : names) {
    QFile f;
    ASSERT_TRUE(NativePath::open(f, NativePath::decode(folder + '/' + name), QIODevice::WriteOnly));
    // The content is the name itself, so an object later tells which file it came from. The file
    // is closed at the end of each turn, before the upload reads it.
    f.write(name);
  }
  const Transfer& t = run(src(QStringLiteral("Caf")));
  ASSERT_EQ(t.state.value, S::completed) << t.state.failure.toStdString();
  const QStringList got = keys(peer);
  ASSERT_EQ(got.size(), 3) << got.join(' ').toStdString();
  const QString stamp = got[0].section(QLatin1Char('/'), 1, 1);
  QSet<QByteArray> stored;
  for (const QString& key : got) {
    // Parts 0 to 2 are the prefix, the stamp and Caf; the rest is the escaped name, so
    // "caf%E9.txt" comes back as the byte E9 between "caf" and ".txt".
    const QByteArray name =
        NativePath::encode(TransferManager::pathFromRemoteText(key.section(QLatin1Char('/'), 3)));
    EXPECT_EQ(key.section(QLatin1Char('/'), 0, 2), "b/" + stamp + "/Caf");
    EXPECT_EQ(peer.object(key), name);  // each object holds the file of that very name
    stored.insert(name);
  }
  EXPECT_EQ(stored, QSet<QByteArray>(names.begin(), names.end()));
  FileSystemService::removeTree(src(QStringLiteral("Caf")));
}

// Two sources of one name queued together share a run (the clock held at one second): the second
// to begin would store its files under the first one's keys, and is refused with the clash named
// before it sends anything; the store keeps the first one's file.
TEST_F(UploadTest, S3RefusesASecondSourceBoundForTheKeysOfTheFirst) {
  test::S3Peer peer;
  if (!peer.running()) GTEST_SKIP() << "s3rver did not start (tests/peers/s3rver needs npm ci)";
  s3Account(peer, QStringLiteral("b/"));
  const QDateTime now = QDateTime::currentDateTime();
  // Left to the real clock, the two could begin in different seconds, get different stamps and
  // never clash.
  manager->setClock([now] { return now; });
  test::writeFile(src(QStringLiteral("home/docs/plan.txt")), "home");
  test::writeFile(src(QStringLiteral("work/docs/plan.txt")), "work");
  const QList<QUuid> ids =
      manager->enqueue({src(QStringLiteral("home/docs")), src(QStringLiteral("work/docs"))},
                       BackupTarget::remote(id), QStringLiteral("remote"));
  ASSERT_TRUE(test::waitUntil(
      [&] {
        for (const Transfer& t : manager->transfers())
          if (!t.state.isFinished()) return false;
        return center.runningCount() == 0;
      },
      60000));
  // The path in a key begins at the source's own name; home and work are lost, so both files are
  // bound for this one key.
  const QString key = QStringLiteral("b/%1/docs/plan.txt").arg(TransferManager::dateStamp(now));
  QStringList failures;
  for (const Transfer& t : manager->transfers())
    if (t.state.value == S::failed) failures << t.state.failure;
  ASSERT_EQ(failures.size(), 1) << failures.join('\n').toStdString();
  // The row's text is the upload failure's, cut at 200 characters after "HTTP 0: ".
  EXPECT_TRUE(failures[0].contains(" would be stored under the same name, “" + key))
      << failures[0].toStdString();
  for (const char* side : {"home", "work"})
    EXPECT_TRUE(failures[0].contains(src(QString::fromLatin1(side) + "/docs/plan.txt"))) << side;
  EXPECT_EQ(keys(peer), QStringList{key});
  // The stored text, home or work, is also the name of the folder it came from, so it gives the
  // path the message has to begin with.
  const QByteArray kept = peer.object(key);
  EXPECT_TRUE(failures[0].startsWith("HTTP 0: “" + src(QString::fromUtf8(kept) + "/docs/plan.txt") + "”"))
      << "the refusal names first the file the store holds: " << kept.toStdString();
  FileSystemService::removeTree(src({}));
}

TEST_F(UploadTest, S3LocalFailuresAndMissingClient) {
  test::S3Peer peer;
  if (!peer.running()) GTEST_SKIP() << "s3rver did not start (tests/peers/s3rver needs npm ci)";
  s3Account(peer, {});
  QDir().mkpath(src(QStringLiteral("Empty")));
  const Transfer& missing = run(src(QStringLiteral("gone")));
  EXPECT_EQ(missing.state, Transfer::State::failed(QStringLiteral("HTTP 0: source not found: ") +
                                                   src(QStringLiteral("gone"))));
  const Transfer& empty = run(src(QStringLiteral("Empty")));
  EXPECT_EQ(empty.state, Transfer::State::failed(QStringLiteral("HTTP 0: source is empty or unreadable: ") +
                                                 src(QStringLiteral("Empty"))));
  EXPECT_TRUE(keys(peer).isEmpty());

  (void)KeychainStore::remove(RemoteAccount::referencesOf(id)[0]);
  test::writeFile(src(QStringLiteral("a.txt")), "a");
  // The file can be read, so the failure comes from the account, whose first keychain entry has
  // just been removed.
  EXPECT_EQ(run(src(QStringLiteral("a.txt"))).state,
            Transfer::State::failed(QStringLiteral("Invalid endpoint URL")));
}

TEST_F(UploadTest, S3CancelBetweenFilesSendsNoMore) {
  test::S3Peer peer;
  if (!peer.running()) GTEST_SKIP() << "s3rver did not start (tests/peers/s3rver needs npm ci)";
  s3Account(peer, {});
  for (const char* f : {"Set/1.txt", "Set/2.txt", "Set/3.txt"})
    test::writeFile(src(QString::fromUtf8(f)), "12345");
  bool asked = false;
  QObject::connect(manager.get(), &TransferManager::transfersChanged, [&] {
    const Transfer& t = manager->transfers().last();
    // The files have 5 bytes each, so a count of 5 on a running transfer means that the first is
    // sent and the second is not yet counted. With files of another size the cancel would not be
    // asked for.
    if (!asked && t.state.value == S::running && t.transferred == 5) {
      asked = true;
      manager->cancel(t);
    }
  });
  const Transfer& t = run(src(QStringLiteral("Set")));
  EXPECT_TRUE(asked);
  EXPECT_EQ(t.state.value, S::cancelled);
  ASSERT_TRUE(test::waitUntil([&] { return center.runningCount() == 0; }));
  EXPECT_EQ(keys(peer).size(), 1);
}

TEST_F(UploadTest, S3FrozenStoreEndsInTheTimeOut) {
  test::S3Peer peer;
  if (!peer.running()) GTEST_SKIP() << "s3rver did not start (tests/peers/s3rver needs npm ci)";
  s3Account(peer, {});
  // Set before the freeze so that the wait is short: a frozen peer gives no answer, and only the
  // client's time limit can end the transfer.
  store->setClientSettings({{}, 1500, {}});
  test::writeFile(src(QStringLiteral("a.txt")), "a");
  peer.freeze();
  const Transfer& t = run(src(QStringLiteral("a.txt")));
  // Before the checks, so the peer runs again whatever they find.
  peer.thaw();
  EXPECT_EQ(t.state.value, S::failed);
  EXPECT_FALSE(t.state.failure.isEmpty());
}

// Plays Google's sign-in and Drive with one local HTTP server: driveAccount() gives it fixed
// replies and points the account's client at it, and bodies() reads back what it was sent. Create
// the server in the test before the account, as its address goes into both the replies and the
// client's settings.
class DriveUploadTest : public UploadTest {
 protected:
  // The list reply has no files, so the client finds no backup folder and has to create one; both
  // folders get the id F1. An upload takes two requests, a POST whose Location header names the
  // session, which is why base is needed, and a PUT of the content to it. Keep the PUT route last:
  // a test changes it through back().
  std::vector<testsupport::HttpRoute> routes(const std::string& base) const {
    return {
        {"POST",
         "/token",
         200,
         {{"Content-Type", "application/json"}},
         R"({"access_token":"tok","expires_in":3600})"},
        {"GET", "/drive/v3/files", 200, {{"Content-Type", "application/json"}}, R"({"files":[]})"},
        {"POST", "/drive/v3/files", 200, {{"Content-Type", "application/json"}}, R"({"id":"F1"})"},
        {"POST", "/upload/drive/v3/files", 200, {{"Location", base + "/session"}}, ""},
        {"PUT", "/session", 200, {{"Content-Type", "application/json"}}, R"({"id":"file"})"},
    };
  }
  void driveAccount(testsupport::HttpServer& server, const QString& folder) {
    server.set_routes(routes(server.base_url()));
    account(QStringLiteral(R"("kind":"googleDrive","endpoint":"","bucket":"","accessKey":"","prefix":"",)"
                           R"("clientId":"cid","driveFolder":"%1")")
                .arg(folder),
            {{QStringLiteral(".clientSecret"), QStringLiteral("cs")},
             {QStringLiteral(".refresh"), QStringLiteral("rt")}});
    CloudAccountStore::ClientSettings settings;
    const QUrl base(QString::fromStdString(server.base_url()));
    settings.google.oauth = base;
    settings.google.drive = base;
    settings.google.timeoutMs = 5000;
    // After account(), which makes the store.
    store->setClientSettings(settings);
  }
  static QStringList bodies(const testsupport::HttpServer& server, const std::string& method,
                            const std::string& path) {
    QStringList out;
    for (const auto& r : server.requests())
      if (r.method == method && r.path == path) out << QString::fromStdString(r.body);
    return out;
  }
};

TEST_F(DriveUploadTest, FilesGoFlatIntoTheStampFolderOfTheBackupFolder) {
  testsupport::HttpServer server({}, false);
  driveAccount(server, QStringLiteral("Archive"));
  test::writeFile(src(QStringLiteral("Photos/2024/a.jpg")), "jpeg");
  const Transfer& t = run(src(QStringLiteral("Photos")));
  ASSERT_EQ(t.state.value, S::completed) << t.state.failure.toStdString();
  EXPECT_EQ(t.transferred, 4);
  const QStringList folders = bodies(server, "POST", "/drive/v3/files");
  // The source's folders Photos and 2024 are not created: only the backup folder, at the top level
  // and so without parents, and the stamp folder inside it.
  ASSERT_EQ(folders.size(), 2);
  EXPECT_TRUE(folders[0].contains(QStringLiteral(R"("name":"Archive")")));
  EXPECT_FALSE(folders[0].contains(QStringLiteral("parents")));
  EXPECT_TRUE(folders[1].contains(QStringLiteral(R"("parents":["F1"])")));
  const QStringList uploads = bodies(server, "POST", "/upload/drive/v3/files");
  ASSERT_EQ(uploads.size(), 1);
  EXPECT_TRUE(uploads[0].contains(QStringLiteral("\"name\":\"Photos \u00B7 2024 \u00B7 a.jpg\"")))
      << uploads[0].toStdString();
}

TEST_F(DriveUploadTest, MissingSourceFailsAfterTheFoldersAreMade) {
  testsupport::HttpServer server({}, false);
  driveAccount(server, {});
  const Transfer& t = run(src(QStringLiteral("gone")));
  EXPECT_EQ(t.state, Transfer::State::failed(QStringLiteral("HTTP 0: source not found: ") +
                                             src(QStringLiteral("gone"))));
  const QStringList folders = bodies(server, "POST", "/drive/v3/files");
  ASSERT_EQ(folders.size(), 2);
  EXPECT_TRUE(folders[0].contains(QStringLiteral(R"("name":"Navrillo Backups")")));
  EXPECT_TRUE(bodies(server, "POST", "/upload/drive/v3/files").isEmpty());

  (void)KeychainStore::remove(RemoteAccount::referencesOf(id)[1]);
  // The source is still missing, but now the account's own failure comes out: the client is made
  // before the source is looked at.
  EXPECT_EQ(run(src(QStringLiteral("gone"))).state,
            Transfer::State::failed(GoogleDriveClient::Failure::notConfigured().localizedDescription()));
}

TEST_F(DriveUploadTest, FailureOnTheThirdFileKeepsTheFirstTwoAndSendsNoMore) {
  testsupport::HttpServer server({}, false);
  driveAccount(server, {});
  std::vector<testsupport::HttpRoute> table = routes(server.base_url());
  // The route at the back is the PUT to the session. After two uses it is spent and the same
  // request falls through to the route added next, which answers 500.
  table.back().times = 2;  // the third file's upload is refused
  table.push_back({"PUT", "/session", 500, {{"Content-Type", "application/json"}}, R"({"error":"backend"})"});
  server.set_routes(table);
  for (int i = 1; i <= 5; ++i) test::writeFile(src(QStringLiteral("Five/%1.txt").arg(i)), "1234");
  const Transfer& t = run(src(QStringLiteral("Five")));
  EXPECT_EQ(t.state.value, S::failed);
  EXPECT_TRUE(t.state.failure.contains(QStringLiteral("500"))) << t.state.failure.toStdString();
  EXPECT_EQ(t.total, 20);
  // Two files of 4 bytes; the third was refused and adds nothing.
  EXPECT_EQ(t.transferred, 8);
  // The third opened its session before its PUT failed; files 4 and 5 were not begun.
  EXPECT_EQ(bodies(server, "POST", "/upload/drive/v3/files").size(), 3);
}

// What the walk of a source could not read: a folder whose name is not UTF-8 is read whole; a folder
// this process may not read fails the transfer before any file is sent, never "completed" with
// the rest. (The locked case runs as nobody under ctest: root reads every folder.)
TEST_F(DriveUploadTest, SourcesAreSentWholeOrTheUnreadableTransferFails) {
  testsupport::HttpServer server({}, false);
  driveAccount(server, {});
  const QByteArray five = NativePath::encode(src(QStringLiteral("Five")));
  for (const char* f : {"a.txt", "b.txt", "shut/c.txt", "shut/d.txt"})
    test::writeFile(src(QStringLiteral("Five/") + f), "1234");
  ASSERT_EQ(::mkdir(five + "/album\xe9", 0755), 0);
  QFile e;
  ASSERT_TRUE(NativePath::open(e, NativePath::decode(five + "/album\xe9/e.txt"), QIODevice::WriteOnly));
  e.write("1234");
  // Closed by hand because e is still in scope when the upload reads the file.
  e.close();

  const Transfer& whole = run(src(QStringLiteral("Five")));
  EXPECT_EQ(whole.state.value, S::completed) << whole.state.failure.toStdString();
  EXPECT_EQ(whole.total, 20);
  EXPECT_EQ(bodies(server, "POST", "/upload/drive/v3/files").size(), 5);

  if (::geteuid() != 0) {
    ::chmod((five + "/shut").constData(), 0);
    const Transfer& locked = run(src(QStringLiteral("Five")));
    ::chmod((five + "/shut").constData(), 0755);
    // The locked folder counts as 1 item, though it holds two files, since its inside could not be
    // listed.
    EXPECT_EQ(locked.state,
              Transfer::State::failed(QStringLiteral("HTTP 0: 1 item of the source could not be read: ") +
                                      src(QStringLiteral("Five/shut"))));
    EXPECT_EQ(bodies(server, "POST", "/upload/drive/v3/files").size(), 5);  // nothing more was sent
  }
  FileSystemService::removeTree(src(QStringLiteral("Five")));
}

// A file this process may not read fails the transfer as a locked folder does, before any file is
// sent, whether it lies inside the source or is the source. (Run as nobody under ctest: root reads
// every file.)
TEST_F(DriveUploadTest, UnreadableFilesFailTheTransferBeforeAnythingIsSent) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: a file without permissions stays readable";
  testsupport::HttpServer server({}, false);
  driveAccount(server, {});
  for (const char* f : {"a.txt", "b.txt", "shut.txt"})
    test::writeFile(src(QStringLiteral("Six/") + f), "1234");
  const QString shut = src(QStringLiteral("Six/shut.txt"));
  ASSERT_EQ(::chmod(NativePath::encode(shut).constData(), 0), 0);
  // Both turns expect the same text: the path named is that of the unreadable file, not of the
  // source.
  for (const QString& source : {src(QStringLiteral("Six")), shut}) {
    SCOPED_TRACE(source.toStdString());
    const Transfer& t = run(source);
    EXPECT_EQ(t.state, Transfer::State::failed(
                           QStringLiteral("HTTP 0: 1 item of the source could not be read: ") + shut));
    EXPECT_TRUE(bodies(server, "POST", "/upload/drive/v3/files").isEmpty());
  }
  ::chmod(NativePath::encode(shut).constData(), 0644);
  FileSystemService::removeTree(src(QStringLiteral("Six")));
}

// Drive names flatten the folders of a source: two files whose names would meet there are refused,
// naming the name, before anything is sent.
TEST_F(DriveUploadTest, FilesWhoseDriveNamesWouldMeetAreRefused) {
  testsupport::HttpServer server({}, false);
  driveAccount(server, {});
  // This file and the next, which has the middle dot in its own name, both flatten to "Clash · a ·
  // b.txt".
  test::writeFile(src(QStringLiteral("Clash/a/b.txt")), "1");
  test::writeFile(src(QStringLiteral("Clash/a \u00B7 b.txt")), "2");
  const Transfer& t = run(src(QStringLiteral("Clash")));
  EXPECT_EQ(t.state.value, S::failed);
  EXPECT_TRUE(t.state.failure.endsWith(QStringLiteral(
      " would be stored under the same name, “Clash \u00B7 a \u00B7 b.txt”; nothing was sent")))
      << t.state.failure.toStdString();
  EXPECT_TRUE(t.state.failure.contains(src(QStringLiteral("Clash/a/b.txt"))))
      << t.state.failure.toStdString();
  EXPECT_TRUE(bodies(server, "POST", "/upload/drive/v3/files").isEmpty());
  FileSystemService::removeTree(src(QStringLiteral("Clash")));
}

}  // namespace
}  // namespace navrillo
