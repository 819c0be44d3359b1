// The first-run welcome over a real bookmark store in its confined branch: the grant sequence reads
// the three folders one after another off the main thread and asks for the home folder only when
// confined without a home grant; skipping asks nothing; the list shows the five features in order.
#include "windows/access_welcome.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "foundation/kit/sheet_controls.hpp"
#include "foundation/support.hpp"
#include "foundation/user_defaults.hpp"
#include "looks.hpp"
#include "windows/feature_catalog.hpp"

namespace navrillo {
namespace {

// The state of one run of the welcome screen. The order of the members matters: the store lives in
// dir, defaults reads the store and texts reads defaults. The lock guards read and readOnMain,
// which the folder reader writes from another thread.
struct Welcome {
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  int chooserCalls = 0;
  QMutex lock;
  QStringList read;
  bool readOnMain = false;

  // Points the bookmark store at folders inside the temporary directory, so the real home is not
  // touched. The chooser keeps a pointer to this object, so the object must outlive the store made
  // from it.
  BookmarkStore::Environment environment(bool sandboxed) {
    BookmarkStore::Environment env;
    env.sandboxed = sandboxed;
    env.home = dir.filePath("home");
    env.desktop = env.home + "/Desktop";
    env.documents = env.home + "/Documents";
    env.downloads = env.home + "/Downloads";
    test::writeFile(env.documents + "/a.txt");
    env.choose = [this](const BookmarkStore::FolderPanel&) {
      ++chooserCalls;
      return QStringList{};  // the user cancels the panel
    };
    return env;
  }
  // Replaces the screen's folder reader with one that notes the folder and the thread before it
  // counts the entries. The lock is needed because the call comes off the main thread.
  void reader(AccessWelcome& w) {
    w.setFolderReader([this](const QString& folder) {
      QMutexLocker guard(&lock);
      read.append(folder);
      if (QThread::currentThread() == qApp->thread()) readOnMain = true;
      return FileSystemService::entryCount(folder);
    });
  }
};

TEST(AccessWelcome, TheGrantSequenceReadsTheThreeFoldersAndAsksForHomeOnlyWhenConfined) {
  struct Case {
    const char* what;
    bool sandboxed, homeGranted;
    int chooserCalls;
  };
  for (const Case& c : {Case{"not confined", false, false, 0}, Case{"confined, home granted", true, true, 0},
                        Case{"confined without a home grant", true, false, 1}}) {
    // A new fixture for each case, so that grants, reads and counters do not carry over.
    Welcome f;
    BookmarkStore bookmarks(f.defaults, f.environment(c.sandboxed));
    // The grant is stored before the screen exists, so the sequence finds it and has no reason to
    // open the chooser.
    if (c.homeGranted) bookmarks.store(f.dir.filePath("home"));
    int done = 0;
    AccessWelcome w(bookmarks, f.texts, [&] { ++done; });
    f.reader(w);
    w.show();
    EXPECT_EQ(w.grantButton()->text(), "Choose home folder") << c.what;
    EXPECT_EQ(w.doneButton()->text(), "Skip for now") << c.what;
    // The checks after this click run before events are processed again, so they see the screen
    // while the sequence is still under way.
    QTest::mouseClick(w.grantButton(), Qt::LeftButton, Qt::NoModifier, w.grantButton()->rect().center());
    EXPECT_TRUE(w.isGranting()) << c.what;
    EXPECT_FALSE(w.grantButton()->isEnabled()) << c.what;
    EXPECT_TRUE(w.grantButton()->isBusy()) << c.what;
    // A second click while it runs does nothing.
    QTest::mouseClick(w.grantButton(), Qt::LeftButton, Qt::NoModifier, w.grantButton()->rect().center());
    ASSERT_TRUE(test::waitUntil([&] { return w.isGranted(); })) << c.what;
    // The lists are compared with their order and length, so a second sequence started by the
    // extra click would show up as repeated folders.
    EXPECT_EQ(f.read, bookmarks.userFolders()) << c.what;
    EXPECT_FALSE(f.readOnMain) << c.what;
    // In the third case the chooser returns an empty list, as on cancel, and the sequence must
    // still reach its end.
    EXPECT_EQ(f.chooserCalls, c.chooserCalls) << c.what;
    // Refused or not, the sequence ends granted; only the bottom button ends the screen.
    EXPECT_EQ(w.grantButton()->text(), "Access granted") << c.what;
    EXPECT_EQ(w.grantButton()->symbol(), "checkmark") << c.what;
    EXPECT_FALSE(w.grantButton()->isEnabled()) << c.what;
    EXPECT_EQ(w.doneButton()->text(), "Get started") << c.what;
    EXPECT_EQ(w.doneButton()->style(), SheetButton::Style::prominent) << c.what;
    // Finishing the sequence must not close the screen by itself; the callback runs only after the
    // click below.
    EXPECT_EQ(done, 0) << c.what;
    QTest::mouseClick(w.doneButton(), Qt::LeftButton, Qt::NoModifier, w.doneButton()->rect().center());
    EXPECT_EQ(done, 1) << c.what;
    // Only the last case has a chooser call, so the pictures are taken once and not overwritten by
    // the other cases.
    if (c.chooserCalls) test::viewShots(w, "access-welcome-granted");
  }
}

TEST(AccessWelcome, SkippingAsksNothingAndTheListShowsTheFiveFeatures) {
  Welcome f;
  BookmarkStore bookmarks(f.defaults, f.environment(true));
  // The expectation is waived for root, whose reads are not stopped by folder permissions.
  EXPECT_TRUE(bookmarks.needsGrant() || ::geteuid() == 0);
  int done = 0;
  AccessWelcome w(bookmarks, f.texts, [&] { ++done; });
  f.reader(w);
  w.show();
  QTest::mouseClick(w.doneButton(), Qt::LeftButton, Qt::NoModifier, w.doneButton()->rect().center());
  EXPECT_EQ(done, 1);
  // Reading the list without the lock is fine here because no grant sequence was started.
  EXPECT_TRUE(f.read.isEmpty());
  EXPECT_EQ(f.chooserCalls, 0);

  QStringList ids;
  for (const FeatureCatalog::Feature& feature : FeatureCatalog::all()) ids.append(feature.id);
  EXPECT_EQ(ids, (QStringList{"panes", "system", "cloud", "backup", "notes"}));
  // The keys are built around the id: index 3 is "backup", which gives feature.backup.title and
  // feature.backup.body.
  EXPECT_EQ(FeatureCatalog::all()[3].titleKey(), "feature.backup.title");
  EXPECT_EQ(FeatureCatalog::all()[3].bodyKey(), "feature.backup.body");
  EXPECT_EQ(w.features()->titles(),
            (QStringList{"Dual pane with built-in preview", "Live system cards",
                         "Cloud beside your local folders", "Scheduled backups", "Folder notes"}));
  EXPECT_EQ(w.features()->bodies().last(),
            "See the note before you enter the folder; the warning sits on the door.");
  test::viewShots(w, "access-welcome");
}

}  // namespace
}  // namespace navrillo
