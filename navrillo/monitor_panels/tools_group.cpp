// The ribbon's tools group: Terminal, Transfers, Scheduled Tasks, Notes and Settings.
#include <QHBoxLayout>

#include "backup/schedule_store.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "inspectors/notes_window.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/detail/ribbon_buttons.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

namespace {
// These ids are the keys of the button, content and popover tables and are compared again when a
// popover closes. The ToolPanel constructor registers the transfers window under the same text, so
// the two must stay equal.
const QString kTerminal = QStringLiteral("terminal"), kTransfers = QStringLiteral("transfers"),
              kSchedule = QStringLiteral("schedule"), kNotes = QStringLiteral("notes"),
              kSettings = QStringLiteral("settings");
}  // namespace

// Built anew at each call, so badges, active state and availability are those of the moment. The
// order here is the order of the buttons.
QList<ToolEntry> ToolPanel::toolEntries() const {
  const LocalizationManager& t = graph_.localization;
  const AppState& app = graph_.appState;
  // Local copies and moves count beside the cloud transfers and downloads.
  const int transfers =
      int(graph_.transfers.activeCount() + graph_.downloads.activeCount() + graph_.jobs.localCount());
  return {
      {kTerminal, QStringLiteral("apple.terminal"), t.t(QStringLiteral("tool.terminal")), role(&Palette::cpu),
       0, false,
       [this] {
         // The folder of the active pane at the moment of the click.
         if (graph_.appState.activePane())
           graph_.desktop.openTerminal(graph_.appState.activePane()->directory());
       },
       graph_.desktop.canOpenTerminal() ? QString() : t.t(QStringLiteral("tool.terminal.unavailable"))},
      {kTransfers, QStringLiteral("arrow.up.circle"), t.t(QStringLiteral("transfers.title")),
       role(&Palette::network), transfers, app.showTransfers(),
       [this] { graph_.appState.setShowTransfers(!graph_.appState.showTransfers()); }},
      {kSchedule, QStringLiteral("calendar.badge.clock"), t.t(QStringLiteral("schedule.title")),
       role(&Palette::memory), graph_.schedule.missedOnLaunch(), false,
       [this] { graph_.appState.setShowSchedule(true); }},
      {kNotes, QStringLiteral("note.text"), t.t(QStringLiteral("notes.title")), role(&Palette::disk), 0,
       false, [this] { graph_.appState.setShowNotes(true); }},
      {kSettings, QStringLiteral("gearshape"), t.t(QStringLiteral("settings.title")),
       role(&Palette::textSecondary), 0, false, [this] { graph_.appState.setShowSettings(true); }},
  };
}

// Runs once, from the constructor, after rowLayout_ exists and before the closing stretch is
// added. Later changes go through refreshTools, which updates these same buttons.
void ToolPanel::buildTools() {
  for (const ToolEntry& entry : toolEntries()) {
    auto* button = new ToolBarButton(entry.id, row_);
    toolButtons_.insert(entry.id, button);
    rowLayout_->addWidget(button, 0, Qt::AlignVCenter);
    // Only the id is kept, and the entry is looked up again at the click, so the action comes from
    // a current entry.
    connect(button, &QAbstractButton::clicked, this, [this, id = entry.id] {
      for (const ToolEntry& e : toolEntries())
        if (e.id == id && e.action) e.action();
    });
  }
  refreshTools();
  // The notes tool's window, made anew at each opening; its Close button lowers the flag.
  setToolContent(kNotes, [this] {
    auto* window =
        new NotesWindow(graph_.notes, graph_.folderNotes, graph_.localization, graph_.appState, graph_.peek);
    window->setDismiss([this] { graph_.appState.setShowNotes(false); });
    return window;
  });
  connect(&graph_.transfers, &TransferManager::transfersChanged, this, &ToolPanel::refreshTools);
  connect(&graph_.downloads, &DownloadManager::jobsChanged, this, &ToolPanel::refreshTools);
  connect(&graph_.schedule, &ScheduleStore::missedOnLaunchChanged, this, &ToolPanel::refreshTools);
  connect(&graph_.jobs, &NativeFileJobCenter::jobsChanged, this, &ToolPanel::refreshTools);
  // The buttons' actions only set flags; the popovers follow the flags' signals. A flag changed
  // elsewhere in the program therefore opens or closes a tool just as its button does. Terminal
  // has no flag and acts directly.
  AppState* app = &graph_.appState;
  connect(app, &AppState::showTransfersChanged, this, [this](bool on) { followToolFlag(kTransfers, on); });
  connect(app, &AppState::showScheduleChanged, this, [this](bool on) { followToolFlag(kSchedule, on); });
  connect(app, &AppState::showNotesChanged, this, [this](bool on) { followToolFlag(kNotes, on); });
  connect(app, &AppState::showSettingsChanged, this, [this](bool on) { followToolFlag(kSettings, on); });
}

void ToolPanel::refreshTools() {
  for (const ToolEntry& e : toolEntries())
    if (ToolBarButton* b = toolButtons_.value(e.id)) {
      b->setLook(e.symbol, e.title, e.tint, e.badge, e.isActive);
      b->setEnabled(e.unavailable.isEmpty());
      if (!e.unavailable.isEmpty()) b->setToolTip(e.unavailable);
    }
}

// Replaces an earlier maker for the same id. The maker runs at the next opening, so a popover that
// is already open keeps its content.
void ToolPanel::setToolContent(const QString& id, std::function<QWidget*()> make) {
  toolContent_.insert(id, std::move(make));
}

void ToolPanel::followToolFlag(const QString& id, bool shown) {
  // Comes first and for both values, because the Transfers button's active look depends on its
  // flag even when no popover opens.
  refreshTools();
  QPointer<Popover> popover = toolPopovers_.value(id);
  if (!shown) {
    if (popover) {
      // Taken out of the table before it is dismissed, so a call that comes back here through the
      // dismissed signal finds no popover to close twice. Deletion is deferred because this code
      // may itself be running inside that popover's signal.
      toolPopovers_.remove(id);
      popover->dismiss();
      popover->deleteLater();
    }
    return;
  }
  const auto make = toolContent_.value(id);
  // With a popover already open, no maker registered or the ribbon hidden, the flag stays raised
  // and nothing opens.
  if (popover || !make || !isVisible()) return;
  // Each opening builds the tool's window anew; closing it from outside clears the flag.
  popover = new Popover(make(), this);
  toolPopovers_.insert(id, popover);
  // Closing the notes popover from outside, for instance, lowers the notes flag; its change signal
  // then calls followToolFlag with false, which removes and deletes the popover. Without this the
  // flag would stay raised, and raising it again would bring no change to react to.
  connect(popover, &Popover::dismissed, this, [this, id] {
    AppState* app = &graph_.appState;
    if (id == kTransfers) app->setShowTransfers(false);
    if (id == kSchedule) app->setShowSchedule(false);
    if (id == kNotes) app->setShowNotes(false);
    if (id == kSettings) app->setShowSettings(false);
  });
  popover->present(toolButtons_.value(id), Popover::Edge::bottom, graph_.localization.layoutDirection());
}

}  // namespace navrillo
