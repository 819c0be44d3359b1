#include "shell/content_view.hpp"

#include <QApplication>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "cloud/accounts.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "shell/detail/sidebar_controls.hpp"
#include "shell/handles.hpp"

namespace navrillo {

namespace {

// The narrow stand-in for a collapsed sidebar, with the button that opens it again and a line on
// the edge that faces the panes.
class Rail : public QWidget {
 public:
  void setTrailing(bool trailing) {
    trailing_ = trailing;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const Palette palette = environmentPalette(this);
    QPainter p(this);
    p.fillRect(rect(), palette.sidebarBackground);
    // The line faces the panes: on the leading side of a trailing rail, else on its trailing side.
    const bool onLeft = trailing_ != (layoutDirection() == Qt::RightToLeft);
    p.fillRect(onLeft ? QRectF(0, 0, 1, height()) : QRectF(width() - 1, 0, 1, height()), palette.separator);
  }

 private:
  bool trailing_ = false;
};

// The pane's share of `avail` with a floor for each pane of min(half, 220).
double leftWidth(double avail, double fraction) {
  const double minPane = std::min(0.5 * avail, 220.0);
  return std::max(minPane, std::min(fraction * avail, avail - minPane));
}

}  // namespace

ContentView::ContentView(const Graph& graph, QWidget* parent)
    : ContentView(graph, ContentOptions{}, parent) {}

ContentView::ContentView(const Graph& graph, ContentOptions options, QWidget* parent)
    : QWidget(parent),
      graph_(graph),
      options_(std::move(options)),
      app_(graph_.appState),
      texts_(graph_.localization),
      defaults_(graph_.defaults),
      sidebarWidth_(defaults_.sidebarWidth()) {
  ribbon_ = new ToolPanel(PanelGraph(graph_, options_.ribbon), true, this);
  // Its fill does not depend on its size: a resize draws again only what moved, changed or was
  // uncovered, and leaves the sidebar and the ribbon's tiles as they are.
  repaintOnlyUncoveredOnResize(this);
  rail_ = new Rail;
  rail_->setParent(this);
  auto* railColumn = new QVBoxLayout(rail_);
  railColumn->setContentsMargins(1, 4, 1, 4);
  auto* button = new SymbolButton({}, QSizeF(22, 22), 11, Tone::secondary);
  button->setHelp(texts_.t(QStringLiteral("panel.expand")));
  connect(button, &QAbstractButton::clicked, this, [this] { app_.setSidebarCollapsed(false); });
  railButton_ = button;
  railColumn->addWidget(button, 0, Qt::AlignHCenter);
  railColumn->addStretch(1);
  sidebarHandle_ =
      new ResizeHandle(storedSize(sidebarWidth_, &Defaults::setSidebarWidth), 150, 320, false, this);
  split_ = new SplitHandle({[this] { return splitFraction_; },
                            [this](double v) {
                              splitFraction_ = v;
                              place();
                            }},
                           this);
  followTheme(this, graph_.theme);
  setLayoutDirection(texts_.layoutDirection());
  buildPreview();
  bind();
  sync();
  syncCompareSheet();
  syncSearchSheet();
  hostSheets();
  hostTools();
}

ContentView::~ContentView() = default;

void ContentView::bind() {
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, this,
          [this] { setLayoutDirection(texts_.layoutDirection()); });
  connect(&texts_, &LocalizationManager::languageChanged, this,
          [this] { setLayoutDirection(texts_.layoutDirection()); });
  // Which views stand where: the tabs shown, the second pane, the sidebar, the preview and the
  // side it previews.
  connect(&app_, &AppState::tabsChanged, this, &ContentView::sync);
  connect(&app_, &AppState::dualPaneChanged, this, &ContentView::sync);
  connect(&app_, &AppState::activeSideChanged, this, &ContentView::sync);
  connect(&app_, &AppState::sidebarChanged, this, &ContentView::sync);
  connect(&app_, &AppState::viewSettingsChanged, this, &ContentView::sync);
  connect(&app_, &AppState::alertChanged, this, &ContentView::showAlert);
  connect(&app_, &AppState::infoTargetChanged, this, &ContentView::syncInfoSheet);
  connect(&graph_.compare, &CompareStore::changed, this, &ContentView::syncCompareSheet);
  connect(&graph_.search, &SearchEngine::changed, this, &ContentView::syncSearchSheet);
}

void ContentView::followActivePane() {
  PaneModel* pane = app_.activePane();
  if (pane == previewSource_) return;
  for (const auto& c : previewLinks_) disconnect(c);
  previewLinks_.clear();
  previewSource_ = pane;
  previewLinks_ << connect(pane, &PaneModel::selectionChanged, this, &ContentView::syncPreview);
  previewLinks_ << connect(pane, &PaneModel::visibleItemsChanged, this, &ContentView::syncPreview);
}

SidebarEdge ContentView::effectiveEdge(SidebarEdge edge, bool dualPane) {
  return edge == SidebarEdge::center && !dualPane ? SidebarEdge::leading : edge;
}

double ContentView::barWidth(double total, bool dualPane, double sidebarWidth) {
  const double reserve = dualPane ? 486 : 320;
  return std::max(150.0, std::min(total - reserve - 6, sidebarWidth));
}

ContentView::Geometry ContentView::placementFor(const Inputs& in) {
  Geometry g;
  g.effectiveEdge = effectiveEdge(in.edge, in.dualPane);
  g.ribbon = QRectF(0, 0, std::max(0.0, in.width), std::min(in.ribbonHeight, std::max(0.0, in.height)));
  const double top = g.ribbon.bottom();
  const double h = std::max(0.0, in.height - top);
  auto rect = [h, top](double x, double w) { return QRectF(x, top, std::max(0.0, w), h); };
  auto panes = [&](double x, double w) {
    if (!in.dualPane) {
      g.left = rect(x, w);
      return;
    }
    const double avail = std::max(w - kSplitWidth, 0.0);
    const double lw = leftWidth(avail, in.splitFraction);
    g.left = rect(x, lw);
    g.split = rect(x + lw, kSplitWidth);
    g.splitTotal = avail;
    g.right = rect(x + lw + kSplitWidth, x + w - (x + lw + kSplitWidth));
  };
  if (g.effectiveEdge == SidebarEdge::center) {
    const double bar = in.collapsed ? kRailWidth : barWidth(in.width, true, in.sidebarWidth);
    const double handles = in.collapsed ? kSplitWidth : kSplitWidth + kHandleWidth;
    const double avail = std::max(in.width - bar - handles, 0.0);
    const double lw = leftWidth(avail, in.splitFraction);
    g.left = rect(0, lw);
    g.split = rect(lw, kSplitWidth);
    g.splitTotal = avail;
    double x = lw + kSplitWidth;
    if (in.collapsed) {
      g.rail = rect(x, kRailWidth);
    } else {
      g.sidebar = rect(x, bar);
      g.sidebarHandle = rect(x + bar, kHandleWidth);
    }
    x += bar + (in.collapsed ? 0 : kHandleWidth);
    g.right = rect(x, in.width - x);
    layoutPreview(in, g, 0, in.width);
  } else {
    const bool leading = g.effectiveEdge == SidebarEdge::leading;
    const double block =
        in.collapsed ? kRailWidth : barWidth(in.width, in.dualPane, in.sidebarWidth) + kHandleWidth;
    const double blockX = leading ? 0 : in.width - block;
    if (in.collapsed) {
      g.rail = rect(blockX, kRailWidth);
    } else {
      const double bar = block - kHandleWidth;
      // The handle stands between the sidebar and the panes.
      g.sidebar = rect(leading ? blockX : blockX + kHandleWidth, bar);
      g.sidebarHandle = rect(leading ? blockX + bar : blockX, kHandleWidth);
    }
    const double panesX = leading ? block : 0;
    const double panesW = std::max(0.0, in.width - block - sidePreviewRoom(in));
    panes(panesX, panesW);
    layoutPreview(in, g, panesX, panesW);
  }
  if (in.rtl) {
    const QRectF all(0, top, in.width, h);
    for (std::optional<QRectF>* r :
         {&g.sidebar, &g.sidebarHandle, &g.rail, &g.split, &g.right, &g.previewHandle, &g.preview})
      if (*r) **r = mirrored(**r, all, true);
    g.left = mirrored(g.left, all, true);
  }
  return g;
}

ContentView::Geometry ContentView::placement() const {
  Inputs in;
  in.width = width();
  in.height = height();
  in.ribbonHeight = ToolPanel::kHeight;
  in.edge = app_.sidebarEdge();
  in.dualPane = app_.isDualPane();
  in.collapsed = app_.sidebarCollapsed();
  in.rtl = layoutDirection() == Qt::RightToLeft;
  in.sidebarWidth = sidebarWidth_;
  in.splitFraction = splitFraction_;
  in.preview = app_.showPreview();
  in.previewWidth = previewWidth_;
  in.previewHeight = previewHeight_;
  return placementFor(in);
}

PaneView* ContentView::pane(AppState::PaneSide side) const {
  return side == AppState::PaneSide::left ? left_.data() : right_.data();
}

void ContentView::sync() {
  // The sidebar is made anew each time it is shown again, so its own state starts afresh.
  if (app_.sidebarCollapsed() && sidebar_) delete sidebar_;
  if (!app_.sidebarCollapsed() && !sidebar_) {
    sidebar_ = new SidebarView(graph_, options_.places, this);
    sidebar_->show();
  }
  // Each pane view belongs to one tab: another tab gets a view of its own. The keyboard of a view
  // that goes (a new or closed tab, the right side leaving) moves to the active side's view, so
  // the next key still reaches the panes.
  bool focusGone = false;
  auto ensure = [this, &focusGone](QPointer<PaneView>& slot, QString& id, PaneModel* model,
                                   AppState::PaneSide side, bool shown) {
    if (!shown || !model || id != model->id()) {
      if (slot && slot->isAncestorOf(QApplication::focusWidget())) focusGone = true;
      if (slot && slot->hasFocus()) focusGone = true;
      delete slot;
      id.clear();
    }
    if (shown && model && !slot) {
      slot = new PaneView(side, graph_, options_.panes, this);
      slot->show();
      id = model->id();
    }
  };
  ensure(left_, leftId_, app_.left(), AppState::PaneSide::left, true);
  ensure(right_, rightId_, app_.right(), AppState::PaneSide::right, app_.isDualPane());
  showAlert();
  syncInfoSheet();
  followActivePane();
  syncPreview();
  place();
  if (focusGone) focusActivePane();
}

void ContentView::focusActivePane() {
  PaneView* next = pane(app_.activeSide());
  if (!next) next = left_;
  if (next) next->setFocus(Qt::OtherFocusReason);
}

void ContentView::place() {
  const Geometry g = placement();
  const bool trailing = g.effectiveEdge == SidebarEdge::trailing;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  static_cast<Rail*>(rail_)->setTrailing(trailing);
  // "Backward" at a trailing rail, "forward" otherwise: pointing the way the sidebar opens.
  static_cast<SymbolButton*>(railButton_)
      ->setSymbol(trailing != rtl ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"));
  // Edges rounded, not widened: neighbours in the row share no pixel, so a repaint of one pane's
  // list does not reach the handle beside it.
  auto put = [](QWidget* w, const std::optional<QRectF>& r) {
    if (!w) return;
    w->setVisible(bool(r));
    if (r)
      w->setGeometry(QRect(QPoint(qRound(r->left()), qRound(r->top())),
                           QPoint(qRound(r->right()) - 1, qRound(r->bottom()) - 1)));
  };
  ribbon_->setGeometry(g.ribbon.toAlignedRect());
  put(sidebar_, g.sidebar);
  put(sidebarHandle_, g.sidebarHandle);
  put(rail_, g.rail);
  put(split_, g.split);
  put(left_, g.left);
  put(right_, g.right);
  // A trailing sidebar's handle stands before it: dragging towards the leading edge widens it.
  sidebarHandle_->setInvert(g.effectiveEdge == SidebarEdge::trailing);
  split_->setTotalWidth(g.splitTotal);
  placePreview(g);
}

Binding ContentView::storedSize(double& value, void (Defaults::*store)(double)) {
  return {[&value] { return value; },
          [this, &value, store](double v) {
            value = v;
            (defaults_.*store)(v);
            place();
          }};
}

double ContentView::sidePreviewRoom(const Inputs& in) {
  return in.preview && !in.dualPane ? kHandleWidth + in.previewWidth : 0;
}

void ContentView::layoutPreview(const Inputs& in, Geometry& g, double x, double w) {
  if (!in.preview) return;
  const double top = g.ribbon.bottom(), h = g.left.height();
  if (!in.dualPane) {
    // Beside the single pane, on its trailing side (before a trailing sidebar); the handle first.
    g.previewHandle = QRectF(x + w, top, kHandleWidth, h);
    g.preview = QRectF(x + w + kHandleWidth, top, in.previewWidth, h);
    return;
  }
  // Below the panes: what stands over it gives up the preview's height and its handle's; a row
  // lower than that leaves them none.
  const double above = std::max(0.0, h - in.previewHeight - kPreviewHandleHeight);
  const auto over = [x, w](const QRectF& r) { return r.left() >= x - 0.5 && r.right() <= x + w + 0.5; };
  if (over(g.left)) g.left.setHeight(above);
  for (std::optional<QRectF>* r : {&g.split, &g.right, &g.sidebar, &g.sidebarHandle, &g.rail})
    if (*r && over(**r)) (*r)->setHeight(above);
  g.previewHandle = QRectF(x, top + above, w, kPreviewHandleHeight);
  g.preview =
      QRectF(x, top + above + kPreviewHandleHeight, w, std::max(0.0, h - above - kPreviewHandleHeight));
}

std::optional<FileItem> ContentView::previewItem(const PaneModel* pane) {
  if (!pane) return std::nullopt;
  const QSet<QString>& selection = pane->selection();
  const QList<FileItem>& shown = pane->publishedItems();
  if (selection.isEmpty()) return shown.isEmpty() ? std::nullopt : std::optional<FileItem>(shown.first());
  for (auto it = shown.rbegin(); it != shown.rend(); ++it)
    if (selection.contains(it->url)) return *it;
  // Every selected item is filtered out of view: the last of them in the folder's order.
  const QList<FileItem> selected = pane->selectedItems();
  return selected.isEmpty() ? std::nullopt : std::optional<FileItem>(selected.last());
}

void ContentView::buildPreview() {
  previewWidth_ = defaults_.previewWidth();
  previewHeight_ = defaults_.previewHeight();
  // Beside a single pane the handle stands on the preview's leading side.
  previewWidthHandle_ =
      new ResizeHandle(storedSize(previewWidth_, &Defaults::setPreviewWidth), 220, 720, true, this);
  previewHeightHandle_ =
      new VerticalResizeHandle(storedSize(previewHeight_, &Defaults::setPreviewHeight), 160, 520, this);
  previewWidthHandle_->hide();
  previewHeightHandle_->hide();
}

void ContentView::syncPreview() {
  if (!app_.showPreview()) {
    // Shown again later, the preview starts afresh (fitted), as a new one does.
    delete preview_;
    return;
  }
  if (!preview_) {
    preview_ = new PreviewPane(
        texts_, [this] { app_.setShowPreview(false); }, this);
    preview_->show();
  }
  preview_->setItem(previewItem(app_.activePane()));
}

void ContentView::placePreview(const Geometry& g) {
  const bool dual = app_.isDualPane();
  const auto put = [](QWidget* w, const std::optional<QRectF>& r) {
    if (!w) return;
    w->setVisible(bool(r));
    if (r) w->setGeometry(r->toAlignedRect());
  };
  put(previewWidthHandle_, dual ? std::nullopt : g.previewHandle);
  put(previewHeightHandle_, dual ? g.previewHandle : std::nullopt);
  put(preview_, g.preview);
}

void ContentView::showAlert() {
  const auto& alert = app_.alert();
  if (!alert || shownAlert_ == alert->id) return;
  if (alertBox_) alertBox_->deleteLater();
  shownAlert_ = alert->id;
  // Window-modal and opened without a nested event loop; its texts are shown as they are.
  auto* box = new QMessageBox(QMessageBox::NoIcon, alert->title, alert->message, QMessageBox::Ok, this);
  box->button(QMessageBox::Ok)->setText(texts_.t(QStringLiteral("common.ok")));
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  const QUuid id = alert->id;
  connect(box, &QDialog::finished, this, [this, id] {
    if (app_.alert() && app_.alert()->id == id) app_.setAlert(std::nullopt);
    shownAlert_.reset();
  });
  alertBox_ = box;
  box->open();
}

void ContentView::decorate(QDialog* sheet) {
  // Window-modal over the module and opened without a nested event loop, in the theme's colours and
  // the interface's direction, and gone once closed.
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  followTheme(sheet, graph_.theme);
  auto direction = [this, sheet] { sheet->setLayoutDirection(texts_.layoutDirection()); };
  direction();
  connect(&texts_, &LocalizationManager::directionPreferenceChanged, sheet, direction);
  connect(&texts_, &LocalizationManager::languageChanged, sheet, direction);
}

void ContentView::syncCompareSheet() {
  CompareStore* store = &graph_.compare;
  if (store->isOpen() && !compareSheet_) {
    auto* sheet = new CompareWindow(*store, texts_, this);
    decorate(sheet);
    compareSheet_ = sheet;
    // Closing the sheet clears the flag itself; the pointer goes first so a new showing is free.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      if (compareSheet_ == sheet) compareSheet_ = nullptr;
    });
    sheet->open();
  } else if (!store->isOpen() && compareSheet_ && compareSheet_->isVisible()) {
    compareSheet_->close();
  }
}

void ContentView::syncSearchSheet() {
  SearchEngine& search = graph_.search;
  if (search.isOpen() && !searchSheet_) {
    // The folder the active pane shows now; a hit is shown in the pane active when it is asked.
    auto* sheet = new AdvancedSearchWindow(
        graph_, app_.activePane()->directory(),
        [this](const QString& folder) { app_.activePane()->navigate(folder, true); }, this);
    decorate(sheet);
    searchSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      if (searchSheet_ == sheet) searchSheet_ = nullptr;
    });
    sheet->open();
  } else if (!search.isOpen() && searchSheet_ && searchSheet_->isVisible()) {
    searchSheet_->close();
  }
}

void ContentView::resizeEvent(QResizeEvent*) {
  place();
}

void ContentView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  // The row is mirrored in a right-to-left layout: a change of direction places everything again.
  if (e->type() == QEvent::LayoutDirectionChange) place();
}

void ContentView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Shown with the keyboard nowhere in it, the window would hand it to the first control in its
  // tab order; the active pane takes it instead, where its keys and type-ahead work.
  if (!isAncestorOf(window()->focusWidget())) focusActivePane();
}

void ContentView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).windowBackground);
}

}  // namespace navrillo
