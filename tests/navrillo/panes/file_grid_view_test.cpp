// The icon grid over a real folder, offscreen: its columns follow the width and the icon scale, its
// cells select, open, drag and take drops as the list's rows do, long names take two lines, and the
// icons arrive from the workers.
#include "panes/file_grid_view.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QImage>
#include <QProxyStyle>
#include <QStyleFactory>
#include <functional>

#include "view_support.hpp"

namespace navrillo {
namespace {

class FileGridViewTest : public test::ViewFixture {
 protected:
  std::unique_ptr<FileGridView> grid;
  std::unique_ptr<QAbstractItemModelTester> tester;

  void SetUp() override {
    defaults.setFoldersFirst(false);
    make({"a.txt", "b.txt", "c.txt", "folder/", "folder/x.txt",
          "a name long enough to wrap onto a second line and then some more words.txt"});
    startApp();
    grid = std::make_unique<FileGridView>(pane(), true, callbacks(), environment());
    tester = std::make_unique<QAbstractItemModelTester>(
        &grid->itemModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    recordDrags(grid->interaction());
    grid->resize(520, 320);
    grid->show();
    grid->doItemsLayout();
  }
  QWidget* vp() const { return grid->viewport(); }
  QPoint at(const QString& name) const {
    return grid->cellGeometry(grid->itemModel().rowOf(p(name))).cell.center().toPoint();
  }
};

TEST(FileGridLayout, ColumnsFollowTheWidthAndTheIconScaleWhileCellsKeepTheirHeight) {
  struct Case {
    double width, scale, minimum, maximum;
    int columns;
  } cases[] = {
      {520, 1.0, 104, 140.4, 4}, {520, 0.8, 83.2, 112.32, 5}, {520, 2.2, 228.8, 308.88, 2},
      {124, 1.0, 104, 140.4, 1}, {60, 1.0, 104, 140.4, 1},    {2000, 1.0, 104, 140.4, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    const FileGridView::Layout l = FileGridView::placementFor(c.width, c.scale, 1.0);
    EXPECT_NEAR(l.minimumColumnWidth, c.minimum, 1e-9);
    EXPECT_NEAR(l.maximumColumnWidth, c.maximum, 1e-9);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_GE(l.columnWidth, c.minimum - 1e-9);
    EXPECT_LE(l.columnWidth, c.maximum + 1e-9);
    if (c.width - 20 >= c.minimum) {
      EXPECT_LE(l.columns * l.columnWidth + (l.columns - 1) * 6, c.width - 20 + 1e-9);
    }
    EXPECT_EQ(l.cellHeight, 92);
  }
  EXPECT_NEAR(FileGridView::placementFor(520, 1.0, 1.0).iconSize, 44, 1e-9);
  EXPECT_GT(FileGridView::placementFor(520, 1.2, 1.0).iconSize, 44);
}

TEST_F(FileGridViewTest, CellsSelectOpenAndTakeDropsAsTheListsRowsDo) {
  EXPECT_EQ(grid->gridSize().height(), 98);
  // Four columns fit, and the fourth cell is on the first row.
  EXPECT_EQ(grid->placement().columns, 4);
  EXPECT_EQ(at("c.txt").y(), at("a.txt").y());
  click(vp(), at("b.txt"));
  click(vp(), at("folder"), Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "c.txt", "folder"}));
  click(vp(), at("c.txt"), Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(selectedNames(), (QStringList{"b.txt", "folder"}));
  calls.clear();
  doubleClick(vp(), at("a.txt"), Qt::ShiftModifier);
  EXPECT_FALSE(calls.contains("open a.txt"));
  doubleClick(vp(), at("a.txt"));
  EXPECT_TRUE(calls.contains("open a.txt"));
  mouse(vp(), QEvent::MouseButtonPress, at("c.txt"), {}, Qt::RightButton);
  EXPECT_EQ(calls.last(), "menu c.txt");

  pane().setSelection(urls({"c.txt", "a.txt"}));
  dragAlong(vp(), at("c.txt"), {at("c.txt") + QPoint(20, 20)});
  EXPECT_EQ(dragged, (QList<QStringList>{{"a.txt", "c.txt"}}));
  calls.clear();
  drag.begin({p("a.txt"), p("c.txt")});
  EXPECT_TRUE(dropAt(vp(), at("folder"), {p("c.txt")}));
  EXPECT_EQ(calls, QStringList{"drop folder<-a.txt,c.txt"});
  EXPECT_TRUE(drag.payload().isEmpty());
  calls.clear();
  drag.begin({p("a.txt")});
  EXPECT_FALSE(dropAt(vp(), at("b.txt"), {p("a.txt")}));
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_TRUE(drag.payload().isEmpty());

  // The background lies below the last cell.
  calls.clear();
  click(vp(), QPoint(vp()->width() - 4, vp()->height() - 4));
  EXPECT_EQ(calls, QStringList{"activate"});
  EXPECT_TRUE(pane().selection().isEmpty());
}

TEST_F(FileGridViewTest, LongNamesTakeTwoLinesCutAtTheEndAndIconsArriveFromTheWorkers) {
  const int longRow = grid->itemModel().rowOf(
      p("a name long enough to wrap onto a second line and then some more words.txt"));
  const FileGridView::CellGeometry g = grid->cellGeometry(longRow);
  ASSERT_EQ(g.lines.size(), 2);
  EXPECT_TRUE(g.lines[1].endsWith(QChar(0x2026)));
  EXPECT_EQ(grid->cellGeometry(grid->itemModel().rowOf(p("a.txt"))).lines.size(), 1);
  EXPECT_LE(g.name.bottom(), g.cell.bottom());

  QImage picture(64, 32, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(p("red.png")));
  reload(pane());
  const FileItem red = item("red.png");
  const QImage first = icons.icon(red, 40, Qt::black);
  EXPECT_FALSE(icons.isLoaded(red, 40));
  icons.waitForWorkers();
  ASSERT_TRUE(test::waitUntil([&] { return icons.isLoaded(red, 40); }));
  const QImage thumb = icons.icon(red, 40, Qt::black);
  EXPECT_EQ(thumb.size(), QSize(40, 20));
  EXPECT_EQ(thumb.pixelColor(20, 10), QColor(Qt::red));
  EXPECT_NE(first.size(), thumb.size());
  // A cache gone before its worker answers is simply not told.
  {
    PaneIcons gone;
    gone.icon(red, 40, Qt::black);
  }
  QCoreApplication::processEvents();

  for (const auto& look : test::looks()) {
    test::dress(*grid, look);
    pane().setSelection(urls({"b.txt", "folder"}));
    grid->resize(520, 260);
    grid->doItemsLayout();
    icons.waitForWorkers();
    QCoreApplication::processEvents();
    test::screenshot(*grid, QStringLiteral("grid-%1").arg(look.name));
  }
}

// The cells keep their names' lines and their icons' stamps from paint to paint: after a rename, a
// new theme or system font, another icon scale and a new selection, the grid painted with what it
// kept shows exactly what a grid made anew shows.
TEST_F(FileGridViewTest, WhatCellsKeepBetweenPaintsFollowRenamesThemesScalesAndTheSelection) {
  auto painted = [&](FileGridView& g) {
    icons.waitForWorkers();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QImage image(g.viewport()->size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    g.viewport()->render(&image);
    return image;
  };
  Palette palette = Palette::light();
  auto fresh = [&] {
    FileGridView other(pane(), true, callbacks(), environment());
    setEnvironmentPalette(&other, palette);
    other.resize(grid->size());
    other.show();
    other.doItemsLayout();
    painted(other);  // its icons asked for and arrived, as the kept grid's did
    return painted(other);
  };
  setEnvironmentPalette(grid.get(), palette);
  painted(*grid);
  ASSERT_EQ(painted(*grid), fresh());
  const int wasLines = grid->cellGeometry(grid->itemModel().rowOf(p("b.txt"))).lines.size();

  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"rename",
       [&] {
         app->rename(item("b.txt"), "b renamed to a name long enough to wrap onto its second line.txt",
                     pane(), texts);
         ASSERT_TRUE(test::waitUntil([&] {
           return grid->itemModel().rowOf(
                      p("b renamed to a name long enough to wrap onto its second line.txt")) >= 0;
         }));
       }},
      {"theme",
       [&] {
         palette = Palette::dark();
         setEnvironmentPalette(grid.get(), palette);
       }},
      {"system font",
       [&] {
         // A wider face: the kit sizes the system font itself, so its family is what changes.
         QFont font = QApplication::font();
         font.setFamilies({QStringLiteral("DejaVu Sans Mono")});
         QApplication::setFont(font);
       }},
      {"icon scale", [&] { app->setIconScale(1.6); }},
      {"font scale", [&] { app->setFontScale(1.2); }},
      {"selection",
       [&] {
         pane().setSelection(urls({"a.txt", "folder"}));
       }},
  };
  const QFont systemFont = QApplication::font();
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    c.apply();
    grid->doItemsLayout();
    EXPECT_EQ(painted(*grid), fresh());
  }
  QApplication::setFont(systemFont);
  const int renamedRow =
      grid->itemModel().rowOf(p("b renamed to a name long enough to wrap onto its second line.txt"));
  EXPECT_EQ(wasLines, 1);
  EXPECT_EQ(grid->cellGeometry(renamedRow).lines.size(), 2);
}

// Counts the item measures taken through the application's style while it lives: Qt's own delegate
// takes one per item it sizes, laying out the item's name; the pane views' delegates take none.
class ItemMeasures {
 public:
  // Over a style of the application's kind of its own: a style once under a proxy keeps pointing
  // at it.
  ItemMeasures()
      : name_(QApplication::style()->name()), counting_(new Counting(QStyleFactory::create(name_))) {
    QApplication::setStyle(counting_);
  }
  // A fresh style of the same kind; the application deletes the counting one.
  ~ItemMeasures() { QApplication::setStyle(name_); }
  int count() const { return counting_->count; }

 private:
  struct Counting : QProxyStyle {
    using QProxyStyle::QProxyStyle;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
      if (type == CT_ItemViewItem) ++count;
      return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
    mutable int count = 0;
  };
  QString name_;
  Counting* counting_;
};

class PaneViewOpenTest : public test::ViewFixture {};

TEST_F(PaneViewOpenTest, ShowingALargeFolderMeasuresNoItemByItsName) {
  QStringList names;
  for (int i = 0; i < 2000; ++i) names.append(QStringLiteral("file %1.txt").arg(i));
  make(names);
  startApp();
  ASSERT_EQ(pane().publishedItems().size(), 2000);
  const std::function<std::unique_ptr<QAbstractItemView>()> views[] = {
      [&] { return std::make_unique<FileGridView>(pane(), true, callbacks(), environment()); },
      [&] { return std::make_unique<FileListView>(pane(), true, callbacks(), environment()); },
  };
  for (const auto& makeView : views) {
    const ItemMeasures measures;
    std::unique_ptr<QAbstractItemView> view = makeView();
    SCOPED_TRACE(view->metaObject()->className());
    view->resize(520, 320);
    view->show();
    QCoreApplication::processEvents();
    view->grab();
    view->resize(700, 400);
    QCoreApplication::processEvents();
    view->grab();
    // Every item is placed all the same: the last one scrolls into view.
    const QModelIndex last = view->model()->index(1999, 0);
    view->scrollTo(last);
    EXPECT_TRUE(view->viewport()->rect().intersects(view->visualRect(last)));
    EXPECT_EQ(measures.count(), 0);
  }
}

}  // namespace
}  // namespace navrillo
