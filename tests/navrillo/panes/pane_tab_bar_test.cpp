// The tab strip of a side over a real application state: clicks on tabs, close and new-tab buttons
// and the context menu go through AppState's tab operations; titles, widths and the scrolling row
// come from the strip's layout.
#include "panes/pane_tab_bar.hpp"

#include <QAccessible>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>

#include "bar_support.hpp"
#include "foundation/kit/symbol_button.hpp"
#include "panes/detail/scroll_strip.hpp"

namespace navrillo {
namespace {

using S = AppState::PaneSide;

// Clicks, scrolls and triggers menus on a PaneTabBar and then looks in two places: the application
// state for the tabs, the current index and the active side, and the bar's placement for frames
// and titles. The bar belongs to one side and follows the state, so tabs added or closed through
// either show up in both. Tests resize the bar before they read its placement, because the layout
// depends on the width.
class PaneTabBarTest : public test::BarFixture {
 protected:
  QStringList folders(S side) const {
    QStringList out;
    for (PaneModel* t : app->tabs(side)) out.append(t->directory());
    return out;
  }
};

TEST_F(PaneTabBarTest, OneTabHasNoCloseButtonAndItsMenuOnlyOpensATab) {
  QDir().mkpath(home() + "/Downloads");
  app->left()->navigate(home() + "/Downloads");
  PaneTabBar bar(*app, texts, S::left);
  bar.resize(400, 28);
  const auto l = bar.placement();
  ASSERT_EQ(l.tabs.size(), 1);
  // The layout and the widgets have to agree: no close rectangle, and no button either.
  EXPECT_FALSE(l.tabs[0].close);
  EXPECT_EQ(bar.closeButton(0), nullptr);
  // The title is wide enough for the tab to grow past its narrowest: 9 units on either side.
  EXPECT_GT(l.tabs[0].frame.width(), PaneTabBar::kMinTabWidth);
  // The title's rectangle is in the tab's own coordinates, so the trailing gap is the frame's
  // width less the title's right edge.
  EXPECT_DOUBLE_EQ(l.tabs[0].title.left(), 9);
  EXPECT_NEAR(l.tabs[0].frame.width() - l.tabs[0].title.right(), 9, 0.5);
  EXPECT_EQ(l.tabs[0].shownTitle, "Downloads");
  // Made without a parent, so the unique_ptr is the menu's only owner.
  std::unique_ptr<QMenu> menu(bar.makeContextMenu(0, nullptr));
  EXPECT_EQ(test::entries(*menu), QStringList{"New Tab"});
  EXPECT_EQ(test::helpOf(bar.newTabButton()), "New Tab");
}

TEST_F(PaneTabBarTest, ClicksOpenSelectAndCloseTabsOfTheirSideOnly) {
  QDir().mkpath(p("a"));
  app->setDualPane(true);
  // Puts the left side in another folder, so a right tab that took its folder from the wrong side
  // would show in the comparison below.
  app->left()->navigate(p("a"));
  PaneTabBar bar(*app, texts, S::right);
  bar.resize(500, 28);
  bar.show();
  const QString rightFolder = app->right()->directory();

  // The new tab repeats the folder of its side's current tab, becomes current and makes its side
  // active.
  QTest::mouseClick(bar.newTabButton(), Qt::LeftButton);
  EXPECT_EQ(folders(S::right), (QStringList{rightFolder, rightFolder}));
  EXPECT_EQ(app->tabIndex(S::right), 1);
  EXPECT_EQ(app->activeSide(), S::right);
  EXPECT_EQ(app->tabs(S::left).size(), 1);
  ASSERT_NE(bar.closeButton(0), nullptr);
  EXPECT_EQ(test::helpOf(bar.closeButton(0)), "Close Tab");
  EXPECT_TRUE(bar.placement().tabs[1].isCurrent);

  // The left side is made active first, or the click's effect on the active side could not be
  // seen.
  app->activate(S::left);
  QTest::mouseClick(bar.tabButton(0), Qt::LeftButton);
  EXPECT_EQ(app->tabIndex(S::right), 0);
  EXPECT_EQ(app->activeSide(), S::right);
  // The current tab clicked again stays current and still makes its side active.
  app->activate(S::left);
  QTest::mouseClick(bar.tabButton(0), Qt::LeftButton);
  EXPECT_EQ(app->tabIndex(S::right), 0);
  EXPECT_EQ(app->activeSide(), S::right);
  EXPECT_TRUE(bar.tabButton(0)->isChecked());
  EXPECT_FALSE(bar.tabButton(1)->isChecked());
  // One tab of a side is current: assistive technology reads the tabs as radio buttons.
  for (qsizetype i : {0, 1})
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bar.tabButton(i))->role(), QAccessible::RadioButton);

  // Both tabs show the same folder, so only the id tells which one was closed.
  const QString keptId = app->tabs(S::right)[1]->id();
  QTest::mouseClick(bar.closeButton(0), Qt::LeftButton);
  ASSERT_EQ(app->tabs(S::right).size(), 1);
  EXPECT_EQ(app->tabs(S::right)[0]->id(), keptId);
  EXPECT_EQ(bar.closeButton(0), nullptr);
  EXPECT_EQ(bar.placement().tabs.size(), 1);
}

TEST_F(PaneTabBarTest, NewTabFromAnotherTabsMenuOpensAfterTheCurrentTabAtItsFolder) {
  QDir().mkpath(p("one"));
  QDir().mkpath(p("two"));
  app->addTab(S::left, p("one"));
  app->addTab(S::left, p("two"));
  app->selectTab(S::left, 1);  // home, one (current), two
  PaneTabBar bar(*app, texts, S::left);
  bar.resize(600, 28);
  // The menu is opened on "two" while "one" is current: New Tab goes by the current tab, for its
  // place as well as its folder.
  std::unique_ptr<QMenu> menu(bar.makeContextMenu(2, nullptr));
  ASSERT_EQ(test::entries(*menu), (QStringList{"New Tab", "Close Tab"}));
  test::action(*menu, "New Tab")->trigger();
  EXPECT_EQ(folders(S::left), (QStringList{home(), p("one"), p("one"), p("two")}));
  EXPECT_EQ(app->tabIndex(S::left), 2);

  std::unique_ptr<QMenu> again(bar.makeContextMenu(0, nullptr));
  test::entries(*again);
  test::action(*again, "Close Tab")->trigger();
  EXPECT_EQ(folders(S::left), (QStringList{p("one"), p("one"), p("two")}));
  // Closing a tab before the current one moves the index from 2 to 1, and the same tab stays
  // current.
  EXPECT_EQ(app->tabIndex(S::left), 1);
}

TEST_F(PaneTabBarTest, TitlesOfTheRootAndOfLongNames) {
  // 128 characters, short enough for a file name on common file systems and far wider than the
  // widest tab.
  const QString longName = QString(60, 'a') + "-middle-" + QString(60, 'z');
  QDir().mkpath(p(longName));
  app->left()->navigate("/");
  app->addTab(S::left, p(longName));
  PaneTabBar bar(*app, texts, S::left);
  bar.resize(600, 28);
  const auto l = bar.placement();
  ASSERT_EQ(l.tabs.size(), 2);
  EXPECT_EQ(l.tabs[0].shownTitle, "/");
  // The slash alone needs less than the minimum and the long name more than the maximum, so each
  // width is held at its bound.
  EXPECT_EQ(l.tabs[0].frame.width(), PaneTabBar::kMinTabWidth);
  EXPECT_EQ(l.tabs[1].frame.width(), PaneTabBar::kMaxTabWidth);
  EXPECT_TRUE(l.tabs[1].shownTitle.startsWith("aaa"));
  EXPECT_TRUE(l.tabs[1].shownTitle.endsWith("zzz"));
  // The ellipsis (U+2026) replaces the middle, so both ends of the name stay readable; the tooltip
  // has the whole path.
  EXPECT_TRUE(l.tabs[1].shownTitle.contains(QChar(0x2026)));
  ASSERT_TRUE(l.tabs[1].close);
  EXPECT_LE(l.tabs[1].close->right(), l.tabs[1].frame.width() - 4 + 0.01);
  EXPECT_EQ(l.tabs[1].path, p(longName));
  EXPECT_EQ(test::helpOf(bar.tabButton(1)), p(longName));
}

TEST_F(PaneTabBarTest, ManyTabsScrollWhileTheNewTabButtonStaysAtTheTrailingEnd) {
  // Eight more beside the first make nine tabs, the last at index 8.
  for (int i = 0; i < 8; ++i) app->addTab(S::left);
  for (const auto& look : test::looks()) {
    PaneTabBar bar(*app, texts, S::left);
    test::dress(bar, look);
    bar.resize(420, 28);
    bar.show();
    const auto l = bar.placement();
    const bool rtl = look.direction() == Qt::RightToLeft;
    EXPECT_GT(l.contentWidth, l.strip.width()) << look.name;
    EXPECT_FALSE(l.strip.intersects(l.newTab)) << look.name;
    // The trailing end is the left edge in a right-to-left layout, so the gap is measured from 0
    // there and from the bar's width of 420 otherwise.
    EXPECT_DOUBLE_EQ(rtl ? l.newTab.left() : 420 - l.newTab.right(), 6) << look.name;
    EXPECT_EQ(bar.strip()->geometry(), l.strip.toRect());
    // The first tab starts at the leading edge; the wheel moves the row and the tab with it.
    const QRect first = bar.tabButton(0)->geometry();
    // QRect::right() is the last pixel inside, one less than left plus width, hence the extra 1:
    // in a strip 300 wide, a tab whose last pixel is 293 leaves a gap of 6.
    EXPECT_EQ(rtl ? bar.strip()->width() - first.right() - 1 : first.left(), 6) << look.name;
    // An angle of -240 is two notches of an ordinary wheel. It is vertical, yet the row must move
    // sideways, and the offset grows in both layout directions.
    QWheelEvent wheel(QPointF(50, 10), bar.strip()->mapToGlobal(QPointF(50, 10)), {}, QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(bar.strip(), &wheel);
    EXPECT_GT(bar.strip()->offset(), 0) << look.name;
    EXPECT_NE(bar.tabButton(0)->geometry(), first) << look.name;
    bar.strip()->scrollToEnd();
    const QRect last = bar.tabButton(8)->geometry();
    EXPECT_EQ(rtl ? last.left() : bar.strip()->width() - last.right() - 1, 6) << look.name;
    test::screenshot(bar, QStringLiteral("tab-bar-%1").arg(look.name));
  }
}

}  // namespace
}  // namespace navrillo
