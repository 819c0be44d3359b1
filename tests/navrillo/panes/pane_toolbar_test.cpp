// The pane toolbar over a real pane on a temporary folder: its width tiers (asserted on the layout),
// navigation and breadcrumbs, the search field bound to the pane, the view controls, the compose
// popover, and the answer to "explorer.focusSearch".
#include "panes/pane_toolbar.hpp"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "bar_support.hpp"
#include "foundation/kit/symbol_button.hpp"
#include "panes/detail/breadcrumb_bar.hpp"
#include "panes/detail/menus.hpp"
#include "panes/detail/search_field.hpp"

namespace navrillo {
namespace {

using Ctl = ToolbarControl;
using S = AppState::PaneSide;

// These tests drive a pane toolbar from both ends: they click, type and resize the widget and read
// the pane and application state, or they change the state and read the widget. Pure layout is
// checked through the static placement function, without a widget. The fixture builds a visible
// bar over a pane from the shared world and can hand it a compose panel that records its folder
// and its close action. Pane and application state outlive each bar within a test, so steps build
// on one another and their order matters.
class PaneToolbarTest : public test::BarFixture {
 protected:
  SearchEngine& search = world.search;
  // What the compose panel was opened for, and its close action.
  QString composedFor;
  // Empty until the toolbar has built a compose panel. Calling an empty std::function throws, so a
  // test must open the panel first.
  std::function<void()> closeCompose;

  // With offered false the returned function is empty, which is how the toolbar learns that there
  // is nothing to compose. The lambda captures the fixture, so it must not outlive the running
  // test.
  PaneToolbar::ComposeContent compose(bool offered = true) {
    PaneToolbar::ComposeContent content;
    if (offered)
      content = [this](const QString& folder, PaneModel&, std::function<void()> close) {
        composedFor = folder;
        closeCompose = close;
        return new QPushButton("make");
      };
    return content;
  }
  // A null pane means the fixture's own one. The side is not derived from the pane, so a test that
  // passes the right pane must pass S::right as well, or notifications addressed by side would
  // reach the wrong bar.
  std::unique_ptr<PaneToolbar> toolbar(int width, PaneModel* pane = nullptr, S side = S::left,
                                       bool compose = true) {
    // The parameters pane and compose hide the fixture's methods of the same names, hence the
    // explicit this->.
    auto bar = std::make_unique<PaneToolbar>(pane ? *pane : this->pane(), side, true, graph(),
                                             this->compose(compose));
    bar->resize(width, int(PaneToolbar::kHeight));
    bar->show();
    return bar;
  }
};

TEST_F(PaneToolbarTest, TheWidthChoosesTheTierAtItsExactBounds) {
  // Both lists follow the row from its start to its end, so the last entry is the one nearest the
  // edge. The comparison of kinds() below depends on that order.
  const QList<Ctl> narrow{Ctl::compose, Ctl::viewMode, Ctl::overflowMenu};
  const QList<Ctl> wide{Ctl::folderFilter, Ctl::fileFilter, Ctl::dualPane, Ctl::preview,
                        Ctl::displayMenu,  Ctl::compose,    Ctl::sortMenu, Ctl::viewMode};
  // Each tier includes its lower bound and excludes its upper one: 319.9 still gives the search
  // button while 320 already gives the compact field. The width is a double so that a case can sit
  // just under a bound.
  struct Case {
    double width;
    ToolbarTier tier;
    QList<Ctl> controls;
  } cases[] = {
      {210, ToolbarTier::searchButton, narrow}, {319.9, ToolbarTier::searchButton, narrow},
      {320, ToolbarTier::compactField, narrow}, {379.9, ToolbarTier::compactField, narrow},
      {380, ToolbarTier::fullField, narrow},    {499.9, ToolbarTier::fullField, narrow},
      {500, ToolbarTier::wide, wide},           {900, ToolbarTier::wide, wide},
  };
  for (const Case& c : cases) {
    // The flag for the clear button may change how wide the search field is, but never the tier or
    // the set of controls, so every width is checked with both values.
    for (bool clear : {false, true}) {
      const auto l = PaneToolbar::placementFor(c.width, Qt::LeftToRight, clear, true);
      EXPECT_EQ(l.tier, c.tier) << c.width;
      EXPECT_EQ(l.kinds(), c.controls) << c.width;
      EXPECT_EQ(l.searchButton.has_value(), c.tier == ToolbarTier::searchButton) << c.width;
      EXPECT_EQ(l.searchField.has_value(), c.tier != ToolbarTier::searchButton) << c.width;
      EXPECT_EQ(l.compactField, c.tier == ToolbarTier::compactField) << c.width;
      // The view controls end 8 units from the edge, 2 apart; the search control keeps 6 from them
      // and from the navigation buttons.
      EXPECT_DOUBLE_EQ(l.controls.last().second.right(), c.width - 8) << c.width;
      for (qsizetype i = 1; i < l.controls.size(); ++i)
        EXPECT_DOUBLE_EQ(l.controls[i].second.left() - l.controls[i - 1].second.right(), 2) << c.width;
      // The search button and the field exclude each other, as the checks above state, so
      // whichever is set is the one whose distances are measured.
      const QRectF search = l.searchButton ? *l.searchButton : *l.searchField;
      EXPECT_DOUBLE_EQ(l.controls.first().second.left() - search.right(), 6) << c.width;
      // Only the least gap is fixed here. The space between the up button and the search control
      // varies with the width, unlike the gaps of 2, 6 and 8 above.
      EXPECT_GE(search.left() - l.up.right(), 12) << c.width << " clear " << clear;
      // The narrow tiers have no display menu and fall back to 26, so this tests something only
      // from 500 upwards.
      EXPECT_EQ(l.rect(Ctl::displayMenu) ? l.rect(Ctl::displayMenu)->width() : 26, 26);
    }
  }
  // The text field gets its full 120 as soon as there is room, the compact one down to 54.
  EXPECT_DOUBLE_EQ(PaneToolbar::placementFor(700, Qt::LeftToRight, false, true).searchField->width(),
                   SearchField::widthFor(120, false, false));
  // At 320 with the clear button shown there is no room for the full size, so the compact field
  // has to be narrower than its width for 120.
  EXPECT_LT(PaneToolbar::placementFor(320, Qt::LeftToRight, true, true).searchField->width(),
            SearchField::widthFor(120, true, true));
}

TEST_F(PaneToolbarTest, RightToLeftMirrorsTheRowAndNoComposerMeansNoComposeButton) {
  // At 640 the row is in the wide tier. Mirroring maps a position x to 640 - x, which also swaps
  // left and right edges: a back button that starts 8 from the left ends at 632 in the mirrored
  // row.
  const auto ltr = PaneToolbar::placementFor(640, Qt::LeftToRight, false, true);
  const auto rtl = PaneToolbar::placementFor(640, Qt::RightToLeft, false, true);
  EXPECT_DOUBLE_EQ(rtl.back.right(), 640 - 8);
  EXPECT_DOUBLE_EQ(rtl.back.left(), 640 - ltr.back.right());
  EXPECT_DOUBLE_EQ(rtl.controls.last().second.left(), 8);
  EXPECT_DOUBLE_EQ(rtl.searchField->left(), 640 - ltr.searchField->right());
  // The breadcrumbs' value is the same in both directions, while the buttons and the search field
  // are reflected.
  EXPECT_EQ(rtl.breadcrumbs, ltr.breadcrumbs);

  const auto bare = PaneToolbar::placementFor(640, Qt::LeftToRight, false, false);
  EXPECT_FALSE(bare.rect(Ctl::compose));
  // The wide tier has eight controls, and without a composer only the compose button drops out.
  EXPECT_EQ(bare.controls.size(), 7);
  auto bar = toolbar(640, nullptr, S::left, false);
  // The button object still exists without a composer and is merely hidden, so button() can be
  // dereferenced here.
  EXPECT_FALSE(bar->button(Ctl::compose)->isVisible());
  EXPECT_TRUE(bar->button(Ctl::sortMenu)->isVisible());
}

TEST_F(PaneToolbarTest, TheWidgetShowsExactlyTheControlsOfItsTier) {
  // One bar is resized through all four tiers, which shows that a new width also hides what the
  // previous tier had shown, not only that a fresh bar starts out right.
  auto bar = toolbar(319);
  EXPECT_TRUE(bar->searchButton()->isVisible());
  EXPECT_FALSE(bar->searchField()->isVisible());
  EXPECT_FALSE(bar->button(Ctl::dualPane)->isVisible());
  EXPECT_TRUE(bar->button(Ctl::overflowMenu)->isVisible());
  bar->resize(320, bar->height());
  EXPECT_FALSE(bar->searchButton()->isVisible());
  EXPECT_TRUE(bar->searchField()->isVisible());
  EXPECT_TRUE(bar->searchField()->isCompact());
  EXPECT_FALSE(bar->searchField()->advancedButton()->isVisible());
  bar->resize(380, bar->height());
  EXPECT_TRUE(bar->searchField()->advancedButton()->isVisible());
  bar->resize(500, bar->height());
  for (Ctl c : bar->placement().kinds()) {
    EXPECT_TRUE(bar->button(c)->isVisible());
    // The layout is in fractions and widget geometry in whole pixels, so the rectangle is rounded
    // with toRect() before comparing.
    EXPECT_EQ(bar->button(c)->geometry(), bar->placement().rect(c)->toRect());
  }
  EXPECT_FALSE(bar->button(Ctl::overflowMenu)->isVisible());
  // The qualified call names QWidget's geometry() whatever SearchField itself declares under that
  // name.
  EXPECT_EQ(bar->searchField()->QWidget::geometry(), bar->placement().searchField->toRect());
}

TEST_F(PaneToolbarTest, NavigationButtonsAndBreadcrumbsMoveThePane) {
  make({"a/b/c/"});
  app->addTab(S::left, "/");  // a tab with no history yet
  auto bar = toolbar(640);
  BreadcrumbBar* crumbs = bar->breadcrumbBar();
  EXPECT_EQ(crumbs->count(), 1);
  EXPECT_EQ(crumbs->placement().crumbs[0].name, "/");
  // The root has no enclosing folder, and a new tab has no history in either direction, so all
  // three navigation buttons start disabled.
  EXPECT_FALSE(bar->upButton()->isEnabled());
  EXPECT_FALSE(bar->backButton()->isEnabled());
  EXPECT_FALSE(bar->forwardButton()->isEnabled());
  EXPECT_EQ(bar->backButton()->foreground(Palette::light()), Palette::light().textTertiary);
  EXPECT_EQ(test::helpOf(bar->upButton()), "Enclosing Folder");

  pane().navigate(p("a/b/c"));
  EXPECT_TRUE(bar->backButton()->isEnabled());
  EXPECT_TRUE(bar->upButton()->isEnabled());
  EXPECT_EQ(bar->backButton()->foreground(Palette::light()), Palette::light().textPrimary);
  // This is a copy, so it keeps describing the path to "c" after later clicks have rebuilt the
  // bar.
  const auto l = crumbs->placement();
  ASSERT_EQ(crumbs->count(), l.crumbs.size());
  EXPECT_EQ(l.crumbs.last().name, "c");
  EXPECT_TRUE(l.crumbs.last().isLast);
  EXPECT_FALSE(l.crumbs[0].separator);
  EXPECT_TRUE(l.crumbs[1].separator);
  EXPECT_GT(l.crumbs[1].button.left(), l.crumbs[1].separator->right());

  // The entry of "a" goes there and records history; the last entry changes nothing.
  const qsizetype aIndex = l.crumbs.size() - 3;
  // The entry is counted from the end because the depth of the temporary home folder is unknown:
  // with n entries, "c" is at n - 1, "b" at n - 2 and "a" at n - 3. A wrong index stops the test
  // before the click.
  ASSERT_EQ(l.crumbs[aIndex].name, "a");
  QTest::mouseClick(crumbs->button(aIndex), Qt::LeftButton);
  EXPECT_EQ(pane().directory(), p("a"));
  EXPECT_EQ(pane().backStack().last(), p("a/b/c"));
  // The history is kept to show that the click on the last entry adds nothing; comparing the
  // folder alone would miss a repeated entry for the same place.
  const QList<QString> history = pane().backStack();
  EXPECT_TRUE(crumbs->button(0)->isEnabled());
  EXPECT_FALSE(crumbs->button(crumbs->count() - 1)->isEnabled()) << "the folder shown is no control";
  QTest::mouseClick(crumbs->button(crumbs->count() - 1), Qt::LeftButton);
  EXPECT_EQ(pane().directory(), p("a"));
  EXPECT_EQ(pane().backStack(), history);

  // Back from "a" returns to "a/b/c", which is what gives the forward button something to go to.
  // Up then leads from "a" to its parent, the home folder.
  QTest::mouseClick(bar->backButton(), Qt::LeftButton);
  EXPECT_EQ(pane().directory(), p("a/b/c"));
  EXPECT_TRUE(bar->forwardButton()->isEnabled());
  QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
  EXPECT_EQ(pane().directory(), p("a"));
  QTest::mouseClick(bar->upButton(), Qt::LeftButton);
  EXPECT_EQ(pane().directory(), home());
}

TEST_F(PaneToolbarTest, ADeepPathStartsUnscrolledAndShowsItsEndAfterTheNextMove) {
  const QString deep = "one-long-folder/two-long-folder/three-long-folder/four-long-folder";
  make({deep + "/", deep + "/five-long-folder/"});
  // The pane moves before the bar exists, so this path is the bar's initial state and does not
  // count as a move. Only the second navigation, with the bar listening, scrolls to the end.
  pane().navigate(p(deep));
  auto bar = toolbar(330);
  BreadcrumbBar* crumbs = bar->breadcrumbBar();
  // Without overflow the offset would be 0 whether or not the bar scrolls, so the rest of the test
  // would prove nothing.
  ASSERT_GT(crumbs->maxOffset(), 0);
  EXPECT_EQ(crumbs->offset(), 0);
  pane().navigate(p(deep + "/five-long-folder"));
  EXPECT_GT(crumbs->maxOffset(), 0);
  EXPECT_EQ(crumbs->offset(), crumbs->maxOffset());
  const QRect last = crumbs->button(crumbs->count() - 1)->geometry();
  // QRect::right() is the last pixel inside the rectangle, hence the extra 1. In a bar 300 wide, a
  // last entry whose right() is 297 leaves 300 - 297 - 1 = 2 pixels free.
  EXPECT_EQ(crumbs->width() - last.right() - 1, 2);
}

TEST_F(PaneToolbarTest, TheSearchFieldFiltersThePaneInPlaceAndHandsItsTextToTheAdvancedSearch) {
  make({"alpha.txt", "beta.txt", "Alpine/"});
  reload(pane());
  auto bar = toolbar(640);
  SearchField* field = bar->searchField();
  // Measured while the field is empty. The clear button that comes with the first text needs room,
  // so the field must be wider afterwards.
  const double before = bar->placement().searchField->width();
  EXPECT_EQ(field->editor()->placeholderText(), "Search");
  EXPECT_FALSE(field->clearButton()->isVisible());

  QTest::keyClicks(field->editor(), "alp");
  EXPECT_EQ(pane().searchText(), "alp");
  // The match ignores case: "alp" keeps "alpha.txt" and the folder "Alpine" and drops "beta.txt".
  EXPECT_EQ(pane().visibleItems().size(), 2);
  EXPECT_TRUE(field->clearButton()->isVisible());
  EXPECT_GT(bar->placement().searchField->width(), before);
  QTest::mouseClick(field->clearButton(), Qt::LeftButton);
  EXPECT_EQ(pane().searchText(), "");
  EXPECT_EQ(field->editor()->text(), "");

  // White space alone filters nothing, shows the clear button and still goes to the query.
  QTest::keyClicks(field->editor(), "  ");
  EXPECT_EQ(pane().visibleItems().size(), 3);
  EXPECT_TRUE(field->clearButton()->isVisible());
  EXPECT_EQ(test::helpOf(field->advancedButton()), "Advanced search");
  QTest::mouseClick(field->advancedButton(), Qt::LeftButton);
  // The text is handed over untrimmed, both spaces included, although the pane's filter treats it
  // as no search at all.
  EXPECT_EQ(search.query().text, "  ");
  EXPECT_TRUE(search.isOpen());

  // Empty text leaves the query's text as it was; another folder empties the field.
  search.setOpen(false);
  // The "x" gives the field something to lose. Navigation empties it, so the next click on the
  // advanced button passes empty text and the query keeps the two spaces from before. Closing the
  // search first makes the final isOpen() check meaningful.
  QTest::keyClicks(field->editor(), "x");
  pane().navigate(p("Alpine"));
  EXPECT_EQ(field->editor()->text(), "");
  QTest::mouseClick(field->advancedButton(), Qt::LeftButton);
  EXPECT_EQ(search.query().text, "  ");
  EXPECT_TRUE(search.isOpen());
}

TEST_F(PaneToolbarTest, FilterDualPanePreviewAndViewModeButtonsSwitchTheirState) {
  auto bar = toolbar(640);
  SymbolButton* folders = bar->button(Ctl::folderFilter);
  EXPECT_EQ(test::helpOf(folders), "Folders only");
  QTest::mouseClick(folders, Qt::LeftButton);
  EXPECT_EQ(pane().filter(), ItemFilter::folders);
  EXPECT_EQ(folders->symbol(), "folder.fill");
  EXPECT_TRUE(folders->isHighlighted());
  EXPECT_EQ(folders->foreground(Palette::dark()), Palette::dark().accent);
  // The two filter buttons share one setting with three values: choosing files switches folders
  // off, and clicking the active button again goes back to showing everything.
  QTest::mouseClick(bar->button(Ctl::fileFilter), Qt::LeftButton);
  EXPECT_EQ(pane().filter(), ItemFilter::files);
  EXPECT_EQ(folders->symbol(), "folder");
  EXPECT_EQ(bar->button(Ctl::fileFilter)->symbol(), "doc.fill");
  QTest::mouseClick(bar->button(Ctl::fileFilter), Qt::LeftButton);
  EXPECT_EQ(pane().filter(), ItemFilter::all);

  SymbolButton* dual = bar->button(Ctl::dualPane);
  EXPECT_EQ(test::helpOf(dual), "Dual Pane");
  EXPECT_EQ(bar->background(Palette::light()), Palette::light().windowBackground);
  QTest::mouseClick(dual, Qt::LeftButton);
  EXPECT_TRUE(app->isDualPane());
  EXPECT_EQ(dual->symbol(), "rectangle.split.2x1.fill");
  // The raised background needs both conditions, two panes and an active bar. A single pane, or an
  // inactive bar beside another pane, keeps the window's background.
  EXPECT_EQ(bar->background(Palette::light()), Palette::light().surfaceElevated);
  bar->setActive(false);
  EXPECT_EQ(bar->background(Palette::light()), Palette::light().windowBackground);

  SymbolButton* preview = bar->button(Ctl::preview);
  EXPECT_EQ(preview->symbol(), "sidebar.squares.right");
  QTest::mouseClick(preview, Qt::LeftButton);
  EXPECT_TRUE(app->showPreview());
  EXPECT_EQ(preview->symbol(), "sidebar.right");
  EXPECT_EQ(test::helpOf(preview), "Preview pane");

  SymbolButton* mode = bar->button(Ctl::viewMode);
  // The button names and draws the view a click leads to, not the current one: in list view it
  // offers "Icon View", and in grid view it shows the list symbol. Each click also writes the
  // choice to the defaults.
  EXPECT_EQ(test::helpOf(mode), "Icon View");
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(pane().viewMode(), ViewMode::grid);
  EXPECT_EQ(defaults.viewMode(), "grid");
  EXPECT_EQ(mode->symbol(), "list.bullet");
  EXPECT_EQ(test::helpOf(mode), "List View");
  QTest::mouseClick(mode, Qt::LeftButton);
  EXPECT_EQ(defaults.viewMode(), "list");
  EXPECT_EQ(bar->button(Ctl::displayMenu)->toolTip(), "Display");
  EXPECT_EQ(test::helpOf(bar->button(Ctl::sortMenu)), "Sort");
}

// The on/off buttons tell assistive technology their state: checkable, and checked exactly while
// the model has that choice on, whether a click or the model itself changed it.
TEST_F(PaneToolbarTest, OnOffButtonsReadAsCheckedWhileTheirChoiceIsOn) {
  auto bar = toolbar(640);
  const QList<Ctl> toggles{Ctl::folderFilter, Ctl::fileFilter, Ctl::dualPane, Ctl::preview};
  // Collects the checked buttons in the order of toggles, so the expected lists below must keep
  // that order too.
  auto checked = [&] {
    QList<Ctl> on;
    for (Ctl c : toggles) {
      const QAccessible::State state = QAccessible::queryAccessibleInterface(bar->button(c))->state();
      EXPECT_TRUE(state.checkable);
      if (state.checked) on.append(c);
    }
    return on;
  };
  EXPECT_EQ(checked(), QList<Ctl>{});
  // The steps are cumulative, each starting from the state the previous one left. Once dual pane
  // and preview are on, setting the folder filter on the model gives three checked buttons, and
  // the last two steps take them away one by one. The last three steps never touch a button.
  const struct {
    std::function<void()> act;
    QList<Ctl> on;
  } steps[] = {
      {[&] { QTest::mouseClick(bar->button(Ctl::folderFilter), Qt::LeftButton); }, {Ctl::folderFilter}},
      {[&] { QTest::mouseClick(bar->button(Ctl::fileFilter), Qt::LeftButton); }, {Ctl::fileFilter}},
      {[&] { QTest::mouseClick(bar->button(Ctl::fileFilter), Qt::LeftButton); }, {}},
      {[&] { QTest::mouseClick(bar->button(Ctl::dualPane), Qt::LeftButton); }, {Ctl::dualPane}},
      {[&] { QTest::mouseClick(bar->button(Ctl::preview), Qt::LeftButton); }, {Ctl::dualPane, Ctl::preview}},
      {[&] { pane().setFilter(ItemFilter::folders); }, {Ctl::folderFilter, Ctl::dualPane, Ctl::preview}},
      {[&] { app->setDualPane(false); }, {Ctl::folderFilter, Ctl::preview}},
      {[&] { app->setShowPreview(false); }, {Ctl::folderFilter}},
  };
  int step = 0;
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(checked(), s.on) << "after step " << step;
    ++step;
  }
}

// Each menu button clicked as a person clicks it: its menu opens below it, and an item clicked in the
// open menu does what it says and closes the menu.
TEST_F(PaneToolbarTest, EachMenuButtonOpensItsMenuAndItsItemsAct) {
  // The menu is given as a pointer to a member function because each case builds a bar of its own,
  // so no QMenu exists yet when the table is written.
  struct Case {
    Ctl control;
    int width;
    QMenu* (PaneToolbar::*menu)() const;
    const char* item;
    std::function<bool()> done;
  } cases[] = {
      {Ctl::displayMenu, 640, &PaneToolbar::displayMenu, "Show hidden files",
       [this] { return app->showHidden(); }},
      {Ctl::sortMenu, 640, &PaneToolbar::sortMenu, "By size",
       [this] { return pane().sortKey() == SortKey::size; }},
      {Ctl::overflowMenu, 360, &PaneToolbar::overflowMenu, "Files only",
       [this] { return pane().filter() == ItemFilter::files; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    auto bar = toolbar(c.width);
    SymbolButton* button = bar->button(c.control);
    ASSERT_TRUE(button->isVisible());
    // std::unique_ptr has no ->* operator, so the bar is dereferenced before the member pointer is
    // applied.
    QMenu* menu = ((*bar).*c.menu)();
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // It hangs from the button's bottom edge.
    EXPECT_GE(menu->geometry().top(), button->mapToGlobal(button->rect().bottomLeft()).y());
    QAction* item = test::action(*menu, c.item);
    ASSERT_NE(item, nullptr);
    // Proves that the state was not already as wanted, so the check after the click can only pass
    // because the item acted.
    EXPECT_FALSE(c.done());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    EXPECT_TRUE(c.done());
    EXPECT_TRUE(QTest::qWaitFor([menu] { return !menu->isVisible(); }, 5000));
  }
}

TEST_F(PaneToolbarTest, FocusSearchReachesOnlyThisSidesToolbar) {
  app->setDualPane(true);
  auto left = toolbar(640);
  auto right = toolbar(640, app->right(), S::right);
  // The flags are cumulative. A missing object and an unknown side reach neither bar, "right"
  // focuses the right one, and "left" adds the left one while the right bar's flag stays set.
  // Reordering the cases would change what each has to expect.
  struct Case {
    std::optional<QString> object;
    bool leftFocused, rightFocused;
  } cases[] = {
      {std::nullopt, false, false}, {"middle", false, false}, {"right", false, true}, {"left", true, true}};
  for (const Case& c : cases) {
    NotificationCenter::shared().post("explorer.focusSearch", c.object);
    EXPECT_EQ(left->isSearchFieldFocused(), c.leftFocused) << c.object.value_or("none").toStdString();
    EXPECT_EQ(right->isSearchFieldFocused(), c.rightFocused) << c.object.value_or("none").toStdString();
  }
  EXPECT_FALSE(left->showsSearchPopover());
  EXPECT_EQ(left->searchField()->borderColor(Palette::light()), Palette::light().accent);
  NotificationCenter::shared().post("explorer.newFolder", QString("left"));
  NotificationCenter::shared().post("explorer.didReveal");

  // Below the compact tier the popover opens and its field takes the focus.
  auto narrow = toolbar(300);
  NotificationCenter::shared().post(kExplorerFocusSearch, QString("left"));
  // At 300 the row holds only the search button, so there is no field to focus in place. The
  // assertions stop the test before the popover's field is dereferenced.
  ASSERT_TRUE(narrow->showsSearchPopover());
  ASSERT_NE(narrow->popoverField(), nullptr);
  EXPECT_TRUE(narrow->popoverField()->isFocused());
  EXPECT_FALSE(narrow->popoverField()->isCompact());
  EXPECT_EQ(narrow->searchPopover()->width(), 240);
  QTest::keyClicks(narrow->popoverField()->editor(), "be");
  // The popover's field is bound to the same pane as the field in the row. The text therefore
  // lives in the pane and survives closing the popover, as the last check shows.
  EXPECT_EQ(pane().searchText(), "be");
  EXPECT_EQ(narrow->searchButton()->symbol(), "magnifyingglass.circle.fill");
  narrow->searchPopover()->close();
  EXPECT_FALSE(narrow->showsSearchPopover());
  EXPECT_EQ(pane().searchText(), "be");
}

TEST_F(PaneToolbarTest, TheNotificationNamesAndWhatTheStatePostsUnderThem) {
  EXPECT_EQ(kExplorerNewFolder, "explorer.newFolder");
  EXPECT_EQ(kExplorerFocusSearch, "explorer.focusSearch");
  EXPECT_EQ(kExplorerContentsChanged, "explorer.contentsChanged");
  EXPECT_EQ(kExplorerDidReveal, "explorer.didReveal");
  EXPECT_EQ(rawValue(S::left), "left");
  EXPECT_EQ(rawValue(S::right), "right");
  QList<std::pair<QString, std::optional<QString>>> posted;
  // The connection is tied to this object because the shared notification center outlives the
  // test. Declared after posted, it is destroyed before it, so the lambda never runs with a
  // dangling reference to the list.
  QObject listening;
  QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &listening,
                   [&](const QString& name, const std::optional<QString>& o) {
                     posted.append({name, o});
                   });
  make({"docs/readme.txt"});
  app->reveal(p("docs/readme.txt"));
  // The path is normalised before it is posted: "docs/../docs/" must arrive as the plain path of
  // "docs", without the detour or the trailing slash.
  app->notifyContentsChanged(p("docs/../docs/"));
  app->notifyContentsChanged(std::nullopt);
  const decltype(posted) expected{{"explorer.didReveal", std::nullopt},
                                  {"explorer.contentsChanged", p("docs")},
                                  {"explorer.contentsChanged", std::nullopt}};
  EXPECT_EQ(posted, expected);
}

TEST_F(PaneToolbarTest, ComposeActivatesTheSideAndItsPanelClosesByItselfOrByAClickOutside) {
  make({"right/"});
  app->setDualPane(true);
  app->right()->navigate(p("right"));
  auto bar = toolbar(400, app->right(), S::right);
  // The left side has to be active beforehand, otherwise the click could not be seen to activate
  // the right one.
  ASSERT_EQ(app->activeSide(), S::left);
  SymbolButton* compose = bar->button(Ctl::compose);
  EXPECT_EQ(test::helpOf(compose), "Add new");
  QTest::mouseClick(compose, Qt::LeftButton);
  EXPECT_EQ(app->activeSide(), S::right);
  ASSERT_TRUE(bar->showsCompose());
  EXPECT_EQ(composedFor, p("right"));
  EXPECT_TRUE(bar->composePopover()->isVisible());
  EXPECT_TRUE(bar->composePopover()->windowFlags() & Qt::Popup);
  // Runs the close action the panel's content was given, as the content would do itself when it is
  // finished.
  closeCompose();
  EXPECT_FALSE(bar->showsCompose());

  QTest::mouseClick(compose, Qt::LeftButton);
  ASSERT_TRUE(bar->showsCompose());
  // An open popup receives mouse presses outside itself too, in its own coordinates. A press at
  // -20, -20 is therefore sent to the popover, and lies beyond its top left corner.
  QTest::mouseClick(bar->composePopover(), Qt::LeftButton, {}, QPoint(-20, -20));
  EXPECT_FALSE(bar->showsCompose());
}

TEST_F(PaneToolbarTest, BackAndForwardPointTheOtherWayRightToLeft) {
  auto bar = toolbar(640);
  for (SymbolButton* b : {bar->backButton(), bar->forwardButton()}) {
    b->setLayoutDirection(Qt::LeftToRight);
    // The two renderings are compared pixel by pixel, the right to left one against a horizontal
    // flip of this one. A vertical arrow has no such counterpart, so the up symbol must not count
    // as directional.
    const QImage ltr = b->grab().toImage();
    b->setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(b->grab().toImage(), ltr.mirrored(true, false)) << b->symbol().toStdString();
  }
  EXPECT_FALSE(SymbolButton::isDirectional("chevron.up"));
}

TEST_F(PaneToolbarTest, AnotherLanguageRenamesTheControlsInPlace) {
  auto bar = toolbar(640);
  // The language changes after the bar is built, so the texts have to be replaced in the existing
  // widgets.
  texts.setLanguage(AppLanguage::de);
  // If a German text equalled the English one, the checks below would pass without anything having
  // been renamed.
  for (const char* key : {"toolbar.back", "toolbar.search", "search.advanced"})
    ASSERT_NE(Strings::lookup(AppLanguage::de, key), Strings::lookup(AppLanguage::en, key)) << key;
  EXPECT_EQ(test::helpOf(bar->backButton()), Strings::lookup(AppLanguage::de, "toolbar.back"));
  EXPECT_EQ(bar->searchField()->editor()->placeholderText(),
            Strings::lookup(AppLanguage::de, "toolbar.search"));
  EXPECT_EQ(test::helpOf(bar->searchField()->advancedButton()),
            Strings::lookup(AppLanguage::de, "search.advanced"));
}

TEST_F(PaneToolbarTest, ABarWhoseTabClosedStopsAnswering) {
  app->addTab(S::left);
  auto bar = toolbar(640, app->left());
  ASSERT_TRUE(app->closeTab(S::left, 1));
  // The model is deleted through a deferred delete event, which does not run by itself here
  // because the test has not returned to an event loop. Sending it by hand makes the model
  // disappear before the bar is examined.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed tab's model goes
  EXPECT_FALSE(bar->isEnabled());
  app->setDualPane(true);
  NotificationCenter::shared().post(kExplorerFocusSearch, QString("right"));
  EXPECT_FALSE(bar->isSearchFieldFocused());
  EXPECT_TRUE(app->isDualPane());
}

TEST_F(PaneToolbarTest, Screenshots) {
  make({"Projects/Navrillo/Design/"});
  pane().navigate(p("Projects/Navrillo/Design"));
  pane().setFilter(ItemFilter::folders);
  app->setDualPane(true);
  for (const auto& look : test::looks())
    for (int width : {300, 360, 440, 720}) {
      auto bar = toolbar(width);
      test::dress(*bar, look);
      if (width == 360) bar->searchField()->editor()->setText("note");
      // The pane is shared by all the bars, so the text is reset for the other widths; otherwise
      // "note" from 360 would show up at 440 and 720.
      pane().setSearchText(width == 360 ? "note" : "");
      test::screenshot(*bar, QStringLiteral("toolbar-%1-%2").arg(look.name).arg(width));
      // Only this width is below 320, where a request to focus the search opens the popover. The
      // direction preference is set first so that the popover is drawn in the direction of the
      // look being captured.
      if (width == 300) {
        texts.setDirectionPreference(look.direction() == Qt::RightToLeft
                                         ? LayoutDirectionPreference::rightToLeft
                                         : LayoutDirectionPreference::leftToRight);
        NotificationCenter::shared().post(kExplorerFocusSearch, QString("left"));
        ASSERT_TRUE(bar->showsSearchPopover());
        test::screenshot(*bar->searchPopover(), QStringLiteral("search-popover-%1").arg(look.name));
        // Closed before the bar goes out of scope at the end of this pass, so no popover is left
        // open for the next picture.
        bar->searchPopover()->close();
      }
    }
}

}  // namespace
}  // namespace navrillo
