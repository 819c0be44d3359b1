#pragma once
// The one place a test builds the graph a view is handed: every object of it made here over a
// temporary folder of the suite's (stores in it, the share server on loopback, the diagnostics and
// the cloud detection pointed nowhere), over the suite's settings, texts and desktop. The suite
// brings its own application state, and may put its own object of any kind in the place of the one
// made here (a metrics engine over a fake /proc, a bookmark store with a chooser of its own).
#include <QDir>
#include <QHostAddress>
#include <functional>

#include "backup/schedule_store.hpp"
#include "cloud/accounts.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/activity.hpp"
#include "foundation/app_state.hpp"
#include "foundation/bookmark_store.hpp"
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

namespace navrillo::test {

// One pointer to each object of a graph: what TestGraph::over fills in and a suite may change.
struct GraphParts {
  LocalizationManager* localization;
  ThemeManager* theme;
  AppState* appState;
  MetricsEngine* metrics;
  CloudAccountStore* cloud;
  TransferManager* transfers;
  ScheduleStore* schedule;
  NotesStore* notes;
  CompareStore* compare;
  SearchEngine* search;
  DNSObserver* dns;
  LocalShareServer* share;
  NetworkDiagnostics* diagnostics;
  FolderNotesStore* folderNotes;
  DownloadManager* downloads;
  PeekController* peek;
  ActivityCenter* activity;
  NativeFileJobCenter* jobs;
  DragState* drag;
  FolderSizeCache* folderSizes;
  PaneIcons* icons;
  BookmarkStore* bookmarks;
  DiskInventory* disks;
  DesktopServices* desktop;
};

class TestGraph {
 public:
  // `folder` holds the stores' files; the bookmark store's home is `folder`/home.
  TestGraph(const QString& folder, Defaults defaults, LocalizationManager& texts, DesktopServices& desktop,
            Clock& notesClock = Clock::system())
      : defaults_(defaults),
        texts_(texts),
        desktop_(desktop),
        theme(defaults),
        metrics(texts, defaults),
        cloud(
            folder + "/remotes.json", [] { return QList<CloudMount>{}; }, nullptr, nullptr, false),
        transfers(cloud, jobs),
        queue(transfers),
        schedule(&queue, scheduleSetup(folder)),
        notes(folder + "/notes.json"),
        diagnostics(nowhere()),
        folderNotes(folder + "/folder-notes.json", notesClock),
        downloads(jobs),
        bookmarks(defaults,
                  BookmarkStore::Environment{
                      false, folder + "/home", {}, {}, {}, [](const auto&) { return QStringList{}; }}),
        disks(defaults, folder + "/home", folder + "/Trash", DiskInventory::Timings{}) {
    share.setListenAddress(QHostAddress::LocalHost);
    share.setPreferredPort(0);
    share.setShareDelay(0);
    share.setAddressProvider([] { return QStringLiteral("127.0.0.1"); });
  }
  ~TestGraph() {
    schedule.stop();
    share.stop();
    downloads.cancelAll();
    diagnostics.cancel();
    metrics.stop();
    icons.waitForWorkers();
  }

  // The graph over these objects and the suite's application state; `with` may point any part at
  // the suite's own object instead.
  Graph over(AppState& app, const std::function<void(GraphParts&)>& with = {}) {
    GraphParts p{&texts_,   &theme,  &app,  &metrics,     &cloud,       &transfers,   &schedule,  &notes,
                 &compare,  &search, &dns,  &share,       &diagnostics, &folderNotes, &downloads, &peek,
                 &activity, &jobs,   &drag, &folderSizes, &icons,       &bookmarks,   &disks,     &desktop_};
    if (with) with(p);
    return Graph{.localization = *p.localization,
                 .theme = *p.theme,
                 .appState = *p.appState,
                 .metrics = *p.metrics,
                 .cloud = *p.cloud,
                 .transfers = *p.transfers,
                 .schedule = *p.schedule,
                 .notes = *p.notes,
                 .compare = *p.compare,
                 .search = *p.search,
                 .dns = *p.dns,
                 .share = *p.share,
                 .diagnostics = *p.diagnostics,
                 .folderNotes = *p.folderNotes,
                 .downloads = *p.downloads,
                 .peek = *p.peek,
                 .activity = *p.activity,
                 .jobs = *p.jobs,
                 .drag = *p.drag,
                 .folderSizes = *p.folderSizes,
                 .icons = *p.icons,
                 .bookmarks = *p.bookmarks,
                 .disks = *p.disks,
                 .desktop = *p.desktop,
                 .defaults = defaults_};
  }

 private:
  Defaults defaults_;
  LocalizationManager& texts_;
  DesktopServices& desktop_;

  static ScheduleStore::Setup scheduleSetup(const QString& folder) {
    ScheduleStore::Setup s;
    s.fileURL = folder + "/jobs.json";
    s.hostStorePath = folder + "/brevane-store.json";
    s.agent = [](bool) { return BackgroundScheduler::Status::notRegistered(); };
    return s;
  }
  // Endpoints on the discard port of this machine: a test that runs the diagnostics points them at
  // its own stand-ins first.
  static DiagnosticsEndpoints nowhere() {
    DiagnosticsEndpoints e;
    e.lookupHost = QStringLiteral("localhost");
    e.resolvers = {QStringLiteral("127.0.0.1")};
    e.resolverPort = 9;
    e.gatewayPorts = {9};
    e.speedTest = QUrl(QStringLiteral("http://127.0.0.1:9/"));
    return e;
  }

 public:
  ThemeManager theme;
  MetricsEngine metrics;
  CloudAccountStore cloud;
  NativeFileJobCenter jobs;
  TransferManager transfers;
  TransferManagerQueue queue;
  ScheduleStore schedule;
  NotesStore notes;
  CompareStore compare;
  SearchEngine search;
  DNSObserver dns;
  LocalShareServer share;
  NetworkDiagnostics diagnostics;
  FolderNotesStore folderNotes;
  DownloadManager downloads;
  PeekController peek;
  ActivityCenter activity;
  DragState drag;
  FolderSizeCache folderSizes;
  PaneIcons icons;
  BookmarkStore bookmarks;
  DiskInventory disks;
};

}  // namespace navrillo::test
