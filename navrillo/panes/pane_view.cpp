/*
 * Builds and runs one side's file pane: the tab bar, the toolbar, a content area that shows a
 * list, a grid or an empty state, and a status bar, under an overlay for borders. The look is
 * worked out in placement() from the tab's model, the app state and the view's size; refresh()
 * hands it to the children, and the painters here ask for it again as they draw. Clicks, keys and
 * drops go the other way, to AppState or the PaneModel, whose signals then lead back to refresh().
 * The constructor must create every child before linkPane(), which makes the first refresh.
 */
#include "panes/pane_view.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "foundation/folder_sizes.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/pane_icons.hpp"
#include "inspectors/file_inspector.hpp"
#include "inspectors/folder_inspector.hpp"
#include "tools/drag_drop.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

namespace {

constexpr double kEmptySymbolSize = 28, kEmptyTitleSize = 13, kEmptySubtitleSize = 11, kSubtitleWidth = 320;
constexpr double kStatusPadH = 10, kStatusSpacing = 8, kDot = 6, kStatusTextSize = 10.5, kSideLabelSize = 10;

// The empty, unreadable and access-needed states: a symbol, a title and a hint, centred; the
// access-needed state adds the button that asks for the folder.
class EmptyStateView : public QWidget {
 public:
  EmptyStateView(PaneView& pane, std::function<void()> grant) : QWidget(&pane), pane_(pane) {
    button_ = new QPushButton(this);
    connect(button_, &QPushButton::clicked, this, std::move(grant));
    button_->hide();
  }
  // The symbol, title and hint are read from the pane at each paint, but the button is a real
  // widget, so its text, visibility and place have to be set whenever the state changes.
  void refresh(const LocalizationManager& texts) {
    const std::optional<PaneView::EmptyState> state = pane_.placement().empty;
    button_->setVisible(state && state->offersGrant);
    button_->setText(texts.t(QStringLiteral("access.grant")));
    // After setText(): placement() centres the button by its size hint, which depends on the text.
    place();
    update();
  }
  struct Geometry {
    QRectF symbol, title;
    std::optional<QRectF> subtitle;
    std::optional<QRectF> button;
  };
  // Stacks the parts and centres the whole stack in the height. With a title 16 high and nothing
  // below it, the stack is 28 + 8 + 16 = 52; in a widget 400 high the symbol starts at 174 and the
  // title at 210. Without an empty state all rectangles stay null.
  Geometry placement() const {
    Geometry g;
    const std::optional<PaneView::EmptyState> state = pane_.placement().empty;
    if (!state) return g;
    const double titleH = QFontMetricsF(kitFont(kEmptyTitleSize)).height();
    double subtitleH = 0;
    // Ten pixels stay free on each side of a narrow pane: at width 300 the hint wraps at 280, and
    // from 340 up it keeps its full 320.
    const double subtitleW = std::min(kSubtitleWidth, width() - 20.0);
    // Measured with the font, width and wrapping that paintEvent() draws with, so the lines fit
    // the height reserved for them. The 1000 is only room to wrap in.
    if (state->subtitle)
      subtitleH = QFontMetricsF(kitFont(kEmptySubtitleSize))
                      .boundingRect(QRectF(0, 0, subtitleW, 1000), Qt::TextWordWrap | Qt::AlignHCenter,
                                    *state->subtitle)
                      .height();
    const double buttonH = state->offersGrant ? button_->sizeHint().height() : 0;
    const double stackH = kEmptySymbolSize + 8 + titleH + (state->subtitle ? 8 + subtitleH : 0) +
                          (state->offersGrant ? 10 + buttonH : 0);
    double y = (height() - stackH) / 2;
    const double cx = width() / 2.0;
    g.symbol = QRectF(cx - kEmptySymbolSize / 2, y, kEmptySymbolSize, kEmptySymbolSize);
    y += kEmptySymbolSize + 8;
    g.title = QRectF(0, y, width(), titleH);
    y += titleH;
    if (state->subtitle) {
      g.subtitle = QRectF(cx - subtitleW / 2, y + 8, subtitleW, subtitleH);
      y += 8 + subtitleH;
    }
    if (state->offersGrant) {
      const double w = button_->sizeHint().width();
      g.button = QRectF(cx - w / 2, y + 10, w, buttonH);
    }
    return g;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::optional<PaneView::EmptyState> state = pane_.placement().empty;
    if (!state) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette palette = environmentPalette(this);
    const Geometry g = placement();
    paintSymbol(p, state->symbol, g.symbol, kEmptySymbolSize, palette.textTertiary);
    p.setFont(kitFont(kEmptyTitleSize));
    p.setPen(palette.textSecondary);
    p.drawText(g.title, Qt::AlignCenter | Qt::TextSingleLine, state->title);
    if (g.subtitle) {
      p.setFont(kitFont(kEmptySubtitleSize));
      p.setPen(palette.textTertiary);
      p.drawText(*g.subtitle, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, *state->subtitle);
    }
  }
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  // With no button in the placement the old geometry stays, which does not show: refresh() hides
  // the button by the same offersGrant. toAlignedRect() rounds outwards, so the button does not
  // become smaller than its size hint.
  void place() {
    if (const auto b = placement().button) button_->setGeometry(b->toAlignedRect());
  }
  PaneView& pane_;
  QPushButton* button_;
};

// Draws the rectangles that PaneView::placement() laid out and works out no positions itself. They
// are measured against the pane's width, which is also this bar's width because the pane's column
// has no margins; a side margin there would put them off.
class StatusBarView : public QWidget {
 public:
  explicit StatusBarView(PaneView& pane) : QWidget(&pane), pane_(pane) {
    setFixedHeight(int(PaneView::kStatusHeight));
    // It fills all of itself: nothing under it is drawn again with it.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Palette palette = environmentPalette(this);
    p.fillRect(rect(), palette.sidebarBackground);
    p.fillRect(QRectF(0, 0, width(), 1), palette.separator);
    const PaneView::StatusBar s = pane_.placement().status;
    if (s.dot) {
      p.setPen(Qt::NoPen);
      p.setBrush(s.dotColor);
      p.drawEllipse(*s.dot);
    }
    if (s.sideLabel) {
      p.setFont(kitFont(kSideLabelSize, QFont::Medium));
      p.setPen(palette.textTertiary);
      p.drawText(*s.sideLabel, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine, s.sideText);
    }
    p.setFont(kitFont(kStatusTextSize));
    p.setPen(palette.textSecondary);
    // Shortened with the painter's current font, so the font must be set before this call.
    p.drawText(s.text, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
               QFontMetricsF(p.font()).elidedText(s.statusText, Qt::ElideRight, s.text.width()));
    if (s.spinner) {
      // A still arc: a spinner's turning adds nothing a test or a person waiting needs.
      p.setPen(QPen(palette.textTertiary, 1.5, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      // Angles count in sixteenths of a degree, anticlockwise from three o'clock: the arc starts
      // at twelve and runs 270 degrees round to three, leaving the upper right quarter open. The
      // inset of 1 keeps the 1.5 wide stroke inside its box.
      p.drawArc(s.spinner->adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
    }
  }

 private:
  PaneView& pane_;
};

// The active pane's accent edge and the drop outline, over the children and taking no clicks.
class PaneOverlay : public QWidget {
 public:
  explicit PaneOverlay(PaneView& pane, QWidget* content) : QWidget(&pane), pane_(pane), content_(content) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  // Covers only what it draws: the border's ring, or all of it while it shows a drop outline; a
  // repaint of the list inside then leaves it alone.
  void follow(const PaneView::Layout& l) {
    // With nothing to draw, the mask is a single pixel outside the widget. An empty region would
    // not do, since Qt takes that as no mask at all and the overlay would cover the whole pane
    // again.
    if (l.dropOutline)
      clearMask();
    else if (l.activeBorder)
      setMask(QRegion(rect()) - QRegion(rect().adjusted(1, 1, -1, -1)));
    else
      setMask(QRegion(-1, -1, 1, 1));
    update();
  }

 protected:
  // The ring is cut from rect(), so a new size needs a new mask.
  void resizeEvent(QResizeEvent*) override { follow(pane_.placement()); }
  void paintEvent(QPaintEvent*) override {
    const PaneView::Layout l = pane_.placement();
    if (!l.activeBorder && !l.dropOutline) return;
    QPainter p(this);
    const Palette palette = environmentPalette(this);
    // content_ is a sibling, not a child; its geometry can be used as it is because the overlay
    // lies at the pane's origin and so shares its coordinates.
    if (l.dropOutline) strokeInside(p, QRectF(content_->geometry()), 0, palette.accent, 2);
    if (l.activeBorder) strokeInside(p, QRectF(rect()), 0, withOpacity(palette.accent, 0.5), 1);
  }

 private:
  PaneView& pane_;
  QWidget* content_;
};

}  // namespace

PaneView::PaneView(AppState::PaneSide side, const Graph& graph, QWidget* parent)
    : PaneView(side, graph, PaneSeams{}, parent) {}

// The initialisers build on each other: app_ and texts_ come from graph_, and pane_ from app_.
// Members are initialised in the order of their declaration, so graph_ has to be declared before
// app_, and app_ before pane_. The model is that of the side's current tab and is not looked up
// again later.
PaneView::PaneView(AppState::PaneSide side, const Graph& graph, PaneSeams seams, QWidget* parent)
    : QWidget(parent),
      side_(side),
      graph_(graph),
      seams_(std::move(seams)),
      app_(graph_.appState),
      texts_(graph_.localization),
      pane_(app_.tabs(side)[app_.tabIndex(side)]) {
  // Gives PaneKeys its time when seams_.now is not set.
  clock_.start();
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAcceptDrops(true);
  keys_ = std::make_unique<PaneKeys>(PaneKeys::Host{
      &app_, &graph_.peek, side_, [this] { return pane_; }, [this](const FileItem& i) { open(i); },
      [this](const FileItem& i) { openRenameDialog(i); }, [this] { openTrashDialog(); },
      [this] {
        // Tells whether a text field of this same window has the focus. A read-only line edit does
        // not count as one, while a QTextEdit or QPlainTextEdit counts even when it is read-only.
        const QWidget* f = QApplication::focusWidget();
        if (!f || f->window() != window()) return false;
        if (const auto* line = qobject_cast<const QLineEdit*>(f)) return !line->isReadOnly();
        return qobject_cast<const QTextEdit*>(f) || qobject_cast<const QPlainTextEdit*>(f);
      },
      [this] { return seams_.now ? seams_.now() : clock_.elapsed(); }, &texts_});

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  tabBar_ = new PaneTabBar(app_, texts_, side_, this);
  column->addWidget(tabBar_);
  toolbar_ = new PaneToolbar(*pane_, side_, isActive(), graph_, {}, this);
  column->addWidget(toolbar_);
  contentArea_ = new QWidget(this);
  // The sticker layer is in no layout, so eventFilter() watches the area's resizes to keep the
  // layer as large as the area.
  contentArea_->installEventFilter(this);
  auto* area = new QVBoxLayout(contentArea_);
  area->setContentsMargins(0, 0, 0, 0);
  area->setSpacing(0);
  // The list, the grid and the empty state all exist for the whole life of the view; refresh()
  // only chooses which of them is shown.
  content_ = new QStackedWidget(contentArea_);
  const ItemViewEnvironment items{
      &app_, &texts_, &graph_.drag, &graph_.folderSizes, &graph_.folderNotes, &graph_.icons};
  list_ = new FileListView(*pane_, isActive(), callbacks(), items, content_);
  grid_ = new FileGridView(*pane_, isActive(), callbacks(), items, content_);
  empty_ = new EmptyStateView(*this, [this] {
    // Access to the home folder is asked for first. Once that grant is held and the pane still
    // cannot read its folder, the request is for that folder.
    if (graph_.bookmarks.hasHomeGrant())
      graph_.bookmarks.requestAccess(pane_->directory());
    else
      graph_.bookmarks.requestHomeAccess();
    pane_->reload();
  });
  content_->addWidget(list_);
  content_->addWidget(grid_);
  content_->addWidget(empty_);
  area->addWidget(content_, 1);
  column->addWidget(contentArea_, 1);
  status_ = new StatusBarView(*this);
  column->addWidget(status_);
  // Created after its siblings, so it lies above them, and kept out of the column, so
  // resizeEvent() has to size it.
  overlay_ = new PaneOverlay(*this, contentArea_);
  // Must come before linkPane(): the refresh() there, and hostNotes() within it, use peekLayer_.
  hostPeekLayer();

  bind();
  linkPane();
}

// Links the view to app-wide signals; those of the tab's own model are in linkPane(). With the
// view as receiver, Qt drops these links when it is destroyed.
void PaneView::bind() {
  // The side's tab count shows or hides the tab bar. A view belongs to one tab: when another tab of
  // the side is shown, the content layout replaces the whole view.
  connect(&app_, &AppState::tabsChanged, this, [this](AppState::PaneSide side) {
    if (side == side_) refresh();
  });
  // The active side's border, status dot and list colours.
  connect(&app_, &AppState::dualPaneChanged, this, &PaneView::refresh);
  connect(&app_, &AppState::activeSideChanged, this, &PaneView::refresh);
  connect(&texts_, &LocalizationManager::languageChanged, this, &PaneView::refresh);
  // The notification names the side it is for, so only that side opens the dialog. One without an
  // object opens nothing, as an empty optional does not equal a side's value.
  connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
          [this](const QString& name, const std::optional<QString>& object) {
            if (name == kExplorerNewFolder && object == rawValue(side_)) openNewFolderDialog();
          });
}

// Cut here, while the members still exist: Qt would do it only in QObject's destructor, and a
// model signal arriving before that would run refresh() on a half-destroyed view. The stored
// connections can be disconnected even if the model is already gone.
PaneView::~PaneView() {
  for (const auto& c : paneLinks_) disconnect(c);
}

// A lone pane counts as active. The accent border asks for more: placement() also wants dual pane
// for it, so a single pane is active but has no border.
bool PaneView::isActive() const {
  return !app_.isDualPane() || app_.activeSide() == side_;
}

// The callbacks are given by position, so their order must follow ItemViewCallbacks. The list and
// the grid each get their own set, with the same behaviour.
ItemViewCallbacks PaneView::callbacks() {
  return {[this] {
            app_.activate(side_);
            setFocus(Qt::MouseFocusReason);
          },
          [this](const FileItem& i) { open(i); },
          [this](const FileItem& i) { inspect(i); },
          [this](const QList<QString>& urls, const FileItem& target) { rowDrop(urls, target); },
          [this](const QList<QString>& urls) { paneDrop(urls); },
          [this](bool on) { setDropTargeted(on); }};
}

void PaneView::linkPane() {
  paneLinks_ << connect(pane_, &PaneModel::changed, this, &PaneView::refresh);
  paneLinks_ << connect(pane_, &PaneModel::isLoadingChanged, this, &PaneView::refresh);
  paneLinks_ << connect(pane_, &PaneModel::visibleItemsChanged, this, &PaneView::refresh);
  // Only drops the cached sum; statusText() adds it up again when it is next asked.
  paneLinks_ << connect(pane_, &PaneModel::itemsChanged, this, [this] { selectedBytes_.reset(); });
  // A new selection changes the status line's count and size, and nothing else of the pane (its
  // list draws the selection itself).
  paneLinks_ << connect(pane_, &PaneModel::selectionChanged, this, [this] {
    selectedBytes_.reset();
    status_->update();
  });
  refresh();
}

// Takes one placement() and applies it to all the children, so that they agree with each other. It
// runs on many signals and may find nothing changed.
void PaneView::refresh() {
  const Layout l = placement();
  tabBar_->setVisible(l.showsTabBar);
  const bool active = isActive();
  list_->setActive(active);
  grid_->setActive(active);
  toolbar_->setActive(active);
  content_->setCurrentWidget(l.content == Content::list   ? static_cast<QWidget*>(list_)
                             : l.content == Content::grid ? static_cast<QWidget*>(grid_)
                                                          : empty_);
  static_cast<EmptyStateView*>(empty_)->refresh(texts_);
  // Before the banner's visibility is set: after a change of folder this makes a new banner, and
  // the next line has to apply to that one.
  hostNotes();
  // The banner stands above the list, the grid or the empty state, not above an error.
  if (banner_) banner_->setVisible(l.content != Content::unreadable && l.content != Content::accessNeeded);
  // The peek state belongs to the graph, not to a pane. Two panes over the same graph would
  // otherwise both show its panels.
  peekLayer_->setVisible(active);
  status_->update();
  overlay_->raise();
  static_cast<PaneOverlay*>(overlay_)->follow(l);
}

// Runs on every refresh and again inside paint events, several times for one change, so it must
// not alter state or ask for a repaint; filling the selectedBytes_ cache through statusText() is
// the one exception. A load error comes before any items, and l.empty is set in every case except
// list and grid.
PaneView::Layout PaneView::placement() const {
  Layout l;
  l.showsTabBar = app_.tabs(side_).size() > 1;
  l.activeBorder = app_.isDualPane() && app_.activeSide() == side_;
  l.dropOutline = dropTargeted_;
  const LocalizationManager& t = texts_;
  if (pane_->loadError()) {
    // The error itself is not looked at: the sandbox setting alone chooses between the state with
    // the grant button and the one without.
    l.content = seams_.sandboxed ? Content::accessNeeded : Content::unreadable;
    if (seams_.sandboxed)
      l.empty = EmptyState{QStringLiteral("lock.fill"), t.t(QStringLiteral("access.needed")),
                           t.t(QStringLiteral("access.hint")), true};
    else
      l.empty = EmptyState{QStringLiteral("lock.fill"), t.t(QStringLiteral("pane.denied")),
                           t.t(QStringLiteral("pane.denied.hint")), false};
  } else if (!pane_->publishedItems().isEmpty() || pane_->isLoading()) {
    // A pane that is still loading keeps its list or grid even with no items yet, so the empty
    // message does not flash up before the listing arrives.
    l.content = pane_->viewMode() == ViewMode::grid ? Content::grid : Content::list;
  } else {
    l.content = Content::empty;
    const QString hint = t.t(QStringLiteral("filter.activeHint"));
    // The search text matters only when no kind filter is set. With the folders or files filter
    // on, the message names the filter, whether or not there is a search too.
    switch (pane_->filter()) {
      case ItemFilter::all:
        l.empty = pane_->searchText().isEmpty()
                      ? EmptyState{QStringLiteral("tray"), t.t(QStringLiteral("pane.empty")), std::nullopt}
                      : EmptyState{QStringLiteral("magnifyingglass"), t.t(QStringLiteral("pane.noResults")),
                                   std::nullopt};
        break;
      case ItemFilter::folders:
        l.empty = EmptyState{symbol(ItemFilter::folders), t.t(QStringLiteral("filter.emptyFolders")), hint};
        break;
      case ItemFilter::files:
        l.empty = EmptyState{symbol(ItemFilter::files), t.t(QStringLiteral("filter.emptyFiles")), hint};
        break;
    }
  }
  // The status bar, laid out left to right and mirrored for right-to-left.
  StatusBar& s = l.status;
  const double w = width();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF bounds(0, 0, w, kStatusHeight);
  // x is the left edge of the next part. In dual pane the dot takes 10 to 16 and the label starts
  // at 24; a label 30 wide ends at 54, so the text starts at 62. While loading in a pane 400 wide,
  // the spinner takes 378 to 390 and the text is 308 wide, ending 8 before it.
  double x = kStatusPadH;
  const Palette palette = environmentPalette(this);
  if (app_.isDualPane()) {
    s.dot = mirrored(QRectF(x, (kStatusHeight - kDot) / 2, kDot, kDot), bounds, rtl);
    s.dotColor = isActive() ? palette.accent : palette.border;
    x += kDot + kStatusSpacing;
    s.sideText =
        t.t(side_ == AppState::PaneSide::left ? QStringLiteral("pane.left") : QStringLiteral("pane.right"));
    const double labelW =
        QFontMetricsF(kitFont(kSideLabelSize, QFont::Medium)).horizontalAdvance(s.sideText) + 1;
    s.sideLabel = mirrored(QRectF(x, 4, labelW, kStatusHeight - 8), bounds, rtl);
    x += labelW + kStatusSpacing;
  }
  const double spinner = pane_->isLoading() ? 12 : 0;
  s.statusText = statusText();
  // Never below zero: in a very narrow pane the dot, label and spinner can need more than the
  // whole width.
  s.text =
      mirrored(QRectF(x, 4, std::max(0.0, w - kStatusPadH - x - (spinner ? spinner + kStatusSpacing : 0)),
                      kStatusHeight - 8),
               bounds, rtl);
  if (spinner)
    s.spinner = mirrored(QRectF(w - kStatusPadH - spinner, (kStatusHeight - spinner) / 2, spinner, spinner),
                         bounds, rtl);
  return l;
}

// With nothing selected, gives the number of published items. Otherwise it gives the number
// selected and the bytes of the selected files; folders count but add no bytes, so a folder with
// files of 300 and 200 bytes reads as 3 items and 500 bytes. The sum is kept because every paint
// of the status bar asks for it, and linkPane() drops it when the selection or the items change.
QString PaneView::statusText() const {
  const LocalizationManager& t = texts_;
  if (pane_->selection().isEmpty())
    return t.plural(QStringLiteral("pane.itemCount"), pane_->publishedItems().size());
  // Summed over the listing in place: a selection of ten thousand items would be copied out.
  if (!selectedBytes_) {
    qint64 total = 0;
    const QSet<QString>& selected = pane_->selection();
    for (const FileItem& i : pane_->items())
      if (!i.isDirectory && selected.contains(i.url)) total += i.size;
    selectedBytes_ = total;
  }
  return t.t(QStringLiteral("pane.selectionCount"),
             {qint64(pane_->selection().size()), Formatters::bytes(*selectedBytes_)});
}

// Asks the system for the keys held right now. The state Qt keeps from the last event it received
// can be out of date, for instance during a drag from another application.
Qt::KeyboardModifiers PaneView::modifiers() const {
  return seams_.modifiers ? seams_.modifiers() : QGuiApplication::queryKeyboardModifiers();
}

// With peek navigation on, a navigable item opens in a peek panel and the pane stays where it is.
// Holding Control goes past the panel, and an item that is not navigable goes straight to
// AppState::open().
void PaneView::open(const FileItem& item) {
  app_.activate(side_);
  if (app_.peekNavigation() && item.isNavigable() && !modifiers().testFlag(Qt::ControlModifier)) {
    graph_.peek.open(item, peekAnchor(pane_->publishedItems().indexOf(item)), std::nullopt, QSizeF(900, 600));
    return;
  }
  app_.open(item, *pane_);
}

// Steps down 25 for each row and stops at 380: row 0 gives 40, row 4 gives 140, row 13 gives 365,
// and from row 14 on it is 380. An item missing from the listing has row -1 and gets 40, like the
// first row.
QPointF PaneView::peekAnchor(qsizetype row) {
  return QPointF(90, row >= 0 ? std::min(40.0 + 25.0 * double(row), 380.0) : 40.0);
}

void PaneView::inspect(const FileItem& item) {
  app_.activate(side_);
  // An item outside the selection is selected first; one inside it leaves the selection alone, so
  // a click on one of five selected files inspects all five. If the item is still not selected
  // after that, it is inspected by itself.
  if (!pane_->selection().contains(item.url)) pane_->select(item, false, false);
  inspectorTargets_ = pane_->selection().contains(item.url) ? pane_->selectedItems() : QList<FileItem>{item};
  // The list hands over the item, not the click: the pointer is where the click was.
  const QRect shown(mapToGlobal(QPoint(0, 0)), size());
  presentInspector(shown.contains(QCursor::pos()) ? QCursor::pos() : shown.center());
}

// inspectorTargets_ decides what is shown: the file inspector when it holds items, the folder
// inspector for the pane's directory when it is unset.
void PaneView::presentInspector(QPoint at) {
  // The popover shown before goes without its close clearing what the new one is about.
  if (QPointer<ArrowPopover> shown = std::exchange(inspectorPopover_, nullptr)) shown->close();
  // The content needs its way to close before the popover that holds it exists. Both callbacks
  // therefore share this pointer, which is empty until open() returns; onClose does nothing while
  // it is.
  auto popover = std::make_shared<QPointer<ArrowPopover>>();
  auto onClose = [popover] {
    if (*popover) (*popover)->close();
  };
  QWidget* content = inspectorTargets_ ? static_cast<QWidget*>(new FileInspector(
                                             InspectorObjects(graph_), *inspectorTargets_, *pane_, onClose))
                                       : new FolderInspector(InspectorObjects(graph_), pane_->directory(),
                                                             *pane_, false, onClose);
  // The folder inspector stays about the folder the pane shows.
  if (auto* folder = qobject_cast<FolderInspector*>(content))
    connect(pane_, &PaneModel::directoryChanged, folder, &FolderInspector::setDirectory);
  content->adjustSize();
  QPointer<PaneView> self(this);
  *popover = inspectorPopover_ =
      ArrowPopover::open(this, QRect(at, QSize(1, 1)), content, ArrowPopover::ArrowEdge::trailing,
                         texts_.layoutDirection(), [self, popover] {
                           if (!self || self->inspectorPopover_ != *popover) return;
                           self->inspectorTargets_.reset();
                           self->showFolderInspector_ = false;
                         });
}

// The modifiers, the dropped paths and the destination together decide between moving and copying.
// The reload comes after the drop has been handed to AppState, to list the folder anew.
void PaneView::paneDrop(const QList<QString>& dropped) {
  const QList<QString> urls = graph_.drag.expand(dropped);
  const bool move = DragState::operation(modifiers(), urls, pane_->directory()) == DragState::Operation::move;
  app_.drop(urls, pane_->directory(), move, &graph_.activity, texts_);
  pane_->reload();
  graph_.drag.end();
  // A drop is not followed by a drag-leave event, so the drag's target state has to be ended here.
  setDropTargeted(false);
}

// Here the destination is the row's own url, so the choice between move and copy is made against
// that folder and not the one the pane shows.
void PaneView::rowDrop(const QList<QString>& urls, const FileItem& target) {
  const bool move = DragState::operation(modifiers(), urls, target.url) == DragState::Operation::move;
  app_.drop(urls, target.url, move, &graph_.activity, texts_);
  pane_->reload();
}

void PaneView::setDropTargeted(bool on) {
  // dragMoveEvent() calls this at every movement of the pointer, so a repeated value stops here.
  if (on == dropTargeted_) return;
  dropTargeted_ = on;
  overlay_->update();
}

KeyResult PaneView::handleKey(const QKeyEvent& event) {
  return keys_->handleKey(KeyPress::from(event));
}

// A key that PaneKeys does not handle goes to QWidget, which ignores it, and Qt then offers it to
// the parent.
void PaneView::keyPressEvent(QKeyEvent* event) {
  if (handleKey(*event) == KeyResult::handled)
    event->accept();
  else
    QWidget::keyPressEvent(event);
}

void PaneView::mousePressEvent(QMouseEvent* event) {
  app_.activate(side_);
  setFocus(Qt::MouseFocusReason);
  // Both sides are in the view's coordinates, as contentArea_ is its direct child. The popover
  // below needs the global position instead.
  if (event->button() == Qt::RightButton && contentArea_->geometry().contains(event->position().toPoint())) {
    showFolderInspector_ = true;
    presentInspector(event->globalPosition().toPoint());
    return;
  }
  // Reached by a left press anywhere on the view itself and by a right press outside the content
  // area. The test spares a selection change when there is nothing to clear.
  if (!pane_->selection().isEmpty()) pane_->setSelection({});
}

void PaneView::dragEnterEvent(QDragEnterEvent* event) {
  // An ignored enter event means that Qt sends no move or drop for this drag, so the handlers
  // below need not look for urls again.
  if (!event->mimeData()->hasUrls()) return event->ignore();
  event->acceptProposedAction();
  setDropTargeted(true);
}

void PaneView::dragMoveEvent(QDragMoveEvent* event) {
  event->acceptProposedAction();
  setDropTargeted(true);
}

void PaneView::dragLeaveEvent(QDragLeaveEvent*) {
  setDropTargeted(false);
}

void PaneView::dropEvent(QDropEvent* event) {
  paneDrop(droppedPaths(event->mimeData()));
  // Reported as a copy even when paneDrop() moved the files: a drag source told of a move may
  // delete the originals itself. accept() then keeps this action, where acceptProposedAction()
  // would put the proposed one back.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void PaneView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_->setGeometry(rect());
  overlay_->raise();
}

bool PaneView::eventFilter(QObject* watched, QEvent* event) {
  // stickers_ is null until the first hostNotes(), while the filter is already installed. The
  // event is only observed, so the area still gets it.
  if (watched == contentArea_ && event->type() == QEvent::Resize && stickers_)
    stickers_->setGeometry(contentArea_->rect());
  return QWidget::eventFilter(watched, event);
}

// Called on every refresh() but builds anew only when the directory has changed, since a banner
// and a sticker layer are each made for one folder. notesFolder_ holds nothing at first, so the
// first call always builds them.
void PaneView::hostNotes() {
  if (notesFolder_ == pane_->directory()) return;
  notesFolder_ = pane_->directory();
  // Later: a change of folder may come from inside one of their own handlers.
  for (QWidget* old : {static_cast<QWidget*>(banner_), static_cast<QWidget*>(stickers_)})
    if (old) {
      // Hidden at once, because deleteLater() leaves them in place until control is back in the
      // event loop and they would show along with the new ones.
      old->hide();
      old->deleteLater();
    }
  banner_ = new FolderNoteBanner(*notesFolder_, graph_.folderNotes, texts_, contentArea_);
  static_cast<QVBoxLayout*>(contentArea_->layout())->insertWidget(0, banner_);
  // Over the whole area in every state; only the stickers themselves take the pointer.
  stickers_ = new FolderStickerLayer(*notesFolder_, graph_.folderNotes, texts_, contentArea_);
  stickers_->setGeometry(contentArea_->rect());
  stickers_->show();
  // A new child is stacked above its siblings, so the fresh stickers would otherwise lie over the
  // peek panels.
  peekLayer_->raiseAbove();
}

void PaneView::hostPeekLayer() {
  peekLayer_ = new PeekLayer(
      graph_.peek,
      {app_, texts_, &graph_.activity, graph_.drag, seams_.clock, {}, [this] { return modifiers(); }},
      [this](const QString& url) { peekNavigate(url); }, contentArea_);
  // A right click on a peek row shows that row's file inspector, acting in this pane.
  peekLayer_->setInspectorFactory([this](const QList<FileItem>& items, std::function<void()> onClose) {
    auto* inspector = new FileInspector(InspectorObjects(graph_), items, *pane_, std::move(onClose));
    inspector->adjustSize();
    return static_cast<QWidget*>(inspector);
  });
}

void PaneView::peekNavigate(const QString& panelUrl) {
  // The address may be the closing panel's own: it is copied before the panels go.
  const QString url = panelUrl;
  graph_.peek.closeAll();
  // A file panel's file is shown selected in its folder: a pane cannot list a file.
  if (FileSystemService::makeItem(url).isNavigable())
    pane_->navigate(url, true);
  else
    app_.reveal(url);
}

void PaneView::paintEvent(QPaintEvent*) {
  // All of the view is filled (WA_OpaquePaintEvent): what lies under it is not drawn with it.
  QPainter p(this);
  p.fillRect(rect(), environmentPalette(this).windowBackground);
}

QString PaneView::rawNameOf(const FileItem& item) const {
  return FileSystemService::lastComponent(item.url);
}

// One dialog at a time: rejecting the one before closes it without running its onAccept. open()
// returns at once, so onAccept runs later, when callers have long returned, and must hold by value
// whatever it needs from them.
void PaneView::showDialog(PaneDialog* dialog, std::function<void(PaneDialog&)> onAccept) {
  if (dialog_) dialog_->reject();
  dialog_ = dialog;
  connect(dialog, &QDialog::accepted, this, [dialog, onAccept = std::move(onAccept)] { onAccept(*dialog); });
  dialog->open();
}

void PaneView::openNewFolderDialog() {
  const LocalizationManager& t = texts_;
  showDialog(new PaneDialog({t.t(QStringLiteral("dialog.newFolder.title")), std::nullopt,
                             t.t(QStringLiteral("dialog.newFolder.prompt")),
                             t.t(QStringLiteral("dialog.newFolder.default")),
                             t.t(QStringLiteral("common.add")), t.t(QStringLiteral("common.cancel")), false},
                            environmentPalette(this), t.layoutDirection(), this),
             [this](PaneDialog& d) { app_.makeFolder(d.field()->text(), *pane_, texts_); });
}

void PaneView::openRenameDialog(const FileItem& item) {
  const LocalizationManager& t = texts_;
  // The dialog does not block, so the tab's model may be gone by the time it is accepted. The
  // guarded pointer is then null and nothing is renamed. The item is captured as a copy, as the
  // listing can be reloaded in the meantime.
  QPointer<PaneModel> pane(pane_);
  showDialog(
      new PaneDialog({t.t(QStringLiteral("dialog.rename.title")), std::nullopt,
                      t.t(QStringLiteral("dialog.rename.prompt")), item.name,
                      t.t(QStringLiteral("common.rename")), t.t(QStringLiteral("common.cancel")), false},
                     environmentPalette(this), t.layoutDirection(), this),
      [this, item, pane](PaneDialog& d) {
        if (!pane) return;
        // The name as shown stands for the bytes it was shown for: an unchanged field renames
        // nothing, even where the shown name replaced bytes that are not text.
        const QString typed = d.field()->text();
        app_.rename(item, typed == item.name ? rawNameOf(item) : typed, *pane, texts_);
      });
}

void PaneView::openTrashDialog() {
  const LocalizationManager& t = texts_;
  // Guarded as in openRenameDialog(): if the model has gone before the answer comes, nothing is
  // moved. This dialog has no prompt, and its handler reads no field.
  QPointer<PaneModel> pane(pane_);
  showDialog(new PaneDialog({t.plural(QStringLiteral("dialog.trash.title"), pane_->selection().size()),
                             t.t(QStringLiteral("dialog.trash.message")),
                             std::nullopt,
                             {},
                             t.t(QStringLiteral("menu.moveToTrash")),
                             t.t(QStringLiteral("common.cancel")),
                             true},
                            environmentPalette(this), t.layoutDirection(), this),
             [this, pane](PaneDialog&) {
               if (pane) app_.moveToTrash(pane->selectedItems(), *pane, texts_);
             });
}

}  // namespace navrillo
