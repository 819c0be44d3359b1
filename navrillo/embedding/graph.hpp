// The long-lived objects of files mode, built together in one order when the file manager is
// attached and stopped and released together when files mode ends, and the one graph of references
// over them that every view is handed (foundation/graph.hpp). Server mode builds none of them but its
// own theme manager. The file job queue is the graph's but not built here: the embedding keeps it
// across both modes (server mode lists it too), and only a reset of the embedding clears it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "backup/schedule_store.hpp"
#include "cloud/accounts.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/activity.hpp"
#include "foundation/app_state.hpp"
#include "foundation/bookmark_store.hpp"
#include "foundation/defaults.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/graph.hpp"
#include "foundation/localization.hpp"
#include "foundation/pane_icons.hpp"
#include "foundation/theme.hpp"
#include "inspectors/notes_store.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor/network_diagnostics.hpp"
#include "tools/compare.hpp"
#include "tools/drag_drop.hpp"
#include "tools/folder_notes.hpp"
#include "tools/job_queue.hpp"
#include "tools/peek.hpp"
#include "tools/search.hpp"
#include "tools/share_server.hpp"

namespace navrillo {

// What the objects are built from: the settings, the module's data folder, the user's home folder and
// the desktop's actions. live() is the process's own; tests point it at temporary folders.
struct GraphSetup {
  Defaults defaults;
  QString dataFolder;
  QString hostStorePath;
  QString home;
  DesktopServices* desktop = nullptr;
  std::function<BackgroundScheduler::Status(bool)> agent;
  // How the cloud folders are found; the desktop's own detection when empty.
  CloudAccountStore::MountDetection mounts;
  // The folders the grants are asked for, and how the folder panel is shown.
  BookmarkStore::Environment folders = BookmarkStore::systemEnvironment();
  // The embedding's file job queue the transfers run in and the panels list; build() needs one.
  NativeFileJobCenter* jobs = nullptr;
  static GraphSetup live();
};

struct GraphObjects {
  std::unique_ptr<LocalizationManager> localization;
  std::unique_ptr<ThemeManager> theme;
  std::unique_ptr<AppState> appState;
  std::unique_ptr<MetricsEngine> metrics;
  std::unique_ptr<CloudAccountStore> cloud;
  std::unique_ptr<TransferManager> transfers;
  // How the schedule store reaches the transfer manager; lives exactly as long as both.
  std::unique_ptr<TransferManagerQueue> scheduleQueue;
  std::unique_ptr<ScheduleStore> schedule;
  std::unique_ptr<NotesStore> notes;
  std::unique_ptr<CompareStore> compare;
  std::unique_ptr<SearchEngine> search;
  std::unique_ptr<DNSObserver> dns;
  std::unique_ptr<LocalShareServer> share;
  std::unique_ptr<NetworkDiagnostics> diagnostics;
  std::unique_ptr<FolderNotesStore> folderNotes;
  std::unique_ptr<DownloadManager> downloads;
  std::unique_ptr<PeekController> peek;
  std::unique_ptr<ActivityCenter> activity;
  std::unique_ptr<DragState> drag;
  std::unique_ptr<FolderSizeCache> folderSizes;
  std::unique_ptr<PaneIcons> icons;
  std::unique_ptr<BookmarkStore> bookmarks;
  std::unique_ptr<DiskInventory> disks;

  // Builds every object in field order, then the graph over them; `built`, when given, hears each
  // field's name as it is made.
  static std::unique_ptr<GraphObjects> build(const GraphSetup& setup,
                                             const std::function<void(const QString&)>& built = {});
  // The views' graph over the objects, from build() until release().
  const Graph& graph() const { return *graph_; }
  // The desktop's actions the objects were built with (the key router opens terminals through it).
  DesktopServices* desktop = nullptr;
  // The settings the objects were built over (the views read and write the same ones).
  UserDefaults* settings = nullptr;

  // Stops what runs in the background: the scheduler's timer, the notes' pending save (written now,
  // not dropped), a search, the share server, downloads, every transfer, the diagnostics, the DNS
  // observer, the metrics timer.
  void stop();
  // stop(), then drops every object, each before the objects it refers to.
  void release();
  ~GraphObjects();

 private:
  std::optional<Graph> graph_;
};

}  // namespace navrillo
