// The pane toolbar's pull-down menus: the display menu (text size, icon size, hidden files, list
// columns, reset), the sort menu, and the overflow menu that gathers what the narrow tiers leave out
// of the row (the kind filters, dual pane, preview, advanced search, sorting and display). Each
// menu's content is built when it opens, from the state at that moment; every item calls AppState or
// the tab's PaneModel and the menus keep nothing themselves.
#pragma once

#include <QMenu>
#include <QString>

#include "foundation/app_state.hpp"
#include "foundation/localization.hpp"
#include "foundation/pane_model.hpp"
#include "foundation/theme.hpp"
#include "tools/search.hpp"

namespace navrillo {

struct ToolbarMenuContext {
  PaneModel& pane;
  AppState& app;
  LocalizationManager& texts;
  SearchEngine& search;
  Palette palette;
};

// The scale steps, each kept within its bounds (a press at a bound stores the bound again).
double largerText(double scale);
double smallerText(double scale);
double largerIcons(double scale);
double smallerIcons(double scale);

// The pane's search text, when it has any (white space counts), becomes the text of the search
// query; then the advanced search window is asked for.
void openAdvancedSearch(PaneModel& pane, SearchEngine& search);

// The text of a column's toggle: its label, with " — " and "column.tooNarrow" after it when the
// column is chosen but the pane is too narrow to show it.
QString columnItemText(FileColumn column, bool chosen, bool fits, const LocalizationManager& texts);

// How the overflow menu's button looks: the filter's state shows on it.
struct OverflowLook {
  QString symbol;
  bool accent = false;
  QString helpKey;
};
OverflowLook overflowLook(ItemFilter filter);

// Replace the menu's content (its submenus included) with the items of each menu.
void buildDisplayItems(QMenu& menu, const ToolbarMenuContext& c, double paneWidth);
void buildColumnItems(QMenu& menu, const ToolbarMenuContext& c, double paneWidth);
void buildSortItems(QMenu& menu, const ToolbarMenuContext& c);
void buildOverflowMenu(QMenu& menu, const ToolbarMenuContext& c, double paneWidth);

}  // namespace navrillo
