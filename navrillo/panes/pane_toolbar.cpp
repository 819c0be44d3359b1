/*
 * Lays out, paints and drives the bar at the top of one file pane. The constructor makes the
 * buttons once; from then on placementFor works out the rectangles for a width, and place shows,
 * hides and moves the widgets to match, so a narrower tier hides buttons rather than destroying
 * them. Clicks change the pane, AppState or the settings, and the bar looks at the result when
 * their signals call refresh, which rereads the state and ends in place. The pane is held by
 * reference and may be destroyed before the bar, so refresh and focusSearch test paneGone_ before
 * they touch it.
 */
#include "panes/pane_toolbar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/symbol_button.hpp"
#include "panes/detail/breadcrumb_bar.hpp"
#include "panes/detail/menus.hpp"
#include "panes/detail/search_field.hpp"
#include "panes/pane_toolbar_menus.hpp"

namespace navrillo {

namespace {
constexpr double kBarPad = 8, kBarRowSpacing = 6, kBarGroupSpacing = 2, kBarButtonW = 24, kBarButtonH = 22,
                 kBarDisplayMenuW = 26, kBarSymbolSize = 11, kBarAddressBottom = 5, kBarPopoverWidth = 240,
                 kBarPopoverPadding = 10;
// Three buttons with two gaps between them: 3 * 24 + 2 * 2 = 76.
constexpr double kBarNavigationWidth = 3 * kBarButtonW + 2 * kBarGroupSpacing;

// These widths must agree with the ones the constructor gives the buttons: place only moves a
// button and never resizes it, so a difference would show as uneven gaps.
double controlWidthBar(ToolbarControl c) {
  return c == ToolbarControl::displayMenu ? kBarDisplayMenuW : kBarButtonW;
}

// The order of the list is the order in the row, from the leading to the trailing end.
QList<ToolbarControl> controlsOfBar(ToolbarTier tier, bool offersCompose) {
  using C = ToolbarControl;
  // The three narrower tiers share one short list. What they drop (the filters, dual pane,
  // preview, display and sort) is offered by the overflow menu instead.
  QList<C> out = tier == ToolbarTier::wide
                     ? QList<C>{C::folderFilter, C::fileFilter, C::dualPane, C::preview,
                                C::displayMenu,  C::compose,    C::sortMenu, C::viewMode}
                     : QList<C>{C::compose, C::viewMode, C::overflowMenu};
  if (!offersCompose) out.removeAll(C::compose);
  return out;
}

// Meant for the two filter controls only; any other control would come out as the files filter.
ItemFilter filterOfBar(ToolbarControl c) {
  return c == ToolbarControl::folderFilter ? ItemFilter::folders : ItemFilter::files;
}
}  // namespace

QList<ToolbarControl> PaneToolbar::Layout::kinds() const {
  QList<ToolbarControl> out;
  for (const auto& [kind, rect] : controls) out.append(kind);
  return out;
}

// An empty result means that the tier has no place for the control, which place takes as the order
// to hide its button.
std::optional<QRectF> PaneToolbar::Layout::rect(ToolbarControl control) const {
  for (const auto& [kind, r] : controls)
    if (kind == control) return r;
  return std::nullopt;
}

ToolbarTier PaneToolbar::tier(double width) {
  if (width < kCompactFrom) return ToolbarTier::searchButton;
  if (width < kFullFrom) return ToolbarTier::compactField;
  if (width < kWideFrom) return ToolbarTier::fullField;
  return ToolbarTier::wide;
}

// Works from its arguments alone and touches no widget, so a layout can be asked for at a width
// the bar does not have.
PaneToolbar::Layout PaneToolbar::placementFor(double width, Qt::LayoutDirection direction, bool showsClear,
                                              bool offersCompose) {
  Layout l;
  l.tier = tier(width);
  const bool rtl = direction == Qt::RightToLeft;
  const QRectF bounds(0, 0, width, kHeight);
  // Positions are worked out as for left to right, and put flips them within the bar for right to
  // left. The rows, breadcrumbs and divider skip it because they are symmetric about the middle.
  auto put = [&](const QRectF& r) { return mirrored(r, bounds, rtl); };
  l.firstRow = QRectF(0, 0, width, kRowHeight);
  l.addressBar = QRectF(0, kRowHeight, width, kAddressHeight);
  // The width stops at zero, since a bar narrower than the two pads (16) would otherwise give a
  // negative one.
  l.breadcrumbs =
      QRectF(kBarPad, kRowHeight, std::max(0.0, width - 2 * kBarPad), kAddressHeight - kBarAddressBottom);
  l.divider = QRectF(0, kRowHeight + kAddressHeight, width, 1);

  // Centres the buttons in the first row: (34 - 22) / 2 = 6 above and below.
  const double y = (kRowHeight - kBarButtonH) / 2;
  l.back = put(QRectF(kBarPad, y, kBarButtonW, kBarButtonH));
  l.forward = put(QRectF(kBarPad + kBarButtonW + kBarGroupSpacing, y, kBarButtonW, kBarButtonH));
  l.up = put(QRectF(kBarPad + 2 * (kBarButtonW + kBarGroupSpacing), y, kBarButtonW, kBarButtonH));

  // From the trailing end: the view controls, then the search control; the spacer between the
  // navigation and the search control takes what is left.
  const QList<ToolbarControl> kinds = controlsOfBar(l.tier, offersCompose);
  double controlsWidth = 0;
  for (ToolbarControl c : kinds) controlsWidth += controlWidthBar(c);
  // Gaps lie only between neighbours. The wide tier with compose has eight controls: 7 * 24 + 26 =
  // 194, plus 7 * 2 = 14, makes 208.
  if (!kinds.isEmpty()) controlsWidth += kBarGroupSpacing * double(kinds.size() - 1);
  double x = width - kBarPad - controlsWidth;
  for (ToolbarControl c : kinds) {
    l.controls.append({c, put(QRectF(x, y, controlWidthBar(c), kBarButtonH))});
    x += controlWidthBar(c) + kBarGroupSpacing;
  }
  // Where the search control must end, one row spacing before the first view control. At width 500
  // with compose that is 500 - 8 - 208 - 6 = 278.
  const double searchEnd = width - kBarPad - controlsWidth - (kinds.isEmpty() ? 0 : kBarRowSpacing);
  if (l.tier == ToolbarTier::searchButton) {
    l.searchButton = put(QRectF(searchEnd - kBarButtonW, y, kBarButtonW, kBarButtonH));
  } else {
    l.compactField = l.tier == ToolbarTier::compactField;
    // What is left after the leading pad, the navigation buttons and a row spacing on either side
    // of the spacer. At width 500 with compose: 278 - (8 + 76 + 12) = 182.
    const double room = searchEnd - (kBarPad + kBarNavigationWidth + 2 * kBarRowSpacing);
    const double least =
        SearchField::widthFor(SearchField::minimumTextWidth(l.compactField), l.compactField, showsClear);
    const double most = SearchField::widthFor(SearchField::kMaximumTextWidth, l.compactField, showsClear);
    // The field fills the room but keeps within its own limits; std::clamp needs least to be no
    // greater than most. When the room is below least, the field keeps least and reaches into the
    // spacer, because its trailing end stays at searchEnd.
    const double w = std::clamp(room, least, most);
    const double h = SearchField::height();
    l.searchField = put(QRectF(searchEnd - w, (kRowHeight - h) / 2, w, h));
  }
  return l;
}

PaneToolbar::PaneToolbar(PaneModel& pane, AppState::PaneSide side, bool isActive, const Graph& graph,
                         ComposeContent compose, QWidget* parent)
    : QWidget(parent),
      pane_(pane),
      side_(side),
      isActive_(isActive),
      graph_(graph),
      compose_(std::move(compose)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(int(kHeight));
  // Every button gets its action as it is made: a braced empty action does not compile here, and the
  // menu buttons are made by makeMenu, which binds the button to its menu instead.
  auto tool = [this](const QString& symbol, auto act, double w = kBarButtonW) {
    SymbolButton* b = makeButton(symbol, w);
    connect(b, &QAbstractButton::clicked, this, std::move(act));
    return b;
  };
  back_ = tool(QStringLiteral("chevron.backward"), [this] { pane_.goBack(); });
  forward_ = tool(QStringLiteral("chevron.forward"), [this] { pane_.goForward(); });
  up_ = tool(QStringLiteral("chevron.up"), [this] { pane_.goUp(); });
  // A click opens the popover without moving the focus into its field; only focusSearch asks for
  // that.
  searchButton_ = tool(QStringLiteral("magnifyingglass"), [this] { openSearchPopover(false); });
  field_ = new SearchField(
      pane_, graph_.localization, false, [this] { openAdvancedSearch(pane_, graph_.search); }, this);
  // The clear button changes the width the field needs, so the row has to be laid out again when
  // it comes or goes.
  connect(field_, &SearchField::showsClearChanged, this, &PaneToolbar::place);

  using C = ToolbarControl;
  for (C c : {C::folderFilter, C::fileFilter}) {
    // The filter buttons act as switches: clicking the one that is on goes back to all, clicking
    // the other replaces it. The filter is captured by value because the loop variable is gone by
    // the time of a click.
    controls_.append({c, tool(symbol(filterOfBar(c)), [this, f = filterOfBar(c)] {
                        pane_.setFilter(pane_.filter() == f ? ItemFilter::all : f);
                      })});
  }
  // Made without a symbol, as are the preview, view mode and overflow buttons: theirs depends on
  // state, and the refresh at the end of the constructor sets it.
  controls_.append(
      {C::dualPane, tool({}, [this] { graph_.appState.setDualPane(!graph_.appState.isDualPane()); })});
  controls_.append(
      {C::preview, tool({}, [this] { graph_.appState.setShowPreview(!graph_.appState.showPreview()); })});
  controls_.append(
      {C::displayMenu, makeMenu(QStringLiteral("textformat.size"), kBarDisplayMenuW, displayMenu_,
                                [this](QMenu& m) { buildDisplayItems(m, menuContext(), width()); })});
  controls_.append({C::compose, tool(QStringLiteral("plus.square"), [this] { openCompose(); })});
  controls_.append({C::sortMenu, makeMenu(QStringLiteral("arrow.up.arrow.down"), kBarButtonW, sortMenu_,
                                          [this](QMenu& m) { buildSortItems(m, menuContext()); })});
  controls_.append({C::viewMode, tool({}, [this] {
                      const ViewMode next =
                          pane_.viewMode() == ViewMode::list ? ViewMode::grid : ViewMode::list;
                      pane_.setViewMode(next);
                      // The choice goes to the settings as well as to this pane.
                      graph_.defaults.setViewMode(rawValue(next));
                    })});
  controls_.append({C::overflowMenu, makeMenu({}, kBarButtonW, overflowMenu_, [this](QMenu& m) {
                      buildOverflowMenu(m, menuContext(), width());
                    })});

  crumbs_ = new BreadcrumbBar(pane_, this);
  // These two come last: refresh uses the buttons without a null check, and the place it calls
  // moves the breadcrumbs, so all of them must exist by now.
  bind();
  refresh();
}

void PaneToolbar::bind() {
  // A closed tab's model goes before the host replaces its bar: the bar stops answering then.
  connect(&pane_, &QObject::destroyed, this, [this] {
    // pane_ is a dangling reference from here on. AppState and the localization can still signal
    // the bar, so the flag keeps their handlers off it, and disabling the bar stops the clicks.
    paneGone_ = true;
    setEnabled(false);
  });
  // The tab's folder, history, search, sort and view mode; a selection changes nothing here.
  connect(&pane_, &PaneModel::changed, this, &PaneToolbar::refresh);
  // The dual-pane and preview buttons show their state.
  connect(&graph_.appState, &AppState::dualPaneChanged, this, &PaneToolbar::refresh);
  connect(&graph_.appState, &AppState::viewSettingsChanged, this, &PaneToolbar::refresh);
  connect(&graph_.localization, &LocalizationManager::languageChanged, this, &PaneToolbar::refresh);
  // Every posted notification arrives here, whatever its name; focusSearch sorts out the ones for
  // this bar.
  connect(&NotificationCenter::shared(), &NotificationCenter::posted, this, &PaneToolbar::focusSearch);
}

PaneToolbar::~PaneToolbar() {
  // The popovers go while the bar is still whole: hiding them reports back to it.
  for (AnchoredPopover* popover : {searchPopover_.data(), composePopover_.data()}) {
    if (!popover) continue;
    // Cuts the closed handler first, so that deleting the popover cannot call back into a bar that
    // is being destroyed.
    popover->disconnect(this);
    delete popover;
  }
}

void PaneToolbar::setActive(bool active) {
  if (active == isActive_) return;
  isActive_ = active;
  update();
}

// Compose counts as offered when the host passed a function for it, so an empty one leaves no gap
// in the row.
PaneToolbar::Layout PaneToolbar::placement() const {
  return placementFor(width(), layoutDirection(), field_->showsClear(), bool(compose_));
}

// With a single pane the active state makes no difference to the colour.
QColor PaneToolbar::background(const Palette& palette) const {
  return isActive_ && graph_.appState.isDualPane() ? palette.surfaceElevated : palette.windowBackground;
}

// Also finds buttons that the present tier hides. The constructor adds one for each
// ToolbarControl, and refresh relies on that when it uses the result unchecked; a new control
// needs its button there too.
SymbolButton* PaneToolbar::button(ToolbarControl control) const {
  for (const auto& [kind, b] : controls_)
    if (kind == control) return b;
  return nullptr;
}

SearchField* PaneToolbar::popoverField() const {
  return searchPopover_ ? searchPopover_->findChild<SearchField*>() : nullptr;
}

bool PaneToolbar::isSearchFieldFocused() const {
  if (SearchField* f = popoverField(); f && f->isFocused()) return true;
  return field_->isFocused();
}

// Put together anew for each opening, so the palette is the one in force at that moment.
ToolbarMenuContext PaneToolbar::menuContext() const {
  return {pane_, graph_.appState, graph_.localization, graph_.search, environmentPalette(this)};
}

SymbolButton* PaneToolbar::makeButton(const QString& symbol, double width) {
  return new SymbolButton(symbol, {width, kBarButtonH}, kBarSymbolSize, SymbolButton::Tone::primary, this);
}

SymbolButton* PaneToolbar::makeMenu(const QString& symbol, double width, QMenu*& menu, MenuContent build) {
  SymbolButton* button = makeButton(symbol, width);
  // The local copy is what the handlers capture; menu is a reference to the caller's pointer and
  // should not be kept past this call.
  QMenu* m = menu = new QMenu(this);
  connect(m, &QMenu::aboutToShow, this, [this, m, build = std::move(build)] {
    // Themed at each opening, before the items are built, because the palette or the language's
    // direction may have changed since the last one.
    themeMenu(*m, environmentPalette(this), graph_.localization.layoutDirection());
    if (build) build(*m);
  });
  connect(button, &QAbstractButton::clicked, this, [m, button] { popupBelow(*m, *button); });
  return button;
}

// Sets every button from the current state, hidden ones included, so a button is already right
// when a wider or narrower bar brings it back.
void PaneToolbar::refresh() {
  if (paneGone_) return;
  const LocalizationManager& t = graph_.localization;
  back_->setEnabled(pane_.canGoBack());
  back_->setHelp(t.t(QStringLiteral("toolbar.back")));
  forward_->setEnabled(pane_.canGoForward());
  forward_->setHelp(t.t(QStringLiteral("toolbar.forward")));
  up_->setEnabled(pane_.canGoUp());
  up_->setHelp(t.t(QStringLiteral("toolbar.up")));
  // The filled symbol tells that a search text is set even while the field itself is out of sight.
  searchButton_->setSymbol(pane_.searchText().isEmpty() ? QStringLiteral("magnifyingglass")
                                                        : QStringLiteral("magnifyingglass.circle.fill"));
  searchButton_->setHelp(t.t(QStringLiteral("toolbar.search")));

  using C = ToolbarControl;
  for (C c : {C::folderFilter, C::fileFilter}) {
    const ItemFilter f = filterOfBar(c);
    const bool on = pane_.filter() == f;
    SymbolButton* b = button(c);
    b->setSymbol(symbol(f) + (on ? QStringLiteral(".fill") : QString()));
    b->setTone(on ? SymbolButton::Tone::accent : SymbolButton::Tone::primary);
    b->setHighlighted(on);
    b->setOn(on);
    b->setHelp(t.t(labelKey(f)));
  }
  SymbolButton* dual = button(C::dualPane);
  dual->setSymbol(graph_.appState.isDualPane() ? QStringLiteral("rectangle.split.2x1.fill")
                                               : QStringLiteral("rectangle.split.2x1"));
  dual->setOn(graph_.appState.isDualPane());
  dual->setHelp(t.t(QStringLiteral("toolbar.dualPane")));
  SymbolButton* preview = button(C::preview);
  preview->setSymbol(graph_.appState.showPreview() ? QStringLiteral("sidebar.right")
                                                   : QStringLiteral("sidebar.squares.right"));
  preview->setOn(graph_.appState.showPreview());
  preview->setHelp(t.t(QStringLiteral("preview.toggle")));
  // The display menu shows its help as the system's own tooltip; the other controls use the kit's.
  SymbolButton* display = button(C::displayMenu);
  display->setToolTip(t.t(QStringLiteral("display.menu")));
  display->setAccessibleName(display->toolTip());
  button(C::compose)->setHelp(t.t(QStringLiteral("new.section")));
  button(C::sortMenu)->setHelp(t.t(QStringLiteral("toolbar.sort")));
  const bool list = pane_.viewMode() == ViewMode::list;
  SymbolButton* mode = button(C::viewMode);
  // The symbol and the help name the mode a click leads to, not the present one: a list shows the
  // grid symbol.
  mode->setSymbol(list ? QStringLiteral("square.grid.2x2") : QStringLiteral("list.bullet"));
  mode->setHelp(t.t(list ? QStringLiteral("toolbar.viewGrid") : QStringLiteral("toolbar.viewList")));
  const OverflowLook look = overflowLook(pane_.filter());
  SymbolButton* overflow = button(C::overflowMenu);
  overflow->setSymbol(look.symbol);
  overflow->setTone(look.accent ? SymbolButton::Tone::accent : SymbolButton::Tone::primary);
  overflow->setHelp(t.t(look.helpKey));
  place();
  update();
}

void PaneToolbar::place() {
  // One layout serves the whole pass, so the widgets cannot end up in different tiers.
  const Layout l = placement();
  back_->move(l.back.topLeft().toPoint());
  forward_->move(l.forward.topLeft().toPoint());
  up_->move(l.up.topLeft().toPoint());
  searchButton_->setVisible(l.searchButton.has_value());
  if (l.searchButton) searchButton_->move(l.searchButton->topLeft().toPoint());
  field_->setVisible(l.searchField.has_value());
  if (l.searchField) {
    // Set before the geometry, whose width was worked out for this form of the field.
    field_->setCompact(l.compactField);
    field_->setGeometry(l.searchField->toRect());
  }
  for (const auto& [kind, b] : controls_) {
    const std::optional<QRectF> r = l.rect(kind);
    b->setVisible(r.has_value());
    if (r) b->move(r->topLeft().toPoint());
  }
  crumbs_->setGeometry(l.breadcrumbs.toRect());
  // A wider tier has no search button, so its popover goes.
  if (!l.searchButton && searchPopover_) searchPopover_->close();
}

// A popover that is already open is kept, so a later call with focus set only moves the focus into
// it.
void PaneToolbar::openSearchPopover(bool focus) {
  if (!searchPopover_) {
    auto* content = new QWidget;
    content->setFixedWidth(int(kBarPopoverWidth - 2 * kBarPopoverPadding));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto* field = new SearchField(pane_, graph_.localization, false,
                                  [this] { openAdvancedSearch(pane_, graph_.search); });
    field->setFixedSize(field->sizeHint());
    // The row holds the field at a fixed size, so it must be measured again when the clear button
    // changes its hint. The field is its own context, which ends the connection with it.
    connect(field, &SearchField::showsClearChanged, field,
            [field] { field->setFixedSize(field->sizeHint()); });
    row->addWidget(field, 0, Qt::AlignCenter);
    searchPopover_ = new AnchoredPopover(content, kBarPopoverPadding, environmentPalette(this),
                                         graph_.localization.layoutDirection(), this);
    connect(searchPopover_, &AnchoredPopover::closed, this, [this] {
      // The popover is still sending its signal here, so its deletion waits for the event loop.
      // Clearing the pointer at once lets a new popover open before that.
      if (searchPopover_) searchPopover_->deleteLater();
      searchPopover_ = nullptr;
    });
    searchPopover_->showBelow(*searchButton_);
  }
  if (focus)
    if (SearchField* f = popoverField()) f->focusEditor();
}

void PaneToolbar::openCompose() {
  // The side becomes active even when no panel opens, as when one is already showing.
  graph_.appState.activate(side_);
  if (!compose_ || composePopover_) return;
  // The content keeps this callback and may run it late; the guarded pointer turns it into nothing
  // once the bar is gone.
  QPointer<PaneToolbar> self(this);
  QWidget* content = compose_(pane_.directory(), pane_, [self] {
    if (self && self->composePopover_) self->composePopover_->close();
  });
  if (!content) return;
  composePopover_ =
      new AnchoredPopover(content, 0, environmentPalette(this), graph_.localization.layoutDirection(), this);
  connect(composePopover_, &AnchoredPopover::closed, this, [this] {
    if (composePopover_) composePopover_->deleteLater();
    composePopover_ = nullptr;
  });
  composePopover_->showBelow(*button(ToolbarControl::compose));
}

void PaneToolbar::focusSearch(const QString& name, const std::optional<QString>& object) {
  // The pane test comes first, since the lines below compare and use the pane. A notification
  // without an object names no side and is ignored.
  if (paneGone_ || name != kExplorerFocusSearch || !object) return;
  // The side is read from which tab the pane is, as the key router names the active side's tab.
  const AppState::PaneSide mine =
      graph_.appState.left() == &pane_ ? AppState::PaneSide::left : AppState::PaneSide::right;
  if (*object != rawValue(mine)) return;
  // The lowest tier hides the field in the row, so there the popover's field takes the focus.
  if (placement().tier == ToolbarTier::searchButton)
    openSearchPopover(true);
  else
    field_->focusEditor();
}

QSize PaneToolbar::sizeHint() const {
  return QSize(int(kWideFrom), int(kHeight));
}

// A zero width lets the host shrink the pane through all the tiers; the hint above is only the
// preferred width.
QSize PaneToolbar::minimumSizeHint() const {
  return QSize(0, int(kHeight));
}

void PaneToolbar::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.fillRect(rect(), background(palette));
  p.fillRect(placement().divider, palette.separator);
}

void PaneToolbar::resizeEvent(QResizeEvent*) {
  // A new width can mean another tier, so controls may appear or vanish here as well as move.
  place();
}

void PaneToolbar::changeEvent(QEvent* event) {
  // The stored positions are for one direction only, so a change of direction needs them worked
  // out again.
  if (event->type() == QEvent::LayoutDirectionChange) place();
  QWidget::changeEvent(event);
}

}  // namespace navrillo
