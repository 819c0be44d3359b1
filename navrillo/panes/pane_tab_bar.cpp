/*
 * Keeps one Tab widget per tab of its side and lets the app state decide everything: clicks ask it
 * to select, add or close, and the bar changes only when tabsChanged comes back. refresh()
 * compares the tabs with what was last drawn, adjusts the number of widgets and calls place().
 * place() takes all measures from placement() and hands each widget its geometry and index through
 * present(); scrolling, resizing and a change of direction go straight there. Widgets belong to
 * positions, not to particular tabs, so each is given new content as tabs come and go.
 */
#include "panes/pane_tab_bar.hpp"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <cmath>

#include "foundation/file_system.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/symbol_button.hpp"
#include "foundation/kit/tooltip.hpp"
#include "panes/detail/menus.hpp"
#include "panes/detail/scroll_strip.hpp"

namespace navrillo {

namespace {
// Beside its title a closable tab spends 9 + 5 + 14 + 4 = 32 pixels, a lone tab without the close
// button 9 + 9 = 18.
constexpr double kTabRowPadding = 6, kTabSpacing = 3, kTabLeadingPad = 9, kTabTrailingPad = 9,
                 kTabClosePad = 4, kTabCloseGap = 5, kTabClose = 14, kTabNewTabW = 22, kTabNewTabH = 20,
                 kTabNewTabTrailing = 6, kTabRadius = 6;

// placement() measures titles with this font and Tab draws them with it; if the two differed, the
// demi-bold title of the current tab could be cut off.
QFont titleFontTab(bool current) {
  return kitFont(11, current ? QFont::DemiBold : QFont::Normal);
}
}  // namespace

// One tab: the whole rectangle selects it; its close button keeps its own action.
class PaneTabBar::Tab : public QAbstractButton {
 public:
  Tab(PaneTabBar& bar, QWidget* parent) : QAbstractButton(parent), bar_(bar) {
    // One tab of a side is current: an exclusive group, read as radio buttons.
    setCheckable(true);
    setAutoExclusive(true);
    setFocusPolicy(Qt::NoFocus);
    close_ = new SymbolButton(QStringLiteral("xmark"), {kTabClose, kTabClose}, 8,
                              SymbolButton::Tone::tertiary, this);
    // index_ is read at the click, not when connecting, so the button acts on the position the
    // widget holds by then.
    connect(close_, &QAbstractButton::clicked, this, [this] { bar_.app_.closeTab(bar_.side_, index_); });
    connect(this, &QAbstractButton::clicked, this, [this] { bar_.app_.selectTab(bar_.side_, index_); });
  }
  // Takes over the measures for the position this widget now stands for. The rectangles inside g
  // are relative to the tab and laid out left to right; mirroring happens here and in
  // paintEvent().
  void present(const TabGeometry& g, qsizetype index, const QString& closeHelp) {
    geometry_ = g;
    index_ = index;
    // The checked button of an exclusive group refuses to be unchecked: the state decides.
    setAutoExclusive(false);
    setChecked(g.isCurrent);
    setAutoExclusive(true);
    setAccessibleName(g.shownTitle);
    tooltip(this, g.path);
    // Hidden when the side has a single tab, since placement() then gives no close rectangle.
    close_->setVisible(g.close.has_value());
    if (g.close) {
      close_->setHelp(closeHelp);
      close_->move(mirrored(*g.close, QRectF(QPointF(), g.frame.size()), isRtl()).topLeft().toPoint());
    }
    update();
  }
  // Asks for visibility relative to the tab, so the answer holds even while the bar itself is not
  // on screen; null for a lone tab.
  SymbolButton* closeButton() const { return close_->isVisibleTo(this) ? close_ : nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(), geometry_.frame.size());
    // Other tabs paint no background and let the bar's own show through.
    if (geometry_.isCurrent) {
      p.fillPath(roundedRect(box, kTabRadius), palette.surfaceElevated);
      strokeInside(p, box, kTabRadius, withOpacity(palette.accent, 0.45), 1);
    }
    p.setFont(titleFontTab(geometry_.isCurrent));
    p.setPen(geometry_.isCurrent ? palette.textPrimary : palette.textSecondary);
    p.drawText(mirrored(geometry_.title, box, isRtl()),
               Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, geometry_.shownTitle);
  }
  // Only the state marks the current tab; a click asks for it and leaves the mark to the state.
  void nextCheckState() override {}
  // popup() returns at once, so the menu deletes itself on closing; being a child of the tab, it
  // also goes if the tab does.
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = bar_.makeContextMenu(index_, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }

 private:
  bool isRtl() const { return layoutDirection() == Qt::RightToLeft; }
  PaneTabBar& bar_;
  SymbolButton* close_;
  TabGeometry geometry_;
  // The position from the last present(); clicks and the context menu both act on it.
  qsizetype index_ = 0;
};

PaneTabBar::PaneTabBar(AppState& app, LocalizationManager& texts, AppState::PaneSide side, QWidget* parent)
    : QWidget(parent), app_(app), texts_(texts), side_(side) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(int(kHeight));
  strip_ = new ScrollStrip(this);
  newTab_ = new SymbolButton(QStringLiteral("plus"), {kTabNewTabW, kTabNewTabH}, 10,
                             SymbolButton::Tone::secondary, this);
  connect(newTab_, &QAbstractButton::clicked, this, [this] { app_.addTab(side_); });
  // The strip and the new-tab button have to exist by now, as binding connects to the one and
  // refreshing places both.
  bind();
  refresh();
}

void PaneTabBar::bind() {
  connect(strip_, &ScrollStrip::scrolled, this, &PaneTabBar::place);
  // The bar shows its side's tabs and their folders, nothing else of the state.
  connect(&app_, &AppState::tabsChanged, this, [this](AppState::PaneSide side) {
    if (side == side_) refresh();
  });
  connect(&texts_, &LocalizationManager::languageChanged, this, [this] {
    // Texts are not part of what refresh() compares, so without clearing the list it would return
    // early and keep the help in the old language.
    drawn_.clear();
    refresh();
  });
}

// A root folder has no name of its own, so its whole path is the title.
QString PaneTabBar::title(const PaneModel& pane) {
  const QString last = FileSystemService::lastComponent(pane.directory());
  if (last.isEmpty() || last == QLatin1String("/")) return pane.directory();
  return last;
}

// Works out the measures without touching a widget. The new-tab button and the strip are mirrored
// here for a right-to-left bar; the tabs' frames stay in the strip's content coordinates and are
// mapped in place().
PaneTabBar::Layout PaneTabBar::placement() const {
  Layout out;
  const double w = width();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF bounds(0, 0, w, kHeight);
  // The button keeps its place at the end and the strip gets the rest: a bar 300 wide has the
  // button at 300 - 6 - 22 = 272, so the strip is 272 wide.
  const QRectF newTab(w - kTabNewTabTrailing - kTabNewTabW, (kHeight - kTabNewTabH) / 2, kTabNewTabW,
                      kTabNewTabH);
  out.newTab = mirrored(newTab, bounds, rtl);
  out.strip = mirrored(QRectF(0, 0, std::max(0.0, newTab.left()), kHeight), bounds, rtl);

  const QList<PaneModel*> tabs = app_.tabs(side_);
  const qint64 current = app_.tabIndex(side_);
  // The last tab of a side offers no close button, and its title gets the smaller trailing pad
  // instead.
  const bool closable = tabs.size() >= 2;
  const double trailing = closable ? kTabCloseGap + kTabClose + kTabClosePad : kTabTrailingPad;
  double x = kTabRowPadding;
  for (qsizetype i = 0; i < tabs.size(); ++i) {
    TabGeometry g;
    g.id = tabs[i]->id();
    g.path = tabs[i]->directory();
    g.isCurrent = i == current;
    const QString full = Formatters::shownName(title(*tabs[i]));
    const QFontMetricsF fm(titleFontTab(g.isCurrent));
    const double natural = std::ceil(fm.horizontalAdvance(full));
    // The natural width is held between the limits. A title of 50 in a closable tab asks for 9 +
    // 50 + 23 = 82; at the upper limit the title gets what the pads leave over and is elided in
    // the middle.
    const double width = std::clamp(kTabLeadingPad + natural + trailing, kMinTabWidth, kMaxTabWidth);
    const double titleWidth = std::min(natural, width - kTabLeadingPad - trailing);
    // A short title sits in the middle of the narrowest tab, with its close button beside it.
    const double lead =
        std::max(0.0, (width - (kTabLeadingPad + titleWidth + trailing)) / 2) + kTabLeadingPad;
    // The extra half pixel keeps rounding from eliding a title that fits exactly.
    g.shownTitle = fm.elidedText(full, Qt::ElideMiddle, titleWidth + 0.5);
    g.frame = QRectF(x, (kHeight - kTabHeight) / 2, width, kTabHeight);
    g.title = QRectF(lead, 0, titleWidth, kTabHeight);
    if (closable)
      g.close = QRectF(lead + titleWidth + kTabCloseGap, (kTabHeight - kTabClose) / 2, kTabClose, kTabClose);
    out.tabs.append(g);
    x += width + kTabSpacing;
  }
  // After the loop x stands one gap past the last tab. Two tabs of 100 take x from 6 to 109 to
  // 212, and 212 - 3 + 6 gives 215.
  out.contentWidth = tabs.isEmpty() ? 2 * kTabRowPadding : x - kTabSpacing + kTabRowPadding;
  return out;
}

// Null for an index out of range, as closeButton() below, which also gives null when the tab shows
// no close button.
QAbstractButton* PaneTabBar::tabButton(qsizetype index) const {
  return index >= 0 && index < tabs_.size() ? tabs_[index] : nullptr;
}

SymbolButton* PaneTabBar::closeButton(qsizetype index) const {
  return index >= 0 && index < tabs_.size() ? tabs_[index]->closeButton() : nullptr;
}

QMenu* PaneTabBar::makeContextMenu(qsizetype index, QWidget* parent) {
  auto* menu = new QMenu(parent);
  themeMenu(*menu, environmentPalette(this), texts_.layoutDirection());
  menu->addAction(texts_.t(QStringLiteral("tab.new")), this, [this] { app_.addTab(side_); });
  // The same condition as for the close button, so a lone tab cannot be closed from the menu
  // either.
  if (app_.tabs(side_).size() >= 2)
    menu->addAction(texts_.t(QStringLiteral("tab.close")), this,
                    [this, index] { app_.closeTab(side_, index); });
  return menu;
}

void PaneTabBar::refresh() {
  // Holds everything about the tabs that the bar shows: anything new that a tab displays has to be
  // added here, or its changes would be skipped. The current index is in it even without tabs, so
  // it is never empty and the first call, against an empty drawn_, goes through.
  QStringList now;
  for (PaneModel* t : app_.tabs(side_)) now << t->id() << t->directory();
  now << QString::number(app_.tabIndex(side_));
  if (now == drawn_) return;
  drawn_ = now;
  const qsizetype count = app_.tabs(side_).size();
  // A tab may go while its own close button's click is still being handled: it leaves later.
  while (tabs_.size() > count) {
    // It is the last widget that goes, whichever tab was closed: after closing the first of three,
    // the remaining two widgets are given the new first and second tabs in place().
    Tab* gone = tabs_.takeLast();
    gone->hide();
    gone->deleteLater();
  }
  while (tabs_.size() < count) {
    // A child of the strip, so the tabs scroll within it and do not cover the new-tab button. It
    // is shown explicitly because a child added to a visible parent stays hidden.
    auto* tab = new Tab(*this, strip_);
    tab->show();
    tabs_.append(tab);
  }
  newTab_->setHelp(texts_.t(QStringLiteral("tab.new")));
  place();
}

void PaneTabBar::place() {
  const Layout l = placement();
  // The strip gets its size and content width before the loop asks it where each tab lies.
  strip_->setGeometry(l.strip.toRect());
  strip_->setContentWidth(l.contentWidth);
  newTab_->move(l.newTab.topLeft().toPoint());
  const QString closeHelp = texts_.t(QStringLiteral("tab.close"));
  // Both lengths are checked because placement() reads the state's tabs as they are now, while
  // tabs_ follows only in refresh(); a resize in between may find them different.
  for (qsizetype i = 0; i < tabs_.size() && i < l.tabs.size(); ++i) {
    tabs_[i]->setGeometry(strip_->place(l.tabs[i].frame).toRect());
    tabs_[i]->present(l.tabs[i], i, closeHelp);
  }
}

// Wide enough to show every tab without scrolling, plus 22 + 6 for the new-tab button and its
// margin.
QSize PaneTabBar::sizeHint() const {
  return QSize(int(std::ceil(placement().contentWidth + kTabNewTabW + kTabNewTabTrailing)), int(kHeight));
}

void PaneTabBar::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.fillRect(rect(), palette.sidebarBackground);
  // The separator takes the lowest pixel row, within the bar's fixed height.
  p.fillRect(QRectF(0, kHeight - 1, width(), 1), palette.separator);
}

void PaneTabBar::resizeEvent(QResizeEvent*) {
  place();
}

void PaneTabBar::changeEvent(QEvent* event) {
  // The size may stay the same when the direction flips, so no resize would bring the mirrored
  // positions.
  if (event->type() == QEvent::LayoutDirectionChange) place();
  QWidget::changeEvent(event);
}

}  // namespace navrillo
