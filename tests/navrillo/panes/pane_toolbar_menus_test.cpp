// The toolbar's display, sort and overflow menus as they open over a real pane and application
// state: each item changes the model it names, scales stay within their bounds, the column items
// mark a chosen column the pane is too narrow for.
#include "panes/pane_toolbar_menus.hpp"

#include <QTest>

#include "bar_support.hpp"
#include "foundation/kit/symbol_button.hpp"
#include "panes/pane_toolbar.hpp"

namespace navrillo {
namespace {

// Triggers the actions of the toolbar's menus and checks where each choice lands: scales, columns
// and panels in the application state, sorting and filter in the pane, the search text in the
// search engine. Every toolbar is built over the same state, so a choice made through one bar is
// still there in the next, while the width decides what fits. After a change the tests call
// test::entries again, so that the texts and check marks read next belong to the new state.
class PaneToolbarMenusTest : public test::BarFixture {
 protected:
  SearchEngine& search = world.search;
  // The width is set before anything is read from the menus, because the column items depend on
  // it.
  std::unique_ptr<PaneToolbar> toolbar(int width) {
    auto bar = std::make_unique<PaneToolbar>(pane(), AppState::PaneSide::left, true, graph(),
                                             PaneToolbar::ComposeContent{});
    bar->resize(width, int(PaneToolbar::kHeight));
    return bar;
  }
  // The action `text` under the heading `heading` of an open menu.
  static QAction* under(QMenu& menu, const QString& heading, const QString& text) {
    // "Larger" and "Smaller" occur once per scale, so the text alone is ambiguous. Headings are
    // the disabled actions that are not separators, and each one switches the search on or off:
    // for "Icon size" the first "Larger" is passed over, since "Text size" was the last heading
    // seen.
    bool inside = false;
    for (QAction* a : menu.actions()) {
      if (!a->isEnabled() && !a->isSeparator()) inside = a->text() == heading;
      if (inside && a->text() == text) return a;
    }
    ADD_FAILURE() << "no " << text.toStdString() << " under " << heading.toStdString();
    return nullptr;
  }
  // Null when there is no such action or when it opens no submenu.
  static QMenu* submenu(QMenu& menu, const QString& title) {
    QAction* a = test::action(menu, title);
    return a ? a->menu() : nullptr;
  }
};

TEST_F(PaneToolbarMenusTest, TheDisplayMenuStepsBothScalesWithinTheirBounds) {
  auto bar = toolbar(640);
  QMenu& menu = *bar->displayMenu();
  // The headings are entries too, and "-" stands for a separator.
  EXPECT_EQ(test::entries(menu),
            (QStringList{"Text size", "Larger", "Smaller", "Icon size", "Larger", "Smaller", "-",
                         "Show hidden files", "-", "Columns", "-", "Reset to default"}));
  // Text size moves by 0.1 between 0.8 and 1.8: seven presses from 1.0 give 1.7, eight give 1.8,
  // and one more changes nothing. Icon size goes down by 0.15, so one press gives 0.85, and a
  // second, which would give 0.70, stops at 0.8; its upper bound is 2.2.
  struct Case {
    const char* heading;
    const char* item;
    double start;
    int presses;
    double expected;
  } cases[] = {
      {"Text size", "Larger", 1.0, 7, 1.7},  {"Text size", "Larger", 1.0, 8, 1.8},
      {"Text size", "Larger", 1.8, 1, 1.8},  {"Text size", "Smaller", 1.0, 2, 0.8},
      {"Text size", "Smaller", 0.8, 1, 0.8}, {"Icon size", "Smaller", 1.0, 1, 0.85},
      {"Icon size", "Smaller", 1.0, 2, 0.8}, {"Icon size", "Larger", 2.1, 1, 2.2},
      {"Icon size", "Larger", 1.0, 9, 2.2},
  };
  for (const Case& c : cases) {
    const bool text = QString(c.heading) == "Text size";
    text ? app->setFontScale(c.start) : app->setIconScale(c.start);
    for (int i = 0; i < c.presses; ++i) {
      // The menu is refreshed and the action looked up anew for every press, as when a user opens
      // the menu again for each step.
      test::entries(menu);
      under(menu, c.heading, c.item)->trigger();
    }
    // Compared with a tolerance, because repeated steps of 0.1 are not exact in binary.
    EXPECT_NEAR(text ? app->fontScale() : app->iconScale(), c.expected, 1e-9)
        << c.heading << " " << c.item << " x" << c.presses;
  }
  // The last case leaves the icons at their largest; without a tolerance this shows that rounding
  // does not carry them past the bound.
  EXPECT_LE(app->iconScale(), 2.2);
  // Reset brings both back, also when they already are at 1.
  for (double start : {1.4, 1.0}) {
    app->setFontScale(start);
    app->setIconScale(start);
    test::entries(menu);
    test::action(menu, "Reset to default")->trigger();
    EXPECT_EQ(app->fontScale(), 1.0);
    EXPECT_EQ(app->iconScale(), 1.0);
  }
  test::entries(menu);
  QAction* hidden = test::action(menu, "Show hidden files");
  EXPECT_FALSE(hidden->isChecked());
  hidden->trigger();
  EXPECT_TRUE(app->showHidden());
  // The setting belongs to the application but has to reach the open pane as well.
  EXPECT_TRUE(pane().showHidden());
  test::entries(menu);
  EXPECT_TRUE(test::action(menu, "Show hidden files")->isChecked());
}

TEST_F(PaneToolbarMenusTest, AChosenColumnThePaneIsTooNarrowForIsMarkedAndStaysChosen) {
  // Only Size is chosen, so only its item can change its text with the width; the others read the
  // same at 230 and at 700.
  app->setVisibleColumns({FileColumn::size});
  const QString marked = QStringLiteral("Size \u2014 pane too narrow");
  struct Case {
    int width;
    QStringList texts;
  } cases[] = {
      {230, {marked, "Date Modified", "First Saved", "Kind"}},
      {700, {"Size", "Date Modified", "First Saved", "Kind"}},
  };
  for (const Case& c : cases) {
    auto bar = toolbar(c.width);
    test::entries(*bar->displayMenu());
    QMenu* columns = submenu(*bar->displayMenu(), "Columns");
    ASSERT_NE(columns, nullptr);
    EXPECT_EQ(test::entries(*columns), c.texts) << c.width;
    // The check mark follows the choice, not whether the column fits, so Size stays checked in the
    // narrow pane.
    EXPECT_TRUE(columns->actions()[0]->isChecked());
    EXPECT_FALSE(columns->actions()[3]->isChecked());
  }
  auto bar = toolbar(230);
  test::entries(*bar->displayMenu());
  QMenu* columns = submenu(*bar->displayMenu(), "Columns");
  // The marked item still works as a switch: it takes Size out of the chosen columns, and the note
  // goes with it although the pane is as narrow as before.
  test::action(*columns, marked)->trigger();
  EXPECT_TRUE(app->visibleColumns().isEmpty());
  test::entries(*bar->displayMenu());
  columns = submenu(*bar->displayMenu(), "Columns");
  EXPECT_EQ(columns->actions()[0]->text(), "Size");
  EXPECT_FALSE(columns->actions()[0]->isChecked());
  // A column can also be chosen in the narrow pane; the choice is kept whatever the width.
  test::action(*columns, "Kind")->trigger();
  EXPECT_EQ(app->visibleColumns(), QSet<FileColumn>{FileColumn::kind});
}

TEST_F(PaneToolbarMenusTest, TheSortMenuReversesTheCurrentKeyAndStartsAnotherAscending) {
  auto bar = toolbar(640);
  QMenu& menu = *bar->sortMenu();
  EXPECT_EQ(test::entries(menu), (QStringList{"By name", "By size", "By date", "By kind"}));
  // An action's data names the arrow beside it, up for ascending and down for descending; the keys
  // not in use have no data at all.
  EXPECT_EQ(test::action(menu, "By name")->data().toString(), "chevron.up");
  EXPECT_FALSE(test::action(menu, "By size")->data().isValid());
  test::action(menu, "By size")->trigger();
  EXPECT_EQ(pane().sortKey(), SortKey::size);
  EXPECT_TRUE(pane().sortAscending());
  test::entries(menu);
  EXPECT_EQ(test::action(menu, "By size")->data().toString(), "chevron.up");
  EXPECT_FALSE(test::action(menu, "By name")->data().isValid());
  // The same key a second time turns the order around instead of starting again at ascending.
  test::action(menu, "By size")->trigger();
  EXPECT_FALSE(pane().sortAscending());
  test::entries(menu);
  EXPECT_EQ(test::action(menu, "By size")->data().toString(), "chevron.down");
}

TEST_F(PaneToolbarMenusTest, TheOverflowMenuCarriesWhatTheNarrowRowLeavesOut) {
  auto bar = toolbar(360);
  QMenu& menu = *bar->overflowMenu();
  SymbolButton* button = bar->button(ToolbarControl::overflowMenu);
  // With no filter set, the button shows its plain symbol and the general help text.
  EXPECT_EQ(button->symbol(), "ellipsis.circle");
  EXPECT_EQ(test::helpOf(button), "Display");
  EXPECT_EQ(test::entries(menu), (QStringList{"Folders only", "Files only", "-", "Dual Pane", "Preview pane",
                                              "Advanced search", "-", "Sort", "Display"}));
  test::action(menu, "Folders only")->trigger();
  EXPECT_EQ(pane().filter(), ItemFilter::folders);
  test::entries(menu);
  EXPECT_TRUE(test::action(menu, "Folders only")->isChecked());
  // The two filters exclude each other: choosing files replaces folders and takes its check mark
  // away.
  test::action(menu, "Files only")->trigger();
  EXPECT_EQ(pane().filter(), ItemFilter::files);
  test::entries(menu);
  EXPECT_FALSE(test::action(menu, "Folders only")->isChecked());
  EXPECT_TRUE(test::action(menu, "Files only")->isChecked());
  // The filter's own controls are inside the menu here, so the button itself shows that one is on,
  // by symbol, accent colour and help text.
  EXPECT_EQ(button->symbol(), "line.3.horizontal.decrease.circle.fill");
  EXPECT_EQ(button->foreground(Palette::light()), Palette::light().accent);
  EXPECT_EQ(test::helpOf(button), "Files only");
  // Triggering the checked filter again switches back to all items, and the button returns to its
  // plain symbol.
  test::action(menu, "Files only")->trigger();
  EXPECT_EQ(pane().filter(), ItemFilter::all);
  EXPECT_EQ(button->symbol(), "ellipsis.circle");

  test::entries(menu);
  test::action(menu, "Dual Pane")->trigger();
  EXPECT_TRUE(app->isDualPane());
  test::action(menu, "Preview pane")->trigger();
  EXPECT_TRUE(app->showPreview());
  // Advanced search takes over what was typed in the pane, so the query has to start with that
  // text.
  pane().setSearchText("report");
  test::action(menu, "Advanced search")->trigger();
  EXPECT_EQ(search.query().text, "report");
  EXPECT_TRUE(search.isOpen());

  // The submenus act on the same state as the toolbar's own sort and display menus: one "Larger"
  // takes the text from 1.0 to 1.1.
  QMenu* sort = submenu(menu, "Sort");
  ASSERT_NE(sort, nullptr);
  test::action(*sort, "By kind")->trigger();
  EXPECT_EQ(pane().sortKey(), SortKey::kind);
  QMenu* display = submenu(menu, "Display");
  ASSERT_NE(display, nullptr);
  under(*display, "Text size", "Larger")->trigger();
  EXPECT_NEAR(app->fontScale(), 1.1, 1e-9);
  ASSERT_NE(submenu(*display, "Columns"), nullptr);
}

TEST_F(PaneToolbarMenusTest, Screenshots) {
  for (const auto& look : test::looks()) {
    // Set before the bar is built, so that the bar and its menus are made in the look's direction.
    texts.setDirectionPreference(look.direction() == Qt::RightToLeft
                                     ? LayoutDirectionPreference::rightToLeft
                                     : LayoutDirectionPreference::leftToRight);
    auto bar = toolbar(360);
    test::dress(*bar, look);
    for (auto [name, menu] : {std::pair{"overflow", bar->overflowMenu()},
                              std::pair{"display", bar->displayMenu()}, std::pair{"sort", bar->sortMenu()}}) {
      test::entries(*menu);
      // The menus are never popped up here, so each is given the size it asks for before it is
      // drawn, and only after its entries are up to date.
      menu->resize(menu->sizeHint());
      test::screenshot(*menu, QStringLiteral("menu-%1-%2").arg(name, look.name));
    }
  }
}

}  // namespace
}  // namespace navrillo
