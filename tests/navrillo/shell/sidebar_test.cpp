// The sidebar over a real application state and real temporary folders: favourites and pins in
// order, folding the favourites, drops on the slots and the pin zone, dragging a pinned row, the
// row controls by width and placement, the menus, cloud tiles, volumes, inline trees and reads that
// hang, and screenshots.
#include <gtest/gtest.h>

#include <QMenu>
#include <QSemaphore>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "cloud/accounts.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "reads.hpp"
#include "shell/detail/sidebar_controls.hpp"
#include "shell/inline_folder_tree.hpp"
#include "shell/sidebar_view.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;
using Volume = FileSystemService::VolumeInfo;

// Each test builds its sidebar over the state, defaults and temporary folder of ShellFixture. The
// two outside sources, cloud mounts and volumes, come from plain lists here, so a test sets a list
// and then asks for a refresh. Both are read off the test's thread, which is why results are
// awaited with waitUntil.
class SidebarTest : public ShellFixture {
 protected:
  // The answer of the detection made in SetUp. A test assigns it before it asks for the refresh
  // that should find it.
  QList<CloudMount> mounts;
  std::atomic<int> detections = 0;  // counted on the thread that detects
  // The sidebar reads the volumes on a worker thread, maybe while a test sets the next list.
  std::mutex volumesLock;
  QList<Volume> volumeList;
  void setVolumes(QList<Volume> list) {
    std::lock_guard lock(volumesLock);
    volumeList = std::move(list);
  }
  // Returns a copy made under the lock, so the worker goes on with its own list while a test
  // replaces this one.
  QList<Volume> currentVolumes() {
    std::lock_guard lock(volumesLock);
    return volumeList;
  }
  // Declared after the members its detection reads, so it is destroyed before them.
  std::unique_ptr<CloudAccountStore> cloud;

  void SetUp() override {
    ShellFixture::SetUp();
    // The base SetUp runs first because it makes the home folder and the state that graph()
    // dereferences.
    cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [this] {
      ++detections;
      return mounts;
    });
  }
  // Two favourites inside the temporary folder and the volumes of the fixture stand in for the
  // machine's own, so ids and counts are the same wherever the tests run. Asking for the shortcuts
  // also creates home/Documents.
  SidebarView::Places places() {
    return {[this] {
              return QList<FileSystemService::Shortcut>{
                  {"home", "sidebar.home", "house", p("home")},
                  {"documents", "sidebar.documents", "doc", mkdir("home/Documents")}};
            },
            [this] { return currentVolumes(); }};
  }
  // Makes a shown sidebar and waits until its favourites have arrived, since they are not there
  // when the constructor returns. The wait is checked with EXPECT because a fatal ASSERT needs a
  // function that returns void. State set before the call is what the sidebar starts from; calling
  // it again after a reset imitates a restart.
  std::unique_ptr<SidebarView> sidebar(int width = 240) {
    auto s = std::make_unique<SidebarView>(graph([this](GraphParts& parts) { parts.cloud = cloud.get(); }),
                                           places());
    // The palette is fixed so that colours can be compared with Palette::dark() whatever the
    // desktop uses.
    setEnvironmentPalette(s.get(), Palette::dark());
    s->resize(width, 700);
    s->show();
    EXPECT_TRUE(waitUntil([&] { return !s->favorites().isEmpty(); }));
    return s;
  }
  QStringList pinNames() const {
    QStringList out;
    for (const QString& f : state->pinnedFolders()) out.append(FileSystemService::lastComponent(f));
    return out;
  }
  // Creates the folders first and pins them in one call, which adds to the pins already there.
  // Tests that need a bare list clear it beforehand.
  void pinAll(const QStringList& names) {
    QList<QString> paths;
    for (const QString& n : names) paths.append(mkdir(n));
    state->pin(paths);
  }
  // Sends the enter before the drop, as Qt does, and returns whether the drop itself was accepted.
  // The names are only turned into paths, so the caller has to create the folders.
  bool drop(QWidget* target, const QStringList& names) {
    QStringList paths;
    for (const QString& n : names) paths.append(p(n));
    const auto data = urlsData(paths);
    dragEvent(target, QEvent::DragEnter, data.get());
    return dragEvent(target, QEvent::Drop, data.get());
  }
  // A separator becomes "-" and takes a place in the list, so an index here is also the index in
  // menu->actions().
  static QStringList actionTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out.append(a->isSeparator() ? "-" : a->text());
    return out;
  }
};

// The sidebar's buttons made without an action are pressed without effect, not with a throw.
TEST(SidebarParts, ButtonsMadeWithoutAnActionIgnoreAPress) {
  detail::SectionToggle toggle(QStringLiteral("Favorites"), {});
  detail::PillButton pill(QStringLiteral("Add"), true, {});
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{&toggle, &pill}) {
    // mouseClick without a position presses the widget's centre, so the button needs a real size
    // and has to be shown first.
    b->resize(120, 24);
    b->show();
    EXPECT_NO_THROW(QTest::mouseClick(b, Qt::LeftButton)) << b->metaObject()->className();
  }
}

TEST_F(SidebarTest, FavouritesThenPinsInOrderAndTheFoldedStateSurvivesARestart) {
  pinAll({"X", "Y"});
  auto s = sidebar();
  // A row's id is its kind and its path. The prefix keeps a folder that is both a favourite and a
  // pin apart as two rows.
  EXPECT_EQ(s->rowIds(), (QStringList{"fav:" + p("home"), "fav:" + p("home/Documents"), "pin:" + p("X"),
                                      "pin:" + p("Y")}));
  EXPECT_EQ(s->tile("fav:" + p("home/Documents"))->config().title, "Documents");
  EXPECT_EQ(s->tile("pin:" + p("X"))->config().density, PanelTile::Density::compact);
  // Only the folder itself lights its row, not a folder inside it.
  state->activePane()->navigate(p("X"));
  EXPECT_TRUE(s->tile("pin:" + p("X"))->config().isActive);
  state->activePane()->navigate(mkdir("X/inner"));
  EXPECT_FALSE(s->tile("pin:" + p("X"))->config().isActive);

  // Folding has to reach three places: the view's flag, the visible box and the stored defaults.
  // The stored one is what the next sidebar reads.
  click(s->favoritesHeader(), QPointF(5, 5));
  EXPECT_TRUE(s->favoritesCollapsed());
  EXPECT_FALSE(s->favoritesBox()->isVisible());
  EXPECT_TRUE(defaults.favoritesCollapsed());
  // Only the view is made anew. The defaults object stays, so the folded state has to come back
  // through it and not through anything the old sidebar held.
  s.reset();
  auto again = sidebar();
  EXPECT_TRUE(again->favoritesCollapsed());
  EXPECT_FALSE(again->favoritesBox()->isVisible());
  click(again->favoritesHeader(), QPointF(5, 5));
  EXPECT_TRUE(again->favoritesBox()->isVisible());
  EXPECT_FALSE(defaults.favoritesCollapsed());
}

// With n pins there are n + 1 slots, and slot i is the gap before pin i, counted while the moved
// row is still in the list. Moving A of A, B, C to slot 2 puts it before C, which gives B, A, C;
// slots 0 and 1 both touch A and change nothing. When the first dropped folder is already pinned,
// it moves and the rest of the drop is ignored, so N in the last case is not pinned.
TEST_F(SidebarTest, DropsOnSlotsPinOrMoveWhereTheyLand) {
  struct Case {
    const char* name;
    QStringList pinned;
    QStringList dropped;
    int slot;
    QStringList expected;
  };
  const Case cases[] = {
      {"three new folders on slot 1", {"X", "Y"}, {"A", "B", "C"}, 1, {"X", "A", "B", "C", "Y"}},
      {"the last slot appends", {"X", "Y"}, {"A"}, 2, {"X", "Y", "A"}},
      {"slot 0 puts them first", {"X", "Y"}, {"A", "B"}, 0, {"A", "B", "X", "Y"}},
      {"the first row onto slot 2", {"A", "B", "C"}, {"A"}, 2, {"B", "A", "C"}},
      {"the first row onto the last slot", {"A", "B", "C"}, {"A"}, 3, {"B", "C", "A"}},
      {"the first row onto its own slot", {"A", "B", "C"}, {"A"}, 0, {"A", "B", "C"}},
      {"the first row onto the slot below it", {"A", "B", "C"}, {"A"}, 1, {"A", "B", "C"}},
      {"a pinned first item moves alone", {"A", "B", "C"}, {"C", "N"}, 0, {"C", "A", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one state, so the pins of the case before are cleared first.
    state->setPinnedFolders({});
    pinAll(c.pinned);
    for (const QString& d : c.dropped) mkdir(d);
    auto s = sidebar();
    EXPECT_TRUE(drop(s->insertionSlot(c.slot), c.dropped));
    EXPECT_EQ(pinNames(), c.expected);
    EXPECT_EQ(defaults.pinnedPaths().size(), c.expected.size());
    // The drop has to clear the mark as well, since no leave event follows a drop.
    EXPECT_EQ(s->dropIndex(), std::nullopt);
  }
  auto s = sidebar();
  const auto empty = urlsData({});
  // The pins of the last case are still there, so slot 0 exists; the drop is refused because it
  // carries no paths.
  EXPECT_FALSE(dragEvent(s->insertionSlot(0), QEvent::Drop, empty.get()));
}

// The zone accepts a drop even when nothing in it can be pinned: the file is taken and the pins
// stay at A. Of B, A, C the already pinned A keeps its place and the other two are appended in the
// order dropped.
TEST_F(SidebarTest, ThePinZoneAppendsNewFoldersOnlyAndTakesEveryDrop) {
  pinAll({"A"});
  mkdir("B");
  mkdir("C");
  writeFile(p("file.txt"));
  auto s = sidebar();
  QWidget* zone = s->dropZone();
  const auto data = urlsData({p("file.txt")});
  EXPECT_TRUE(dragEvent(zone, QEvent::DragEnter, data.get()));
  EXPECT_TRUE(s->isDropTargeted());
  // Read between the enter and the drop, while the zone is lit. The border width depends on
  // whether the palette uses the glass effect, so the expected value is chosen the same way.
  const auto lit = static_cast<detail::PinDropZone*>(zone)->placement();
  EXPECT_EQ(lit.color, Palette::dark().accent);
  EXPECT_DOUBLE_EQ(lit.opacity, 1);
  EXPECT_DOUBLE_EQ(lit.borderWidth, Palette::dark().usesGlassEffect ? 1.5 : 2.5);
  EXPECT_TRUE(dragEvent(zone, QEvent::Drop, data.get()));
  EXPECT_FALSE(s->isDropTargeted());
  EXPECT_EQ(pinNames(), QStringList{"A"});
  EXPECT_TRUE(drop(zone, {"B", "A", "C"}));
  EXPECT_EQ(pinNames(), (QStringList{"A", "B", "C"}));
  // Read again after the drops, because placement() gives the look for the current state and the
  // zone must be back in its resting colours.
  const auto resting = static_cast<detail::PinDropZone*>(zone)->placement();
  EXPECT_EQ(resting.color, Palette::dark().textTertiary);
  EXPECT_DOUBLE_EQ(resting.opacity, 0.6);
}

TEST_F(SidebarTest, APinnedRowDragsItsFolderAndASlotKeepsTheMarkOfTheSlotThatTookOver) {
  pinAll({"A", "B", "C"});
  auto s = sidebar();
  std::unique_ptr<QMimeData> dragged;
  // Catches the drag's data in place of a running drag and takes ownership of it, so the test can
  // look at it after the mouse move returns.
  s->startDrag = [&](QWidget*, QMimeData* data) { dragged.reset(data); };
  PanelTile* tile = s->tile("pin:" + p("A"));
  press(tile, QPointF(20, 10));
  // The pointer travels 30 pixels with the button held, well past Qt's default start distance for
  // a drag. The event's own button is NoButton, as for any mouse move.
  mouse(tile, QEvent::MouseMove, QPointF(20, 40), Qt::NoButton, Qt::LeftButton);
  ASSERT_TRUE(dragged);
  EXPECT_EQ(detail::droppedPaths(dragged.get()), QList<QString>{p("A")});
  // A favourite row cannot be dragged.
  PanelTile* favourite = s->tile("fav:" + p("home"));
  // Emptied so that a later value could come only from the favourite row.
  dragged.reset();
  press(favourite, QPointF(20, 10));
  mouse(favourite, QEvent::MouseMove, QPointF(20, 40), Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(dragged);

  const auto data = urlsData({p("A")});
  auto* slot2 = static_cast<detail::InsertionSlot*>(s->insertionSlot(2));
  auto* slot3 = static_cast<detail::InsertionSlot*>(s->insertionSlot(3));
  dragEvent(slot2, QEvent::DragEnter, data.get());
  EXPECT_EQ(s->dropIndex(), 2);
  ASSERT_TRUE(slot2->mark());
  EXPECT_DOUBLE_EQ(slot2->mark()->height(), 3);
  EXPECT_DOUBLE_EQ(slot2->mark()->left(), 4);
  // Qt sends the leave of one slot before the enter of the next; the other order must not clear
  // the mark of the slot that took over either.
  dragEvent(slot2, QEvent::DragLeave, data.get());
  EXPECT_EQ(s->dropIndex(), std::nullopt);
  dragEvent(slot3, QEvent::DragEnter, data.get());
  // Plays a leave of slot 2 that comes after slot 3 was entered. It names a slot that no longer
  // holds the index, so the index has to stay at 3.
  s->leaveSlot(2);
  EXPECT_EQ(s->dropIndex(), 3);
  EXPECT_FALSE(slot2->mark());
  dragEvent(slot3, QEvent::Drop, data.get());
  EXPECT_EQ(pinNames(), (QStringList{"B", "C", "A"}));
}

// The widths sit on both sides of each limit. The second button needs a width of 165, so 164 hides
// it. The last two need 210, the sidebar between the panes and two panes shown; the 240 wide cases
// each take away one of those conditions and lose the buttons despite the room.
TEST_F(SidebarTest, RowControlsFollowTheWidthAndThePlacementAndTheMenusTheMode) {
  pinAll({"A"});
  struct Case {
    int width;
    SidebarEdge edge;
    bool dual;
    bool tree, sides;
  };
  const Case cases[] = {
      {164, SidebarEdge::center, true, false, false}, {165, SidebarEdge::center, true, true, false},
      {209, SidebarEdge::center, true, true, false},  {210, SidebarEdge::center, true, true, true},
      {240, SidebarEdge::leading, true, true, false}, {240, SidebarEdge::center, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    state->setSidebarEdge(c.edge);
    state->setDualPane(c.dual);
    auto s = sidebar(c.width);
    EXPECT_DOUBLE_EQ(s->measuredWidth(), c.width);
    QWidget* accessory = s->tile("pin:" + p("A"))->accessory();
    auto buttons = accessory->findChildren<TileIconButton*>();
    // The buttons are told apart by their order below, so a different count has to end the test
    // before they are indexed.
    ASSERT_EQ(buttons.size(), 4);
    EXPECT_TRUE(buttons[0]->isVisibleTo(accessory));
    // isVisibleTo asks whether the button would show if the accessory did, so the result does not
    // depend on the accessory itself being on screen.
    EXPECT_EQ(buttons[1]->isVisibleTo(accessory), c.tree);
    EXPECT_EQ(buttons[2]->isVisibleTo(accessory), c.sides);
    EXPECT_EQ(buttons[3]->isVisibleTo(accessory), c.sides);
  }
  state->setDualPane(false);
  auto s = sidebar();
  // rowMenu hands the menu over to the caller, so each one is held in a unique_ptr.
  std::unique_ptr<QMenu> single(s->rowMenu("pin:" + p("A")));
  EXPECT_EQ(actionTexts(single.get()),
            (QStringList{texts.t("menu.unpin"), "-", texts.t("cloud.expandBox"), texts.t("tree.toggle")}));
  std::unique_ptr<QMenu> favourite(s->rowMenu("fav:" + p("home")));
  EXPECT_EQ(actionTexts(favourite.get()), (QStringList{texts.t("cloud.expandBox"), texts.t("tree.toggle")}));
  state->setDualPane(true);
  state->setSidebarEdge(SidebarEdge::leading);
  std::unique_ptr<QMenu> dual(s->rowMenu("pin:" + p("A")));
  // The first four entries are those of the single pane menu above, separator included. The two
  // pane entries come after them even at the leading edge, where the row hides its side buttons.
  EXPECT_EQ(actionTexts(dual.get()).mid(4),
            (QStringList{"-", texts.t("sidebar.openLeft"), texts.t("sidebar.openRight")}));
  // Opening on the right does two things: it navigates that pane and makes it the active side.
  dual->actions().last()->trigger();
  EXPECT_EQ(state->right()->directory(), p("A"));
  EXPECT_EQ(state->activeSide(), AppState::PaneSide::right);
  std::unique_ptr<QMenu> unpin(s->rowMenu("pin:" + p("A")));
  unpin->actions().first()->trigger();
  EXPECT_TRUE(state->pinnedFolders().isEmpty());
  EXPECT_EQ(s->row("pin:" + p("A")), nullptr);
}

// The dividing lines stand where the sidebar meets a pane. Trailing in a left to right layout is
// the right edge, so the line is on the left and the chevron points right; turning the layout
// direction round swaps both.
TEST_F(SidebarTest, ThePlacementMenuDividersAndCollapseFollowTheEdge) {
  state->setDualPane(false);
  state->setSidebarEdge(SidebarEdge::center);
  auto s = sidebar();
  std::unique_ptr<QMenu> menu(s->edgeMenu());
  QStringList checked;
  for (QAction* a : menu->actions())
    if (a->isChecked()) checked.append(a->data().toString());
  EXPECT_EQ(checked, QStringList{"center"});
  EXPECT_EQ(menu->actions().size(), 4);  // the title and all three placements
  // Between the panes with one pane shown counts as an edge: the line on the trailing side only.
  EXPECT_FALSE(s->frame().leftLine);
  EXPECT_TRUE(s->frame().rightLine);
  state->setDualPane(true);
  EXPECT_TRUE(s->frame().leftLine && s->frame().rightLine);
  // The menu was made before the switch to two panes and still acts on the state; its last entry
  // is the trailing placement.
  menu->actions().last()->trigger();
  EXPECT_EQ(state->sidebarEdge(), SidebarEdge::trailing);
  EXPECT_TRUE(s->frame().leftLine);
  EXPECT_FALSE(s->frame().rightLine);
  auto* collapse = static_cast<SymbolButton*>(s->collapseButton());
  EXPECT_EQ(collapse->symbol(), "chevron.right");
  s->setLayoutDirection(Qt::RightToLeft);
  EXPECT_EQ(collapse->symbol(), "chevron.left");
  EXPECT_TRUE(s->frame().rightLine);
  click(collapse, QPointF(5, 5));
  EXPECT_TRUE(state->sidebarCollapsed());
}

TEST_F(SidebarTest, CloudTilesLightUpInsideTheirFolderAndFollowTheStore) {
  auto s = sidebar();
  ASSERT_TRUE(s->cloudEmptyRow()->isVisibleTo(s.get()));
  EXPECT_EQ(s->cloudEmptyRow()->height(), 30);
  // Changing the list alone shows nothing. The click runs the detection again, and the tile
  // appears once that answer has come back.
  mounts = {{p("home/GoogleDrive-work"), CloudProvider::googleDrive, "work", mkdir("home/GoogleDrive-work")}};
  click(s->refreshMountsButton(), QPointF(5, 5));
  const QString id = "mount:" + p("home/GoogleDrive-work");
  ASSERT_TRUE(waitUntil([&] { return s->tile(id) != nullptr; }));
  // One detection ran before the click and one because of it, so a single click does not detect
  // twice.
  EXPECT_EQ(detections.load(), 2);
  EXPECT_FALSE(s->cloudEmptyRow()->isVisibleTo(s.get()));
  PanelTile* tile = s->tile(id);
  ASSERT_TRUE(tile);
  EXPECT_EQ(tile->config().subtitle, "work");
  EXPECT_EQ(tile->config().density, PanelTile::Density::standard);
  // A mount's tile lights for a folder inside it too, unlike a pinned row, which needs the folder
  // itself.
  state->activePane()->navigate(mkdir("home/GoogleDrive-work/Reports"));
  EXPECT_TRUE(tile->config().isActive);
  state->setDualPane(true);
  std::unique_ptr<QMenu> menu(s->rowMenu(id));
  EXPECT_EQ(actionTexts(menu.get()).first(), texts.t("cloud.openInPane"));
  EXPECT_EQ(actionTexts(menu.get()).size(), 6);
  menu->actions()[2]->trigger();  // unfold, from the menu whatever the width
  EXPECT_TRUE(s->inlineOpen().contains(id));
}

TEST_F(SidebarTest, RefreshingMountsNeverWaitsForTheDetectionAndTheLatestRefreshWins) {
  // The first refresh's detection hangs, as on a frozen network mount, until the test lets it go;
  // the second one answers at once.
  struct Detection {
    QSemaphore gate;
    std::atomic<int> calls = 0;
    std::atomic<bool> holding = false;
  };
  // Shared with the detection by value, because the worker may still be using the semaphore and
  // the flags when the test returns early.
  auto d = std::make_shared<Detection>();
  const QString slow = mkdir("home/Dropbox"), fast = mkdir("home/GoogleDrive-work");
  // Replaces the store from SetUp before sidebar() is called, since the graph takes the pointer at
  // that moment.
  cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [d, slow, fast] {
    // Call 0 is the one made before any click and finds nothing, call 1 is the first click and
    // hangs, call 2 is the second click. The atomic counter gives each its own number even when
    // they overlap.
    const int call = d->calls++;
    if (call == 1) {
      d->holding = true;
      d->gate.tryAcquire(1, 10000);  // bounded, so a detection run in the click cannot hang the test
      d->holding = false;
      return QList<CloudMount>{{slow, CloudProvider::dropbox, std::nullopt, slow}};
    }
    if (call == 2) return QList<CloudMount>{{fast, CloudProvider::googleDrive, "work", fast}};
    return QList<CloudMount>{};
  });
  auto s = sidebar();
  click(s->refreshMountsButton(), QPointF(5, 5));
  // The click came back while the detection still hangs, and the event loop goes on turning.
  ASSERT_TRUE(waitUntil([&] { return d->holding.load(); }));
  bool turned = false;
  // A zero timer fires when the event loop gets to it, so it shows that the click left this thread
  // free.
  QTimer::singleShot(0, s.get(), [&] { turned = true; });
  ASSERT_TRUE(waitUntil([&] { return turned; }));
  EXPECT_TRUE(d->holding.load());
  EXPECT_TRUE(cloud->mounts().isEmpty());
  EXPECT_TRUE(s->cloudEmptyRow()->isVisibleTo(s.get()));

  click(s->refreshMountsButton(), QPointF(5, 5));
  ASSERT_TRUE(waitUntil([&] { return s->tile("mount:" + fast) != nullptr; }));
  // The first detection ends after the second: its answer arrives and is dropped.
  QStringList published;
  // Connected after the second answer was published, so anything recorded from here on would come
  // from the late first answer.
  QObject::connect(cloud.get(), &CloudAccountStore::mountsChanged, s.get(), [&] {
    for (const CloudMount& m : cloud->mounts()) published.append(m.url);
  });
  d->gate.release();
  // The flag falls before the detection returns its list, so the test also waits for the running
  // reads to reach zero. The events processed next give the late answer its chance to be delivered
  // before the checks.
  ASSERT_TRUE(waitUntil([&] { return !d->holding && FolderReads::shared().running() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_TRUE(published.isEmpty()) << published.join(", ").toStdString();
  EXPECT_EQ(s->rowIds().filter("mount:"), QStringList{"mount:" + fast});
  // The initial detection and the two clicks: dropping the late answer must not start another one.
  EXPECT_EQ(d->calls.load(), 3);
}

TEST_F(SidebarTest, VolumeTilesShowFreeSpaceFirstAndWarnAboveNinetyPercent) {
  auto s = sidebar();
  EXPECT_FALSE(s->volumesHeader()->isVisibleTo(s.get()));
  // total, available, free: /v1 keeps 20 GB for the superuser, which is neither used nor available.
  setVolumes({{"/v1", "Data", "/v1", 500'000'000'000, 120'000'000'000, 140'000'000'000},
              {"/v2", "Full", "/v2", 1000, 100, 100},
              {"/v3", "Fuller", "/v3", 1000, 99, 99},
              {"/v4", "Unknown", "/v4", 0, 0, 0}});
  // The list is set first, as the refresh hands the reading to a worker that may start at once.
  s->refreshVolumes();
  ASSERT_TRUE(waitUntil([&] { return s->volumes().size() == 4; }));
  EXPECT_TRUE(s->volumesHeader()->isVisibleTo(s.get()));
  const Palette& palette = Palette::dark();
  EXPECT_EQ(s->tile("/v1")->config().subtitle,
            Formatters::bytes(qint64(120'000'000'000)) + " / " + Formatters::bytes(qint64(500'000'000'000)));
  // Used is total minus free, 500 - 140 = 360 GB, and the share is taken of used plus available,
  // 360 + 120 = 480 GB, which gives 0.75. Dividing by the total would give 0.72.
  EXPECT_EQ(s->tile("/v1")->config().backdrop, PanelTile::Backdrop::fill(0.75))
      << "360 GB of 480 GB, as df counts";
  EXPECT_EQ(s->tile("/v2")->config().tint, palette.accent);  // exactly 90 %
  // 901 of 1000 used is 90.1 %, just over the limit, while /v2 with 900 of 1000 sits on it and
  // keeps the accent.
  EXPECT_EQ(s->tile("/v3")->config().tint, palette.danger);
  // A total of 0 means the size is not known: no text, no fill and no warning, and no share is
  // worked out from zero.
  EXPECT_EQ(s->tile("/v4")->config().subtitle, std::nullopt);
  EXPECT_EQ(s->tile("/v4")->config().backdrop, PanelTile::Backdrop::none());
  EXPECT_EQ(s->tile("/v4")->config().tint, palette.accent);
}

TEST_F(SidebarTest, AHangingVolumeReadKeepsTheLastListAndTheSidebarWorking) {
  setVolumes({{"/v1", "Data", "/v1", 1000, 500}});
  QSemaphore gate;
  std::atomic<bool> hold = false, answered = false;
  auto pl = places();
  // The list is copied before the gate, so the held read carries both volumes. If its late answer
  // were taken, the count would become 2.
  pl.volumes = [&] {
    QList<Volume> list = currentVolumes();
    if (hold) {
      gate.acquire();
      answered = true;
    }
    return list;
  };
  // Built by hand and not through sidebar(), which would use the fixture's own places and not the
  // gated reader.
  auto s = std::make_unique<SidebarView>(graph([this](GraphParts& parts) { parts.cloud = cloud.get(); }), pl);
  s->show();
  // The first read has to finish before hold is set, otherwise there would be no last list to
  // keep.
  ASSERT_TRUE(waitUntil([&] { return s->volumes().size() == 1; }));
  FolderReads::shared().setDeadlineMs(200);
  hold = true;
  setVolumes(currentVolumes() << Volume{"/v2", "Late", "/v2", 1000, 500});
  s->refreshVolumes();
  // While the read hangs, the sidebar's own operations go on.
  pinAll({"A"});
  EXPECT_TRUE(s->row("pin:" + p("A")));
  s->toggleInline("pin:" + p("A"));
  auto* tree = s->row("pin:" + p("A"))->findChild<InlineFolderTree*>();
  ASSERT_TRUE(tree);
  // The tree's folder loads while the volume read is still held, so one hanging read does not
  // block the others.
  ASSERT_TRUE(waitUntil([&] { return tree->model().isLoaded(p("A")); }));
  QElapsedTimer waited;
  waited.start();
  // Waiting through waitUntil keeps the event loop turning, so the 200 ms deadline can take
  // effect; 400 ms leaves room beyond it.
  ASSERT_TRUE(waitUntil([&] { return waited.elapsed() > 400; }));  // past the deadline
  EXPECT_EQ(s->volumes().size(), 1);
  gate.release();
  // The flag is set just before the reader returns, so the answer may still be on its way to this
  // thread; the event rounds that follow let it arrive.
  ASSERT_TRUE(waitUntil([&] { return answered.load(); }));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(s->volumes().size(), 1);  // the late answer is dropped
  // FolderReads::shared() is one object for the whole test program, so a short deadline left
  // behind would reach the tests that follow.
  FolderReads::shared().setDeadlineMs(10000);
}

TEST_F(SidebarTest, UnfoldingARowShowsAFreshTreeAndAVanishedFolderShowsNoRows) {
  pinAll({"A", "Gone"});
  writeFile(p("A/one.txt"));
  // Removed after pinning, so the pin stays in the list while its folder is gone.
  QDir(p("Gone")).removeRecursively();
  auto s = sidebar();
  const QString a = "pin:" + p("A");
  s->toggleInline(a);
  auto* tree = s->row(a)->findChild<InlineFolderTree*>();
  ASSERT_TRUE(tree);
  ASSERT_TRUE(waitUntil([&] { return tree->model().rowCount() == 1; }));
  // The second button of the accessory is the one that unfolds the row, and it has to show the
  // open state.
  EXPECT_TRUE(
      static_cast<TileTreeButton*>(s->tile(a)->accessory()->findChildren<TileIconButton*>()[1])->isOpen());
  s->toggleInline(a);
  // An object given to deleteLater goes when its DeferredDelete event is delivered, and
  // processEvents does not do that here. Sending those events by hand lets the next line see the
  // tree gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the folded tree goes
  EXPECT_FALSE(s->row(a)->findChild<InlineFolderTree*>());
  s->toggleInline("pin:" + p("Gone"));
  auto* gone = s->row("pin:" + p("Gone"))->findChild<InlineFolderTree*>();
  // A folder that cannot be read still ends up as loaded, with no rows, so the tree does not wait
  // for it forever.
  ASSERT_TRUE(waitUntil([&] { return gone->model().isLoaded(p("Gone")); }));
  EXPECT_EQ(gone->model().rowCount(), 0);
  // Unpinning keeps the unfolded state: pinning the folder again shows it unfolded.
  s->toggleInline(a);
  state->unpin(p("A"));
  EXPECT_EQ(s->row(a), nullptr);
  state->pin(QList<QString>{p("A")});
  EXPECT_TRUE(s->row(a)->findChild<InlineFolderTree*>());
}

// One picture gathers the parts: an active and unfolded pin, a cloud mount, two volumes of which
// Backup is 95 % used, and an insertion mark.
TEST_F(SidebarTest, Screenshots) {
  pinAll({"Projects", "Photos 2024"});
  mounts = {{p("home/Dropbox"), CloudProvider::dropbox, std::nullopt, mkdir("home/Dropbox")}};
  cloud->refreshMounts();
  setVolumes(
      {{"/", "System", "/", 500'000'000'000, 120'000'000'000}, {"/mnt/b", "Backup", "/mnt/b", 1000, 50}});
  state->setDualPane(true);
  state->setSidebarEdge(SidebarEdge::center);
  state->activePane()->navigate(p("Projects"));
  mkdir("Projects/src");
  auto s = sidebar(240);
  ASSERT_TRUE(waitUntil([&] { return s->volumes().size() == 2; }));
  s->toggleInline("pin:" + p("Projects"));
  const auto data = urlsData({p("Photos 2024")});
  // No leave or drop follows, so the mark on slot 0 stays for every picture.
  dragEvent(s->insertionSlot(0), QEvent::DragEnter, data.get());
  // The pictures wait for the tree's rows, so they do not depend on how fast the folder was read.
  ASSERT_TRUE(waitUntil([&] {
    auto* t = s->row("pin:" + p("Projects"))->findChild<InlineFolderTree*>();
    return t && t->model().isLoaded(p("Projects"));
  }));
  for (const Look& look : looks()) screenshot(*s, "sidebar", look);
}

}  // namespace
}  // namespace navrillo
