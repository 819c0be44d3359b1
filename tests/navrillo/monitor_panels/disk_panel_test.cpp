// The disk panel over a real disk inventory of a temporary home: the volume's capacity and facts,
// the footer's order (Trash result, scan, default), cancelling a scan, and the activity tab's
// shared scale, writers and the layout without per-process figures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAbstractItemModelTester>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>

#include "foundation/file_system.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor_panels/detail/disk_entry_model.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/disk_detail_panel.hpp"
#include "monitor_panels/metric_tile.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/panel_file_row.hpp"
#include "monitor_panels/ranked_process_list.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// These tests show the disk panel over a DiskInventory that works on real files in a temporary
// home. A click or a direct call starts a scan, a move to the trash, a listing or an emptying; the
// test then waits for the inventory's state to change and compares the panel's labels, lists and
// footer with it and with the files on disk. graphOver() has to come first, since it creates both
// the inventory and the graph that the panel is built from. The engine is made but not started by
// the fixture, so metric figures are handed over by hand where they matter.
class DiskPanelTest : public test::PanelsFixture {
 protected:
  std::optional<PanelGraph> g;
  std::unique_ptr<DiskInventory> inventory;
  void SetUp() override {
    PanelsFixture::SetUp();
    machine(1, false);
    makeEngine();
  }
  // Makes a new inventory and a graph pointing to it. The fixture owns the inventory and the graph
  // gets a bare pointer, so a second call must wait until the panel of the first is gone. An empty
  // trash path means a folder beside the home in the temporary directory.
  PanelGraph& graphOver(const QString& home, const QString& trash = {}) {
    inventory = std::make_unique<DiskInventory>(
        defaults, home, trash.isEmpty() ? dir.filePath("trash") : trash, DiskInventory::Timings{});
    g.emplace(graph(desktop, [this](test::GraphParts& parts) { parts.disks = inventory.get(); }));
    return *g;
  }
};

TEST_F(DiskPanelTest, OverviewShowsTheVolumeAndTheFooterFollowsTheInventory) {
  DiskDetailPanel p(graphOver(dir.filePath("home")), [](const ProcessUsage&, bool) {});
  setEnvironmentPalette(&p, Palette::light());
  p.show();
  // Reading the volume finishes some time after the panel is shown; a total of 0 means it has not
  // been read.
  ASSERT_TRUE(test::waitUntil([&] { return inventory->facts().total > 0; }));
  // The expected values come from the facts the panel was filled with, not from another look at
  // the volume, whose free space may change at any moment while the test runs.
  const VolumeFacts f = inventory->facts();
  // The figures df prints for the volume: used = total - free, the share of used + available.
  const double share = double(f.used()) / double(f.used() + f.available);
  EXPECT_DOUBLE_EQ(p.shell()->gauge()->fraction(), share);
  EXPECT_TRUE(p.capacitySummary()->isVisible());
  ASSERT_TRUE(f.usage().usedPercent());
  EXPECT_EQ(p.capacitySummary()->text(),
            QString::number(*f.usage().usedPercent()) + "% used of " + Formatters::bytes(f.total));
  EXPECT_EQ(p.factValue(0)->text(), Formatters::bytes(f.used()));
  EXPECT_EQ(p.factValue(1)->text(), Formatters::bytes(f.available));
  // Whether anything is purgeable depends on the machine running the test, so the row is compared
  // with the condition and not with a fixed answer.
  EXPECT_EQ(p.purgeableRow()->isVisible(), f.purgeable() > 0);
  const QList<QRectF> segments = p.capacityBar()->segmentRects();
  ASSERT_EQ(segments.size(), 2);
  EXPECT_NEAR(segments[0].width(), p.capacityBar()->width() * share, 0.01) << "the bar shows the same share";
  EXPECT_EQ(p.shell()->footerLabel()->text(), "Anything removed goes to the Trash and can be put back.");
  ASSERT_TRUE(p.actionButton());
  EXPECT_EQ(p.actionButton()->text(), "25 largest files");
  EXPECT_EQ(p.shell()->placement().content.height(), 320);

  // A move that fails for a folder: the result wins the footer; a tab change clears it.
  QDir().mkpath(dir.filePath("home/folder"));
  bool moved = false;
  // The callback says that the move is over, not that it worked: the inventory refuses folders, so
  // this one is counted as failed and stays where it is.
  inventory->moveToTrash({dir.filePath("home/folder")}, [&](TrashResult) { moved = true; });
  ASSERT_TRUE(test::waitUntil([&] { return moved; }));
  EXPECT_EQ(p.shell()->footerLabel()->text(), "0 moved to the Trash · 0 bytes · 1 could not be moved");
  QTest::mouseClick(p.shell()->tabButton(1), Qt::LeftButton);
  // Changing the tab removes the result from the inventory itself, not just from the label, and
  // the footer falls back to its default text.
  EXPECT_FALSE(inventory->lastTrashResult());
  EXPECT_EQ(p.shell()->footerLabel()->text(), "Anything removed goes to the Trash and can be put back.");

  // A running scan reads "Scanning…" and offers Cancel in the danger tone.
  inventory->scanFolders();
  // The flag is up as soon as scanFolders() returns, so footer and button can be checked without
  // waiting.
  ASSERT_TRUE(inventory->isScanning());
  EXPECT_EQ(p.shell()->footerLabel()->text(), "Scanning…");
  ASSERT_TRUE(p.actionButton());
  EXPECT_EQ(p.actionButton()->text(), "Cancel");
  EXPECT_EQ(p.actionButton()->tone(), PanelActionButton::Tone::danger);
  // Cancelling takes effect within the click as well: the flag is down and the former action is
  // back before the next line runs.
  QTest::mouseClick(p.actionButton(), Qt::LeftButton);
  EXPECT_FALSE(inventory->isScanning());
  EXPECT_EQ(p.actionButton()->text(), "25 largest files");
  // The refused folder never reached the trash, so there is nothing to count.
  EXPECT_EQ(p.trashCount()->text(), "0 items");
  for (const test::Look& look : test::looks()) {
    test::dress(p, look);
    p.shell()->setSelection(0);
    QCoreApplication::processEvents();
    test::screenshot(p, QStringLiteral("disk-%1").arg(look.name));
  }
}

TEST(DiskEntries, PartialFoldersReadAsAtLeast) {
  // The last field marks a folder whose contents could not all be counted, which makes its size a
  // lower bound. The second argument of sizeText() says that the entry is a file, and then the
  // mark is ignored.
  const DiskEntry partial{"/home/u/Videos", 5'000'000, std::nullopt, true};
  EXPECT_EQ(DiskEntryModel::sizeText(partial, false), "≥ " + Formatters::bytes(qint64(5'000'000)));
  EXPECT_EQ(DiskEntryModel::sizeText(partial, true), Formatters::bytes(qint64(5'000'000)))
      << "files are never prefixed";
  const DiskEntry whole{"/home/u/Music", 5'000'000, std::nullopt, false};
  EXPECT_EQ(DiskEntryModel::sizeText(whole, false), Formatters::bytes(qint64(5'000'000)));
}

// A scan that finds no large file says so and offers the scan again.
TEST_F(DiskPanelTest, ALargestScanThatFindsNothingSaysSo) {
  test::writeFile(dir.filePath("home/small.txt"), QByteArray(10, 's'));
  DiskDetailPanel p(graphOver(dir.filePath("home")), [](const ProcessUsage&, bool) {});
  // Set before the scan starts, as the scan picks files by it. The home's one file has 10 bytes,
  // far below 1000.
  inventory->setLargestThreshold(1000);
  p.show();
  // The scan button sits on this tab, and the check of its visibility at the end needs the tab to
  // be the one shown.
  QTest::mouseClick(p.shell()->tabButton(int(DiskDetailPanel::Tab::largest)), Qt::LeftButton);
  p.largest().scan->click();
  // The click raises the flag before it returns, so waiting for it to fall cannot end before the
  // scan has begun.
  ASSERT_TRUE(test::waitUntil([&] { return !inventory->isScanning(); }));
  EXPECT_FALSE(p.largest().showsList());
  EXPECT_EQ(p.largest().prompt->text(),
            "No file larger than " + Formatters::bytes(qint64(1000)) + " was found in your home folder.");
  EXPECT_TRUE(p.largest().scan->isVisible());
}

TEST_F(DiskPanelTest, LargestFilesPickedAndSentToTheTrashAfterConfirming) {
  // Both files are larger than the threshold of 1000 set below, and their different sizes give the
  // list a definite order.
  test::writeFile(dir.filePath("home/big.iso"), QByteArray(5000, 'i'));
  test::writeFile(dir.filePath("home/media/film.mkv"), QByteArray(3000, 'f'));
  DiskDetailPanel p(graphOver(dir.filePath("home")), [](const ProcessUsage&, bool) {});
  inventory->setLargestThreshold(1000);
  setEnvironmentPalette(&p, Palette::light());
  p.show();
  EXPECT_FALSE(p.largest().showsList()) << "before a scan, the prompt";
  EXPECT_EQ(p.largest().prompt->text(), "Lists the largest files in your home folder.");
  EXPECT_FALSE(p.folders().showsList());
  // A QPointer turns null when its object is deleted, so it shows whether the button outlived its
  // own click. The click changes the action and with it the button; deleting the old one on the
  // spot would leave its handler running inside a destroyed object.
  const QPointer<PanelActionButton> pressed = p.actionButton();
  QTest::mouseClick(pressed, Qt::LeftButton);
  EXPECT_TRUE(pressed) << "the button its own click replaced lives until the click is over";
  EXPECT_NE(p.actionButton(), pressed.data());
  EXPECT_EQ(p.actionButton()->text(), "Cancel");
  // One click does two things: it starts the scan and selects the tab where the result will
  // appear.
  EXPECT_EQ(p.shell()->selection(), int(DiskDetailPanel::Tab::largest)) << "the action jumps to the list";
  ASSERT_TRUE(inventory->isScanning());
  EXPECT_TRUE(p.largest().scanning->isVisible());
  EXPECT_TRUE(p.largest().cancel->isVisible());
  EXPECT_FALSE(p.largest().scan->isVisible());
  ASSERT_TRUE(test::waitUntil([&] { return !inventory->isScanning(); }));
  ASSERT_TRUE(p.largest().showsList());
  ASSERT_EQ(p.largest().model->rowCount(), 2);
  // Lets the list lay out its new rows, whose rectangles the clicks below are worked out from.
  QCoreApplication::processEvents();

  // Clicks the check of a row. It is hit through the list's viewport, so its place is computed as
  // for drawing: the row's rectangle and config go through PanelFileRow::geometry(), with false
  // for left to right. Every click flips the row's state, so a second one on the same row takes
  // the pick back.
  auto clickCheck = [&](int row) {
    const QRect r = p.largest().list->visualRect(p.largest().model->index(row));
    const auto config =
        p.largest().model->index(row).data(PanelFileRow::ConfigRole).value<PanelFileRow::Config>();
    const PanelFileRow::Geometry g = PanelFileRow::geometry(QRectF(r), config, false);
    QTest::mouseClick(p.largest().list->viewport(), Qt::LeftButton, {}, g.check->center().toPoint());
  };
  clickCheck(0);
  clickCheck(1);
  EXPECT_EQ(p.selection().size(), 2);
  EXPECT_TRUE(p.trashBar()->isVisible());
  EXPECT_EQ(p.trashBarText()->text(), "2 selected · " + Formatters::bytes(p.selectedSize()));
  // While files are picked the footer repeats the bar's text, in place of the default about the
  // Trash.
  EXPECT_EQ(p.shell()->footerLabel()->text(), p.trashBarText()->text());
  clickCheck(0);
  clickCheck(1);
  EXPECT_FALSE(p.trashBar()->isVisible()) << "deselecting both hides the bar";
  clickCheck(0);
  test::screenshot(p, "disk-largest-selected");

  // The picked file turns into a folder before the move: the inventory refuses it and counts it.
  const QString picked = *p.selection().begin();
  QFile::remove(picked);
  QDir().mkpath(picked);
  p.moveToTrashButton()->click();
  // The question does not block: click() returns with the box open, and the test answers it by
  // pressing the button with the right text.
  ASSERT_TRUE(p.trashConfirmation());
  EXPECT_EQ(p.trashConfirmation()->text(), "Move 1 item to the Trash?");
  for (QAbstractButton* b : p.trashConfirmation()->buttons())
    if (b->text() == "Move to Trash") b->click();
  // The selection goes at once, while the result arrives later and has to be waited for. A second
  // press in between would find nothing left to move.
  EXPECT_TRUE(p.selection().isEmpty()) << "emptied before the move finishes";
  ASSERT_TRUE(test::waitUntil([&] { return inventory->lastTrashResult().has_value(); }));
  EXPECT_EQ(p.shell()->footerLabel()->text(), "0 moved to the Trash · 0 bytes · 1 could not be moved");
  EXPECT_EQ(p.largest().model->rowCount(), 2) << "a refused file stays listed";

  // Picks a file again, so that the tab change below has a selection to drop.
  clickCheck(1);
  QTest::mouseClick(p.shell()->tabButton(int(DiskDetailPanel::Tab::folders)), Qt::LeftButton);
  EXPECT_TRUE(p.selection().isEmpty()) << "another tab drops the selection";
  p.folders().scan->click();
  // Both conditions are needed: the scan has to be over and the list must have taken the place of
  // the prompt.
  ASSERT_TRUE(test::waitUntil([&] { return !inventory->isScanning() && p.folders().showsList(); }));
  const auto folder =
      p.folders().model->index(0).data(PanelFileRow::ConfigRole).value<PanelFileRow::Config>();
  EXPECT_EQ(folder.symbol, "folder");
  EXPECT_FALSE(folder.hasToggle) << "folders are never picked";
}

TEST_F(DiskPanelTest, UnreadableVolumeFallsBackToTheMetric) {
  // The home does not exist, so its volume cannot be read and the total stays 0, the panel's sign
  // to use the metric's fraction instead.
  DiskDetailPanel p(graphOver(dir.filePath("no such home")), [](const ProcessUsage&, bool) {});
  PanelFigures figures;
  figures.state.fraction = 0.3;
  p.setFigures(figures);
  p.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(inventory->facts().total, 0);
  EXPECT_DOUBLE_EQ(p.shell()->gauge()->fraction(), 0.3);
  EXPECT_FALSE(p.capacitySummary()->isVisible());
  EXPECT_FALSE(p.purgeableRow()->isVisible());
  EXPECT_EQ(p.factValue(0)->text(), Formatters::bytes(qint64(0)));
  // Used and available are both 0 here, and the share worked out as for a real volume would be 0 /
  // 0. The bar must come out with widths of 0 and not with an undefined number.
  for (const QRectF& r : p.capacityBar()->segmentRects()) EXPECT_EQ(r.width(), 0);
}

TEST_F(DiskPanelTest, ActivityDrawsBothLinesToOneScale) {
  for (bool perProcess : {true, false}) {
    SCOPED_TRACE(perProcess);
    // Each pass replaces the inventory. The panel of the pass before was destroyed at the end of
    // the loop body, so nothing is left pointing to the old one.
    PanelGraph& graph = graphOver(dir.filePath("home"));
    // Set before the panel is built from the graph: it decides whether there is a list of writers
    // at all.
    graph.capabilities.perProcessDiskIO = perProcess;
    DiskDetailPanel p(graph, [](const ProcessUsage&, bool) {});
    PanelFigures figures;
    // The two rates now come first, then the read and write histories. The largest value of both
    // histories, 4000, is the common scale: reads become 100 / 4000 = 0.025 and 1, writes become 0
    // for the -5 and 2000 / 4000 = 0.5. Were each line scaled to its own peak, the writes would
    // reach 1 as well and look as heavy as the reads.
    figures.diskIO = {1000, 2000, {100, 4000}, {-5, 2000}};
    ProcessUsage writer;
    writer.pid = 7;
    writer.name = QStringLiteral("writer");
    figures.state.topProcesses = {{writer, QStringLiteral("2 KB/s")}};
    p.setFigures(figures);
    p.shell()->setSelection(int(DiskDetailPanel::Tab::activity));
    p.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(p.readRate()->text(), Formatters::rate(1000));
    EXPECT_EQ(p.writeLine()->values(), (QList<double>{0, 0.5}))
        << "negative at 0, the read peak is the scale";
    EXPECT_EQ(p.readLine()->values(), (QList<double>{0.025, 1}));
    EXPECT_EQ(p.scaleCaption()->text(), "scale · peak " + Formatters::rate(4000));
    // Without the list of writers the lines take over the height it would have used.
    EXPECT_EQ(p.readLine()->height(), perProcess ? 30 : 205);
    EXPECT_EQ(bool(p.writers()), perProcess);
    if (perProcess) {
      EXPECT_EQ(p.writers()->processes().size(), 1);
      figures.state.topProcesses.clear();
      // With no history there is no peak. The scale then stands at 1, so dividing by it stays
      // possible.
      figures.diskIO = {};
      p.setFigures(figures);
      EXPECT_TRUE(p.writers()->showsEmptyNote());
      EXPECT_EQ(p.writers()->emptyNote()->text(), "Nothing is writing to the disk right now.");
      EXPECT_EQ(p.scaleCaption()->text(), "scale · peak " + Formatters::rate(1)) << "an empty snapshot";
    }
    test::screenshot(p, QStringLiteral("disk-activity-%1").arg(perProcess ? "writers" : "no-writers"));
  }
}

// Clean-up into a real XDG trash of a temporary home: allocated files, one immutable, one that
// vanishes before the move; then the trash tab's listing and its emptying of what it listed.
class TrashTest : public DiskPanelTest {
 protected:
  // Read while the fixture is constructed, before SetUp() replaces the variable, and written back
  // by TearDown(). The environment belongs to the whole process, so later tests would otherwise
  // see this trash.
  QByteArray oldData = qgetenv("XDG_DATA_HOME");
  // Files that carry the immutable flag. Not even root can delete such a file, so the flag has to
  // come off before the temporary directory can be removed.
  QStringList immutable;
  // The trash of the XDG layout: the folder Trash inside the data directory, which SetUp() points
  // to the same place. The inventory gets the path from the tests, while code that follows the
  // environment finds it through the variable.
  QString trash() const { return dir.filePath("xdg/Trash"); }
  void SetUp() override {
    DiskPanelTest::SetUp();
    QDir().mkpath(dir.filePath("xdg"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("xdg")));
  }
  void TearDown() override {
    for (const QString& path : immutable) setImmutable(path, false);
    qputenv("XDG_DATA_HOME", oldData);
  }
  // Reserves real disk blocks instead of only setting a length, which would leave a sparse file
  // that takes up almost nothing. posix_fallocate() returns its error number directly, so 0 is the
  // one result that means success.
  static void allocate(const QString& path, off_t size) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, size), 0);
    ::close(fd);
  }
  // Switches the flag that keeps a file from being changed, renamed or deleted. The present flags
  // are read first and one bit is changed, so the others survive. False means that the file could
  // not be opened, the file system has no such flags or the process may not set them; if reading
  // failed, nothing is written.
  static bool setImmutable(const QString& path, bool on) {
    // Opened for reading, because a file that is already immutable refuses to be opened for
    // writing and could then never be unlocked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int attrs = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &attrs) == 0;
    attrs = on ? (attrs | FS_IMMUTABLE_FL) : (attrs & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &attrs) == 0;
    ::close(fd);
    return ok;
  }
  // Remembers the path only when the flag was really set. Callers skip their test on false, since
  // setting it needs a privilege that is often lacking.
  bool lock(const QString& path) {
    if (!setImmutable(path, true)) return false;
    immutable.append(path);
    return true;
  }
  // Leaves the loop with the click itself, as the click may close the box whose buttons are being
  // walked. A missing title is reported as a failure but does not stop the test.
  static void press(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
      if (b->text() == title) return b->click();
    ADD_FAILURE() << "no button " << title.toStdString();
  }
  // Flips every listed file, so it selects all of them only when it starts from an empty
  // selection.
  static void selectAll(DiskDetailPanel& p) {
    for (const DiskEntry& e : p.largest().model->rows()) p.toggle(e.url);
  }
};

TEST_F(TrashTest, OnlyWhatWasPickedAndMayMoveGoesToTheTrash) {
  const QString home = dir.filePath("home");
  // All four files lie above the threshold of 1,000,000 set below, so the scan lists every one and
  // each outcome comes from the move and not from the scan.
  allocate(home + "/video.mkv", 3'000'000);
  allocate(home + "/disk.img", 2'000'000);
  allocate(home + "/locked.iso", 2'500'000);
  allocate(home + "/gone.bin", 1'500'000);
  if (!lock(home + "/locked.iso")) GTEST_SKIP() << "the immutable flag needs CAP_LINUX_IMMUTABLE";
  DiskDetailPanel p(graphOver(home, trash()), [](const ProcessUsage&, bool) {});
  inventory->setLargestThreshold(1'000'000);
  p.show();
  p.largest().scan->click();
  ASSERT_TRUE(
      test::waitUntil([&] { return !inventory->isScanning() && p.largest().model->rowCount() == 4; }));
  selectAll(p);
  ASSERT_EQ(p.selection().size(), 4);
  QFile::remove(home + "/gone.bin");  // seen and picked, then removed by someone else
  p.moveToTrashButton()->click();
  press(p.trashConfirmation(), "Move to Trash");
  ASSERT_TRUE(test::waitUntil([&] { return inventory->lastTrashResult().has_value(); }));
  // Of the four picked files two move. The immutable one cannot be renamed and the removed one is
  // not there any more, which makes 2 failed; a refusal does not hold up the rest.
  EXPECT_EQ(inventory->lastTrashResult()->moved, 2);
  EXPECT_EQ(inventory->lastTrashResult()->failed, 2) << "the immutable file and the vanished one";
  EXPECT_TRUE(QFile::exists(home + "/locked.iso"));
  // A trashed file leaves two traces: the file itself under files and a record of its origin under
  // info. Without the record it could not be put back.
  EXPECT_TRUE(QFile::exists(trash() + "/files/video.mkv"));
  EXPECT_TRUE(QFile::exists(trash() + "/info/video.mkv.trashinfo"));
  // gone.bin stays listed although it no longer exists: the list drops what was moved and does not
  // look at the disk again. Sorting leaves the order of the rows out of this check.
  QStringList left;
  for (const DiskEntry& e : p.largest().model->rows()) left.append(e.name());
  left.sort();
  EXPECT_EQ(left, (QStringList{"gone.bin", "locked.iso"})) << "refused files stay listed";
}

// In the ribbon the panel sits in a popup, which closes at the first click outside it: the
// question is asked inside it, and answering it with the mouse moves the picked file.
TEST_F(TrashTest, MoveToTrashAskedAndConfirmedWithTheMouseInTheRibbon) {
  const QString home = dir.filePath("home");
  allocate(home + "/video.mkv", 3'000'000);
  allocate(home + "/disk.img", 2'000'000);
  ToolPanel r(graphOver(home, trash()));
  inventory->setLargestThreshold(1'000'000);
  r.resize(900, 48);
  r.show();
  r.toggleSystem();
  r.setExpandedKind(MetricKind::disk);
  // Guarded pointers, because a closing popover may take the panel with it. The later checks test
  // p and popover first and so fail cleanly instead of reading a deleted object.
  QPointer<DiskDetailPanel> p = qobject_cast<DiskDetailPanel*>(r.tile(MetricKind::disk)->panel());
  ASSERT_TRUE(p);
  QPointer<QWidget> popover = p->window();
  ASSERT_EQ(popover->windowType(), Qt::Popup);
  // The clicks below go to the native window, which has to be on screen to receive them.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(popover));
  // Clicks through the window, as the desktop delivers them, so the popup sees where they land.
  auto click = [](QWidget* w, QPoint at = {-1, -1}) {
    // The default point (-1, -1) stands for the middle of the widget.
    if (at == QPoint(-1, -1)) at = w->rect().center();
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(w->window(), at));
  };
  click(p->shell()->tabButton(int(DiskDetailPanel::Tab::largest)));
  click(p->largest().scan);
  ASSERT_TRUE(
      test::waitUntil([&] { return !inventory->isScanning() && p->largest().model->rowCount() == 2; }));
  QCoreApplication::processEvents();
  const QModelIndex first = p->largest().model->index(0);
  // The larger file is listed first, 3,000,000 before 2,000,000, so row 0 is the one to pick.
  ASSERT_EQ(first.data().toString(), "video.mkv");
  const auto config = first.data(PanelFileRow::ConfigRole).value<PanelFileRow::Config>();
  // The check's rectangle comes from geometry() in viewport coordinates; click() then maps it to
  // the window.
  const PanelFileRow::Geometry g =
      PanelFileRow::geometry(QRectF(p->largest().list->visualRect(first)), config, false);
  click(p->largest().list->viewport(), g.check->center().toPoint());
  ASSERT_EQ(p->selection().size(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return p->moveToTrashButton()->isVisible(); }));
  QCoreApplication::processEvents();  // the bar takes its place in the layout
  click(p->moveToTrashButton());
  ASSERT_TRUE(p && popover && popover->isVisible()) << "asking keeps the panel open";
  QMessageBox* box = p->trashConfirmation();
  ASSERT_TRUE(box);
  ASSERT_TRUE(test::waitUntil([&] { return box->isVisible(); }));
  test::screenshot(*popover, "disk-trash-confirmation");
  // The button is looked up here and not pressed with press(), which calls click() on it directly.
  // Just a mouse click at its place on screen would close the popover if the question lay outside
  // it.
  QAbstractButton* confirm = nullptr;
  for (QAbstractButton* b : box->buttons())
    if (b->text() == "Move to Trash") confirm = b;
  ASSERT_TRUE(confirm);
  click(confirm);
  // Waits for the file in the trash, not for the dialog to close, so the move itself is what gets
  // proved.
  ASSERT_TRUE(test::waitUntil([&] { return QFile::exists(trash() + "/files/video.mkv"); }));
  EXPECT_TRUE(QFile::exists(trash() + "/info/video.mkv.trashinfo"));
  EXPECT_TRUE(QFile::exists(home + "/disk.img")) << "only the picked file";
  ASSERT_TRUE(p && popover && popover->isVisible());
  EXPECT_TRUE(test::waitUntil([&] { return !p->trashConfirmation(); }));
}

// Both Open buttons show the Trash in the active pane, not in another program; a Trash never used
// yet is an empty folder.
TEST_F(TrashTest, OpenShowsTheTrashInTheActivePane) {
  DiskDetailPanel p(graphOver(dir.filePath("home"), trash()), [](const ProcessUsage&, bool) {});
  p.show();
  for (QPushButton* open : {p.openTrash(), p.trashTabOpen()}) {
    // Back to the home before each button, so that the second one also has a change to make.
    app->activePane()->navigate(dir.filePath("home"));
    // Created after the navigation, so whatever that posts is not counted and the single message
    // belongs to the button.
    QSignalSpy posted(&NotificationCenter::shared(), &NotificationCenter::posted);
    open->click();
    EXPECT_EQ(app->activePane()->directory(), trash() + "/files");
    // Nothing was ever trashed in this test, so opening has to create the folder that the pane
    // shows.
    EXPECT_TRUE(QFileInfo(trash() + "/files").isDir());
    ASSERT_EQ(posted.size(), 1) << "the ribbon closes the panel";
    EXPECT_EQ(posted[0][0].toString(), kExplorerDidReveal);
  }
  EXPECT_TRUE(desktop.calls.isEmpty()) << "no program of the desktop is started";
}

TEST_F(TrashTest, TheTrashTabEmptiesWhatItListedAndNamesWhatStayed) {
  const QString home = dir.filePath("home");
  allocate(home + "/video.mkv", 3'000'000);
  allocate(home + "/Projects/old/build.log", 1'000'000);
  DiskDetailPanel p(graphOver(home, trash()), [](const ProcessUsage&, bool) {});
  p.show();
  bool moved = false;
  // Moves the video alone: Projects is a folder and the inventory refuses it. The flag merely
  // tells that the call is done, and the folder is then trashed through the file system service,
  // which takes folders too.
  inventory->moveToTrash({home + "/video.mkv", home + "/Projects"}, [&](TrashResult) { moved = true; });
  ASSERT_TRUE(test::waitUntil([&] { return moved; }));
  ASSERT_TRUE(FileSystemService::moveToTrash({home + "/Projects"}))
      << "a folder, as a file manager trashes it";
  // A third entry made by hand, file and record, so that it can be locked. The lock comes last,
  // since an immutable file could not be filled any more.
  allocate(trash() + "/files/locked.dat", 500'000);
  test::writeFile(trash() + "/info/locked.dat.trashinfo", "[Trash Info]\nPath=/home/u/locked.dat\n");
  if (!lock(trash() + "/files/locked.dat")) GTEST_SKIP() << "the immutable flag needs CAP_LINUX_IMMUTABLE";

  // Attached before the tab is opened, so it watches the model being filled, listed anew and
  // emptied. An inconsistent signal or index ends the run on the spot.
  QAbstractItemModelTester tester(p.trashTab().model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QTest::mouseClick(p.shell()->tabButton(int(DiskDetailPanel::Tab::trash)), Qt::LeftButton);
  ASSERT_TRUE(test::waitUntil([&] { return !inventory->isListingTrash(); }));
  ASSERT_TRUE(p.trashTab().showsList());
  const QList<DiskEntry> listed = p.trashTab().model->rows();
  // The video, the folder Projects and locked.dat. The folder is one entry, and the build log
  // inside it is not listed by itself.
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed[0].name(), "video.mkv") << "largest first";
  EXPECT_EQ(listed[0].subtitle, home + "/video.mkv") << "where it was deleted from";
  EXPECT_EQ(p.trashTabSummary()->text(),
            "3 items · " + Formatters::bytes(listed[0].size + listed[1].size + listed[2].size));
  for (const test::Look& look : test::looks()) {
    test::dress(p, look);
    QCoreApplication::processEvents();
    test::screenshot(p, QStringLiteral("disk-trash-%1").arg(look.name));
  }

  // Cancel deletes nothing.
  p.emptyTrashButton()->click();
  ASSERT_TRUE(p.emptyConfirmation());
  EXPECT_EQ(p.emptyConfirmation()->text(), "Delete the 3 items in the Trash for good?");
  press(p.emptyConfirmation(), "Cancel");
  EXPECT_TRUE(QFile::exists(trash() + "/files/video.mkv"));

  // Something arrives in the trash after the listing: the emptying leaves it.
  allocate(trash() + "/files/late.txt", 4096);
  p.emptyTrashButton()->click();
  press(p.emptyConfirmation(), "Delete for Good");
  ASSERT_TRUE(test::waitUntil([&] { return inventory->lastEmptyResult().has_value(); }));
  // Three were listed: the video and Projects go, while locked.dat resists and is named in the
  // footer. late.txt counts neither as removed nor as failed.
  EXPECT_EQ(inventory->lastEmptyResult()->removed, 2);
  EXPECT_EQ(p.shell()->footerLabel()->text(), "2 items deleted · 1 could not be removed: locked.dat");
  EXPECT_FALSE(QFile::exists(trash() + "/files/video.mkv"));
  EXPECT_FALSE(QFile::exists(trash() + "/info/video.mkv.trashinfo"));
  EXPECT_FALSE(QFileInfo::exists(trash() + "/files/Projects"));
  EXPECT_TRUE(QFile::exists(trash() + "/files/locked.dat"));
  // The record may go only once its file is gone. Removed first, it would leave a file in the
  // trash with no known origin.
  EXPECT_TRUE(QFile::exists(trash() + "/info/locked.dat.trashinfo")) << "it can still be put back";
  EXPECT_TRUE(QFile::exists(trash() + "/files/late.txt")) << "never listed, never deleted";
  // The trash is listed again after the emptying, and this time late.txt is found: with locked.dat
  // that makes 2 rows.
  ASSERT_TRUE(
      test::waitUntil([&] { return !inventory->isListingTrash() && p.trashTab().model->rowCount() == 2; }));
  test::screenshot(p, "disk-trash-after-empty");
}

}  // namespace
}  // namespace navrillo
