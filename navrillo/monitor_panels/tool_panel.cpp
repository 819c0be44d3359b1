/*
 * Builds the ribbon's row and runs what hangs from it: the system popover with its metric tiles,
 * the one expanded metric and the confirmation of quit requests. Engine signals lead to
 * refreshSummary and refreshTiles; the latter brings the set of tiles in line with the visible
 * kinds and hands each tile its figures, but only while the popover is visible. In the other
 * direction, setExpandedKind and reportPresence tell the engine what is expanded and whether the
 * ribbon can be seen. A quit raised in a tile goes through requestQuit and its dialog to execute.
 */
#include "monitor_panels/tool_panel.hpp"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/plain_text.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor_panels/activity_mirror.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/detail/ribbon_buttons.hpp"
#include "monitor_panels/transfer_detail_panel.hpp"

namespace navrillo {

namespace {
// The system popover's frame and the tiles' insets.
constexpr int kGroupWidth = 300, kGroupHeight = 440;

}  // namespace

ToolPanel::ToolPanel(PanelGraph graph, bool horizontal, QWidget* parent)
    : QWidget(parent), graph_(std::move(graph)), horizontal_(horizontal), factory_(standardDetailPanel) {
  systemOpen_ = graph_.defaults.systemGroupOpen();
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  row_ = new QWidget;
  rowLayout_ = new QHBoxLayout(row_);
  rowLayout_->setContentsMargins(12, 0, 12, 0);
  rowLayout_->setSpacing(8);
  systemButton_ = new SystemBarButton(row_);
  systemButton_->setToolTip(graph_.localization.t(QStringLiteral("ribbon.group.system")));
  systemButton_->setOpen(systemOpen_);
  connect(systemButton_, &QAbstractButton::clicked, this, &ToolPanel::toggleSystem);
  rowLayout_->addWidget(systemButton_, 0, Qt::AlignVCenter);
  // A 1 by 22 point rule between the groups.
  auto* separator = new PanelDivider(row_, Qt::Vertical);
  separator->setFixedHeight(22);
  rowLayout_->addWidget(separator, 0, Qt::AlignVCenter);
  buildTools();
  // The stretch takes up the spare width, so the buttons stay packed at the leading edge.
  rowLayout_->addStretch(1);
  row_->setFixedHeight(kHeight);
  scroll_->setWidget(row_);
  // The scroll area fills its widget with the style's window colour; the ribbon paints its own.
  row_->setAutoFillBackground(false);
  bottomLine_ = new PanelDivider(this);
  // The ribbon's fill, its scroll area and its row draw nothing that depends on their width: a
  // wider ribbon draws only the strip it gains, and its tiles stay as they are.
  for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(scroll_), scroll_->viewport(), row_})
    repaintOnlyUncoveredOnResize(w);

  MetricsEngine& engine = graph_.metrics;
  connect(&engine, &MetricsEngine::snapshotChanged, this, [this] {
    refreshSummary();
    refreshTiles();
  });
  for (auto signal : {&MetricsEngine::memorySnapshotChanged, &MetricsEngine::lastBatteryChanged,
                      &MetricsEngine::connectionsChanged})
    connect(&engine, signal, this, &ToolPanel::refreshTiles);
  // The battery can affect which kinds are visible, so the set of tiles is compared again and not
  // just the figures.
  connect(&engine, &MetricsEngine::hasBatteryChanged, this, &ToolPanel::rebuildTiles);
  connect(&NotificationCenter::shared(), &NotificationCenter::posted, this,
          [this](const QString& name, const std::optional<QString>&) {
            // A revealed item must be visible: the open detail panel closes.
            if (name == kExplorerDidReveal) setExpandedKind(std::nullopt);
          });
  mirror_ = new ActivityMirror(graph_, this);
  setToolContent(QStringLiteral("transfers"), [this] { return new TransferDetailPanel(graph_); });
  refreshSummary();
}

// These are deleted here because QWidget's destructor, which deletes remaining children, runs
// after this class's members are gone, and their handlers use those members. A QPointer whose
// object has already been deleted is null, and deleting null does nothing.
ToolPanel::~ToolPanel() {
  delete systemPopover_;
  for (const QPointer<Popover>& p : std::as_const(toolPopovers_)) delete p;
  delete quitDialog_;
}

QString ToolPanel::systemSummary() const {
  const MetricsEngine& e = graph_.metrics;
  return graph_.localization.t(QStringLiteral("system.summary"),
                               {e.state(MetricKind::cpu).headline, e.state(MetricKind::memory).headline});
}

void ToolPanel::refreshSummary() {
  systemButton_->setSummary(systemSummary());
}

void ToolPanel::setDetailPanelFactory(DetailPanelFactory factory) {
  factory_ = std::move(factory);
}

MetricTile* ToolPanel::tile(MetricKind kind) const {
  for (MetricTile* t : tiles_)
    if (t->kind() == kind) return t;
  return nullptr;
}

// Memory and battery figures are filled in for each kind; connections only for the network tile
// and disk throughput only for the disk tile, which leaves those fields at their defaults
// elsewhere.
PanelFigures ToolPanel::figuresFor(MetricKind kind) const {
  const MetricsEngine& e = graph_.metrics;
  PanelFigures f;
  f.state = e.state(kind);
  if (kind == MetricKind::network) f.connections = e.connections();
  f.memory = e.memorySnapshot();
  f.battery = e.state(MetricKind::battery);
  f.batterySnapshot = e.lastBattery();
  if (kind == MetricKind::disk) f.diskIO = e.diskIO();
  return f;
}

void ToolPanel::rebuildTiles() {
  // There is no layout until presentSystem has built the popover, so earlier calls do nothing.
  if (!tileLayout_) return;
  const QList<MetricKind> kinds = graph_.metrics.visibleKinds();
  QList<MetricKind> current;
  for (MetricTile* t : tiles_) current.append(t->kind());
  // The lists are compared in order, so a mere reordering also rebuilds. When they match, the
  // tiles are kept together with their state.
  if (kinds == current) return;
  // Collapse before the tiles go, so that the engine is not left with an expanded metric that has
  // no tile. This call can come back here through refreshTiles, but expandedKind_ is cleared by
  // then, so it does not repeat.
  if (expandedKind_ && !kinds.contains(*expandedKind_)) setExpandedKind(std::nullopt);
  qDeleteAll(tiles_);
  tiles_.clear();
  const QuitRequest quit = [this](const ProcessUsage& p, bool force) { requestQuit(p, force); };
  for (MetricKind k : kinds) {
    auto* t = new MetricTile(
        k, graph_,
        [this](MetricKind kind) {
          // A click on the expanded tile collapses it; a click on another tile moves the expansion
          // there.
          setExpandedKind(expandedKind_ == kind ? std::nullopt : std::optional(kind));
        },
        factory_, quit, tileStack_);
    connect(t, &MetricTile::detailDismissed, this, [this](MetricKind kind) {
      // A dismissal counts only while its kind is still the expanded one. When the expansion moves
      // from cpu to memory, expandedKind_ is already memory by the time the cpu tile collapses, so
      // a dismissal from that tile does not close the new one.
      if (expandedKind_ == kind) setExpandedKind(std::nullopt);
    });
    tiles_.append(t);
    // The layout ends with a stretch, so each tile goes just before it: with two tiles in place
    // the count is 3 and the next tile is inserted at 2.
    tileLayout_->insertWidget(tileLayout_->count() - 1, t);
  }
  // refreshTiles calls this method again, but the tiles now match the visible kinds, so that call
  // returns at the comparison.
  refreshTiles();
}

void ToolPanel::refreshTiles() {
  // Hidden tiles do not follow the samples; the popover brings them up to date when it opens.
  if (!systemPopover_ || !systemPopover_->isVisible()) return;
  rebuildTiles();
  for (MetricTile* t : tiles_) t->setFigures(figuresFor(t->kind()));
}

void ToolPanel::setExpandedKind(std::optional<MetricKind> kind) {
  if (kind == expandedKind_) return;
  expandedKind_ = kind;
  // Collapse first, so that only one detail popover is ever open.
  for (MetricTile* t : tiles_)
    if (t->kind() != kind) t->setExpanded(false);
  graph_.metrics.setExpanded(kind);
  refreshTiles();
  // Looked up only now, because refreshTiles may have replaced the tiles. A kind without a tile,
  // such as before the popover is first built, stays expanded for the engine alone.
  if (MetricTile* t = kind ? tile(*kind) : nullptr) t->setExpanded(true);
  Q_EMIT expandedKindChanged(kind);
}

void ToolPanel::toggleSystem() {
  setSystemOpen(!systemOpen_, true);
}

// Only the user's toggle passes store as true; a popover closed from outside changes the state but
// leaves the saved choice as it was.
void ToolPanel::setSystemOpen(bool open, bool store) {
  if (store) graph_.defaults.setSystemGroupOpen(open);
  if (open == systemOpen_) return;
  // Set before the popover is dismissed below: the dismissed signal calls this method again, and
  // that call then stops at the check above.
  systemOpen_ = open;
  systemButton_->setOpen(open);
  if (open) {
    presentSystem();
  } else {
    setExpandedKind(std::nullopt);
    if (systemPopover_) systemPopover_->dismiss();
  }
}

void ToolPanel::presentSystem() {
  // A hidden ribbon keeps its open flag but shows no popover; showEvent presents it when the
  // ribbon is first shown.
  if (!isVisible()) return;
  if (!systemPopover_) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setFixedSize(kGroupWidth, kGroupHeight);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    tileStack_ = new QWidget;
    tileLayout_ = new QVBoxLayout(tileStack_);
    tileLayout_->setContentsMargins(12 + 10, 12, 12, 12);
    tileLayout_->setSpacing(6);
    tileLayout_->addStretch(1);
    scroll->setWidget(tileStack_);
    tileStack_->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    systemPopover_ = new Popover(scroll, this);
    connect(systemPopover_, &Popover::dismissed, this, [this] {
      // Closed from outside: the group closes without storing the choice.
      setSystemOpen(false, false);
    });
    // Called directly, since refreshTiles skips a popover that is not yet visible. The figures
    // follow from the refreshTiles call after present.
    rebuildTiles();
  }
  // Margins are given as left and right, not leading and trailing, so the wide side is swapped by
  // hand: 22 left and 12 right for left-to-right text, 12 and 22 for right-to-left. Doing it at
  // each opening picks up a change of layout direction.
  tileLayout_->setContentsMargins(graph_.localization.layoutDirection() == Qt::RightToLeft ? 12 : 22, 12,
                                  graph_.localization.layoutDirection() == Qt::RightToLeft ? 22 : 12, 12);
  systemPopover_->present(systemButton_, Popover::Edge::bottom, graph_.localization.layoutDirection());
  refreshTiles();
}

void ToolPanel::requestQuit(const ProcessUsage& process, bool force) {
  pendingQuit_ = PendingQuit::make(process, force);
  // The dialog's handlers work from this copy, because pendingQuit_ can be reset or replaced
  // before they run.
  const PendingQuit request = *pendingQuit_;
  if (quitDialog_) {
    QMessageBox* old = quitDialog_;
    quitDialog_ = nullptr;
    // Disconnected before it closes, so that the old dialog's finished handler cannot clear the
    // request just stored, even if both carry the same id.
    old->disconnect(this);
    old->close();
    old->deleteLater();
  }
  const QuitConfirmation texts = QuitConfirmation::of(request, graph_.localization);
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(texts.title);
  // The title holds the process's name, which its owner chose: never read as markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(texts.title);
  box->setInformativeText(texts.message);
  QPushButton* confirm = box->addButton(texts.confirm, QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(texts.cancel, QMessageBox::RejectRole);
  // Cancel is both the default and the escape button, so neither Return nor Escape quits a process
  // by accident.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  connect(confirm, &QPushButton::clicked, this, [this, request] { execute(request); });
  // This handler and execute both clear the request. The order does not matter: whichever comes
  // second finds it gone, or finds another id, and emits nothing.
  connect(box, &QMessageBox::finished, this, [this, id = request.id] {
    // Any dismissal ends the request it was shown for.
    if (pendingQuit_ && pendingQuit_->id == id) {
      pendingQuit_.reset();
      Q_EMIT pendingQuitChanged();
    }
  });
  quitDialog_ = box;
  // open does not block, so the answer arrives only through the connections made above.
  box->open();
  Q_EMIT pendingQuitChanged();
}

void ToolPanel::execute(const PendingQuit& request) {
  if (auto alert = executeQuit(request, graph_.root, graph_.localization); alert)
    graph_.appState.setAlert(alert);
  if (pendingQuit_ && pendingQuit_->id == request.id) {
    pendingQuit_.reset();
    Q_EMIT pendingQuitChanged();
  }
}

bool ToolPanel::isOnScreen() const {
  if (!isVisible()) return false;
  const QWidget* top = window();
  if (top->isMinimized()) return false;
  // The native window is null until it has been created, which counts as not on screen.
  const QWindow* handle = top->windowHandle();
  return handle && handle->isExposed();
}

void ToolPanel::reportPresence() {
  graph_.metrics.setBrevaneVisible(isOnScreen());
}

// Called at each show, since the ribbon may by then sit in another window or its window may have a
// new native handle. The old filter is removed first, so a former window no longer triggers
// reports; if that window is already gone, its QPointer is null and there is nothing to remove.
void ToolPanel::watchWindow() {
  QWidget* top = window();
  if (top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
  }
  QWindow* handle = top->windowHandle();
  if (handle != watchedHandle_) {
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
    watchedHandle_ = handle;
    if (handle) handle->installEventFilter(this);
  }
}

bool ToolPanel::eventFilter(QObject* watched, QEvent* event) {
  // The window's exposure arrives after the widgets' show events, and minimizing changes no
  // widget's visibility: both are followed here.
  if ((watched == watchedHandle_ && event->type() == QEvent::Expose) ||
      (watched == watchedWindow_ && event->type() == QEvent::WindowStateChange))
    reportPresence();
  return QWidget::eventFilter(watched, event);
}

void ToolPanel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The activity mirror's filter sees this event first; the ribbon's own state has the last word.
  watchWindow();
  reportPresence();
  if (!shownOnce_) {
    shownOnce_ = true;
    graph_.disks.startBackgroundSweep();
    // The stored open group shows as soon as the bar does.
    if (systemOpen_)
      QTimer::singleShot(0, this, [this] {
        // Runs once control is back in the event loop, after the show event has finished. The
        // group may have been closed in between, so the flag is checked again.
        if (systemOpen_) presentSystem();
      });
  }
}

void ToolPanel::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A ribbon nobody sees samples nothing: hidden with the page, or its window minimized.
  reportPresence();
}

void ToolPanel::resizeEvent(QResizeEvent*) {
  scroll_->setGeometry(rect());
  // The scroll area covers the whole ribbon, including its last row of pixels (y = 47 at a height
  // of 48), so the line must be raised above it to be seen.
  bottomLine_->setGeometry(0, height() - 1, width(), 1);
  bottomLine_->raise();
}

void ToolPanel::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), environmentPalette(this).sidebarBackground);
}

}  // namespace navrillo
