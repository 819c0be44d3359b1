// The folder grants on real folders: what is stored and restored, grants that no longer resolve,
// whether the first-run screen must ask, and the two choosers.
#include "foundation/bookmark_store.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "support.hpp"

namespace navrillo {
namespace {

// Each test gets its own temporary folder with a settings file in it, and open() builds a
// BookmarkStore over those same settings, so a second open() in one test plays the next launch.
// The folder chooser is a callback that records the request in panels and returns whatever answer
// holds, where an empty answer stands for a cancelled chooser. The members initialise in the order
// they are declared, so dir has to come before settings and settings before defaults.
class BookmarkStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults settings{dir.filePath("defaults.json")};
  Defaults defaults{settings};
  QList<BookmarkStore::FolderPanel> panels;
  QStringList answer;  // what the chooser returns

  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }
  QString folder(const QString& rel) const {
    QDir().mkpath(p(rel));
    return p(rel);
  }
  // The home paths are only named here, not created, so a test that depends on them must make them
  // itself. The callback captures the fixture, which means a store must not outlive its test.
  BookmarkStore::Environment env(bool sandboxed = false) {
    return {sandboxed,
            p("home/bob"),
            p("home/bob/Desktop"),
            p("home/bob/Documents"),
            p("home/bob/Downloads"),
            [this](const BookmarkStore::FolderPanel& panel) {
              panels.append(panel);
              return answer;
            }};
  }
  std::unique_ptr<BookmarkStore> open(bool sandboxed = false) {
    return std::make_unique<BookmarkStore>(defaults, env(sandboxed));
  }
  QJsonObject stored() const { return settings.value(BookmarkStore::defaultsKey()).toObject(); }
};

TEST_F(BookmarkStoreTest, GrantsAreStoredOnceAndComeBackSortedByPath) {
  const QString b = folder("b"), a = folder("a"), inside = folder("a/inner");
  {
    auto s = open();
    // The spy is attached before the first store() so that it sees each signal. Four calls give a
    // count of 3, because the repeated folder with a trailing slash changes nothing.
    QSignalSpy changes(s.get(), &BookmarkStore::grantedRootsChanged);
    s->store(b);
    s->store(a);
    s->store(a + "/");  // the same folder
    s->store(inside);   // inside a root, still a root of its own
    EXPECT_EQ(s->grantedRoots(), (QStringList{b, a, inside}));
    EXPECT_EQ(s->active(), s->grantedRoots());
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(stored(), (QJsonObject{{a, a}, {b, b}, {inside, inside}}));
  }
  auto again = open();
  // The order of granting (b, a, a/inner) lasts only while the store is open. The saved object is
  // keyed by path, so the reloaded list comes out as a, a/inner, b.
  EXPECT_EQ(again->grantedRoots(), (QStringList{a, inside, b}));
}

TEST_F(BookmarkStoreTest, GrantsThatNoLongerResolveAreSkippedAndDroppedAtTheNextWrite) {
  const QString kept = folder("kept"), gone = folder("gone"), next = folder("next");
  // One entry of each kind: a folder that stays, one deleted just below, a value that is not text,
  // and a path that is not absolute. Only the first may become a grant.
  settings.setValue(BookmarkStore::defaultsKey(),
                    QJsonObject{{kept, kept}, {gone, gone}, {"odd", 7}, {"relative", "kept"}});
  QDir(gone).removeRecursively();
  auto s = open();
  EXPECT_EQ(s->grantedRoots(), QStringList{kept});
  EXPECT_EQ(stored().size(), 4) << "nothing is rewritten at launch";
  s->store(next);
  // The write saves the live grants rather than adding to the old object, so the four stored
  // entries shrink to kept and next.
  EXPECT_EQ(stored(), (QJsonObject{{kept, kept}, {next, next}}));
}

TEST_F(BookmarkStoreTest, ForeignDataUnderTheKeyMeansNoGrants) {
  for (const QJsonValue& foreign :
       {QJsonValue("text"), QJsonValue(QJsonArray{folder("x")}), QJsonValue(true)}) {
    // The array variant holds the path of a real folder, so an empty result shows that grants are
    // read from an object only.
    settings.setValue(BookmarkStore::defaultsKey(), foreign);
    EXPECT_TRUE(open()->grantedRoots().isEmpty());
  }
}

TEST_F(BookmarkStoreTest, TheFirstRunScreenAsksOnlyWhenConfinedAndAUserFolderCannotBeOpened) {
  // "ok" a folder, "missing" nothing there, "blocked" a regular file in the way (unopenable as a
  // folder even as root).
  const struct {
    const char* name;
    bool sandboxed;
    const char* root;  // granted, relative to the temporary folder; empty for none
    const char *desktop, *documents, *downloads;
    bool needsGrant, homeGrant;
  } cases[] = {
      {"not confined", false, "", "blocked", "blocked", "blocked", false, false},
      {"home granted", true, "home/bob", "blocked", "blocked", "ok", false, true},
      {"folder above home granted", true, "home", "blocked", "ok", "ok", false, true},
      {"Documents blocked, Desktop missing", true, "", "missing", "blocked", "ok", true, false},
      {"Downloads blocked after two good ones", true, "", "ok", "ok", "blocked", true, false},
      {"another folder granted", true, "elsewhere", "ok", "blocked", "ok", true, false},
      {"all openable", true, "", "ok", "ok", "ok", false, false},
      {"all missing", true, "", "missing", "missing", "missing", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder and one settings file. Without clearing both, a blocked
    // file or a saved grant from the previous row would decide the next one.
    QDir(p("home")).removeRecursively();
    settings.remove(BookmarkStore::defaultsKey());
    folder("home/bob");
    const QString names[] = {"Desktop", "Documents", "Downloads"};
    const char* states[] = {c.desktop, c.documents, c.downloads};
    for (int i = 0; i < 3; ++i) {
      const QString path = p("home/bob/" + names[i]);
      // A "missing" state needs no step, since home/bob was just rebuilt empty.
      if (QString(states[i]) == "ok") folder("home/bob/" + names[i]);
      if (QString(states[i]) == "blocked") test::writeFile(path);
    }
    auto s = open(c.sandboxed);
    // The grant is made after opening, so both answers must follow the current grants and not only
    // those loaded at the start. Granting "home" covers home/bob below it, while "elsewhere"
    // covers none of the user folders and the blocked Documents still asks.
    if (*c.root) s->store(folder(c.root));
    EXPECT_EQ(s->needsGrant(), c.needsGrant);
    EXPECT_EQ(s->hasHomeGrant(), c.homeGrant);
  }
}

TEST_F(BookmarkStoreTest, ChoosersGrantWhatIsChosenInOrderAndNothingWhenCancelled) {
  const QString one = folder("one"), two = folder("two"), start = folder("start");
  auto s = open();
  EXPECT_TRUE(s->requestAccess(start).isEmpty());
  EXPECT_FALSE(s->requestHomeAccess());
  EXPECT_TRUE(s->grantedRoots().isEmpty());
  EXPECT_TRUE(stored().isEmpty());

  answer = {two, one};
  EXPECT_EQ(s->requestAccess(), answer);
  EXPECT_EQ(s->grantedRoots(), answer);
  answer = {start};
  EXPECT_TRUE(s->requestHomeAccess()) << "another folder than home is granted all the same";
  EXPECT_EQ(s->grantedRoots(), (QStringList{two, one, start}));

  // Every request opened a panel, the two cancelled ones included: 0 and 2 come from
  // requestAccess(), 1 and 3 from requestHomeAccess(). The assertion ends the test here if one is
  // absent, before the indexing below could run past the end.
  ASSERT_EQ(panels.size(), 4);
  EXPECT_EQ(panels[0].startFolder, start);
  // Called without a start folder, requestAccess() opens at the home folder.
  EXPECT_EQ(panels[2].startFolder, p("home/bob"));
  EXPECT_EQ(panels[3].startFolder, p("home/bob"));
  for (int i : {0, 2}) {
    EXPECT_TRUE(panels[i].multiple);
    EXPECT_EQ(panels[i].prompt, "Grant Access");
    EXPECT_EQ(panels[i].message, "Choose the folders Navrillo may read and write.");
  }
  EXPECT_FALSE(panels[3].multiple);
  EXPECT_EQ(panels[3].message,
            "Select your home folder so Navrillo can read your files. You are asked only once.");
}

}  // namespace
}  // namespace navrillo
