// The folder chooser on real folders: what is listed with and without files, single and multiple
// selection, Choose with nothing selected, navigation through chips, rows and up, the last
// navigation winning, failed and frozen listings, the editor's start folders, and screenshots.
#include "shell/folder_chooser.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QListView>

#include "cloud/accounts.hpp"
#include "reads.hpp"
#include "shell/inline_folder_tree.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;

// Runs the chooser against a small real folder tree and checks what it lists, selects, hands back
// and shows while a read is late or fails. SetUp builds the tree, then each test obtains a shown
// chooser whose first listing has ended and drives it through clicks or direct calls. The
// chooser's two callbacks write into the fixture, so a test reads the outcome of Choose and Cancel
// there. Navigation is asynchronous, so a test waits for loading to end before it looks at rows.
class FolderChooserTest : public ShellFixture {
 protected:
  // The store's callback reads this list each time it runs, so a test changes the list first and
  // then calls refreshMounts().
  QList<CloudMount> mounts;
  std::unique_ptr<CloudAccountStore> cloud;
  // Stays empty until Choose calls back, which tells "never chosen" from "chose an empty list".
  std::optional<QList<QString>> picked;
  int cancelled = 0;

  void SetUp() override {
    ShellFixture::SetUp();
    cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [this] { return mounts; });
    const QString root = mkdir("root");
    // The names are picked for the order: by character code "Zeta" would come before "beta" and
    // "file10" before "file2", so a plain string sort would fail the listing test.
    mkdir("root/Zeta");
    mkdir("root/beta");
    mkdir("root/.hidden");
    writeFile(root + "/alpha");
    writeFile(root + "/file10");
    writeFile(root + "/file2");
    writeFile(root + "/.dot");
  }
  std::unique_ptr<FolderChooser> chooser(bool files, bool multiple, const QString& start) {
    auto c = std::make_unique<FolderChooser>(
        "Source", files, multiple, start, [this](QList<QString> urls) { picked = urls; },
        [this] { ++cancelled; }, texts, *cloud);
    c->resize(FolderChooser::kWidth, 480);
    c->show();
    // A failed listing also ends the loading, so this works for unreadable start paths too. It is
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(waitUntil([&] { return !c->isLoading(); }));
    return c;
  }
  static QStringList names(const FolderChooser& c) {
    QStringList out;
    for (const FileItem& i : c.items()) out.append(i.name);
    return out;
  }
  static FileItem entry(const FolderChooser& c, const QString& name) {
    for (const FileItem& i : c.items())
      if (i.name == name) return i;
    return {};
  }
  // Clicks the row of `name`, on its enter button or on its name.
  static void clickRow(FolderChooser& c, const QString& name, bool enter) {
    const auto& items = c.items();
    for (int r = 0; r < items.size(); ++r) {
      if (items[r].name != name) continue;
      const QRectF row(c.list()->visualRect(c.list()->model()->index(r, 0)));
      // The last argument is the right-to-left flag. The result is empty for a row that cannot be
      // entered, so `enter` may be true only for folders.
      const auto button = FolderChooser::enterButton(row, items[r].isNavigable(), false);
      // A point 40 from the left misses the enter button, which stands at the right end of the
      // row.
      click(c.list()->viewport(), enter ? button->center() : QPointF(row.left() + 40, row.center().y()));
      // Stops here because the click may navigate and replace the items being walked.
      return;
    }
    ADD_FAILURE() << "no row " << name.toStdString();
  }
};

TEST_F(FolderChooserTest, ListsFoldersOnlyOrFoldersThenFilesNeverHiddenOnes) {
  auto folders = chooser(false, false, p("root"));
  EXPECT_EQ(folders->width(), 330);
  EXPECT_EQ(names(*folders), (QStringList{"beta", "Zeta"}));
  auto all = chooser(true, false, p("root"));
  EXPECT_EQ(names(*all), (QStringList{"beta", "Zeta", "alpha", "file2", "file10"}));
  // Files have no enter button; folders do.
  EXPECT_FALSE(FolderChooser::enterButton(QRectF(0, 0, 330, 24), false, false));
  // 330 less a margin of 10 and the button's 16 gives 304, and (24 - 16) / 2 centres it at 4.
  // Mirrored, only the margin remains on the left.
  EXPECT_EQ(*FolderChooser::enterButton(QRectF(0, 0, 330, 24), true, false), QRectF(304, 4, 16, 16));
  EXPECT_EQ(*FolderChooser::enterButton(QRectF(0, 0, 330, 24), true, true), QRectF(10, 4, 16, 16));
}

TEST_F(FolderChooserTest, SingleSelectionReplacesOrClearsAndMultipleToggles) {
  auto single = chooser(true, false, p("root"));
  clickRow(*single, "alpha", false);
  clickRow(*single, "beta", false);
  // The click on "beta" dropped "alpha"; a second click on the same row then clears the selection.
  EXPECT_EQ(single->selection(), QSet<QString>{p("root/beta")});
  EXPECT_EQ(single->status(), "1 selected");
  clickRow(*single, "beta", false);
  EXPECT_TRUE(single->selection().isEmpty());
  EXPECT_EQ(single->status(), texts.t("chooser.usesCurrent"));

  auto multiple = chooser(true, true, p("root"));
  // "file2" is clicked twice, on and off again, which leaves "alpha" and "Zeta".
  for (const char* n : {"alpha", "file2", "Zeta", "file2"}) clickRow(*multiple, n, false);
  EXPECT_EQ(multiple->selection(), (QSet<QString>{p("root/alpha"), p("root/Zeta")}));
  EXPECT_EQ(multiple->status(), "2 selected");
  click(multiple->chooseButton(), QPointF(5, 5));
  ASSERT_TRUE(picked);
  // Compared as sets, since the order of the chosen paths is not part of the check.
  EXPECT_EQ(QSet<QString>(picked->begin(), picked->end()), multiple->selection());
  // Going anywhere empties the selection, so it never spans two folders.
  clickRow(*multiple, "Zeta", true);
  EXPECT_EQ(multiple->directory(), p("root/Zeta"));
  EXPECT_TRUE(multiple->selection().isEmpty());

  // Without files allowed a click on a file row selects nothing.
  auto folders = chooser(false, false, p("root"));
  // Called directly, because a chooser without files has no such row to click.
  folders->toggle(FileSystemService::makeItem(p("root/alpha")));
  EXPECT_TRUE(folders->selection().isEmpty());
}

TEST_F(FolderChooserTest, ChooseWithNothingSelectedGivesTheShownFolderEvenWhenItsListingFailed) {
  auto c = chooser(true, true, p("root/alpha"));  // a file: the listing fails
  EXPECT_EQ(c->listing(), FolderChooser::Listing::failed);
  ASSERT_TRUE(c->failure());
  EXPECT_FALSE(c->failure()->isEmpty());
  EXPECT_TRUE(c->items().isEmpty());
  click(c->chooseButton(), QPointF(5, 5));
  EXPECT_EQ(picked, QList<QString>{p("root/alpha")});
  click(c->cancelButton(), QPointF(5, 5));
  EXPECT_EQ(cancelled, 1);
  // The header and up still work: the user can leave the folder.
  click(c->upButton(), QPointF(5, 5));
  ASSERT_TRUE(waitUntil([&] { return !c->isLoading(); }));
  EXPECT_EQ(c->directory(), p("root"));
  EXPECT_EQ(c->listing(), FolderChooser::Listing::listed);
  // A readable folder with nothing in it is a state of its own, apart from a failed listing.
  auto empty = chooser(false, false, p("root/beta"));
  EXPECT_EQ(empty->listing(), FolderChooser::Listing::empty);
}

TEST_F(FolderChooserTest, AtTheRootUpIsDisabledAndDoesNothing) {
  auto c = chooser(false, false, "/");
  EXPECT_FALSE(c->canGoUp());
  EXPECT_FALSE(c->upButton()->isEnabled());
  // The disabled button would swallow a click, so the call checks that goUp() itself stops at the
  // root.
  c->goUp();
  EXPECT_EQ(c->directory(), "/");
}

TEST_F(FolderChooserTest, TheLastNavigationWinsAndAFrozenFolderEndsInItsOwnFailure) {
  HeldReads reads({p("root/beta"), p("root/Zeta")});
  auto c = chooser(false, false, p("root"));
  c->goTo(p("root/beta"));
  c->goTo(p("root/Zeta"));
  // Both reads must be under way before the next navigation, so that their results arrive after
  // the listing of "root".
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 2; }));
  c->goTo(p("root"));
  ASSERT_TRUE(waitUntil([&] { return !c->isLoading(); }));
  reads.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 0; }));
  // Lets late results queued for this thread be delivered; without it the checks below could pass
  // before a stale listing had its chance to replace the rows.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(c->directory(), p("root"));
  EXPECT_EQ(names(*c), (QStringList{"beta", "Zeta"}));

  // A short deadline keeps the wait for the frozen folder brief.
  FolderReads::shared().setDeadlineMs(200);
  HeldReads frozen({p("root/Zeta")});
  c->goTo(p("root/Zeta"));
  EXPECT_EQ(c->listing(), FolderChooser::Listing::loading);
  ASSERT_TRUE(waitUntil([&] { return !c->isLoading(); }));
  EXPECT_EQ(c->failure(), texts.t("folder.notResponding"));
  // The read is still held, so the failure came from the deadline and not from the read ending.
  EXPECT_EQ(frozen.waiting(), 1);
}

TEST_F(FolderChooserTest, ChipsFollowTheStoreAndLightUpOnTheirExactPath) {
  auto c = chooser(false, false, p("root"));
  EXPECT_EQ(c->places().size(), 4);
  EXPECT_EQ(c->places().first().url, UserPaths::home());
  const QString drive = mkdir("home/GoogleDrive");
  mounts = {{drive, CloudProvider::googleDrive, std::nullopt, drive}};
  cloud->refreshMounts();
  // The four fixed places plus the new mount, whose chip comes last.
  ASSERT_EQ(c->chips().size(), 5);
  click(c->chips().last(), QPointF(5, 5));
  ASSERT_TRUE(waitUntil([&] { return !c->isLoading(); }));
  EXPECT_EQ(c->directory(), drive);
  ASSERT_TRUE(c->highlightedPlace());
  EXPECT_EQ(c->highlightedPlace()->name, title(CloudProvider::googleDrive));
  // The link leads to the same folder under another path, so a comparison of resolved paths would
  // wrongly light the chip.
  QFile::link(drive, p("drive-link"));
  c->goTo(p("drive-link"));
  EXPECT_FALSE(c->highlightedPlace());
}

TEST(FolderChooserStart, SourcesStartBesideTheLastSourceAndLocalDestinationsInTheirFolder) {
  QTemporaryDir dir;
  EXPECT_EQ(FolderChooser::startForSource({}), UserPaths::home());
  // The last source counts, and its parent is the start: "/x/y/z" gives "/x/y".
  EXPECT_EQ(FolderChooser::startForSource({"/a/b/c.txt", "/x/y/z"}), "/x/y");
  EXPECT_EQ(FolderChooser::startForDestination(dir.path()), dir.path());
  EXPECT_EQ(FolderChooser::startForDestination(QString()), UserPaths::home());
  EXPECT_EQ(FolderChooser::startForDestination(std::nullopt), UserPaths::home());
}

TEST_F(FolderChooserTest, Screenshots) {
  for (const Look& look : looks()) {
    // A fresh chooser for each look: in a reused one the same clicks would toggle the two rows off
    // again.
    auto c = chooser(true, true, p("root"));
    clickRow(*c, "Zeta", false);
    clickRow(*c, "file2", false);
    screenshot(*c, "folder-chooser", look);
  }
}

}  // namespace
}  // namespace navrillo

namespace navrillo {
namespace {

// A folder the user may not read: the chooser says so with the path, the tree and the browser show
// no rows. As root every folder is readable: these cases also run as "nobody" (see the suite's
// CMake), where they do not skip.
TEST_F(FolderChooserTest, UnreadableFolderShowsAccessDeniedInTheChooserAndNoRowsElsewhere) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const QString locked = mkdir("root/locked");
  writeFile(locked + "/secret");
  // Set after the file is written, since the folder then lacks the search permission needed to
  // create anything in it.
  ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::WriteOwner));
  auto c = chooser(false, false, locked);
  EXPECT_EQ(c->listing(), FolderChooser::Listing::failed);
  EXPECT_EQ(c->failure(), "Access denied: " + locked);
  InlineFolderTree tree(p("root"), *state, texts);
  // The locked folder has an index only once its parent's rows are loaded.
  ASSERT_TRUE(waitUntil([&] { return tree.model().isLoaded(p("root")); }));
  tree.model().toggle(tree.model().indexOf(locked));
  // A failed read counts as loaded too, so the row count below is final and not that of a listing
  // still on its way.
  ASSERT_TRUE(waitUntil([&] { return tree.model().isLoaded(locked); }));
  EXPECT_EQ(tree.model().rowCount(tree.model().indexOf(locked)), 0);
  // Gives the owner access again, so that the folder's contents can be removed.
  QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace
}  // namespace navrillo
