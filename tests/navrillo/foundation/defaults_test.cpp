// Settings in the typed defaults store: defaults, getter fallbacks, setter clamps, the legacy
// migration, the snapshot bundle, the data-folder copy, and a damaged store file.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "foundation/defaults.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// Each test builds its own UserDefaults on the path from file() and usually a Defaults on top of
// it. Values set directly on the store bypass the typed setters, which is how the tests plant
// out-of-range, mistyped or legacy data. A second UserDefaults on the same path stands for a later
// launch.
class DefaultsTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString file() const { return dir.filePath(QStringLiteral("defaults.json")); }
};

TEST_F(DefaultsTest, EmptyStoreReadsTheDefaults) {
  UserDefaults store(file());
  Defaults d(store);
  EXPECT_EQ(d.fontScale(), 1.0);
  EXPECT_EQ(d.iconScale(), 1.0);
  EXPECT_EQ(d.refreshInterval(), 2.0);
  EXPECT_EQ(d.sidebarWidth(), 236);
  EXPECT_EQ(d.previewWidth(), 320);
  EXPECT_EQ(d.previewHeight(), 260);
  EXPECT_EQ(d.sidebarEdge(), SidebarEdge::leading);
  EXPECT_EQ(d.visibleColumns(), (QStringList{"size", "modified"}));
  EXPECT_TRUE(d.pinnedPaths().isEmpty());
  for (bool v : {d.foldersFirst(), d.sortAscending(), d.processNetworkSampling(), d.glassEnabled(),
                 d.peekNavigation()})
    EXPECT_TRUE(v);
  for (bool v : {d.accessWelcomeShown(), d.favoritesCollapsed(), d.sidebarCollapsed(), d.showHidden(),
                 d.dualPane(), d.toolPanelCollapsed(), d.systemGroupOpen(), d.showPreview()})
    EXPECT_FALSE(v);
  EXPECT_EQ(d.leftTabIndex(), 0);
  EXPECT_EQ(d.rightTabIndex(), 0);
  // Language and sort key have no default value, so an unset key reads as an empty optional and
  // the caller can tell that nothing was chosen.
  EXPECT_FALSE(d.language().has_value());
  EXPECT_FALSE(d.sortKey().has_value());
}

// Reading and writing treat a bad number differently. A stored sidebar width of 400 reads as the
// default 236, not as the nearest limit 320, whereas setSidebarWidth(90) stores the limit 150.
TEST_F(DefaultsTest, SettersClampAndGettersReplaceOutOfRangeByTheDefault) {
  UserDefaults store(file());
  Defaults d(store);
  struct Case {
    const char* key;
    double stored;
    std::function<double()> read;
    double expected;
  };
  // The limits themselves are valid: 320 and 520 read back unchanged, while 149 and 721 fall back.
  // The font scale getter turns away zero and negative values but lets 5.0 through, although its
  // setter stores 3.0 as 1.8.
  const Case reads[] = {
      {"sidebarWidth", 400, [&] { return d.sidebarWidth(); }, 236},
      {"sidebarWidth", 149, [&] { return d.sidebarWidth(); }, 236},
      {"sidebarWidth", 320, [&] { return d.sidebarWidth(); }, 320},
      {"fontScale", 0, [&] { return d.fontScale(); }, 1.0},
      {"fontScale", -2, [&] { return d.fontScale(); }, 1.0},
      {"fontScale", 5.0, [&] { return d.fontScale(); }, 5.0},
      {"previewWidth", 721, [&] { return d.previewWidth(); }, 320},
      {"previewHeight", 520, [&] { return d.previewHeight(); }, 520},
      {"refreshInterval", 0, [&] { return d.refreshInterval(); }, 2.0},
  };
  for (const Case& c : reads) {
    // Written straight to the store, because the setter would clamp the value before the getter
    // could meet it.
    store.setValue(Defaults::key(c.key), c.stored);
    EXPECT_EQ(c.read(), c.expected) << c.key << " stored " << c.stored;
  }
  d.setFontScale(3.0);
  EXPECT_EQ(store.value(Defaults::key("fontScale")).toDouble(), 1.8);
  d.setIconScale(0.1);
  EXPECT_EQ(store.value(Defaults::key("iconScale")).toDouble(), 0.8);
  d.setSidebarWidth(90);
  EXPECT_EQ(store.value(Defaults::key("sidebarWidth")).toDouble(), 150);
  d.setRefreshInterval(0.25);
  EXPECT_EQ(d.refreshInterval(), 0.25);
}

TEST_F(DefaultsTest, MistypedValuesReadAsTheirDefaults) {
  UserDefaults store(file());
  Defaults d(store);
  // The text "no" is not converted to false; a value of the wrong type counts as unset, so the
  // default true applies.
  store.setValue(Defaults::key("foldersFirst"), QStringLiteral("no"));
  EXPECT_TRUE(d.foldersFirst());
  store.setValue(Defaults::key("language"), QStringLiteral("es"));
  EXPECT_FALSE(d.language().has_value());
  store.setValue(Defaults::key("sidebarEdge"), QStringLiteral("Leading"));
  EXPECT_EQ(d.sidebarEdge(), SidebarEdge::leading);
  // One element that is not text discards the whole list, so the result is empty and not just
  // "/a".
  store.setValue(Defaults::key("pinnedPaths"), QJsonArray{"/a", 3});
  EXPECT_TRUE(d.pinnedPaths().isEmpty());
  store.setValue(Defaults::key("viewMode"), 7);
  EXPECT_FALSE(d.viewMode().has_value());
  d.setLanguage(AppLanguage::fr);
  EXPECT_EQ(d.language(), AppLanguage::fr);
  // Clearing the language removes its key instead of storing a null, which is why the value then
  // reads as undefined.
  d.setLanguage(std::nullopt);
  EXPECT_TRUE(store.value(Defaults::key("language")).isUndefined());
}

// The inner scope destroys the first store before the second one opens the file, so the values
// below can only have come from disk.
TEST_F(DefaultsTest, ValuesKeepTheirTypesInTheNextProcess) {
  {
    UserDefaults store(file());
    Defaults d(store);
    d.setShowHidden(true);
    d.setLeftTabIndex(3);
    d.setPinnedPaths({"/srv", "/tmp/a b"});
    d.setFontScale(1.3);
  }
  UserDefaults again(file());
  Defaults d(again);
  EXPECT_TRUE(d.showHidden());
  EXPECT_EQ(d.leftTabIndex(), 3);
  EXPECT_EQ(d.pinnedPaths(), (QStringList{"/srv", "/tmp/a b"}));
  EXPECT_DOUBLE_EQ(d.fontScale(), 1.3);
  // Checked on the raw value, since a flag saved as text or as a number would be mistyped for the
  // getter and read as its default.
  EXPECT_TRUE(again.value(Defaults::key("showHidden")).isBool());
}

TEST_F(DefaultsTest, DamagedFileIsKeptAsideAndTheDefaultsApply) {
  // The JSON stops in the middle of a value, as after an interrupted write, so it cannot be parsed
  // at all.
  test::writeFile(file(), "{\"brevane.files.showHidden\": tru");
  UserDefaults store(file());
  ASSERT_FALSE(store.recoveryPath().isEmpty());
  // The copy has to match byte for byte, so that whatever was in the damaged file can still be
  // recovered by hand.
  EXPECT_EQ(test::readFile(store.recoveryPath()), QByteArray("{\"brevane.files.showHidden\": tru"));
  Defaults d(store);
  EXPECT_FALSE(d.showHidden());
  EXPECT_EQ(d.sidebarWidth(), 236);
  // The next write replaces the damaged file with a readable one.
  d.setDualPane(true);
  EXPECT_TRUE(QJsonDocument::fromJson(test::readFile(file())).isObject());
  // A second damage does not overwrite the first copy.
  test::writeFile(file(), "[1,2]");
  // "[1,2]" is valid JSON but not an object, and that too counts as damage. The second copy gets a
  // path of its own, so the first one survives.
  UserDefaults second(file());
  EXPECT_NE(second.recoveryPath(), store.recoveryPath());
}

// With no list stored, the old single path is read as a list of one. Once a list is set it takes
// precedence, even though the old key is still in the store.
TEST_F(DefaultsTest, LegacyTabPathFallsBackToTheOldSingleKey) {
  UserDefaults store(file());
  Defaults d(store);
  EXPECT_TRUE(d.leftTabPaths().isEmpty());
  store.setValue(Defaults::key("leftPath"), QStringLiteral("/srv/data"));
  EXPECT_EQ(d.leftTabPaths(), QStringList{"/srv/data"});
  d.setLeftTabPaths({"/a", "/b"});
  EXPECT_EQ(d.leftTabPaths(), (QStringList{"/a", "/b"}));
}

TEST_F(DefaultsTest, MigrationCopiesOldKeysOnceAndKeepsNewValues) {
  UserDefaults store(file());
  store.setValue(QStringLiteral("explorer.showHidden"), true);
  store.setValue(QStringLiteral("explorer.dualPane"), true);
  store.setValue(Defaults::key("dualPane"), false);
  // Constructing Defaults runs the migration, so the old keys must already be in the store.
  // showHidden is copied because the new key is absent, while dualPane keeps its new value false
  // against the old true.
  Defaults d(store);
  EXPECT_TRUE(d.showHidden());
  // The old key is copied, not moved, and stays readable under its former name.
  EXPECT_TRUE(store.value(QStringLiteral("explorer.showHidden")).toBool());
  EXPECT_FALSE(d.dualPane());
  EXPECT_EQ(store.value(Defaults::key("preferencesMigrationVersion")).toInt(), 1);
  // The version marker is already 1, so an old key that turns up later is not picked up by the
  // next Defaults.
  store.setValue(QStringLiteral("explorer.sidebarCollapsed"), true);
  Defaults again(store);
  EXPECT_FALSE(again.sidebarCollapsed());
}

TEST_F(DefaultsTest, BundleLeavesOutPrivateKeysAndRestoreIsAllOrNothing) {
  UserDefaults store(file());
  Defaults d(store);
  d.setShowHidden(true);
  for (const char* k : {"bookmarks", "folderScan", "folderScanDate"}) d.write(k, QStringLiteral("x"));
  store.setValue(QStringLiteral("other.key"), 1);
  const QJsonObject bundle = d.bundlePreferences();
  EXPECT_TRUE(bundle.contains(Defaults::key("showHidden")));
  EXPECT_TRUE(bundle.contains(Defaults::key("preferencesMigrationVersion")));
  for (const char* k : {"bookmarks", "folderScan", "folderScanDate"}) EXPECT_FALSE(bundle.contains(Defaults::key(k)));
  EXPECT_FALSE(bundle.contains(QStringLiteral("other.key")));

  // Each bad bundle pairs a valid dualPane with one key that is refused. If entries were applied
  // as they were checked, dualPane could turn true before the refusal, so the check of the whole
  // bundle has to come first.
  const QJsonObject foreign{{Defaults::key("dualPane"), true}, {QStringLiteral("x.y"), 1}};
  const QJsonObject forbidden{{Defaults::key("dualPane"), true}, {Defaults::key("bookmarks"), 1}};
  for (const QJsonObject& bad : {foreign, forbidden}) {
    EXPECT_FALSE(d.restoreBundlePreferences(bad));
    EXPECT_FALSE(d.dualPane());
  }
  EXPECT_TRUE(d.restoreBundlePreferences({}));
  // Restoring does not refuse a number that is out of range. The width of 400 is accepted here and
  // the getter then answers 236, as for any other stored value beyond the limits.
  EXPECT_TRUE(d.restoreBundlePreferences({{Defaults::key("dualPane"), true}, {Defaults::key("sidebarWidth"), 400}}));
  EXPECT_TRUE(d.dualPane());
  EXPECT_TRUE(d.showHidden());  // merged, not cleared
  EXPECT_EQ(d.sidebarWidth(), 236);
}

// jobs.json exists in both folders and the one in the host folder wins; notes.json exists only in
// the old folder and is copied, with the original left in place. remotes.json is in neither, and
// no empty file is made for it.
TEST_F(DefaultsTest, DataFolderCopiesOnlyMissingFilesOnce) {
  UserDefaults store(file());
  Defaults d(store);
  const QString support = dir.filePath("support");
  const QString host = support + "/com.morvenly.brevane";
  test::writeFile(support + "/Navrillo/jobs.json", "old jobs");
  test::writeFile(support + "/Navrillo/notes.json", "old notes");
  test::writeFile(host + "/Navrillo/jobs.json", "new jobs");
  NavrilloStorage storage(d, support, host);
  EXPECT_EQ(storage.directory(), host + "/Navrillo");
  EXPECT_EQ(test::readFile(host + "/Navrillo/jobs.json"), QByteArray("new jobs"));
  EXPECT_EQ(test::readFile(host + "/Navrillo/notes.json"), QByteArray("old notes"));
  EXPECT_FALSE(QFileInfo::exists(host + "/Navrillo/remotes.json"));
  EXPECT_TRUE(QFileInfo::exists(support + "/Navrillo/notes.json"));
  EXPECT_EQ(storage.brevaneStoreURL(), host + "/brevane-store.json");
  // The copy has been made by now, so asking for a file only builds its path: neither the folder
  // nor notes.json comes back.
  QDir(host + "/Navrillo").removeRecursively();
  EXPECT_EQ(storage.file("notes.json"), host + "/Navrillo/notes.json");
  EXPECT_FALSE(QFileInfo::exists(host + "/Navrillo"));
}

TEST_F(DefaultsTest, FailedFolderCreationLeavesTheMarkerUnset) {
  UserDefaults store(file());
  Defaults d(store);
  const QString support = dir.filePath("support");
  // A regular file where the host folder should be makes it impossible to create any folder
  // beneath it.
  test::writeFile(support + "/com.morvenly.brevane", "a file in the way");
  NavrilloStorage storage(d, support, support + "/com.morvenly.brevane");
  storage.directory();
  // A marker set here would record a copy that never took place.
  EXPECT_EQ(d.readInteger("migrationVersion"), 0);
}

TEST(OwnerAndPaths, OwnerNeedsBothValues) {
  NativeFileOwner::set(QStringLiteral("u1"), QStringLiteral("/s.json"));
  EXPECT_EQ(NativeFileOwner::ownerId(), QStringLiteral("u1"));
  // The owner is held in static state, so this call replaces the pair set above. A null path
  // empties both values, the id included, and leaves no half-set owner behind.
  NativeFileOwner::set(QStringLiteral("u1"), QString());
  EXPECT_FALSE(NativeFileOwner::ownerId().has_value());
  EXPECT_FALSE(NativeFileOwner::storePath().has_value());
}

TEST(OwnerAndPaths, SandboxDetectionAndAbbreviation) {
  // Either sign is enough on its own: the flag, or a home path inside Library/Containers.
  EXPECT_TRUE(Capabilities::detectSandbox(true, "/home/a"));
  EXPECT_TRUE(Capabilities::detectSandbox(false, "/Users/a/Library/Containers/x/Data"));
  EXPECT_FALSE(Capabilities::detectSandbox(false, "/home/a"));
  struct Case {
    const char* path;
    const char* expected;
  };
  // The path is cleaned before it is compared, so "/home/a/../a/x" becomes "~/x". The match must
  // end at a folder boundary, or "/home/ab" would be shortened to "~b".
  for (const Case& c : {Case{"/home/a", "~"}, Case{"/home/a/Documents", "~/Documents"},
                        Case{"/home/a/../a/x", "~/x"}, Case{"/home/ab", "/home/ab"}, Case{"/srv", "/srv"}})
    EXPECT_EQ(UserPaths::abbreviated(c.path, "/home/a"), QString(c.expected)) << c.path;
}

}  // namespace
}  // namespace navrillo
