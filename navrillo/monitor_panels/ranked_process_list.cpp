/*
 * Shows ranked processes as panel rows and turns a reveal click, a context menu choice or the
 * panel's header button into a request to other parts of the program. Rows come in through
 * setProcesses, which fills the keyed model and then picks the page to show, the list or the note.
 * Nothing is quit here: the menu and the header button only call the QuitRequest callback, passing
 * a copy of the process and a force flag. Both offer the system monitor instead when the forceQuit
 * capability is off.
 */
#include "monitor_panels/ranked_process_list.hpp"

#include <QMenu>
#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "monitor/process_control.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"

namespace navrillo {

void preparePanelList(QListView* view, int verticalPadding) {
  view->setFrameShape(QFrame::NoFrame);
  view->viewport()->setAutoFillBackground(false);
  view->setAttribute(Qt::WA_TranslucentBackground);
  view->setStyleSheet(
      QStringLiteral("QListView { background: transparent; padding: %1px 0; }").arg(verticalPadding));
  // Without tracking, move events arrive only while a mouse button is held, and rows could not
  // follow the pointer.
  view->setMouseTracking(true);
  view->viewport()->setAttribute(Qt::WA_Hover);
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setFocusPolicy(Qt::NoFocus);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Makes the view ask for the size of each row instead of applying the first row's size to them
  // all.
  view->setUniformItemSizes(false);
}

void showQuitTopAction(DetailPanelShell& shell, QString& key, const QList<RankedProcess>& ranked,
                       const PanelGraph& graph, const QuitRequest& onRequestQuit) {
  const LocalizationManager& t = graph.localization;
  const bool quitTop = !ranked.isEmpty() && graph.capabilities.forceQuit;
  const QString title = quitTop ? t.t(QStringLiteral("memory.quitTop"), {ranked.first().usage.name})
                                : t.t(QStringLiteral("process.activityMonitor"));
  // Where the desktop has no monitor to start, the button stays, disabled, and says why.
  const bool monitor = quitTop || graph.desktop.canOpenSystemMonitor();
  // The suffix never reaches the button. It only makes the key of a disabled monitor button differ
  // from that of an enabled one with the same title, so a change in availability alone still
  // rebuilds the button.
  const QString shown = monitor ? title : title + QStringLiteral("\n-");
  // A matching key is not enough by itself: a shell that has no action yet still gets its button.
  if (shown == key && shell.action()) return;
  key = shown;
  if (quitTop) {
    // Copied because the ranked list is only borrowed for this call, while the button's callback
    // runs later.
    const ProcessUsage top = ranked.first().usage;
    shell.setAction(new PanelActionButton(QStringLiteral("xmark.circle"), title,
                                          PanelActionButton::Tone::danger, false,
                                          [onRequestQuit, top] { onRequestQuit(top, false); }));
  } else {
    // The callback keeps the address of the desktop services, not of the graph parameter, so those
    // services must outlive the button.
    DesktopServices* desktop = &graph.desktop;
    shell.setAction(new PanelActionButton(QStringLiteral("speedometer"), title,
                                          PanelActionButton::Tone::neutral, false,
                                          [desktop] { ProcessControl::openActivityMonitor(*desktop); }));
    shell.action()->setEnabled(monitor);
    shell.action()->setToolTip(monitor ? QString()
                                       : t.t(QStringLiteral("process.activityMonitor.unavailable")));
  }
}

RankedProcessModel::RankedProcessModel(QString symbol, QObject* parent)
    : KeyedListModel(parent), symbol_(std::move(symbol)) {}

QVariant RankedProcessModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const RankedProcess& r = rows()[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return r.usage.name;
    case PanelFileRow::ConfigRole: {
      PanelFileRow::Config c;
      c.symbol = symbol_;
      c.title = r.usage.name;
      c.subtitle = r.usage.executablePath;
      c.value = r.formatted;
      c.hasReveal = true;
      return QVariant::fromValue(c);
    }
    default:
      return {};
  }
}

RankedProcessList::RankedProcessList(const PanelGraph& graph, QString symbol, PaletteColor tint,
                                     const QString& emptyText, QuitRequest onRequestQuit, QWidget* parent)
    : QStackedWidget(parent), graph_(graph), onRequestQuit_(std::move(onRequestQuit)) {
  model_ = new RankedProcessModel(std::move(symbol), this);
  view_ = new QListView(this);
  preparePanelList(view_, 4);
  view_->setModel(model_);
  auto* delegate = new PanelFileRowDelegate(view_);
  delegate->setTint(std::move(tint));
  view_->setItemDelegate(delegate);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(view_, &QWidget::customContextMenuRequested, this, &RankedProcessList::showMenu);
  connect(delegate, &PanelFileRowDelegate::revealClicked, this, [this](const QModelIndex& index) {
    ProcessControl::reveal(model_->rows()[index.row()].usage, &graph_.appState);
  });
  empty_ = new PanelLabel(emptyText, kitFont(11), role(&Palette::textTertiary), this);
  empty_->setWrap(PanelLabel::Wrap::lines);
  empty_->setAlign(PanelLabel::Align::center);
  auto* emptyBox = new QWidget(this);
  auto* layout = new QVBoxLayout(emptyBox);
  layout->setContentsMargins(30, 0, 30, 0);
  layout->addStretch(1);
  layout->addWidget(empty_);
  layout->addStretch(1);
  // The note's box becomes page 0 and the view page 1, so the list starts on the note until
  // setProcesses brings rows.
  addWidget(emptyBox);
  addWidget(view_);
  setCurrentIndex(0);
}

void RankedProcessList::setProcesses(const QList<RankedProcess>& processes) {
  model_->setRows(processes);
  // The stacked page is the box that centres the label, not the label itself, hence the parent
  // widget.
  setCurrentWidget(processes.isEmpty() ? empty_->parentWidget() : static_cast<QWidget*>(view_));
}

QList<RankedProcessList::MenuItem> RankedProcessList::menuFor(int row) const {
  if (row < 0 || row >= model_->rowCount()) return {};
  // Taken by value so that the menu's actions keep to this process even if a new sample reorders
  // the rows while the menu is open.
  const ProcessUsage usage = model_->rows()[row].usage;
  const LocalizationManager& t = graph_.localization;
  if (!graph_.capabilities.forceQuit) {
    DesktopServices* desktop = &graph_.desktop;
    MenuItem item{t.t(QStringLiteral("process.activityMonitor")), false,
                  [desktop] { ProcessControl::openActivityMonitor(*desktop); }};
    if (!desktop->canOpenSystemMonitor())
      item.unavailable = t.t(QStringLiteral("process.activityMonitor.unavailable"));
    return {item};
  }
  const QuitRequest request = onRequestQuit_;
  return {{t.t(QStringLiteral("common.quit")), false, [request, usage] { request(usage, false); }},
          {t.t(QStringLiteral("common.forceQuit")), true, [request, usage] { request(usage, true); }}};
}

void RankedProcessList::showMenu(const QPoint& at) {
  // The position is in viewport coordinates, as indexAt expects, and is mapped to the screen from
  // the viewport below. A click beneath the last row finds no index and opens no menu.
  const QModelIndex index = view_->indexAt(at);
  if (!index.isValid()) return;
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu must live on the heap and delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const MenuItem& item : menuFor(index.row())) {
    QAction* action = menu->addAction(item.title);
    // The destructive item reads as such where the style shows roles; the text says it anyway.
    if (item.destructive) action->setProperty("destructive", true);
    if (!item.unavailable.isEmpty()) {
      action->setEnabled(false);
      action->setToolTip(item.unavailable);
      menu->setToolTipsVisible(true);
    }
    connect(action, &QAction::triggered, this, item.action);
  }
  menu->popup(view_->viewport()->mapToGlobal(at));
}

}  // namespace navrillo
