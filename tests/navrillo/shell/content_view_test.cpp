// The content layout: the layout function over the edge cases of widths and placements, and the
// widget over a real application state with its real pane views and ribbon, the rail, the handles
// writing the settings, the alert, and screenshots.
#include "shell/content_view.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTest>
#include <QPainter>
#include <QPushButton>

#include "cloud/accounts.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/theme.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "panes/detail/pane_icons.hpp"
#include "shell/detail/sidebar_parts.hpp"
#include "shell/handles.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;
using Side = AppState::PaneSide;

TEST(ContentLayout, SidebarWidthLeavesThePanesTheirRoomAboveAFloor) {
  struct Case {
    double total;
    bool dual;
    double expected;
  };
  for (const Case& c :
       {Case{1000, true, 236}, Case{700, true, 208}, Case{600, true, 150}, Case{700, false, 236}}) {
    EXPECT_DOUBLE_EQ(ContentView::barWidth(c.total, c.dual, 236), c.expected) << c.total;
  }
  EXPECT_EQ(ContentView::effectiveEdge(SidebarEdge::center, false), SidebarEdge::leading);
  EXPECT_EQ(ContentView::effectiveEdge(SidebarEdge::center, true), SidebarEdge::center);
}

TEST(ContentLayout, PanesShareTheirRowWithAFloorForEach) {
  ContentView::Inputs in;
  in.dualPane = true;
  in.height = 400;
  in.sidebarWidth = 236;
  struct Case {
    double width, sidebar, fraction, left;
  };
  // Leading arrangement: the panes get the row less the sidebar and its handle (5): 506 points with
  // a 236-point sidebar in a 747-point row, 306 with the narrowest sidebar in a 461-point row.
  for (const Case& c : {Case{747, 236, 0.5, 250}, Case{747, 236, 0.9, 280}, Case{747, 236, 0.1, 220},
                        Case{461, 150, 0.5, 150}, Case{461, 150, 0.8, 150}}) {
    in.width = c.width;
    in.sidebarWidth = c.sidebar;
    in.splitFraction = c.fraction;
    const auto g = ContentView::layout(in);
    SCOPED_TRACE(c.width);
    EXPECT_DOUBLE_EQ(g.left.left(), c.sidebar + 5);
    EXPECT_DOUBLE_EQ(g.left.width(), c.left);
    EXPECT_DOUBLE_EQ(g.split->left(), c.sidebar + 5 + c.left);
    EXPECT_DOUBLE_EQ(g.right->right(), c.width);
  }
  // Between the panes: collapsed, the rail and the split handle; open, the sidebar and both handles.
  in.edge = SidebarEdge::center;
  in.sidebarWidth = 236;
  in.width = 1000;
  in.splitFraction = 0.5;
  in.collapsed = true;
  auto g = ContentView::layout(in);
  EXPECT_DOUBLE_EQ(g.splitTotal, 970);
  EXPECT_DOUBLE_EQ(g.left.width(), 485);
  EXPECT_DOUBLE_EQ(g.rail->left(), 491);
  in.collapsed = false;
  g = ContentView::layout(in);
  EXPECT_DOUBLE_EQ(g.splitTotal, 753);
  EXPECT_DOUBLE_EQ(g.sidebar->left(), g.split->right());
  EXPECT_DOUBLE_EQ(g.sidebarHandle->left(), g.sidebar->right());
  EXPECT_DOUBLE_EQ(g.right->left(), g.sidebarHandle->right());
  // Too narrow a row: the panes are 0 wide, not negative.
  in.width = 150;
  g = ContentView::layout(in);
  EXPECT_DOUBLE_EQ(g.splitTotal, 0);
  EXPECT_DOUBLE_EQ(g.left.width(), 0);
  EXPECT_GE(g.right->width(), 0);
  // Trailing, single pane, right to left: the sidebar stands on the left, its handle before it.
  in = {};
  in.width = 900;
  in.height = 400;
  in.edge = SidebarEdge::trailing;
  in.rtl = true;
  g = ContentView::layout(in);
  EXPECT_DOUBLE_EQ(g.sidebar->left(), 0);
  EXPECT_DOUBLE_EQ(g.sidebarHandle->left(), 236);
  EXPECT_DOUBLE_EQ(g.left.left(), 241);
  EXPECT_FALSE(g.right);
}

class ContentViewTest : public ShellFixture {
 protected:
  std::unique_ptr<CloudAccountStore> cloud;
  std::unique_ptr<ThemeManager> theme;
  std::unique_ptr<MetricsEngine> metrics;
  PeekController peek;
  SearchEngine search;
  DragState drag;
  FolderSizeCache sizes;
  PaneIcons icons;
  void SetUp() override {
    ShellFixture::SetUp();
    for (const char* name : {"home/Documents", "home/Pictures", "home/notes.txt"}) {
      if (QString(name).endsWith(".txt"))
        QFile(p(name)).open(QIODevice::WriteOnly);
      else
        mkdir(name);
    }
    state->start();
    cloud = std::make_unique<CloudAccountStore>(p("remotes.json"), [] { return QList<CloudMount>{}; });
    theme = std::make_unique<ThemeManager>(defaults);
    metrics = std::make_unique<MetricsEngine>(texts, defaults);
  }
  std::unique_ptr<ContentView> view(int width = 1000) {
    PaneView::Environment panes{*state,  texts,  nullptr, peek,  drag,  search, defaults, &sizes,
                                nullptr, &icons, nullptr, false, false, {},     {}};
    PanelGraph ribbon(*metrics, texts, defaults, desktop);
    ribbon.appState = state.get();
    ribbon.reduceMotion = true;
    auto v = std::make_unique<ContentView>(
        ContentView::Environment{*theme, *cloud, panes, ribbon,
                                 SidebarView::Places{[] { return QList<FileSystemService::Shortcut>{}; },
                                                     [] { return QList<FileSystemService::VolumeInfo>{}; }}});
    v->resize(width, 500);
    v->show();
    return v;
  }
};

TEST_F(ContentViewTest, TheSidebarCollapsesToARailAndComesBackAfresh) {
  auto v = view();
  QPointer<SidebarView> first = v->sidebar();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->geometry(), QRect(0, 48, 236, 452));
  EXPECT_FALSE(v->pane(Side::right));
  first->toggleInline("fav:/x");
  state->setSidebarCollapsed(true);
  EXPECT_FALSE(first);
  EXPECT_TRUE(v->rail()->isVisible());
  EXPECT_EQ(v->rail()->width(), 24);
  EXPECT_EQ(static_cast<detail::SymbolButton*>(v->railButton())->symbol(), "chevron.right");
  EXPECT_EQ(v->pane(Side::left)->x(), 24);
  click(v->railButton(), QPointF(5, 5));
  EXPECT_FALSE(state->sidebarCollapsed());
  ASSERT_TRUE(v->sidebar());
  EXPECT_TRUE(v->sidebar()->inlineOpen().isEmpty());
  EXPECT_FALSE(v->rail()->isVisible());
}

TEST_F(ContentViewTest, ACentreSidebarStandsBetweenTwoPanesAndAtTheLeadingEdgeBesideOne) {
  state->setSidebarEdge(SidebarEdge::center);
  auto v = view();
  EXPECT_EQ(v->sidebar()->x(), 0);
  state->setDualPane(true);
  ASSERT_TRUE(v->pane(Side::right));
  EXPECT_GT(v->sidebar()->x(), v->pane(Side::left)->geometry().right());
  EXPECT_LT(v->sidebar()->geometry().right(), v->pane(Side::right)->x());
  EXPECT_EQ(state->sidebarEdge(), SidebarEdge::center);
  state->setDualPane(false);
  EXPECT_FALSE(v->pane(Side::right));
}

TEST_F(ContentViewTest, HandlesResizeThroughTheirBindingsAndTheSidebarWidthIsStored) {
  state->setSidebarEdge(SidebarEdge::trailing);
  state->setDualPane(true);
  auto v = view(1200);
  ResizeHandle* handle = v->sidebarHandle();
  EXPECT_TRUE(handle->inverts());
  press(handle, QPointF(2, 100));
  moveTo(handle, QPointF(-38, 100));  // towards the leading edge widens a trailing sidebar
  release(handle, QPointF(-38, 100));
  EXPECT_DOUBLE_EQ(v->sidebarWidth(), 276);
  EXPECT_DOUBLE_EQ(defaults.sidebarWidth(), 276);
  EXPECT_EQ(v->sidebar()->width(), 276);
  EXPECT_EQ(v->sidebar()->geometry().right(), 1199);
  EXPECT_EQ(v->sidebar()->y(), ToolPanel::kHeight);
  SplitHandle* split = v->splitHandle();
  const int before = v->pane(Side::left)->width();
  press(split, QPointF(3, 100));
  moveTo(split, QPointF(103, 100));
  release(split, QPointF(103, 100));
  EXPECT_GT(v->splitFraction(), 0.5);
  EXPECT_GT(v->pane(Side::left)->width(), before);
  // A new layout starts with an even split and the stored sidebar width.
  auto again = view(1200);
  EXPECT_DOUBLE_EQ(again->splitFraction(), 0.5);
  EXPECT_DOUBLE_EQ(again->sidebarWidth(), 276);
}

TEST_F(ContentViewTest, TheRibbonTopsTheRowAndEachShownSideHasAPaneViewOverItsCurrentTab) {
  auto v = view();
  ASSERT_TRUE(v->ribbon());
  EXPECT_TRUE(v->ribbon()->isVisible());
  EXPECT_EQ(v->ribbon()->geometry(), QRect(0, 0, 1000, ToolPanel::kHeight));
  EXPECT_EQ(v->findChildren<PaneView*>().size(), 1);
  PaneView* left = v->pane(Side::left);
  ASSERT_TRUE(left);
  EXPECT_EQ(&left->pane(), state->left());
  EXPECT_EQ(left->geometry().top(), ToolPanel::kHeight);
  EXPECT_EQ(left->geometry().bottom(), 499);
  // The standard controls inside (scroll bars, menus, the alert) take the theme's colours and follow it.
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    theme->setMode(mode);
    EXPECT_EQ(left->palette().color(QPalette::Base), theme->palette().surface);
    EXPECT_EQ(v->ribbon()->palette().color(QPalette::Window), theme->palette().windowBackground);
  }

  state->setDualPane(true);
  ASSERT_EQ(v->findChildren<PaneView*>().size(), 2);
  PaneView* right = v->pane(Side::right);
  ASSERT_TRUE(right);
  EXPECT_EQ(right->side(), Side::right);
  EXPECT_EQ(&right->pane(), state->right());
  EXPECT_EQ(v->pane(Side::left), left);  // the left tab did not change, nor did its view
  EXPECT_EQ(right->geometry().right(), 999);
  EXPECT_LT(left->geometry().right(), right->x());

  // Another tab on a side gets a fresh view over it; leaving dual-pane mode drops the right one.
  state->addTab(Side::right, p("home/Documents"));
  PaneView* fresh = v->pane(Side::right);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(&fresh->pane(), state->right());
  EXPECT_EQ(state->right()->directory(), p("home/Documents"));
  state->setDualPane(false);
  EXPECT_FALSE(v->pane(Side::right));
  EXPECT_EQ(v->findChildren<PaneView*>().size(), 1);
}

TEST_F(ContentViewTest, TheKeyboardStaysInThePanesWhenItsPaneViewIsReplaced) {
  auto v = view(1200);
  QApplication::setActiveWindow(v.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  auto focused = [&](Side side) {
    QWidget* f = QApplication::focusWidget();
    PaneView* pv = v->pane(side);
    return pv && f && (f == pv || pv->isAncestorOf(f));
  };
  // A new tab on the focused side, a closed one, and the focused right side leaving dual-pane mode.
  v->pane(Side::left)->setFocus();
  ASSERT_TRUE(focused(Side::left));
  state->addTab(Side::left, p("home/Documents"));
  EXPECT_TRUE(focused(Side::left));
  state->closeTab(Side::left, state->tabIndex(Side::left));
  EXPECT_TRUE(focused(Side::left));
  state->setDualPane(true);
  state->activate(Side::right);
  v->pane(Side::right)->setFocus();
  ASSERT_TRUE(focused(Side::right));
  state->setDualPane(false);
  EXPECT_TRUE(focused(Side::left));
  // A replaced view that did not hold the keyboard takes nothing from where it is.
  QWidget* ribbon = v->ribbon();
  ribbon->setFocusPolicy(Qt::StrongFocus);
  ribbon->setFocus();
  state->addTab(Side::left, p("home/Pictures"));
  EXPECT_EQ(QApplication::focusWidget(), ribbon);
}

TEST_F(ContentViewTest, TheAlertIsWindowModalAndItsDismissalEmptiesIt) {
  auto v = view();
  state->setAlert(AppState::AlertContent{QUuid::createUuid(), "Copy failed", "The disk is full."});
  QMessageBox* box = v->alertBox();
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), "The disk is full.");
  EXPECT_EQ(box->button(QMessageBox::Ok)->text(), texts.t("common.ok"));
  box->button(QMessageBox::Ok)->click();
  EXPECT_FALSE(state->alert());
}

TEST_F(ContentViewTest, Screenshots) {
  state->setDualPane(true);
  state->setSidebarEdge(SidebarEdge::center);
  auto v = view(1100);
  for (const Look& look : looks()) {
    // Through the theme, so that the standard controls (the scroll bars) follow it too.
    theme->setMode(look.palette.windowBackground == Palette::light().windowBackground ? ThemeMode::light
                                                                                      : ThemeMode::dark);
    screenshot(*v, "content-view", look);
  }
}

}  // namespace
}  // namespace navrillo
