// The column list over a real folder, offscreen: the header sorts and gives way as the list
// narrows, clicks select as the modifiers say, the marquee selects what it touches, drags carry the
// selection and drops onto folder rows keep out what cannot go there.
#include "panes/file_list_view.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QHeaderView>

#include "foundation/native_path.hpp"
#include "view_support.hpp"

namespace navrillo {
namespace {

// Each test drives a real list over a temporary folder with synthetic mouse and drag events, then
// reads the result back from the list's geometry, the pane's selection, the recorded drags and the
// log in `calls`. SetUp makes the files before the application starts and the list opens last, so
// it finds the rows in place. Positions are asked from the list just before they are used, because
// sorting, resizing and navigating move the rows. `calls` keeps growing within a test, so it is
// cleared before a step whose exact calls matter.
class FileListViewTest : public test::ViewFixture {
 protected:
  std::unique_ptr<FileListView> list;
  // Declared after the list so that it is destroyed first, while the model it watches still
  // exists.
  std::unique_ptr<QAbstractItemModelTester> tester;

  void SetUp() override {
    // Folders sort among the files by name, giving the rows a, b, c, d, e, folder. The ranges and
    // marquees expected below rely on that order.
    defaults.setFoldersFirst(false);
    make({"a.txt", "b.txt", "c.txt", "d.txt", "folder/", "folder/inner/", "folder/x.txt", "e.txt"});
    startApp();
    open();
  }
  void open(int width = 700) {
    list = std::make_unique<FileListView>(pane(), true, callbacks(), environment());
    // A model that breaks Qt's rules aborts the run at the moment it does so, whichever test is
    // under way.
    tester = std::make_unique<QAbstractItemModelTester>(
        &list->itemModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    recordDrags(list->interaction());
    list->resize(width, 300);
    list->show();
    list->doItemsLayout();
  }
  QWidget* vp() const { return list->viewport(); }
  int row(const QString& name) const { return list->itemModel().rowOf(p(name)); }
  // The centre of the row in viewport coordinates. The name may be a path such as "folder/inner",
  // which has a row only while the pane shows that folder.
  QPoint at(const QString& name) const {
    return list->visualRect(list->itemModel().index(row(name))).center();
  }
  // A point on the background, as long as the rows end more than five pixels above the viewport's
  // bottom edge. Keep the fixture's folder small enough for that.
  QPoint below() const { return QPoint(vp()->width() / 2, vp()->height() - 5); }
  // No column stands for the name's own header cell. The layout is kept in a static so the
  // returned reference outlives the call, but the next call overwrites it: read what is needed at
  // once rather than holding the reference.
  const FileListView::HeaderCell& headerCell(std::optional<FileColumn> c) const {
    static FileListView::Layout l;
    l = list->placement();
    for (const auto& h : l.header)
      if (h.column == c) return h;
    // ADD_FAILURE marks the test failed without leaving the function, so there must still be a
    // cell to refer to.
    static FileListView::HeaderCell none;
    ADD_FAILURE() << "no header cell";
    return none;
  }
};

TEST_F(FileListViewTest, HeaderClicksSortAndNarrowListsHideColumnsButKeepTheChoice) {
  // All four fit at the fixture's 700 pixels; the column fitting tests put that threshold at 674.
  app->setVisibleColumns({FileColumn::size, FileColumn::modified, FileColumn::firstSaved, FileColumn::kind});
  ASSERT_EQ(list->placement().columns.size(), 4);
  EXPECT_EQ(headerCell(std::nullopt).chevronSymbol, "chevron.up");
  // The header has a viewport of its own, so its clicks go there and not to the rows' viewport.
  auto clickHeader = [&](std::optional<FileColumn> c) {
    test::ViewFixture::click(list->header()->viewport(), headerCell(c).rect.center().toPoint());
  };
  // The list starts sorted by name, ascending. Clicking the column already sorted by reverses it,
  // which brings "folder", the last name, to row 0.
  clickHeader(std::nullopt);
  EXPECT_EQ(headerCell(std::nullopt).chevronSymbol, "chevron.down");
  EXPECT_EQ(list->itemModel().item(0).name, "folder");
  clickHeader(FileColumn::firstSaved);  // no sort key: nothing changes
  EXPECT_EQ(pane().sortKey(), SortKey::name);
  EXPECT_FALSE(pane().sortAscending());
  // A newly chosen column starts ascending even though the name was sorted descending, and the
  // chevron leaves the name's cell.
  clickHeader(FileColumn::size);
  EXPECT_EQ(pane().sortKey(), SortKey::size);
  EXPECT_TRUE(pane().sortAscending());
  EXPECT_FALSE(headerCell(std::nullopt).chevron.has_value());
  // The size column's title sits at its trailing edge, the others' at their leading edge.
  EXPECT_NEAR(headerCell(FileColumn::size).chevron->right(), headerCell(FileColumn::size).rect.right(), 0.5);
  EXPECT_NEAR(headerCell(FileColumn::kind).titleRect.left(), headerCell(FileColumn::kind).rect.left(), 0.5);

  // 420 lies between 398, where the date joins the size, and 516, where the kind would join them.
  list->resize(420, 300);
  EXPECT_EQ(list->placement().columns, (QList<FileColumn>{FileColumn::size, FileColumn::modified}));
  const FileListView::RowGeometry g = list->rowGeometry(0);
  // Worked out, the first column must start at least 132.5 pixels right of the icon's left edge,
  // so the name keeps the 132 pixels that fitting reserves for it.
  EXPECT_GE(g.cells.first().second.left() - g.icon.left() + 10 - 0.5, 132 + 20 - 10);
  auto menu = list->makeColumnMenu();
  QStringList labels;
  for (QAction* a : menu->actions()) labels.append(a->text() + (a->isChecked() ? " [on]" : ""));
  EXPECT_EQ(labels, (QStringList{"Columns", "Size [on]", "Date Modified [on]",
                                 "First Saved — pane too narrow [on]", "Kind — pane too narrow [on]"}));
  // Entry 0 is the heading, so entry 1 is Size. The check marks follow the choice and not what
  // fits, which is why the two columns too narrow to show were still on.
  menu->actions()[1]->trigger();
  EXPECT_FALSE(app->visibleColumns().contains(FileColumn::size));
  // Room for the date without the size, still not for the kind after it.
  EXPECT_EQ(list->placement().columns, QList<FileColumn>{FileColumn::modified});
}

TEST_F(FileListViewTest, ClicksSelectByTheirModifiersAndDoubleClicksOpenWithoutShift) {
  // A plain click also sets the anchor that the Shift click on d.txt extends from.
  click(vp(), at("b.txt"));
  EXPECT_EQ(selectedNames(), QStringList{"b.txt"});
  click(vp(), at("d.txt"), Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "c.txt", "d.txt"}));
  // Ctrl wins over Shift: the item is toggled, not the range extended.
  click(vp(), at("c.txt"), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "d.txt"}));
  calls.clear();
  doubleClick(vp(), at("e.txt"), Qt::ShiftModifier);
  EXPECT_FALSE(calls.contains("open e.txt"));
  // The toggle kept the anchor; the shifted double click extended from it.
  EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "c.txt", "d.txt", "e.txt"}));
  doubleClick(vp(), at("folder"));
  EXPECT_TRUE(calls.contains("open folder"));
  EXPECT_EQ(selectedNames(), QStringList{"folder"});
  // The press alone asks for the menu; no release is sent.
  mouse(vp(), QEvent::MouseButtonPress, at("a.txt"), {}, Qt::RightButton);
  EXPECT_EQ(calls.last(), "menu a.txt");
  calls.clear();
  click(vp(), below());
  // Comparing the whole log shows that a background click activates the pane and calls nothing
  // else.
  EXPECT_EQ(calls, QStringList{"activate"});
  EXPECT_TRUE(pane().selection().isEmpty());
}

TEST_F(FileListViewTest, TheMarqueeSelectsWhatItTouchesAndADragOnARowNeverDrawsOne) {
  const QPoint aLeft(vp()->width() - 30, at("a.txt").y());  // on the row: rows span the width
  const QPoint start = below();
  const QPoint overB(start.x(), at("b.txt").y());
  const QPoint overD(start.x(), at("d.txt").y());
  // The final false leaves the button down, so the marquee can be examined before the release is
  // sent by hand. It runs straight up from the background through folder, e, d and c to b, and
  // stops short of a.
  dragAlong(vp(), start, {start - QPoint(0, 6), overB}, {}, false);
  ASSERT_TRUE(list->marqueeRect().has_value());
  EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "c.txt", "d.txt", "e.txt", "folder"}));
  mouse(vp(), QEvent::MouseButtonRelease, overB);
  EXPECT_FALSE(list->marqueeRect().has_value());

  // With Shift held the old selection stays; shrinking drops only what the marquee added.
  pane().setSelection({p("a.txt")});
  // Reaching b adds b to folder, and coming back to d drops b and c again. The row a.txt is never
  // touched and stays because it was selected beforehand.
  dragAlong(vp(), start, {start - QPoint(0, 6), overB, overD}, Qt::ShiftModifier, false);
  EXPECT_EQ(selectedNames(), (QStringList{"a.txt", "d.txt", "e.txt", "folder"}));
  // One row height down from the middle of d lands in e, so d is dropped in turn.
  mouse(vp(), QEvent::MouseMove, overD + QPoint(0, int(list->placement().rowHeight)), Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(), (QStringList{"a.txt", "e.txt", "folder"}));
  mouse(vp(), QEvent::MouseButtonRelease, overD);

  // A drag that starts on a row is the row's drag, even when it ends on the background.
  dragged.clear();
  // With nothing selected, the row drag carries a.txt alone, and the selection must still be empty
  // afterwards.
  pane().setSelection({});
  dragAlong(vp(), aLeft, {aLeft + QPoint(0, 20), start});
  EXPECT_FALSE(list->marqueeRect().has_value());
  EXPECT_EQ(dragged, (QList<QStringList>{{"a.txt"}}));
  EXPECT_TRUE(drag.payload().isEmpty());
  EXPECT_TRUE(pane().selection().isEmpty());
}

TEST_F(FileListViewTest, DragsCarryTheSelectionAndDropsTakeOnlyWhatCanGoIntoAFolderRow) {
  pane().setSelection(urls({"e.txt", "a.txt", "c.txt"}));
  // Grabbing a selected row takes all three selected items; grabbing b.txt, which is not selected,
  // takes only b.txt.
  dragAlong(vp(), at("c.txt"), {at("c.txt") + QPoint(0, 30)});
  dragAlong(vp(), at("b.txt"), {at("b.txt") + QPoint(0, 30)});
  EXPECT_EQ(dragged, (QList<QStringList>{{"a.txt", "c.txt", "e.txt"}, {"b.txt"}}));
  EXPECT_EQ(selectedNames(), (QStringList{"a.txt", "c.txt", "e.txt"}));  // dragging selects nothing

  struct Case {
    const char* what;
    // Left empty in all cases but the first, so there the dropped URLs alone decide.
    QStringList payload;  // the shared drag's URLs (another pane's drag, say)
    QStringList dropped;
    // Empty means the background.
    QString onto;
    bool accepted;
    QString call;
  } cases[] = {
      {"one URL of a larger drag stands for all of it",
       {"a.txt", "c.txt"},
       {"a.txt"},
       "folder",
       true,
       "drop folder<-a.txt,c.txt"},
      {"a folder onto itself", {}, {"folder"}, "folder", false, ""},
      {"a folder onto a folder inside it", {}, {"folder"}, "folder/inner", false, ""},
      {"items onto the folder that holds them", {}, {"folder/x.txt"}, "folder", false, ""},
      {"a mixed drop keeps what may go", {}, {"folder/x.txt", "d.txt"}, "folder", true, "drop folder<-d.txt"},
      {"onto a file row", {}, {"a.txt"}, "b.txt", false, ""},
      {"onto the background: the pane's drop", {}, {"a.txt"}, "", true, "pane-drop a.txt"},
  };
  // While a drag hovers, only a folder row that is not itself dragged is marked as the target.
  auto hover = [&](const QString& name, const QList<QString>& payload) {
    drag.begin(payload);
    // Qt's drag events only point at the data, so it has to outlive every event sent here.
    std::unique_ptr<QMimeData> data(fileMimeData(payload));
    QDragEnterEvent enter(at(name), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp(), &enter);
    QDragMoveEvent move(at(name), Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QCoreApplication::sendEvent(vp(), &move);
    // Read while the drag is still over the row, before the leave event and the end of the drag.
    const std::optional<QString> target = list->interaction().dropTarget();
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(vp(), &leave);
    drag.end();
    return target;
  };
  EXPECT_EQ(hover("folder", {p("a.txt")}), p("folder"));
  EXPECT_EQ(hover("folder", {p("folder")}), std::nullopt);
  EXPECT_EQ(hover("b.txt", {p("a.txt")}), std::nullopt);

  pane().navigate(home());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls.clear();
    QList<QString> payload;
    for (const QString& n : c.payload) payload.append(p(n));
    drag.begin(payload);
    QList<QString> dropped;
    for (const QString& n : c.dropped) dropped.append(p(n));
    QPoint target = below();
    if (c.onto == "folder/inner") {
      // The inner folder has a row only inside "folder", so the pane goes there and reloads before
      // the position is asked. The end of the loop brings it home again for the cases that follow.
      pane().navigate(p("folder"));
      reload(pane());
      target = at("folder/inner");
    } else if (!c.onto.isEmpty()) {
      target = at(c.onto);
    }
    EXPECT_EQ(dropAt(vp(), target, dropped), c.accepted);
    // When nothing was called, value(0) gives a null string, which equals the empty one in the
    // table.
    EXPECT_EQ(calls.value(0), c.call);
    EXPECT_TRUE(drag.payload().isEmpty());
    EXPECT_FALSE(list->interaction().dropTarget().has_value());
    if (c.onto == "folder/inner") {
      pane().navigate(home());
      reload(pane());
    }
  }
}

TEST_F(FileListViewTest, BadgesOpacitiesAndNamesThatAreNotText) {
  notes.update(notes.add(p("folder")).id, "remember the box");
  QFile::link(p("a.txt"), p("link"));
  // A lone 0xe9 byte is not valid UTF-8, and the name also holds a line break, so it cannot be
  // shown as it is.
  const QString odd = p(NativePath::decode("caf\xe9\nnote"));
  // 255 bytes is the longest file name common Linux file systems take.
  const QString longName = p(QString(255, QChar('n')));
  for (const QString& path : {odd, longName}) {
    QFile f;
    ASSERT_TRUE(NativePath::open(f, path, QIODevice::WriteOnly));
  }
  app->setShowHidden(true);
  make({".secret"});
  // The link and the new files were made after the folder was first listed.
  reload(pane());
  list->doItemsLayout();
  const auto g = [&](const QString& name) { return list->rowGeometry(row(name)); };
  EXPECT_TRUE(g("folder").noteBadge.has_value());
  EXPECT_FALSE(g("folder").linkBadge.has_value());
  EXPECT_TRUE(g("link").linkBadge.has_value());
  EXPECT_FALSE(g("a.txt").noteBadge || g("a.txt").linkBadge);
  // Already a full path, so it goes straight to rowOf; row() would put the folder in front of it
  // again.
  const int oddRow = list->itemModel().rowOf(odd);
  ASSERT_GE(oddRow, 0);
  // The bad byte shows as U+FFFD and the line break as U+21B5, which keeps the name on one line.
  EXPECT_EQ(list->rowGeometry(oddRow).shownName, QString::fromUtf8("caf\xef\xbf\xbd\xe2\x86\xb5note"));
  const int longRow = list->itemModel().rowOf(longName);
  ASSERT_GE(longRow, 0);
  EXPECT_TRUE(list->rowGeometry(longRow).shownName.contains(QChar(0x2026)));  // cut in the middle
  calls.clear();
  doubleClick(vp(), list->visualRect(list->itemModel().index(oddRow)).center());
  EXPECT_EQ(calls.last(), "open " + NativePath::display(FileSystemService::lastComponent(odd)));
  EXPECT_EQ(pane().selection(), QSet<QString>{odd});  // the raw path, not its look-alike
  // Right to left: the icon sits at the right end and the cells to its left.
  list->setLayoutDirection(Qt::RightToLeft);
  const auto r = g("a.txt");
  EXPECT_NEAR(r.icon.right(), vp()->width() - 10, 0.5);
  EXPECT_LT(r.cells.last().second.right(), r.icon.left());

  for (const auto& look : test::looks()) {
    test::dress(*list, look);
    pane().setSelection(urls({"b.txt", "folder"}));
    list->resize(560, 260);
    // Icons load on worker threads and their results are delivered as events, so both steps come
    // before the screenshot.
    icons.waitForWorkers();
    QCoreApplication::processEvents();
    test::screenshot(*list, QStringLiteral("list-%1").arg(look.name));
  }
  FileSystemService::removeTree(odd);
  FileSystemService::removeTree(longName);
}

}  // namespace
}  // namespace navrillo
