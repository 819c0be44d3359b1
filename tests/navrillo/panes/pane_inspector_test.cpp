// The pane hosts the inspectors: a right click on items shows the file inspector of what it chose,
// on the background the folder inspector, each in a popover at the click, and on a peek row that
// row's file inspector; an action that finishes closes the popover, and so does the view's end.
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>

#include "inspecting_fixture.hpp"
#include "inspectors/detail/inspector_controls.hpp"
#include "inspectors/file_inspector.hpp"
#include "inspectors/folder_inspector.hpp"
#include "panes/pane_view.hpp"

namespace navrillo {
namespace {

class PaneInspectorTest : public test::InspectingFixture {
 protected:
  void SetUp() override {
    make({"a.txt", "b.txt", "sub/"});
    startApp();
  }
  std::unique_ptr<PaneView> view() {
    auto v = std::make_unique<PaneView>(AppState::PaneSide::left, graph());
    v->resize(640, 420);
    v->show();
    return v;
  }
  QPoint rowAt(PaneView& v, const QString& name) {
    return v.listView()
        ->visualRect(v.listView()->itemModel().index(v.listView()->itemModel().rowOf(p(name))))
        .center();
  }
};

TEST_F(PaneInspectorTest, ARightClickShowsTheInspectorAtTheClickAndItsActionClosesIt) {
  auto v = view();
  QWidget* rows = v->listView()->viewport();
  pane().setSelection(urls({"a.txt", "b.txt"}));
  const QPoint at = rows->mapToGlobal(QPoint(20, rowAt(*v, "a.txt").y()));
  QCursor::setPos(at);
  mouse(rows, QEvent::MouseButtonPress, rowAt(*v, "a.txt"), {}, Qt::RightButton);
  ASSERT_TRUE(v->inspectorPopover());
  auto* inspector = qobject_cast<FileInspector*>(v->inspectorPopover()->content());
  ASSERT_TRUE(inspector);
  EXPECT_EQ(inspector->items().size(), 2);
  EXPECT_EQ(inspector->pane(), &pane());
  EXPECT_TRUE(v->inspectorPopover()->isVisible());
  EXPECT_NEAR(v->inspectorPopover()->placement().arrowTip.y(), at.y(), 1);
  EXPECT_NEAR(v->inspectorPopover()->placement().arrowTip.x(), at.x() + 1, 1);

  inspector->tile(FileInspector::Action::copyPath)->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), p("a.txt") + "\n" + p("b.txt"));
  ASSERT_TRUE(test::waitUntil([&] { return !v->inspectorPopover(); }));
  EXPECT_FALSE(v->inspectorTargets().has_value());

  // The background: the folder inspector of the pane's folder.
  const QPoint empty(rows->width() / 2, rows->height() - 4);
  mouse(rows, QEvent::MouseButtonPress, empty, {}, Qt::RightButton);
  ASSERT_TRUE(v->inspectorPopover());
  auto* folder = qobject_cast<FolderInspector*>(v->inspectorPopover()->content());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->directory(), home());
  EXPECT_NEAR(v->inspectorPopover()->placement().arrowTip.y(), rows->mapToGlobal(empty).y(), 1);
  folder->pressMeasure();
  pane().navigate(p("sub"));  // the pane moves on: the panel follows and its measurement stops
  EXPECT_EQ(folder->directory(), p("sub"));
  EXPECT_FALSE(folder->measured());

  // Near the screen's far edge it opens on the click's other side, its arrow still at the click.
  const QRect screen(0, 0, 800, 600);
  const auto flipped = ArrowPopover::place(QRect(700, 300, 1, 1), QSize(620, 400),
                                           ArrowPopover::ArrowEdge::trailing, false, screen);
  EXPECT_EQ(flipped.frame.right(), 699);
  EXPECT_EQ(flipped.arrowTip, QPointF(700, 300));
  const auto rtl = ArrowPopover::place(QRect(40, 300, 1, 1), QSize(620, 400),
                                       ArrowPopover::ArrowEdge::trailing, true, screen);
  EXPECT_EQ(rtl.frame.left(), 41);

  // A peek row's right click: its file inspector, acting in this pane.
  ASSERT_TRUE(v->peekLayer()->inspectorFactory());
  int peekCloses = 0;
  std::unique_ptr<QWidget> fromPeek(
      v->peekLayer()->inspectorFactory()({FileSystemService::makeItem(p("b.txt"))}, [&] { ++peekCloses; }));
  auto* rowInspector = qobject_cast<FileInspector*>(fromPeek.get());
  ASSERT_TRUE(rowInspector);
  EXPECT_EQ(rowInspector->pane(), &pane());
  EXPECT_EQ(rowInspector->size(), rowInspector->sizeHint());
  rowInspector->tile(FileInspector::Action::getInfo)->click();
  EXPECT_EQ(app->infoTarget()->url, p("b.txt"));
  EXPECT_EQ(peekCloses, 1);

  // Another tab: the content layout replaces the view, and the popover about the old tab goes with it.
  QPointer<ArrowPopover> popover = v->inspectorPopover();
  ASSERT_TRUE(popover);
  app->addTab(AppState::PaneSide::left);
  v.reset();
  EXPECT_TRUE(test::waitUntil([&] { return !popover; }));
}

}  // namespace
}  // namespace navrillo
