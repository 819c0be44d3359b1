// The bar at the top of a file pane: the navigation buttons, the search control and the view
// controls in the first row, chosen by the pane's width in three tiers, then the address bar with
// the folder's path as breadcrumbs, then a divider. It keeps nothing of its own beyond which popover
// shows and whether its search field has the focus: every control reads or changes the tab's
// PaneModel, AppState or the search engine. It also answers "explorer.focusSearch" for its side.
#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "foundation/app_state.hpp"
#include "foundation/graph.hpp"
#include "foundation/localization.hpp"
#include "panes/detail/menus.hpp"
#include "tools/search.hpp"

namespace navrillo {

class BreadcrumbBar;
class SearchField;
class SymbolButton;
struct ToolbarMenuContext;

enum class ToolbarTier { searchButton, compactField, fullField, wide };
enum class ToolbarControl {
  folderFilter,
  fileFilter,
  dualPane,
  preview,
  displayMenu,
  compose,
  sortMenu,
  viewMode,
  overflowMenu
};

class PaneToolbar : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kRowHeight = 34, kAddressHeight = 30, kHeight = kRowHeight + kAddressHeight + 1;
  // The tiers' lower bounds: a width of exactly one of them belongs to the wider tier.
  static constexpr double kCompactFrom = 320, kFullFrom = 380, kWideFrom = 500;

  // The compose panel's content for the pane's folder (the folder inspector in its create-only form);
  // it runs `close` when it is done. Without one the toolbar offers no compose button.
  using ComposeContent =
      std::function<QWidget*(const QString& directory, PaneModel& pane, std::function<void()> close)>;
  PaneToolbar(PaneModel& pane, AppState::PaneSide side, bool isActive, const Graph& graph,
              ComposeContent compose, QWidget* parent = nullptr);
  ~PaneToolbar() override;

  PaneModel& pane() const { return pane_; }
  AppState::PaneSide side() const { return side_; }
  bool isActive() const { return isActive_; }
  void setActive(bool active);

  struct Layout {
    ToolbarTier tier = ToolbarTier::wide;
    QRectF firstRow, addressBar, breadcrumbs, divider;
    QRectF back, forward, up;
    std::optional<QRectF> searchButton;
    std::optional<QRectF> searchField;
    bool compactField = false;
    QList<std::pair<ToolbarControl, QRectF>> controls;  // in the row's order, left to right when LTR
    QList<ToolbarControl> kinds() const;
    std::optional<QRectF> rect(ToolbarControl control) const;
  };
  static ToolbarTier tier(double width);
  // Everything in the bar for a width; `showsClear` widens the search field by its clear button.
  static Layout placementFor(double width, Qt::LayoutDirection direction, bool showsClear,
                             bool offersCompose);
  Layout placement() const;
  // The bar's background: elevated while it is the active one of two panes.
  QColor background(const Palette& palette) const;

  // The controls, for the host's tests and for accessibility.
  SymbolButton* button(ToolbarControl control) const;
  SymbolButton* backButton() const { return back_; }
  SymbolButton* forwardButton() const { return forward_; }
  SymbolButton* upButton() const { return up_; }
  SymbolButton* searchButton() const { return searchButton_; }
  SearchField* searchField() const { return field_; }
  BreadcrumbBar* breadcrumbBar() const { return crumbs_; }
  QMenu* displayMenu() const { return displayMenu_; }
  QMenu* sortMenu() const { return sortMenu_; }
  QMenu* overflowMenu() const { return overflowMenu_; }
  // The popovers while they show.
  AnchoredPopover* searchPopover() const { return searchPopover_; }
  SearchField* popoverField() const;
  AnchoredPopover* composePopover() const { return composePopover_; }
  bool showsSearchPopover() const { return searchPopover_ != nullptr; }
  bool showsCompose() const { return composePopover_ != nullptr; }
  // The search field with the focus: the row's, or the popover's below the compact tier.
  bool isSearchFieldFocused() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;

 private:
  void bind();
  ToolbarMenuContext menuContext() const;
  // Fills a menu with its items each time it opens, from the state at that moment.
  using MenuContent = std::function<void(QMenu&)>;
  SymbolButton* makeButton(const QString& symbol, double width);
  // A button whose click opens `menu` (made here) below it, and nothing else.
  SymbolButton* makeMenu(const QString& symbol, double width, QMenu*& menu, MenuContent build);
  void refresh();
  void place();
  void openSearchPopover(bool focus);
  void openCompose();
  void focusSearch(const QString& name, const std::optional<QString>& object);

  PaneModel& pane_;
  AppState::PaneSide side_;
  bool isActive_;
  bool paneGone_ = false;
  // A copy of its own: the view-mode button writes the settings through it.
  Graph graph_;
  const ComposeContent compose_;
  SymbolButton* back_;
  SymbolButton* forward_;
  SymbolButton* up_;
  SymbolButton* searchButton_;
  SearchField* field_;
  QList<std::pair<ToolbarControl, SymbolButton*>> controls_;
  QMenu* displayMenu_ = nullptr;
  QMenu* sortMenu_ = nullptr;
  QMenu* overflowMenu_ = nullptr;
  BreadcrumbBar* crumbs_;
  QPointer<AnchoredPopover> searchPopover_;
  QPointer<AnchoredPopover> composePopover_;
};

}  // namespace navrillo
