/*
 * Fills the toolbar's menus and holds the small rules behind them: the scale steps, the column
 * labels and the look of the overflow button. Each builder empties its menu and adds actions from
 * the state of that moment, so the marks are right only if it runs again before each opening. The
 * actions change AppState, the pane or the search engine directly. The builders nest: overflow
 * holds the sort and display menus, and display holds the columns, so the same entries serve both
 * the wide and the narrow toolbar.
 */
#include "panes/pane_toolbar_menus.hpp"

#include <algorithm>

#include "panes/column_fitting.hpp"
#include "panes/detail/menus.hpp"

namespace navrillo {

namespace {
constexpr double kMenuTextStep = 0.1, kMenuMinText = 0.8, kMenuMaxText = 1.8;
constexpr double kMenuIconStep = 0.15, kMenuMinIcons = 0.8, kMenuMaxIcons = 2.2;

// Empties the menu, its submenus going with their actions.
void resetMenu(QMenu& menu) {
  // A submenu belongs to its parent menu as a child object, and clear does not delete it; without
  // this loop each opening would leave another set behind. Direct children are enough, as deeper
  // ones go with them.
  for (QMenu* sub : menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) sub->deleteLater();
  menu.clear();
}

QMenu* addSubmenu(QMenu& menu, const QString& title, const ToolbarMenuContext& c) {
  auto* sub = new QMenu(title, &menu);
  // Themed here because only the toolbar's top menus are themed on opening.
  themeMenu(*sub, c.palette, c.texts.layoutDirection());
  menu.addMenu(sub);
  return sub;
}

QAction* addToggle(QMenu& menu, const QString& text, bool on) {
  QAction* a = menu.addAction(text);
  a->setCheckable(true);
  // The mark is set before the caller connects to toggled. Connected earlier, it would fire while
  // the menu is being built and, for a column, switch that column off.
  a->setChecked(on);
  return a;
}

void addHeading(QMenu& menu, const QString& text) {
  // A disabled action serves as the heading, so it cannot be chosen.
  menu.addAction(text)->setEnabled(false);
}

void addButton(QMenu& menu, const ToolbarMenuContext& c, const QString& key, const QString& symbol,
               std::function<void()> act) {
  QAction* a = menu.addAction(symbolIcon(symbol, c.palette.textPrimary), c.texts.t(key));
  // The connection ends with the action, so rebuilding the menu does not pile up handlers.
  QObject::connect(a, &QAction::triggered, &menu, std::move(act));
}
}  // namespace

// The step is cut at the limit: 1.0 gives 1.1, and 1.75 gives 1.8 rather than 1.85.
double largerText(double scale) {
  return std::min(scale + kMenuTextStep, kMenuMaxText);
}
double smallerText(double scale) {
  return std::max(scale - kMenuTextStep, kMenuMinText);
}
double largerIcons(double scale) {
  return std::min(scale + kMenuIconStep, kMenuMaxIcons);
}
// Once cut, the steps do not retrace: 0.9 goes down to 0.8, and the next step up gives 0.95.
double smallerIcons(double scale) {
  return std::max(scale - kMenuIconStep, kMenuMinIcons);
}

// Carries the pane's text over and keeps the rest of the engine's query; an empty text leaves the
// query as it was. The query is set first, so the search opens with it in place.
void openAdvancedSearch(PaneModel& pane, SearchEngine& search) {
  if (!pane.searchText().isEmpty()) {
    SearchQuery query = search.query();
    query.text = pane.searchText();
    search.setQuery(query);
  }
  search.setOpen(true);
}

QString columnItemText(FileColumn column, bool chosen, bool fits, const LocalizationManager& texts) {
  const QString label = texts.t(labelKey(column));
  // Only a chosen column can be marked as too narrow; one that is off keeps its plain label
  // whatever fits says.
  if (!chosen || fits) return label;
  return label + QStringLiteral(" \u2014 ") + texts.t(QStringLiteral("column.tooNarrow"));
}

// The narrow tiers have no filter buttons, so the overflow button itself shows an active filter,
// by symbol, accent and help.
OverflowLook overflowLook(ItemFilter filter) {
  if (filter == ItemFilter::all)
    return {QStringLiteral("ellipsis.circle"), false, QStringLiteral("display.menu")};
  return {QStringLiteral("line.3.horizontal.decrease.circle.fill"), true, labelKey(filter)};
}

void buildDisplayItems(QMenu& menu, const ToolbarMenuContext& c, double paneWidth) {
  resetMenu(menu);
  // The handlers capture the AppState itself and not c, which the toolbar passes as a temporary
  // that is gone before a click.
  AppState& app = c.app;
  addHeading(menu, c.texts.t(QStringLiteral("display.textSize")));
  // The scale is read at the click, not when the menu is built, so the step starts from the
  // current value.
  addButton(menu, c, QStringLiteral("display.larger"), QStringLiteral("textformat.size.larger"),
            [&app] { app.setFontScale(largerText(app.fontScale())); });
  addButton(menu, c, QStringLiteral("display.smaller"), QStringLiteral("textformat.size.smaller"),
            [&app] { app.setFontScale(smallerText(app.fontScale())); });
  addHeading(menu, c.texts.t(QStringLiteral("display.iconSize")));
  addButton(menu, c, QStringLiteral("display.larger"), QStringLiteral("plus.magnifyingglass"),
            [&app] { app.setIconScale(largerIcons(app.iconScale())); });
  addButton(menu, c, QStringLiteral("display.smaller"), QStringLiteral("minus.magnifyingglass"),
            [&app] { app.setIconScale(smallerIcons(app.iconScale())); });
  menu.addSeparator();
  QAction* hidden = addToggle(menu, c.texts.t(QStringLiteral("settings.showHidden")), app.showHidden());
  QObject::connect(hidden, &QAction::toggled, &menu, [&app](bool on) { app.setShowHidden(on); });
  menu.addSeparator();
  buildColumnItems(*addSubmenu(menu, c.texts.t(QStringLiteral("columns.menuTitle")), c), c, paneWidth);
  menu.addSeparator();
  QAction* resetScales = menu.addAction(c.texts.t(QStringLiteral("display.reset")));
  QObject::connect(resetScales, &QAction::triggered, &menu, [&app] {
    app.setFontScale(1.0);
    app.setIconScale(1.0);
  });
}

void buildColumnItems(QMenu& menu, const ToolbarMenuContext& c, double paneWidth) {
  resetMenu(menu);
  AppState& app = c.app;
  const QSet<FileColumn> chosen = app.visibleColumns();
  // Worked out from the chosen columns and the pane's width at opening, to tell which of them have
  // no room.
  const QList<FileColumn> fitted = fitting(paneWidth, chosen);
  for (FileColumn column : kFileColumns) {
    const bool on = chosen.contains(column);
    QAction* a = addToggle(menu, columnItemText(column, on, fitted.contains(column), c.texts), on);
    // The new check state is ignored because toggleColumn does the switching itself.
    QObject::connect(a, &QAction::toggled, &menu, [&app, column](bool) { app.toggleColumn(column); });
  }
}

void buildSortItems(QMenu& menu, const ToolbarMenuContext& c) {
  resetMenu(menu);
  PaneModel& pane = c.pane;
  for (SortKey key : {SortKey::name, SortKey::size, SortKey::modified, SortKey::kind}) {
    QAction* a = menu.addAction(c.texts.t(labelKey(key)));
    if (key == pane.sortKey()) {
      const QString chevron =
          pane.sortAscending() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
      // The symbol's name is kept with the action, since it cannot be read back from the icon.
      a->setData(chevron);
      a->setIcon(symbolIcon(chevron, c.palette.textPrimary));
    }
    QObject::connect(a, &QAction::triggered, &menu, [&pane, key] { pane.setSort(key); });
  }
}

void buildOverflowMenu(QMenu& menu, const ToolbarMenuContext& c, double paneWidth) {
  resetMenu(menu);
  PaneModel& pane = c.pane;
  AppState& app = c.app;
  SearchEngine& search = c.search;
  // The two filters are one choice: switching one on replaces the other.
  for (ItemFilter filter : {ItemFilter::folders, ItemFilter::files}) {
    // Switching the active filter off goes back to all items.
    QAction* a = addToggle(menu, c.texts.t(labelKey(filter)), pane.filter() == filter);
    QObject::connect(a, &QAction::toggled, &menu,
                     [&pane, filter](bool on) { pane.setFilter(on ? filter : ItemFilter::all); });
  }
  menu.addSeparator();
  QObject::connect(menu.addAction(c.texts.t(QStringLiteral("toolbar.dualPane"))), &QAction::triggered, &menu,
                   [&app] { app.setDualPane(!app.isDualPane()); });
  QObject::connect(menu.addAction(c.texts.t(QStringLiteral("preview.toggle"))), &QAction::triggered, &menu,
                   [&app] { app.setShowPreview(!app.showPreview()); });
  QObject::connect(menu.addAction(c.texts.t(QStringLiteral("search.advanced"))), &QAction::triggered, &menu,
                   [&pane, &search] { openAdvancedSearch(pane, search); });
  menu.addSeparator();
  buildSortItems(*addSubmenu(menu, c.texts.t(QStringLiteral("toolbar.sort")), c), c);
  // The width is handed down for the column entries nested inside the display menu.
  buildDisplayItems(*addSubmenu(menu, c.texts.t(QStringLiteral("display.menu")), c), c, paneWidth);
}

}  // namespace navrillo
