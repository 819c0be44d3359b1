// A right-clicked hit of the search sheet shows the file inspector in a popover over the sheet,
// for the active pane; the inspector's own action and any other dismissal leave the sheet
// inspecting nothing.
#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "foundation/kit/arrow_popover.hpp"
#include "inspectors/file_inspector.hpp"
#include "panes/inspecting_fixture.hpp"
#include "windows/advanced_search_window.hpp"
#include "windows/search_results.hpp"

namespace navrillo {
namespace {

class SearchInspectorTest : public test::InspectingFixture {
 protected:
  void SetUp() override {
    make({"report.txt", "sub/"});
    startApp();
  }
};

TEST_F(SearchInspectorTest, ARightClickedHitShowsTheFileInspectorOverTheSheet) {
  search.setHome(home());
  AdvancedSearchWindow w(graph(), home(), {});
  w.show();
  QTest::keyClicks(w.nameField(), "report");
  w.searchButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !search.isRunning() && !search.hits().isEmpty(); }));
  QWidget* rows = w.results()->list()->viewport();
  const QPoint at = w.results()->rowRect(0).center();
  QContextMenuEvent menu(QContextMenuEvent::Mouse, at, rows->mapToGlobal(at));
  QApplication::sendEvent(rows, &menu);
  ASSERT_TRUE(w.inspectorTargets());
  auto* popover = qobject_cast<ArrowPopover*>(w.inspectorPopover());
  ASSERT_TRUE(popover);
  EXPECT_TRUE(popover->isVisible());
  auto* inspector = qobject_cast<FileInspector*>(popover->content());
  ASSERT_TRUE(inspector);
  ASSERT_EQ(inspector->items().size(), 1);
  EXPECT_EQ(inspector->items().first().url, p("report.txt"));
  EXPECT_EQ(inspector->pane(), app->activePane());

  // The inspector's own action closes it, and the sheet inspects nothing any more.
  inspector->tile(FileInspector::Action::copyPath)->click();
  ASSERT_TRUE(test::waitUntil([&] { return !w.inspectorPopover(); }));
  EXPECT_FALSE(w.inspectorTargets());

  // A second right click replaces nothing it should keep; dismissed from outside, the same end.
  QApplication::sendEvent(rows, &menu);
  QApplication::sendEvent(rows, &menu);
  ASSERT_TRUE(w.inspectorPopover());
  ASSERT_TRUE(w.inspectorTargets());
  w.inspectorPopover()->close();
  EXPECT_FALSE(w.inspectorTargets());
}

}  // namespace
}  // namespace navrillo
