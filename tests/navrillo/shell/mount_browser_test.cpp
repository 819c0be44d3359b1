// The mount browser on real folders: order, hidden entries, navigation within its root, results of
// folders no longer shown, the contents-changed notification, opening items, the header of a plain
// folder; its popover from the sidebar, popovers stacked on popovers, and screenshots.
#include "shell/mount_browser.hpp"

#include <gtest/gtest.h>

#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <atomic>
#include <memory>

#include "cloud/accounts.hpp"
#include "foundation/kit/arrow_popover.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "reads.hpp"
#include "shell/sidebar_view.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;

// Runs the mount browser over real folders whose listings arrive later through the event loop, so
// a test shows the browser, waits for a number of entries and then checks what is displayed.
// HeldReads, or a lister set on the shared FolderReads, decides when a read may end, which lets
// tests put answers in a chosen order. The later tests open the browser from a sidebar and stack
// bare popovers, where closing and deletion are separate moments.
class MountBrowserTest : public ShellFixture {
 protected:
  // Returns before the listing has arrived; callers wait with listed() before they look at the
  // entries.
  std::unique_ptr<MountBrowser> browser(const QString& folder, const QString& title) {
    auto b = std::make_unique<MountBrowser>(folder, title, *state, texts, world.drag);
    b->show();
    return b;
  }
  static QStringList names(const MountBrowser& b) {
    QStringList out;
    for (const FileItem& i : b.entries()) out.append(i.name);
    return out;
  }
  // Compares only the number of entries, so a test that cares which folder or read answered checks
  // names() or shownFolder() as well.
  static bool listed(const MountBrowser& b, int count) {
    return waitUntil([&] { return b.entries().size() == count; });
  }
};

TEST_F(MountBrowserTest, ListsFoldersFirstInNaturalOrderAndCountsWhatItShows) {
  const QString root = mkdir("home/Documents");
  mkdir("home/Documents/Zeta");
  mkdir("home/Documents/.git");
  writeFile(root + "/alpha");
  writeFile(root + "/file10");
  writeFile(root + "/file2");
  writeFile(root + "/.env");
  auto b = browser(root, "Documents");
  // Until the first answer comes, the browser looks the same as it does for an empty folder.
  EXPECT_TRUE(b->showsEmptyText());
  EXPECT_EQ(b->footerCount(), "0 items");
  // Six entries exist on disk; .git and .env are left out of both the list and the count.
  ASSERT_TRUE(listed(*b, 4));
  // Zeta comes first because it is a folder, and file2 precedes file10 because the digits compare
  // as numbers.
  EXPECT_EQ(names(*b), (QStringList{"Zeta", "alpha", "file2", "file10"}));
  EXPECT_FALSE(b->showsEmptyText());
  EXPECT_EQ(b->footerCount(), "4 items");
  // The header of a plain folder: its title, its parent's full path and the accent badge.
  EXPECT_EQ(b->rootTitle(), "Documents");
  EXPECT_EQ(b->rootSubtitle(), p("home"));
  EXPECT_EQ(b->headerGeometry().tint, environmentPalette(b.get()).accent);
  EXPECT_TRUE(b->headerGeometry().subtitle);
  // A row drags its file.
  std::unique_ptr<QMimeData> data(b->model().mimeData({b->model().index(1)}));
  // Row 0 is the folder Zeta, so row 1 is alpha.
  EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(root + "/alpha")});
}

TEST_F(MountBrowserTest, WalksDownAndBackUpToItsRootAndHandsTheFolderToThePane) {
  const QString root = mkdir("root");
  const QString sub = mkdir("root/sub");
  writeFile(sub + "/report.pdf");
  auto b = browser(root, "Root");
  ASSERT_TRUE(listed(*b, 1));
  // isVisibleTo() asks whether the button would show if the browser did, so the answer does not
  // depend on the window really being on screen.
  EXPECT_FALSE(b->upButton()->isVisibleTo(b.get()));
  EXPECT_EQ(b->breadcrumbLabel(), "Root");
  b->activate(b->entries().first());
  ASSERT_TRUE(listed(*b, 1));
  EXPECT_EQ(b->shownFolder(), sub);
  EXPECT_TRUE(b->upButton()->isVisibleTo(b.get()));
  EXPECT_EQ(b->breadcrumbLabel(), "sub");
  EXPECT_EQ(b->rootTitle(), "Root");
  click(b->openInPaneButton(), QPointF(5, 5));
  EXPECT_EQ(state->activePane()->directory(), sub);
  // The pane navigated rather than being replaced: the folder it left is its one step back.
  EXPECT_EQ(state->activePane()->backStack().size(), 1);
  EXPECT_EQ(b->shownFolder(), sub);
  b->activate(b->entries().first());  // a file opens with its application; the folder stays
  EXPECT_EQ(desktop.calls, QStringList{"open " + sub + "/report.pdf"});
  EXPECT_EQ(b->shownFolder(), sub);
  click(b->upButton(), QPointF(5, 5));
  // Checked without waiting for a listing, since the shown folder changes with the click and not
  // with the answer.
  EXPECT_EQ(b->shownFolder(), root);
  EXPECT_TRUE(b->isAtRoot());
}

TEST_F(MountBrowserTest, AnUnreadableOrVanishedFolderLooksEmpty) {
  writeFile(p("file"));
  // One path does not exist, the other is a file and not a folder.
  for (const QString& folder : {p("nowhere"), p("file")}) {
    auto b = std::make_unique<MountBrowser>(folder, "Title", *state, texts, world.drag);
    // The spy has to be attached before show() or it would miss the first reset, which is why the
    // browser() helper, which shows at once, is not used here.
    QSignalSpy resets(&b->model(), &QAbstractItemModel::modelReset);
    b->show();  // one reset empties the list, the second brings the listing
    // The list is empty both before and after the answer, so only the second reset tells that the
    // read has ended.
    ASSERT_TRUE(waitUntil([&] { return resets.count() == 2; }));
    EXPECT_TRUE(b->showsEmptyText());
    EXPECT_EQ(b->footerCount(), "0 items");
  }
}

TEST_F(MountBrowserTest, OnlyTheFolderStillShownTakesItsListing) {
  const QString root = mkdir("root");
  const QString a = mkdir("root/A");
  const QString b2 = mkdir("root/B");
  writeFile(a + "/from-a");
  writeFile(b2 + "/from-b");
  // Only reads of A are held; those of the root and of B go through.
  HeldReads reads({a});
  auto b = browser(root, "Root");
  ASSERT_TRUE(listed(*b, 2));
  b->load(a);
  // Makes sure the read of A is under way before B is asked for, so that its answer is certain to
  // come late.
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 1; }));
  b->load(b2);
  ASSERT_TRUE(listed(*b, 1));
  reads.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 0; }));
  // A read that is no longer waiting may still have its answer queued for this thread. Running the
  // events gives a stale listing its chance to appear before the names are checked.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(names(*b), QStringList{"from-b"});
  EXPECT_EQ(b->shownFolder(), b2);
}

TEST_F(MountBrowserTest, ReloadsOnContentsChangedForItsFolderOrForAnyFolder) {
  const QString root = mkdir("root");
  auto b = browser(root, "Root");
  ASSERT_TRUE(listed(*b, 0));
  // Holds no folder; it is here to count the reads started from this point on.
  HeldReads reads({});
  writeFile(root + "/new");
  NotificationCenter::shared().post(kExplorerContentsChanged, p("elsewhere"));
  EXPECT_EQ(reads.started(), 0);
  NotificationCenter::shared().post(kExplorerContentsChanged, root);
  ASSERT_TRUE(listed(*b, 1));
  writeFile(root + "/newer");
  NotificationCenter::shared().post(kExplorerContentsChanged);
  ASSERT_TRUE(listed(*b, 2));
  // One read for the post naming this folder and one for the post naming none; the post for the
  // other folder started nothing.
  EXPECT_EQ(reads.started(), 2);
}

// Reads of one folder may end in any order: the first one listed the folder before a file came, and
// ends only after a second read showed the file.
TEST_F(MountBrowserTest, AReadEndingAfterANewerOneLeavesTheNewerListing) {
  const QString root = mkdir("root");
  // The lister captures both pointers by value, so a read that is still running keeps the
  // semaphore and the counter alive even after the test body has returned.
  auto gate = std::make_shared<QSemaphore>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  FolderReads::shared().setLister([gate, calls](const QString& folder, bool hidden) {
    // The folder is listed before the wait, so the held answer is the old one, without the new
    // file. fetch_add() returns the previous value, which is 0 for the first call alone, so later
    // reads pass the gate.
    auto listing = FileSystemService::contents(folder, hidden);
    if (calls->fetch_add(1) == 0) gate->acquire();
    return listing;
  });
  // Created after the lister is set, so that its first read is the one that gets held.
  auto b = browser(root, "Root");
  // The counter reaches 1 only after contents() has returned, so the file written next cannot be
  // in the first listing. The outcomes are kept in variables because a failing ASSERT would leave
  // the test at once, with the gate shut and the lister still set.
  const bool firstStarted = waitUntil([&] { return calls->load() == 1; });
  writeFile(root + "/new");
  NotificationCenter::shared().post(kExplorerContentsChanged, root);
  const bool newerShown = listed(*b, 1);
  gate->release();
  const bool allAnswered = waitUntil([] { return FolderReads::shared().running() == 0; });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // FolderReads is shared between tests, so the lister is taken out before the assertion that may
  // return early.
  FolderReads::shared().setLister({});
  ASSERT_TRUE(firstStarted && newerShown && allAnswered);
  EXPECT_EQ(names(*b), QStringList{"new"});
}

class SidebarPopoverTest : public ShellFixture {
 protected:
  std::unique_ptr<CloudAccountStore> cloud;
  QList<CloudMount> mounts;
  void SetUp() override {
    ShellFixture::SetUp();
    // mkdir() also creates the folder, so the mount leads to a directory that exists.
    mounts = {{p("home/Dropbox"), CloudProvider::dropbox, std::nullopt, mkdir("home/Dropbox")}};
    cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [this] { return mounts; });
  }
};

TEST_F(SidebarPopoverTest, OneBrowsePopoverAtATimeOpeningTowardsThePanes) {
  const QString a = mkdir("A");
  state->pin(QList<QString>{a});
  // The two functions return no shortcuts and no volumes, so the sidebar does not vary with the
  // machine the test runs on.
  SidebarView s(graph([this](GraphParts& parts) { parts.cloud = cloud.get(); }),
                {[] { return QList<FileSystemService::Shortcut>{}; },
                 [] { return QList<FileSystemService::VolumeInfo>{}; }});
  s.resize(240, 600);
  // At the left edge of the screen, the room for the popover is on the right.
  s.move(0, 0);
  s.show();
  const QString mount = "mount:" + p("home/Dropbox");
  s.setBrowsing(mount);
  ASSERT_TRUE(s.popover());
  auto* content = qobject_cast<MountBrowser*>(s.popover()->content());
  ASSERT_TRUE(content);
  EXPECT_EQ(content->provider(), CloudProvider::dropbox);
  EXPECT_EQ(content->size(), MountBrowser::kSize);
  // Beside the tile, towards the panes: to its right at a sidebar on the leading edge.
  const QRect tile(s.tile(mount)->mapToGlobal(QPoint(0, 0)), s.tile(mount)->size());
  EXPECT_GT(s.popover()->placement().frame.left(), tile.right());
  // A QPointer turns null when its object is deleted, which is how the wait below sees that the
  // mount's popover is gone and not merely hidden.
  QPointer<ArrowPopover> first = s.popover();
  s.setBrowsing("pin:" + a);  // the pinned row's popover replaces the mount's
  ASSERT_TRUE(waitUntil([&] { return !first; }));
  ASSERT_TRUE(s.popover());
  EXPECT_EQ(qobject_cast<MountBrowser*>(s.popover()->content())->rootTitle(), "A");
  EXPECT_EQ(s.browsing(), "pin:" + a);
  // Closed from outside, it clears the state.
  s.popover()->close();
  EXPECT_EQ(s.browsing(), std::nullopt);
  // Pure geometry, with no window: the anchor starts at x = 800 and the popover ends at 799, the
  // pixel next to it, since QRect::right() is the last column inside. Its arrow is then on the
  // right side, facing the anchor.
  const auto leftward = ArrowPopover::place(QRect(800, 100, 200, 40), QSize(500, 470),
                                            ArrowPopover::ArrowEdge::leading, false, QRect(0, 0, 2000, 1200));
  EXPECT_EQ(leftward.frame.right(), 799);
  EXPECT_FALSE(leftward.arrowOnLeft);
  // In a right-to-left layout the trailing edge is the left one, so this gives the same 799 as the
  // leading edge does from left to right.
  const auto rtl = ArrowPopover::place(QRect(800, 100, 200, 40), QSize(500, 470),
                                       ArrowPopover::ArrowEdge::trailing, true, QRect(0, 0, 2000, 1200));
  EXPECT_EQ(rtl.frame.right(), 799);
}

TEST(ArrowPopover, APopoverOpenedFromAPopoverStacksAndClosesAlone) {
  QWidget window;
  window.resize(300, 200);
  window.show();
  int dismissed = 0;
  auto* firstContent = new QWidget;
  firstContent->resize(200, 150);
  auto* inner = new QPushButton("more", firstContent);
  inner->setGeometry(10, 10, 80, 30);
  // Only the first popover gets a callback, so the counter shows whether closing the second one
  // also dismissed the first.
  QPointer<ArrowPopover> first = ArrowPopover::open(&window, firstContent, ArrowPopover::ArrowEdge::trailing,
                                                    Qt::LeftToRight, [&] { ++dismissed; });
  auto* secondContent = new QWidget;
  secondContent->resize(120, 80);
  QPointer<ArrowPopover> second =
      ArrowPopover::open(inner, secondContent, ArrowPopover::ArrowEdge::trailing, Qt::LeftToRight);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(QApplication::activePopupWidget(), second.data());
  second->close();
  // Lets work queued by the close run, so that a first popover closing along with the second would
  // be noticed below.
  QCoreApplication::processEvents();
  EXPECT_FALSE(second->isVisible());
  EXPECT_TRUE(first && first->isVisible());
  EXPECT_EQ(dismissed, 0);
  first->close();
  EXPECT_EQ(dismissed, 1);
  // The callback has run by the time close() returns, but the objects are deleted later, so their
  // end is waited for.
  ASSERT_TRUE(waitUntil([&] { return !first && !second; }));
}

TEST_F(MountBrowserTest, Screenshots) {
  const QString root = mkdir("home/Dropbox");
  mkdir("home/Dropbox/Invoices");
  mkdir("home/Dropbox/Photos");
  writeFile(root + "/budget 2024.xlsx", QByteArray(48000, 'x'));
  writeFile(root + "/notes.md", "hello");
  // Built from a mount instead of a folder and a title, so the pictures show the header of a cloud
  // mount and not that of a plain folder.
  CloudMount mount{root, CloudProvider::dropbox, "team", root};
  for (const Look& look : looks()) {
    MountBrowser b(mount, *state, texts, world.drag);
    b.show();
    // Two folders and two files; without the wait the picture could show the empty text.
    ASSERT_TRUE(listed(b, 4));
    screenshot(b, "mount-browser", look);
  }
}

}  // namespace
}  // namespace navrillo
