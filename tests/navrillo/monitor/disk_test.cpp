// The protected-path rules, the measuring walks on a generated tree (sparse files, hard links,
// packages, hidden items, a trash) and the inventory's scans, saved folder list and trash moves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QTemporaryDir>

#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"
#include "foundation/support.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor/disk_scanner.hpp"

namespace navrillo {
namespace {

using test::writeFile;

// Bytes on disk, not the file's length: st_blocks counts units of 512 bytes whatever the file
// system's block size. lstat measures a link itself, not its target. Expected sizes come from here
// because the same content can take up different space on different file systems.
qint64 allocated(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return qint64(st.st_blocks) * 512;
}

// A file of `length` bytes of which only the first `written` are on disk.
void sparse(const QString& path, qint64 length, qint64 written) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // A fatal assertion leaves only this helper, not the test that called it; the caller goes on and
  // fails at its own checks.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(written, 'x'));
  // Growing the file past the written bytes leaves a hole, so 150,000,000 bytes of length with 64
  // KiB written take up only about 64 KiB.
  ASSERT_TRUE(f.resize(length));
}

TEST(DiskScanner, ProtectedPaths) {
  // These rules judge the path text, so /home/u need not exist. Names match as whole components:
  // /usrx is not /usr, and node_modules.txt is not node_modules. Tool.APP shows that the package
  // suffix matches in any case.
  const DiskScanner::Rules r("/home/u");
  const struct {
    const char* path;
    bool prot;
  } cases[] = {
      {"/usr", true},
      {"/usr/lib/x", true},
      {"/usrx", false},
      {"/var/lib/../tmp/x", true},
      {"/media/disk/x", false},
      {"/home/u/.cache/fontconfig", true},
      {"/home/u/.local/share/Trash/files/a", true},
      {"/home/u/Documents", false},
      {"/home/u/code/web/node_modules/react", true},
      {"/home/u/src/.git/objects", true},
      {"/home/u/notes/node_modules.txt", false},
      {"/home/u/Downloads/Tool.APP/Contents/tool", true},
      {"/home/u/x/.app", true},
  };
  for (const auto& c : cases) EXPECT_EQ(r.isProtected(c.path), c.prot) << c.path;
  // A home folder below a system prefix keeps its own files measurable.
  const DiskScanner::Rules root("/root");
  EXPECT_FALSE(root.isProtected("/root/Documents/a"));
  // Being under the home folder lifts only the system prefix; the rules for places inside a home
  // still hold.
  EXPECT_TRUE(root.isProtected("/root/.cache/a"));
  EXPECT_TRUE(root.isProtected("/rootx") == false);
  EXPECT_TRUE(root.isProtected("/etc/passwd"));

  QTemporaryDir home;
  const DiskScanner::Rules live(home.path());
  QFile::link("/usr/bin", home.filePath("link"));
  // The link's own path lies in the home folder and passes. Only the resolving variant follows it
  // to /usr/bin and finds it protected.
  EXPECT_FALSE(live.isProtected(home.filePath("link")));
  EXPECT_TRUE(live.isProtectedResolvingLinks(home.filePath("link")));
}

TEST(DiskScanner, AllocatedSizeCountsHardLinksOnceAndSkipsPackages) {
  QTemporaryDir home;
  const QString docs = home.filePath("Docs");
  writeFile(docs + "/a", QByteArray(64 * 1024, 'a'));
  QDir().mkpath(docs + "/sub");
  // Both names share one inode, so the 64 KiB must enter the sum once. The expected total is that
  // file plus .hidden: the 1 MiB inside Tool.app and the symbolic link add nothing.
  ASSERT_EQ(
      ::link(QFile::encodeName(docs + "/a").constData(), QFile::encodeName(docs + "/sub/a2").constData()), 0);
  writeFile(docs + "/.hidden", QByteArray(8192, 'h'));
  writeFile(docs + "/Tool.app/inside", QByteArray(1 << 20, 'p'));
  QFile::link(docs + "/a", docs + "/alias");
  // A deadline an hour away cannot run out here, so an incomplete result further down can come
  // only from the cancelled flag.
  const auto far = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const auto sum = DiskScanner::allocatedSize(docs, far, CancelFlag(), DiskPace::manual);
  EXPECT_TRUE(sum.complete);
  EXPECT_EQ(sum.bytes, allocated(docs + "/a") + allocated(docs + "/.hidden"));

  CancelFlag cancelled;
  cancelled.cancel();
  EXPECT_FALSE(DiskScanner::allocatedSize(docs, far, cancelled, DiskPace::manual).complete);
  EXPECT_EQ(DiskScanner::allocatedSize(home.filePath("missing"), far, CancelFlag(), DiskPace::manual).bytes,
            0);
}

TEST(DiskScanner, LargestFilesByAllocatedSize) {
  QTemporaryDir home;
  // The large files all have the same length, so only the allocated size can put bigger.iso, with
  // 256 KiB written, ahead of big.iso with 64 KiB.
  sparse(home.filePath("Docs/big.iso"), 150'000'000, 64 * 1024);
  sparse(home.filePath("Docs/bigger.iso"), 150'000'000, 256 * 1024);
  sparse(home.filePath("Docs/hole.img"), 150'000'000, 0);                      // no blocks at all
  sparse(home.filePath("Docs/small"), 1000, 1000);                             // below the threshold
  sparse(home.filePath(".cache/huge"), 150'000'000, 64 * 1024);                // protected
  sparse(home.filePath("vm/Disk.sparsebundle/band"), 150'000'000, 64 * 1024);  // inside a package
  const DiskScanner::Rules rules(home.path());
  // The result is optional: a cancelled walk gives no value at all, which differs from a finished
  // walk that found nothing.
  const auto found = DiskScanner::largestFiles(rules, 25, CancelFlag());
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2);
  EXPECT_EQ((*found)[0].path, home.filePath("Docs/bigger.iso"));
  EXPECT_EQ((*found)[0].size, allocated(home.filePath("Docs/bigger.iso")));
  EXPECT_EQ(DiskScanner::largestFiles(rules, 1, CancelFlag())->size(), 1);
  CancelFlag cancelled;
  cancelled.cancel();
  EXPECT_FALSE(DiskScanner::largestFiles(rules, 25, cancelled));
}

TEST(DiskScanner, TrashContentsAndEmptying) {
  QTemporaryDir dir;
  const QString trash = dir.filePath("Trash");
  EXPECT_EQ(DiskScanner::trashInfo(trash), TrashInfo{});
  writeFile(trash + "/files/one", QByteArray(5000, '1'));
  writeFile(trash + "/files/folder/two", QByteArray(5000, '2'));
  writeFile(trash + "/info/one.trashinfo", "[Trash Info]\n");
  // The link must not count: two items are expected, and the size reaches into the folder to
  // include the file there.
  QFile::link(trash + "/files/one", trash + "/files/link");
  const TrashInfo info = DiskScanner::trashInfo(trash);
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(info.size, allocated(trash + "/files/one") + allocated(trash + "/files/folder/two"));
  EXPECT_EQ(DiskScanner::trashInfo(trash, 0).count, 0) << "a spent budget stops at the first item";
  EXPECT_TRUE(DiskScanner::emptyTrash(trash));
  EXPECT_EQ(DiskScanner::trashInfo(trash), TrashInfo{});
  // Emptying clears the contents but keeps the files folder itself.
  EXPECT_TRUE(QDir(trash + "/files").exists());
}

TEST(DiskScanner, RemovingFromTheTrashTouchesOnlyItsTopItems) {
  QTemporaryDir dir;
  const QString trash = dir.filePath("Trash");
  writeFile(trash + "/files/one", "1");
  writeFile(trash + "/info/one.trashinfo", "[Trash Info]\nPath=/home/u/one\n");
  writeFile(trash + "/files/folder/inner", "2");
  writeFile(dir.filePath("outside"), "3");
  // One path of each kind: a top item, something nested in a trashed folder, a file elsewhere, a
  // path that starts inside files/ but leads out through "..", and an item that is already gone.
  // The call returns those it refused, in the order asked.
  const QStringList asked{trash + "/files/one", trash + "/files/folder/inner", dir.filePath("outside"),
                          trash + "/files/../../outside", trash + "/files/missing"};
  EXPECT_EQ(
      DiskScanner::removeFromTrash(trash, asked),
      (QStringList{trash + "/files/folder/inner", dir.filePath("outside"), trash + "/files/../../outside"}))
      << "only paths right inside files/ are removed; one already gone counts as removed";
  EXPECT_FALSE(QFileInfo::exists(trash + "/files/one"));
  // The record goes with its item, so no entry is left in info/ for a file that no longer exists.
  EXPECT_FALSE(QFileInfo::exists(trash + "/info/one.trashinfo"));
  EXPECT_TRUE(QFileInfo::exists(trash + "/files/folder/inner"));
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("outside")));
  const auto items = DiskScanner::trashItems(trash);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].path, trash + "/files/folder");
  EXPECT_FALSE(items[0].origin) << "no record";
}

TEST(DiskScanner, VolumeFactsAndTheirDerivedFigures) {
  const VolumeFacts f = DiskScanner::facts(QDir::tempPath());
  EXPECT_GT(f.total, 0);
  EXPECT_EQ(f.purgeable(), 0);
  EXPECT_EQ(f.used(), f.total - f.free) << "used is what the files hold, as df counts it";
  EXPECT_LE(f.available, f.free);
  // total, free, available, available for important use
  EXPECT_EQ((VolumeFacts{100, 40, 30, 30}).used(), 60) << "the reserved blocks are not used";
  // The percentage is taken of what ordinary users can fill: 60 / (60 + 30) gives 67, whereas 60
  // of the total 100 would give 60.
  EXPECT_EQ((VolumeFacts{100, 40, 30, 30}).usage().usedPercent(), 67);
  // More free than total would make used negative, so it stops at 0; the next check holds the same
  // for purgeable.
  EXPECT_EQ((VolumeFacts{10, 20, 5, 5}).used(), 0);
  EXPECT_EQ((VolumeFacts{10, 8, 8, 5}).purgeable(), 0);
  EXPECT_EQ(DiskScanner::facts("/no/such/place"), VolumeFacts{});
}

// Fixture with a home folder, a trash and a settings file of its own inside a temporary folder.
// Member order matters: home is built from dir, and store is destroyed before the folder that
// holds its file. Every inventory made in one test shares the store, so a later one sees what an
// earlier one saved.
class InventoryTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString home = dir.filePath("home");
  // Read while the fixture is constructed, before SetUp overwrites the variable, so that TearDown
  // can put the value back.
  QByteArray oldData = qgetenv("XDG_DATA_HOME");
  std::unique_ptr<UserDefaults> store;
  void SetUp() override {
    QDir().mkpath(home);
    // This must agree with the trash path passed in inventory(), so that code which finds the
    // trash through the environment stays inside the test's home too.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/.local/share"));
    store = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
  }
  void TearDown() override { qputenv("XDG_DATA_HOME", oldData); }
  std::unique_ptr<DiskInventory> inventory(DiskInventory::Timings t = {}) {
    return std::make_unique<DiskInventory>(Defaults(*store), home, home + "/.local/share/Trash", t);
  }
};

TEST_F(InventoryTest, FolderScanMeasuresSortsSavesAndPrunes) {
  writeFile(home + "/Small/a", QByteArray(4096, 'a'));
  writeFile(home + "/Large/b", QByteArray(256 * 1024, 'b'));
  writeFile(home + "/.hidden/c", QByteArray(256 * 1024, 'c'));
  writeFile(home + "/Empty/.keep", "");
  writeFile(home + "/node_modules/d", QByteArray(256 * 1024, 'd'));
  // Saved before the inventory is built, since construction is what loads the list. Its huge size
  // would put it first if the scan kept folders that no longer exist.
  FolderScanStore::write(Defaults(*store), {{home + "/Gone", 999'999'999, {}, false}});
  auto inv = inventory();
  ASSERT_EQ(inv->folders().size(), 1) << "the saved list shows at once";
  inv->scanFolders();
  EXPECT_TRUE(inv->isScanning());
  inv->scanLargest();  // ignored while a scan runs
  ASSERT_TRUE(test::waitUntil([&] { return !inv->isScanning(); }));
  QStringList names;
  for (const DiskEntry& e : inv->folders()) names << e.name();
  // Sorted by size, largest first. The hidden folder and node_modules are left out although each
  // holds as much as Large, and Empty is left out because its only file has no bytes.
  EXPECT_EQ(names, (QStringList{"Large", "Small"}));
  const auto saved = FolderScanStore::read(Defaults(*store));
  EXPECT_EQ(saved, inv->folders());
  ASSERT_TRUE(FolderScanStore::date(Defaults(*store)));
  EXPECT_LT(FolderScanStore::date(Defaults(*store))->secsTo(QDateTime::currentDateTimeUtc()), 60);
}

TEST_F(InventoryTest, SavedScanThatCannotBeReadIsAnEmptyList) {
  const Defaults d(*store);
  // One unusable entry empties the whole list: the third text lacks isPartial and the fourth has
  // an empty url. The first two are not JSON and not an array.
  for (const char* bad : {"not json", "{}", R"([{"url":"file:///a","size":1}])",
                          R"([{"url":"","size":1,"isPartial":false}])"}) {
    d.write("folderScan", QString::fromUtf8(bad));
    EXPECT_TRUE(FolderScanStore::read(d).isEmpty()) << bad;
  }
  // The url is stored percent-encoded, so a%20b must come back as the path "/a b".
  d.write("folderScan",
          QString::fromUtf8(R"([{"url":"file:///a%20b","size":7,"isPartial":true,"subtitle":"s"}])"));
  EXPECT_EQ(FolderScanStore::read(d), (QList<DiskEntry>{{"/a b", 7, "s", true}}));
}

TEST_F(InventoryTest, CancelKeepsWhatWasReportedAndSavesNothing) {
  for (int i = 0; i < 30; ++i) writeFile(home + QStringLiteral("/F%1/x").arg(i), QByteArray(4096, 'x'));
  auto inv = inventory();
  // No event loop runs between the start and cancel(), so the scan cannot have reported its end by
  // then.
  inv->scanFolders(DiskPace::gentle);
  inv->cancel();
  EXPECT_FALSE(inv->isScanning());
  inv->cancel();
  // The second call had nothing to stop but still moves the stamp, so the stamp counts calls to
  // cancel() and not scans stopped.
  EXPECT_EQ(inv->cancelStamp(), 2);
  // A new scan may start while the old walk winds down; the old one's results are dropped.
  inv->scanLargest();
  ASSERT_TRUE(test::waitUntil([&] { return !inv->isScanning(); }));
  // Gives results still queued from the old walk a chance to arrive before checking that no scan
  // date was saved.
  QCoreApplication::processEvents();
  EXPECT_FALSE(FolderScanStore::date(Defaults(*store)));
}

TEST_F(InventoryTest, MovingToTheTrashRefusesWhatMustStay) {
  const QString big = home + "/Docs/big.iso";
  sparse(big, 150'000'000, 64 * 1024);
  writeFile(home + "/Docs/folder/x");
  writeFile(home + "/.cache/cached");
  writeFile(home + "/Docs/theirs");
  // Changing the owner is expected to work exactly when the test runs as root. Only then does the
  // file belong to someone else, which is why it joins the picks under the same condition.
  ASSERT_EQ(::chown(QFile::encodeName(home + "/Docs/theirs").constData(), 65534, 65534) == 0,
            ::getuid() == 0);
  QFile::link(big, home + "/Docs/link");
  auto inv = inventory();
  inv->scanLargest();
  ASSERT_TRUE(test::waitUntil([&] { return !inv->isScanning(); }));
  ASSERT_EQ(inv->largest().size(), 1);
  EXPECT_EQ(inv->largest()[0].subtitle, home + "/Docs");

  std::optional<TrashResult> result;
  // Only big can be moved. The others are refused as a folder, a symbolic link and a protected
  // path, so four picks give one moved and three failed; as root the foreign file makes that four
  // failed.
  QStringList picks{home + "/Docs/folder", home + "/Docs/link", home + "/.cache/cached", big};
  if (::getuid() == 0) picks << home + "/Docs/theirs";
  inv->moveToTrash(picks, [&](TrashResult r) { result = r; });
  ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->moved, 1);
  EXPECT_EQ(result->failed, int(picks.size()) - 1);
  // Measured at the new place because the file has left Docs. The figure is the space it takes up,
  // about 64 KiB, not its length of 150,000,000 bytes.
  EXPECT_EQ(result->bytes, allocated(home + "/.local/share/Trash/files/big.iso"));
  EXPECT_TRUE(inv->largest().isEmpty());
  EXPECT_EQ(inv->lastTrashResult(), result);
  // The link's target now lies in the trash, so exists(), which follows links, is false for it;
  // isSymLink() shows that the link itself is still there.
  for (const char* stays : {"/Docs/folder/x", "/.cache/cached", "/Docs/link"})
    EXPECT_TRUE(QFileInfo(home + stays).exists() || QFileInfo(home + stays).isSymLink()) << stays;
  inv->clearTrashResult();
  EXPECT_FALSE(inv->lastTrashResult());
}

// Names that are not UTF-8 beside a neighbour that shows the same (U+FFFD): the largest files, the
// move to the trash and emptying the trash each act on the entry's own bytes.
TEST_F(InventoryTest, NamesThatAreNotUtf8AreMeasuredTrashedAndEmptiedByTheirBytes) {
  const QByteArray docs = NativePath::encode(home + "/Docs");
  QDir().mkpath(home + "/Docs");
  const auto make = [](const QByteArray& at, qint64 written) {
    QFile f;
    ASSERT_TRUE(NativePath::open(f, NativePath::decode(at), QIODevice::WriteOnly));
    f.write(QByteArray(written, 'x'));
    ASSERT_TRUE(f.resize(150'000'000));
  };
  // A lone \xe9 is not valid UTF-8, while \xef\xbf\xbd is the proper encoding of U+FFFD, so both
  // names can look alike once decoded. The different written sizes fix the order of the results.
  // The dot after each escape also matters: a hex digit there would become part of the escape.
  make(docs + "/big\xe9.iso", 256 * 1024);
  make(docs + "/big\xef\xbf\xbd.iso", 64 * 1024);
  auto inv = inventory();
  inv->scanLargest();
  ASSERT_TRUE(test::waitUntil([&] { return !inv->isScanning(); }));
  ASSERT_EQ(inv->largest().size(), 2);
  EXPECT_EQ(NativePath::encode(inv->largest()[0].url), docs + "/big\xe9.iso");
  EXPECT_EQ(NativePath::encode(inv->largest()[1].url), docs + "/big\xef\xbf\xbd.iso");

  std::optional<TrashResult> result;
  inv->moveToTrash({inv->largest()[0].url}, [&](TrashResult r) { result = r; });
  ASSERT_TRUE(test::waitUntil([&] { return result.has_value(); }));
  EXPECT_EQ(result->moved, 1);
  const QByteArray trash = NativePath::encode(home + "/.local/share/Trash");
  struct stat st {};
  // Checked with lstat on raw bytes, as a lossy name could match the neighbour: the chosen file is
  // in the trash, the neighbour is still in Docs, and the chosen name is gone from there.
  EXPECT_EQ(::lstat((trash + "/files/big\xe9.iso").constData(), &st), 0);
  EXPECT_EQ(::lstat((docs + "/big\xef\xbf\xbd.iso").constData(), &st), 0);
  EXPECT_NE(::lstat((docs + "/big\xe9.iso").constData(), &st), 0);

  EXPECT_TRUE(DiskScanner::emptyTrash(NativePath::decode(trash)));
  EXPECT_TRUE(DiskScanner::entries(NativePath::decode(trash + "/files")).isEmpty());
  EXPECT_TRUE(DiskScanner::entries(NativePath::decode(trash + "/info")).isEmpty());
  FileSystemService::removeTree(NativePath::decode(docs));
}

TEST_F(InventoryTest, SweepScansFoldersOnlyWhenTheSavedListIsOldOrEmpty) {
  writeFile(home + "/Docs/a", QByteArray(4096, 'a'));
  // The age limit lies between 3 and 25 hours, and an empty list calls for a scan at either age.
  // Each row changes one condition, so a wrong decision points to its cause.
  const struct {
    const char* name;
    qint64 ageSeconds;  // negative: no saved date
    bool savedList;
    bool scans;
  } cases[] = {{"3 hours, list kept", 3 * 3600, true, false},
               {"3 hours, empty list", 3 * 3600, false, true},
               {"25 hours", 25 * 3600, true, true},
               {"never saved", -1, false, true}};
  for (const auto& c : cases) {
    // The store outlives each round, so what the previous case or its scan saved must go first.
    store->remove(Defaults::key("folderScan"));
    store->remove(Defaults::key("folderScanDate"));
    if (c.savedList) FolderScanStore::write(Defaults(*store), {{home + "/Old", 5, {}, false}});
    // Set after write(), so that the age of this case is the one that stands.
    if (c.ageSeconds >= 0)
      store->setValue(Defaults::key("folderScanDate"),
                      QDateTime::currentDateTimeUtc().addSecs(-c.ageSeconds).toString(Qt::ISODateWithMs));
    auto inv = inventory({10, 900, 10});
    std::optional<bool> decided;
    // Connected before the sweep starts, so the decision cannot be missed.
    QObject::connect(inv.get(), &DiskInventory::sweepDecided, [&](bool scans) { decided = scans; });
    inv->startBackgroundSweep();
    inv->startBackgroundSweep();
    // The decision has to come first: before it isScanning() is also false, and the wait for the
    // scan's end would pass at once.
    ASSERT_TRUE(test::waitUntil([&] { return decided.has_value(); })) << c.name;
    EXPECT_EQ(*decided, c.scans) << c.name;
    ASSERT_TRUE(test::waitUntil([&] { return !inv->isScanning(); })) << c.name;
    // Checks the effect as well as the signal: a real scan replaces the saved Old, which does not
    // exist on disk, with Docs.
    const bool scanned = inv->folders().size() == 1 && inv->folders()[0].name() == "Docs";
    EXPECT_EQ(scanned, c.scans) << c.name;
  }
}

// The inventory the graph builds over its settings shows the folder scan saved in them (the embedding
// test holds that the graph owns it and drops it with files mode).
TEST(DiskInventorySaved, TheSavedScanOfItsSettingsShows) {
  QTemporaryDir config;
  UserDefaults store(config.filePath("defaults.json"));
  // The folder is never created, yet it shows, because loading does not check the disk; dropping
  // missing folders is left to a scan.
  FolderScanStore::write(Defaults(store), {{config.path() + "/Saved", 5, {}, false}});
  DiskInventory inventory(Defaults(store), config.filePath("home"), config.filePath("trash"),
                          DiskInventory::Timings{});
  ASSERT_EQ(inventory.folders().size(), 1) << "the saved list of the settings shows";
  EXPECT_EQ(inventory.folders()[0].name(), "Saved");
}

}  // namespace
}  // namespace navrillo
