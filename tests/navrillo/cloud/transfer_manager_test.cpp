/*
 * Runs TransferManager on real files in a temporary directory, mostly as backups into a folder
 * that plays the part of a mount, and checks the records, the copied trees and the jobs it leaves.
 * The fixture ties together an account store, a job center and the manager built on both.
 * Transfers run on after enqueue returns, so a test waits for the record and the center before it
 * looks at the disk. Where a transfer must stay queued, the test first takes the center's slots
 * with HeldSlots. The last tests call the static helpers that list sources and format stamps.
 */
#include "cloud/transfer_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>

#include "support.hpp"

namespace navrillo {
namespace {

using S = Transfer::StateCase;

class TransferManagerTest : public ::testing::Test {
 protected:
  TransferManagerTest()
      : store(dir.filePath(QStringLiteral("remotes.json")), [] { return QList<CloudMount>{}; }) {
    // The mount has to exist up front, but nothing below it does: tests can tell from a missing
    // backup folder that no copy began.
    QDir().mkpath(mount());
  }
  QString mount() const { return dir.filePath(QStringLiteral("mount")); }
  QString src(const QString& rel) const { return dir.filePath(QStringLiteral("src/") + rel); }
  const Transfer& record(const QUuid& id) const {
    for (const Transfer& t : manager->transfers())
      if (t.id == id) return t;
    // An unknown id ends here; the static object gives the returned reference something that
    // outlives the call.
    static const Transfer none;
    return none;
  }
  bool finished(const QUuid& id) {
    // Two waits, as a record can be finished while its job still runs: a running transfer that is
    // cancelled changes state at once, yet its copy goes on. Without the second wait the disk
    // could still change under the checks. If the first wait runs out, the second is skipped and
    // the result is false.
    return test::waitUntil([&] { return record(id).state.isFinished(); }) &&
           test::waitUntil([&] { return center.runningCount() == 0; });
  }
  // The dated folders below "Navrillo Backups", oldest first.
  QStringList stampFolders() const {
    // A stamp runs from year to second in fields of fixed width, so order by name is order by
    // time. A backup folder that was never made gives an empty list.
    QStringList stamps = QDir(mount() + QStringLiteral("/Navrillo Backups"))
                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (QString& s : stamps) s = mount() + QStringLiteral("/Navrillo Backups/") + s;
    return stamps;
  }
  // The one dated folder below "Navrillo Backups".
  QString stampFolder() const {
    const QStringList stamps = stampFolders();
    // Empty for no folder as well as for several; check it before giving it to entries(), because
    // QDir takes an empty path as the working directory.
    return stamps.size() == 1 ? stamps[0] : QString();
  }
  QStringList entries(const QString& folder) const {
    // Hidden is needed to see partial items, whose names begin with a dot, and System to see pipes
    // and broken links, so an empty result means the folder holds nothing.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                                  QDir::Name);
  }

  // dir comes first among the members because the store's path is made from it, and manager comes
  // last so that it is destroyed before the store and center it was built on.
  QTemporaryDir dir;
  NativeFileJobCenter center;
  CloudAccountStore store;
  std::unique_ptr<TransferManager> manager = std::make_unique<TransferManager>(store, center);
};

TEST_F(TransferManagerTest, EnqueueMakesQueuedRecordsInSourceOrder) {
  test::HeldSlots held(center);
  EXPECT_TRUE(manager->enqueue({}, BackupTarget::mountPath(mount()), QStringLiteral("USB")).isEmpty());
  EXPECT_TRUE(manager->transfers().isEmpty());
  const QStringList sources = {src(QStringLiteral("a")), src(QStringLiteral("b")), src(QStringLiteral("c"))};
  const QList<QUuid> ids = manager->enqueue(sources, BackupTarget::mountPath(mount()), QStringLiteral("USB"));
  ASSERT_EQ(ids.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(manager->transfers()[i].id, ids[i]);
    EXPECT_EQ(manager->transfers()[i].source, sources[i]);
    EXPECT_EQ(manager->transfers()[i].state.value, S::queued);
  }
  EXPECT_EQ(manager->activeCount(), 3);
  // A queued transfer stops counting as active within the cancel call itself: 3 becomes 2 with no
  // wait between.
  manager->cancel(ids[1]);
  EXPECT_EQ(manager->activeCount(), 2);
}

TEST_F(TransferManagerTest, CopiesTreeIntoDatedFolderAndTakesFreeNames) {
  test::writeFile(src(QStringLiteral("Photos/a.jpg")), "aaaa");
  test::writeFile(src(QStringLiteral("Photos/sub/.hidden")), "hh");
  test::writeFile(src(QStringLiteral("report.pdf")), "pdf");
  const auto ids = manager->enqueue({src(QStringLiteral("Photos")), src(QStringLiteral("report.pdf"))},
                                    BackupTarget::mountPath(mount()), QStringLiteral("USB"));
  ASSERT_TRUE(finished(ids[0]) && finished(ids[1]));
  EXPECT_EQ(record(ids[0]).state.value, S::completed);
  // Bytes, not files: 4 of a.jpg and 2 of sub/.hidden, so hidden files and nested folders count
  // too.
  EXPECT_EQ(record(ids[0]).total, 6);
  EXPECT_EQ(record(ids[0]).transferred, 6);
  EXPECT_TRUE(record(ids[0]).startedAt && record(ids[0]).finishedAt);
  // Each transfer takes its stamp as its copy starts: the second may turn between the two.
  const QStringList stamps = stampFolders();
  ASSERT_TRUE(stamps.size() == 1 || stamps.size() == 2) << stamps.join(u',').toStdString();
  for (const QString& stamp : stamps)
    EXPECT_TRUE(QFileInfo(stamp).fileName().contains(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d$"))));
  auto copied = [&](const QString& rel) {
    for (const QString& stamp : stamps)
      if (QFileInfo::exists(stamp + rel)) return test::readFile(stamp + rel);
    return QByteArray();
  };
  EXPECT_EQ(copied(QStringLiteral("/Photos/sub/.hidden")), QByteArray("hh"));
  EXPECT_EQ(copied(QStringLiteral("/report.pdf")), QByteArray("pdf"));
}

TEST_F(TransferManagerTest, NameTakenInTheDatedFolderGetsTheNextNumber) {
  // The stamp is taken when the copy starts: every second it could land in already holds the name.
  const QDateTime now = QDateTime::currentDateTime();
  // Fills the stamps from now to now + 9 s. A copy that starts at now + 3 s finds report.pdf in
  // that second's folder and has to become "report 2.pdf" there.
  for (int s = 0; s < 10; ++s)
    test::writeFile(mount() + QStringLiteral("/Navrillo Backups/") +
                        TransferManager::dateStamp(now.addSecs(s)) + QStringLiteral("/report.pdf"),
                    "old");
  test::writeFile(src(QStringLiteral("report.pdf")), "new");
  const QUuid id =
      manager->enqueue({src(QStringLiteral("report.pdf"))}, BackupTarget::mountPath(mount()), {}).first();
  ASSERT_TRUE(finished(id));
  EXPECT_EQ(record(id).state.value, S::completed);
  QStringList copies;
  QDirIterator it(mount(), {QStringLiteral("report 2.pdf")}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) copies << it.next();
  ASSERT_EQ(copies.size(), 1);
  EXPECT_EQ(test::readFile(copies[0]), QByteArray("new"));
  EXPECT_EQ(test::readFile(QFileInfo(copies[0]).absolutePath() + QStringLiteral("/report.pdf")),
            QByteArray("old"));
}

TEST_F(TransferManagerTest, FailedCopyLeavesOnlyTheHiddenPartialItem) {
  // Written first, since this also makes the folder Tree in which mkfifo puts the pipe.
  test::writeFile(src(QStringLiteral("Tree/a.txt")), "a");
  // A named pipe cannot be copied: the copy stops there, part-way through the tree.
  ASSERT_EQ(::mkfifo(QFile::encodeName(src(QStringLiteral("Tree/z-pipe"))).constData(), 0600), 0);
  const QUuid id =
      manager->enqueue({src(QStringLiteral("Tree"))}, BackupTarget::mountPath(mount()), {}).first();
  ASSERT_TRUE(finished(id));
  EXPECT_EQ(record(id).state.value, S::failed);
  EXPECT_TRUE(record(id).state.failure.contains(QStringLiteral("could not be copied")))
      << record(id).state.failure.toStdString();
  // The whole listing is compared: no item named Tree may appear, so a half-copied tree does not
  // look like a finished backup, and the id in the name ties the leftover to its transfer.
  EXPECT_EQ(entries(stampFolder()), QStringList{QStringLiteral(".Tree.partial-") + uuidText(id)});
}

TEST_F(TransferManagerTest, MissingSourceAndEmptyFolder) {
  QDir().mkpath(src(QStringLiteral("Empty")));
  const auto ids = manager->enqueue({src(QStringLiteral("gone.txt")), src(QStringLiteral("Empty"))},
                                    BackupTarget::mountPath(mount()), {});
  ASSERT_TRUE(finished(ids[0]) && finished(ids[1]));
  EXPECT_EQ(record(ids[0]).state.value, S::failed);
  EXPECT_TRUE(record(ids[0]).state.failure.contains(QStringLiteral("No such file or directory")));
  EXPECT_EQ(record(ids[0]).total, 0);
  // Each transfer takes its stamp when it starts, so the two may land in two dated folders when a
  // second turns between them.
  const auto stamps =
      QDir(mount() + QStringLiteral("/Navrillo Backups")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
  EXPECT_TRUE(stamps == 1 || stamps == 2) << "the dated folder is made before the copy";
  EXPECT_EQ(record(ids[1]).state.value, S::completed);
  // An empty folder has no bytes to divide by; the completed state alone makes the fraction 1.
  EXPECT_DOUBLE_EQ(record(ids[1]).fraction(), 1.0);
}

TEST_F(TransferManagerTest, MountRootThatIsAFileFails) {
  test::writeFile(dir.filePath(QStringLiteral("plain")), "f");
  test::writeFile(src(QStringLiteral("a.txt")), "a");
  const QUuid id = manager
                       ->enqueue({src(QStringLiteral("a.txt"))},
                                 BackupTarget::mountPath(dir.filePath(QStringLiteral("plain"))), {})
                       .first();
  ASSERT_TRUE(finished(id));
  EXPECT_EQ(record(id).state.value, S::failed);
  EXPECT_TRUE(record(id).state.failure.contains(QStringLiteral("could not be created")))
      << record(id).state.failure.toStdString();
}

TEST_F(TransferManagerTest, CancelWhileRunningDeletesTheCopyAndKeepsTheFolder) {
  test::writeFile(src(QStringLiteral("big.bin")), QByteArray(1 << 20, 'b'));
  // Null until enqueue returns, so the handler ignores signals sent before that.
  QUuid id;
  bool cancelled = false;
  // Cancelled the moment the job starts: the copy still runs to its end, and its result is deleted.
  QObject::connect(manager.get(), &TransferManager::transfersChanged, [&] {
    if (!cancelled && !id.isNull() && manager->transfers()[0].state.value == S::running) {
      // Set before cancel(), which may signal a change itself and enter this handler again.
      cancelled = true;
      manager->cancel(id);
      EXPECT_EQ(manager->transfers()[0].state.value, S::cancelled);
    }
  });
  id = manager->enqueue({src(QStringLiteral("big.bin"))}, BackupTarget::mountPath(mount()), {}).first();
  ASSERT_TRUE(finished(id));
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(record(id).state.value, S::cancelled);
  // The state is cancelled before the file is gone, so the deletion needs a wait of its own.
  ASSERT_TRUE(test::waitUntil([&] { return !stampFolder().isEmpty() && entries(stampFolder()).isEmpty(); }));
}

TEST_F(TransferManagerTest, CancelledQueuedTransferNeverStarts) {
  test::writeFile(src(QStringLiteral("a.txt")), "a");
  {
    test::HeldSlots held(center);
    const QUuid id =
        manager->enqueue({src(QStringLiteral("a.txt"))}, BackupTarget::mountPath(mount()), {}).first();
    // Three jobs are the two that hold the slots and this transfer's own.
    test::waitUntil([&] { return center.jobs().size() == 3; });
    manager->cancel(id);
    EXPECT_EQ(record(id).state.value, S::cancelled);
    ASSERT_TRUE(test::waitUntil([&] { return record(id).finishedAt.has_value(); }));
  }
  // Also before the job was even submitted.
  const QUuid early =
      manager->enqueue({src(QStringLiteral("a.txt"))}, BackupTarget::mountPath(mount()), {}).first();
  manager->cancel(early);
  ASSERT_TRUE(finished(early));
  EXPECT_EQ(record(early).state.value, S::cancelled);
  // The dated folder is made when a copy starts, so its absence shows that neither transfer got
  // that far.
  EXPECT_FALSE(QFileInfo::exists(mount() + QStringLiteral("/Navrillo Backups")));
}

TEST_F(TransferManagerTest, RemoteTargets) {
  const QUuid account = QUuid::createUuid();
  test::writeFile(
      dir.filePath(QStringLiteral("remotes.json")),
      QStringLiteral(R"([{"id":"%1","kind":"s3","name":"N","endpoint":"http://127.0.0.1:1","region":"",)"
                     R"("bucket":"b","accessKey":"AK","usePathStyle":false,"prefix":"","clientId":"",)"
                     R"("driveFolder":""}])")
          .arg(uuidText(account))
          .toUtf8());
  CloudAccountStore withAccount(dir.filePath(QStringLiteral("remotes.json")),
                                [] { return QList<CloudMount>{}; });
  TransferManager m(withAccount, center);
  const auto ids = m.enqueue({src(QStringLiteral("a"))}, BackupTarget::remote(QUuid::createUuid()), {});
  ASSERT_TRUE(test::waitUntil([&] { return m.transfers()[0].state.isFinished(); }));
  EXPECT_EQ(m.transfers()[0].state, Transfer::State::failed(QStringLiteral("account not found")));
  m.enqueue({src(QStringLiteral("a"))}, BackupTarget::remote(account), {});
  ASSERT_TRUE(test::waitUntil([&] { return m.transfers()[1].state.isFinished(); }));
  // Without its secret item the account has no client.
  EXPECT_EQ(m.transfers()[1].state, Transfer::State::failed(QStringLiteral("Invalid endpoint URL")));
  (void)ids;
}

TEST_F(TransferManagerTest, ReleasingTheManagerCancelsEverything) {
  test::HeldSlots held(center);
  manager->enqueue({src(QStringLiteral("a")), src(QStringLiteral("b"))}, BackupTarget::mountPath(mount()),
                   {});
  test::waitUntil([&] { return center.jobs().size() == 4; });
  manager.reset();
  int cancelledJobs = 0;
  // Counted straight after the manager is gone, with no wait: its destructor has to cancel the
  // jobs itself. The center outlives it, and the two slot holders must not be among the cancelled.
  for (const auto& j : center.jobs())
    cancelledJobs += j.state.value == NativeFileJobCenter::StateCase::cancelled;
  EXPECT_EQ(cancelledJobs, 2);
}

TEST(TransferExpandTest, FilesOfASourceWithTheirRelativePaths) {
  QTemporaryDir dir;
  const QString a = dir.filePath(QStringLiteral("A"));
  test::writeFile(a + QStringLiteral("/x.txt"), "123");
  test::writeFile(a + QStringLiteral("/.hidden"), "1");
  test::writeFile(a + QStringLiteral("/sub/y.txt"), "12");
  QDir().mkpath(a + QStringLiteral("/empty"));
  // The link must be left out, and so must the empty folder; counting the link's target again
  // would make the total 9 instead of 6.
  QFile::link(a + QStringLiteral("/x.txt"), a + QStringLiteral("/link"));
  QStringList rel;
  for (const auto& f : TransferManager::expand(a)) rel << f.relativePath;
  rel.sort();
  EXPECT_EQ(rel, (QStringList{QStringLiteral("A/.hidden"), QStringLiteral("A/sub/y.txt"),
                              QStringLiteral("A/x.txt")}));
  EXPECT_EQ(TransferManager::totalSize(a), 6);
  const auto single = TransferManager::expand(a + QStringLiteral("/x.txt"));
  ASSERT_EQ(single.size(), 1);
  EXPECT_EQ(single[0].relativePath, QStringLiteral("x.txt"));
  // A missing path is no error here: it gives an empty list and size 0.
  EXPECT_TRUE(TransferManager::expand(dir.filePath(QStringLiteral("missing"))).isEmpty());
  EXPECT_EQ(TransferManager::totalSize(dir.filePath(QStringLiteral("missing"))), 0);
  EXPECT_EQ(TransferManager::fileSize(a + QStringLiteral("/sub/y.txt")), 2);
  EXPECT_EQ(TransferManager::fileSize(dir.filePath(QStringLiteral("missing"))), 0);
}

TEST(TransferStampTest, LocalDateWithDotsBetweenTimeFields) {
  // The one-digit month, day, minute and second show the zero padding, and hour 14 the 24-hour
  // clock.
  EXPECT_EQ(TransferManager::dateStamp(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9))),
            QStringLiteral("2025-03-07 14.05.09"));
}

}  // namespace
}  // namespace navrillo
