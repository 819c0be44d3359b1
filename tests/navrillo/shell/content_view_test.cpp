// The content layout: the layout function over the edge cases of widths and placements, and the
// widget over a real application state with its real pane views and ribbon, the rail, the handles
// writing the settings, the alert, the sheets and tool windows it hosts, and screenshots.
#include "shell/content_view.hpp"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListView>
#include <QMap>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "cloud/accounts.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/pane_icons.hpp"
#include "foundation/theme.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "foundation/pane_icons.hpp"
#include "shell/detail/sidebar_controls.hpp"
#include "shell/handles.hpp"
#include "shell/settings_panel.hpp"
#include "support.hpp"
#include "windows/advanced_search_window.hpp"
#include "windows/compare_window.hpp"
#include "windows/search_results.hpp"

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
    const auto g = ContentView::placementFor(in);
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
  auto g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.splitTotal, 970);
  EXPECT_DOUBLE_EQ(g.left.width(), 485);
  EXPECT_DOUBLE_EQ(g.rail->left(), 491);
  in.collapsed = false;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.splitTotal, 753);
  EXPECT_DOUBLE_EQ(g.sidebar->left(), g.split->right());
  EXPECT_DOUBLE_EQ(g.sidebarHandle->left(), g.sidebar->right());
  EXPECT_DOUBLE_EQ(g.right->left(), g.sidebarHandle->right());
  // Too narrow a row: the panes are 0 wide, not negative.
  in.width = 150;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.splitTotal, 0);
  EXPECT_DOUBLE_EQ(g.left.width(), 0);
  EXPECT_GE(g.right->width(), 0);
  // Trailing, single pane, right to left: the sidebar stands on the left, its handle before it.
  in = {};
  in.width = 900;
  in.height = 400;
  in.edge = SidebarEdge::trailing;
  in.rtl = true;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.sidebar->left(), 0);
  EXPECT_DOUBLE_EQ(g.sidebarHandle->left(), 236);
  EXPECT_DOUBLE_EQ(g.left.left(), 241);
  EXPECT_FALSE(g.right);
}

TEST(ContentLayout, ThePreviewStandsBesideOnePaneAndBelowTwo) {
  ContentView::Inputs in;
  in.width = 1200;
  in.height = 700;
  in.ribbonHeight = 48;
  in.preview = true;
  in.previewWidth = 320;
  in.previewHeight = 260;
  // One pane, leading sidebar: sidebar, handle, pane, the preview's handle, the preview.
  auto g = ContentView::placementFor(in);
  EXPECT_EQ(g.left, QRectF(241, 48, 1200 - 241 - 325, 652));
  EXPECT_EQ(g.previewHandle, QRectF(g.left.right(), 48, 5, 652));
  EXPECT_EQ(g.preview, QRectF(1200 - 320, 48, 320, 652));
  // Trailing sidebar: pane, preview, then the sidebar's handle and the sidebar.
  in.edge = SidebarEdge::trailing;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.left.left(), 0);
  EXPECT_DOUBLE_EQ(g.preview->right(), g.sidebarHandle->left());
  // Right to left the same row mirrored: the preview stands on the panes' left.
  in.rtl = true;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.preview->right(), g.previewHandle->left());
  EXPECT_DOUBLE_EQ(g.previewHandle->right(), g.left.left());
  in.rtl = false;

  // Two panes, leading sidebar: the preview spans the panes only, under a 7-point handle.
  in.edge = SidebarEdge::leading;
  in.dualPane = true;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.sidebar->height(), 652);
  EXPECT_DOUBLE_EQ(g.left.height(), 652 - 267);
  EXPECT_DOUBLE_EQ(g.right->height(), 652 - 267);
  EXPECT_EQ(g.previewHandle, QRectF(241, 48 + 385, 1200 - 241, 7));
  EXPECT_EQ(g.preview, QRectF(241, 48 + 392, 1200 - 241, 260));
  // Sidebar between the panes: the preview spans the whole row, the sidebar included.
  in.edge = SidebarEdge::center;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.sidebar->height(), 385);
  EXPECT_EQ(g.preview, QRectF(0, 48 + 392, 1200, 260));
  // A row lower than the preview leaves the panes no height, never a negative one.
  in.height = 200;
  g = ContentView::placementFor(in);
  EXPECT_DOUBLE_EQ(g.left.height(), 0);
  EXPECT_DOUBLE_EQ(g.preview->top(), 48 + 7);
}

class ContentViewTest : public ShellFixture {
 protected:
  std::unique_ptr<CloudAccountStore> cloud;
  std::unique_ptr<ThemeManager> theme;
  std::unique_ptr<MetricsEngine> metrics;
  SearchEngine& search = world.search;
  CompareStore& compare = world.compare;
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
    ContentOptions options{SidebarView::Places{[] { return QList<FileSystemService::Shortcut>{}; },
                                               [] { return QList<FileSystemService::VolumeInfo>{}; }},
                           {},
                           {}};
    options.ribbon.reduceMotion = true;
    auto v = std::make_unique<ContentView>(graph([this](GraphParts& parts) {
                                             parts.cloud = cloud.get();
                                             parts.theme = theme.get();
                                             parts.metrics = metrics.get();
                                           }),
                                           options);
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
  EXPECT_EQ(static_cast<SymbolButton*>(v->railButton())->symbol(), "chevron.right");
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

  // Another tab on a side gets a fresh view over it, with the tab bar, and its list, grid and toolbar
  // over the new tab; leaving dual-pane mode drops the right one.
  QFile(p("home/Documents/one.txt")).open(QIODevice::WriteOnly);
  const QPointer<PaneView> before = right;
  state->addTab(Side::right, p("home/Documents"));
  PaneView* fresh = v->pane(Side::right);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(before);
  EXPECT_EQ(&fresh->pane(), state->right());
  EXPECT_EQ(state->right()->directory(), p("home/Documents"));
  EXPECT_TRUE(fresh->placement().showsTabBar);
  EXPECT_FALSE(fresh->tabBar()->isHidden());
  EXPECT_EQ(&fresh->listView()->pane(), state->right());
  EXPECT_EQ(&fresh->gridView()->pane(), state->right());
  EXPECT_EQ(&fresh->toolbar()->pane(), state->right());
  ASSERT_TRUE(waitUntil([&] { return !state->right()->isLoading(); }));
  EXPECT_EQ(fresh->statusText(), "1 item");
  state->setDualPane(false);
  EXPECT_FALSE(v->pane(Side::right));
  EXPECT_EQ(v->findChildren<PaneView*>().size(), 1);
}

// Shown for the first time, the window's keyboard is in the active pane, where type-ahead and the
// pane's keys work, not in a toolbar's search field.
TEST_F(ContentViewTest, TheFirstShowingPutsTheKeyboardInTheActivePane) {
  auto v = view(1200);
  QApplication::setActiveWindow(v.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  QWidget* f = QApplication::focusWidget();
  PaneView* pv = v->pane(state->activeSide());
  ASSERT_TRUE(pv);
  EXPECT_TRUE(f && (f == pv || pv->isAncestorOf(f))) << (f ? f->metaObject()->className() : "no widget");
  EXPECT_FALSE(qobject_cast<QLineEdit*>(f));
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

// The compare and search sheets: shown window-modal while their store's flag is set, in the theme's
// colours; closing one clears the flag and clearing the flag closes it; each showing is a new sheet.
TEST_F(ContentViewTest, TheToolSheetsFollowTheirStoresFlags) {
  auto v = view();
  EXPECT_FALSE(v->compareSheet());
  compare.setOpen(true);
  QPointer<CompareWindow> sheet = v->compareSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  theme->setMode(ThemeMode::light);
  EXPECT_EQ(environmentPalette(sheet).windowBackground, Palette::light().windowBackground);
  sheet->closeButton()->click();
  EXPECT_FALSE(compare.isOpen());
  EXPECT_FALSE(v->compareSheet());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(sheet);
  compare.setOpen(true);
  sheet = v->compareSheet();
  ASSERT_TRUE(sheet);
  compare.setOpen(false);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_FALSE(v->compareSheet());

  // The search sheet searches the active pane's folder and shows a hit's folder in that pane.
  search.setOpen(true);
  AdvancedSearchWindow* find = v->searchSheet();
  ASSERT_TRUE(find);
  EXPECT_EQ(find->root(), p("home"));
  QTest::keyClicks(find->nameField(), "docu");
  find->searchButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !search.isRunning(); }));
  ASSERT_EQ(search.hits().size(), 1);
  QWidget* rows = find->results()->list()->viewport();
  const QPointF at = find->results()->rowRect(0).center();
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease})
    mouse(rows, type, at, Qt::LeftButton, type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton);
  EXPECT_EQ(state->activePane()->directory(), p("home/Documents"));
  EXPECT_TRUE(state->activePane()->canGoBack());
  EXPECT_FALSE(search.isOpen());
  EXPECT_FALSE(v->searchSheet());
  // Shown again: a new sheet over the folder the pane shows now, closed when the flag is cleared.
  search.setOpen(true);
  ASSERT_TRUE(v->searchSheet());
  EXPECT_EQ(v->searchSheet()->root(), p("home/Documents"));
  EXPECT_EQ(v->searchSheet()->nameField()->text(), "docu");
  search.setOpen(false);
  EXPECT_FALSE(v->searchSheet());
}

// What asks for a tool window or a sheet only through the application state: the Settings tool and
// the get-info target.
TEST_F(ContentViewTest, TheSettingsToolOpensTheSettingsPanelAndTheGetInfoSheetFollowsItsTarget) {
  auto v = view();
  // Shot as the user opens it in each look; the switches stay whole beside long labels.
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    theme->setMode(mode);
    state->setShowSettings(true);
    Popover* shown = v->ribbon()->toolPopover(QStringLiteral("settings"));
    ASSERT_TRUE(shown);
    const QString folder = navrillo_test_output() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    EXPECT_TRUE(shown->grab().save(
        folder + (mode == ThemeMode::light ? "/settings-tool-light.png" : "/settings-tool-dark.png")));
    state->setShowSettings(false);
  }
  state->setShowSettings(true);
  Popover* popover = v->ribbon()->toolPopover(QStringLiteral("settings"));
  ASSERT_TRUE(popover);
  auto* panel = qobject_cast<NVLSettingsPanel*>(popover->content());
  ASSERT_TRUE(panel);
  for (const char* key : {"settings.peek", "settings.dualPane", "settings.processNetwork"}) {
    GlassToggle* toggle = panel->toggle(key);
    ASSERT_TRUE(toggle) << key;
    EXPECT_TRUE(QRectF(toggle->rect()).contains(toggle->placement().track)) << key;
    EXPECT_LE(toggle->mapTo(panel, toggle->rect().bottomRight()).x(), panel->width()) << key;
  }
  EXPECT_FALSE(state->isDualPane());
  click(panel->toggle("settings.dualPane"), QPointF(5, 5));
  EXPECT_TRUE(state->isDualPane());
  EXPECT_TRUE(v->pane(Side::right));
  state->setShowSettings(false);
  EXPECT_FALSE(v->ribbon()->toolPopover(QStringLiteral("settings")));

  EXPECT_FALSE(v->infoSheet());
  state->setInfoTarget(FileItem::folder(p("home/Documents")));
  QPointer<InfoSheet> sheet = v->infoSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_EQ(sheet->item().url, p("home/Documents"));
  theme->setMode(ThemeMode::light);
  EXPECT_EQ(environmentPalette(sheet).windowBackground, Palette::light().windowBackground);
  // Asked for another item while open, the same sheet shows it.
  state->setInfoTarget(FileItem::folder(p("home/Pictures")));
  EXPECT_EQ(v->infoSheet(), sheet.data());
  EXPECT_EQ(sheet->item().url, p("home/Pictures"));
  sheet->closeButton()->click();
  EXPECT_FALSE(state->infoTarget());
  EXPECT_FALSE(v->infoSheet());
  // Cleared from outside, the sheet closes; the next target gets a new one.
  state->setInfoTarget(FileItem::folder(p("home/Documents")));
  ASSERT_TRUE(v->infoSheet());
  EXPECT_NE(v->infoSheet(), sheet.data());
  sheet = v->infoSheet();
  state->setInfoTarget(std::nullopt);
  EXPECT_FALSE(v->infoSheet());
  EXPECT_FALSE(sheet && sheet->isVisible());
}

TEST_F(ContentViewTest, ThePreviewShowsTheActiveItemBesideOrBelowAndItsHandlesStoreItsSize) {
  QImage picture(800, 500, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ASSERT_TRUE(picture.save(p("home/photo.png")));
  state->left()->reload();
  ASSERT_TRUE(waitUntil([&] { return state->left()->publishedItems().size() == 4; }));
  auto v = view(1200);
  EXPECT_FALSE(v->preview());
  EXPECT_FALSE(v->previewWidthHandle()->isVisible());
  state->setShowPreview(true);
  PreviewPane* preview = v->preview();
  ASSERT_TRUE(preview);
  // Nothing selected: the first visible item.
  ASSERT_TRUE(preview->item());
  EXPECT_EQ(preview->item()->name, "Documents");
  EXPECT_EQ(preview->geometry().right(), 1199);
  EXPECT_EQ(preview->width(), 320);
  EXPECT_EQ(v->pane(Side::left)->geometry().right() + 1, v->previewWidthHandle()->x());
  // Several selected: the last of them in display order.
  PaneModel* pane = state->left();
  pane->setSelection({p("home/photo.png"), p("home/Documents")});
  EXPECT_EQ(preview->item()->name, "photo.png");
  EXPECT_EQ(preview->content(), PreviewPane::Content::image);
  EXPECT_EQ(ContentView::previewItem(pane)->url, p("home/photo.png"));
  pane->setSelection({});
  EXPECT_EQ(ContentView::previewItem(pane)->name, "Documents");

  // The side handle stands before the preview: dragging towards the leading edge widens it.
  ResizeHandle* width = v->previewWidthHandle();
  EXPECT_TRUE(width->inverts());
  press(width, QPointF(2, 100));
  moveTo(width, QPointF(-48, 100));
  release(width, QPointF(-48, 100));
  EXPECT_DOUBLE_EQ(v->previewWidth(), 370);
  EXPECT_DOUBLE_EQ(defaults.previewWidth(), 370);
  EXPECT_EQ(v->preview()->width(), 370);
  // Right to left the row is placed again at once: the preview stands on the left.
  v->setLayoutDirection(Qt::RightToLeft);
  EXPECT_EQ(v->preview()->x(), 0);
  v->setLayoutDirection(Qt::LeftToRight);
  EXPECT_EQ(v->preview()->geometry().right(), 1199);

  // Two panes: the preview moves below them, and its handle changes its height.
  state->setDualPane(true);
  ASSERT_TRUE(v->preview());
  EXPECT_FALSE(v->previewWidthHandle()->isVisible());
  ASSERT_TRUE(v->previewHeightHandle()->isVisible());
  EXPECT_EQ(v->preview()->height(), 260);
  EXPECT_EQ(v->preview()->geometry().bottom(), 499);
  EXPECT_LT(v->pane(Side::right)->geometry().bottom(), v->previewHeightHandle()->y());
  EXPECT_EQ(v->preview()->x(), v->pane(Side::left)->x());
  VerticalResizeHandle* height = v->previewHeightHandle();
  press(height, QPointF(100, 3));
  moveTo(height, QPointF(100, -37));
  release(height, QPointF(100, -37));
  EXPECT_DOUBLE_EQ(v->previewHeight(), 300);
  EXPECT_DOUBLE_EQ(defaults.previewHeight(), 300);
  EXPECT_EQ(v->preview()->height(), 300);
  auto again = view(1200);
  EXPECT_DOUBLE_EQ(again->previewWidth(), 370);
  EXPECT_DOUBLE_EQ(again->previewHeight(), 300);
  again.reset();

  // The close button hides it.
  click(v->preview(), v->preview()->placement().close.center());
  EXPECT_FALSE(state->showPreview());
  EXPECT_FALSE(v->preview());
  EXPECT_FALSE(v->previewHeightHandle()->isVisible());
  EXPECT_EQ(v->pane(Side::left)->geometry().bottom(), 499);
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
  // With the preview: below the two panes, then beside one.
  state->setShowPreview(true);
  for (bool dual : {true, false}) {
    state->setDualPane(dual);
    for (const Look& look : looks()) {
      theme->setMode(look.palette.windowBackground == Palette::light().windowBackground ? ThemeMode::light
                                                                                        : ThemeMode::dark);
      screenshot(*v, dual ? "content-view-preview-below" : "content-view-preview-beside", look);
    }
  }
}

// Counts the paint events the application delivers, by the part of the window they land in: a
// pane's list (its viewport, header and bars), a pane's status line, or any other widget by class.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(ContentView& view) : view_(view) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }
  QMap<QString, int> painted;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && o->isWidgetType()) ++painted[label(static_cast<QWidget*>(o))];
    return false;
  }

 private:
  QString label(QWidget* w) const {
    for (Side side : {Side::left, Side::right}) {
      PaneView* pane = view_.pane(side);
      if (!pane) continue;
      const QString name = side == Side::left ? "left" : "right";
      if (w == pane->listView() || pane->listView()->isAncestorOf(w)) return name + " list";
      if (w == pane->statusLine()) return name + " status";
      // The active side's accent ring, drawn over the list's edge.
      if (w->parentWidget() == pane && w->testAttribute(Qt::WA_TransparentForMouseEvents))
        return name + " frame";
      if (w == pane || pane->isAncestorOf(w)) return name + " pane";
    }
    return QString::fromLatin1(w->metaObject()->className());
  }
  ContentView& view_;
};

// A key in a pane redraws what it changed and leaves the rest of the window as it was drawn.
TEST_F(ContentViewTest, APaneKeyPaintsOnlyThePartsItChanged) {
  for (int i = 0; i < 40; ++i)
    QFile(p(QString("home/item %1.txt").arg(i, 2, 10, QChar('0')))).open(QIODevice::WriteOnly);
  QFile(p("home/banana.txt")).open(QIODevice::WriteOnly);
  state->right()->navigate(p("home/Documents"));
  auto v = view(1200);
  QApplication::setActiveWindow(v.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.get()));
  auto settle = [&] {
    for (int i = 0; i < 500 && (state->left()->isLoading() || state->right()->isLoading()); ++i)
      QTest::qWait(10);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };
  settle();
  ASSERT_FALSE(state->left()->isLoading());
  PaneView* left = v->pane(Side::left);
  left->setFocus();
  QTest::keyClick(left, Qt::Key_Down);
  QApplication::processEvents();
  struct Case {
    const char* action;
    std::function<void()> before;  // not measured
    std::function<void()> act;
    QSet<QString> allowed;
  };
  const auto nothing = [] {};
  const QSet<QString> leftList{"left list", "left status"};
  // Beside a second pane the list's edge lies under the active side's ring.
  const QSet<QString> leftListFramed{"left list", "left status", "left frame"};
  // Another side becoming active redraws both panes (their rings, lists, status dots and toolbars),
  // and nothing around them.
  QSet<QString> bothPanes;
  for (const char* side : {"left", "right"})
    for (const char* part : {" list", " status", " frame", " pane"}) bothPanes.insert(QString(side) + part);
  const Case cases[] = {
      {"Down", nothing, [&] { QTest::keyClick(left, Qt::Key_Down); }, leftList},
      {"Shift+Down", nothing, [&] { QTest::keyClick(left, Qt::Key_Down, Qt::ShiftModifier); }, leftList},
      {"a typed letter", nothing, [&] { QTest::keyClick(left, Qt::Key_B); }, leftList},
      {"Down beside a second pane",
       [&] {
         state->setDualPane(true);
         settle();
       },
       [&] { QTest::keyClick(left, Qt::Key_Down); }, leftListFramed},
      {"the other side made active", nothing,
       [&] { QTest::mouseClick(v->pane(Side::right)->statusLine(), Qt::LeftButton, {}, QPoint(40, 10)); },
       bothPanes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    c.before();
    PaintCounter counter(*v);
    c.act();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    int inList = 0;
    for (auto it = counter.painted.begin(); it != counter.painted.end(); ++it) {
      EXPECT_TRUE(c.allowed.contains(it.key())) << it.key().toStdString() << " painted " << it.value() << "x";
      if (it.key().endsWith(" list")) inList += it.value();
    }
    EXPECT_GT(inList, 0);
  }
  EXPECT_EQ(state->activeSide(), Side::right);
}

}  // namespace
}  // namespace navrillo
