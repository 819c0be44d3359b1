/*
 * Builds the objects of files mode from one GraphSetup and takes them down again. live() fills the
 * setup, build() makes each object after those its constructor takes, and the Graph comes last
 * because it refers to them. stop() ends background work while the objects still exist; release()
 * calls it, then drops the Graph and the objects, and the destructor calls release(). The desktop
 * and the job queue are borrowed, so they must outlive the objects.
 */
#include "embedding/graph.hpp"

#include "backup/login_agent.hpp"

namespace navrillo {

// Leaves jobs and mounts at their defaults. build() dereferences jobs, so the caller must set it
// first; an empty mounts is filled in there.
GraphSetup GraphSetup::live() {
  // Static because the setup, and later the objects, hold only its address after live() returns.
  static XdgDesktopServices desktop;
  const Defaults defaults(UserDefaults::standard());
  const NavrilloStorage storage = NavrilloStorage::fromEnvironment(defaults);
  GraphSetup s{defaults, storage.directory(), storage.brevaneStoreURL(), UserPaths::home(), &desktop, {}, {}};
  s.agent = [](bool wanted) {
    return BackgroundScheduler(BackgroundScheduler::standardSetup()).sync(wanted);
  };
  return s;
}

std::unique_ptr<GraphObjects> GraphObjects::build(const GraphSetup& setup,
                                                  const std::function<void(const QString&)>& built) {
  auto note = [&](const char* name) {
    if (built) built(QString::fromLatin1(name));
  };
  auto g = std::make_unique<GraphObjects>();
  // Borrowed pointers: release() does not clear them, and what they point to has to outlive this
  // struct.
  g->desktop = setup.desktop;
  g->settings = &setup.defaults.store();
  const QString folder = setup.dataFolder + QLatin1Char('/');
  // Embedded, the module runs in English whatever was stored, and leaves the setting so.
  g->localization = std::make_unique<LocalizationManager>(setup.defaults);
  g->localization->setLanguage(AppLanguage::en);
  note("localization");
  g->theme = std::make_unique<ThemeManager>(setup.defaults);
  note("theme");
  g->appState = std::make_unique<AppState>(setup.defaults, setup.home, *setup.desktop);
  note("appState");
  g->metrics = std::make_unique<MetricsEngine>(*g->localization, setup.defaults);
  note("metrics");
  // The graph is built on the main thread: the mounts are detected on the shell's read pool once the
  // root view first shows.
  CloudAccountStore::MountDetection mounts = setup.mounts;
  if (!mounts) mounts = [] { return CloudMountDetector::detect(); };
  g->cloud = std::make_unique<CloudAccountStore>(CloudAccountStore::storeURL(setup.dataFolder),
                                                 std::move(mounts), nullptr, nullptr, false);
  note("cloud");
  g->transfers = std::make_unique<TransferManager>(*g->cloud, *setup.jobs);
  note("transfers");
  // The adapter is built over the transfer manager and the schedule store is handed a plain
  // pointer to it, so it is made between the two and has to be dropped between them.
  g->scheduleQueue = std::make_unique<TransferManagerQueue>(*g->transfers);
  ScheduleStore::Setup schedule;
  schedule.fileURL = folder + QStringLiteral("jobs.json");
  schedule.hostStorePath = setup.hostStorePath;
  schedule.agent = setup.agent;
  g->schedule = std::make_unique<ScheduleStore>(g->scheduleQueue.get(), schedule);
  note("schedule");
  g->notes = std::make_unique<NotesStore>(folder + QStringLiteral("notes.json"));
  note("notes");
  g->compare = std::make_unique<CompareStore>();
  note("compare");
  g->search = std::make_unique<SearchEngine>();
  note("search");
  g->dns = std::make_unique<DNSObserver>();
  note("dns");
  g->share = std::make_unique<LocalShareServer>();
  note("share");
  // The diagnostics' endpoints come from the settings; their defaults are public services.
  g->diagnostics = std::make_unique<NetworkDiagnostics>(DiagnosticsEndpoints::fromDefaults(setup.defaults));
  note("diagnostics");
  g->folderNotes = std::make_unique<FolderNotesStore>(folder + QStringLiteral("folder-notes.json"));
  note("folderNotes");
  g->downloads = std::make_unique<DownloadManager>(*setup.jobs);
  note("downloads");
  g->peek = std::make_unique<PeekController>();
  note("peek");
  g->activity = std::make_unique<ActivityCenter>();
  note("activity");
  g->drag = std::make_unique<DragState>();
  note("drag");
  g->folderSizes = std::make_unique<FolderSizeCache>();
  note("folderSizes");
  g->icons = std::make_unique<PaneIcons>();
  note("icons");
  g->bookmarks = std::make_unique<BookmarkStore>(setup.defaults, setup.folders);
  note("bookmarks");
  g->disks = std::make_unique<DiskInventory>(setup.defaults, setup.home, UserPaths::trash(),
                                             DiskInventory::Timings{});
  note("disks");
  // The references bind to the objects, not to the unique_ptrs that own them, so returning g
  // leaves them valid. Resetting or replacing one object while the Graph exists would leave its
  // reference dangling.
  g->graph_.emplace(Graph{.localization = *g->localization,
                          .theme = *g->theme,
                          .appState = *g->appState,
                          .metrics = *g->metrics,
                          .cloud = *g->cloud,
                          .transfers = *g->transfers,
                          .schedule = *g->schedule,
                          .notes = *g->notes,
                          .compare = *g->compare,
                          .search = *g->search,
                          .dns = *g->dns,
                          .share = *g->share,
                          .diagnostics = *g->diagnostics,
                          .folderNotes = *g->folderNotes,
                          .downloads = *g->downloads,
                          .peek = *g->peek,
                          .activity = *g->activity,
                          .jobs = *setup.jobs,
                          .drag = *g->drag,
                          .folderSizes = *g->folderSizes,
                          .icons = *g->icons,
                          .bookmarks = *g->bookmarks,
                          .disks = *g->disks,
                          .desktop = *setup.desktop,
                          .defaults = setup.defaults});
  return g;
}

// Each pointer is tested because release() can run twice, once by hand and once from the
// destructor, and the second time they are all null.
void GraphObjects::stop() {
  // The schedule reaches the transfers through its queue, so it is stopped before they are
  // cancelled below.
  if (schedule) schedule->stop();
  // An edit made within the save's delay of the release is written, not lost with the store.
  if (notes) notes->flush();
  if (search) search->clear();
  if (share) share->resetForLogout();
  if (downloads) downloads->cancelAll();
  if (transfers) {
    // A copy, so that a cancel which changes the manager's own list does not disturb the loop.
    const QList<Transfer> snapshot = transfers->transfers();
    for (const Transfer& t : snapshot)
      if (transfers) transfers->cancel(t);
  }
  if (diagnostics) diagnostics->cancel();
  if (dns) dns->clear();
  if (metrics) metrics->stop();
}

void GraphObjects::release() {
  stop();
  // From here graph() must not be called: it dereferences an optional that is now empty.
  graph_.reset();
  // Dependents go before what they hold references to (the metrics engine reads the localisation,
  // the schedule store the transfer queue, the transfer manager the account store): the reverse of
  // the building order.
  disks.reset();
  bookmarks.reset();
  icons.reset();
  folderSizes.reset();
  drag.reset();
  activity.reset();
  peek.reset();
  downloads.reset();
  folderNotes.reset();
  diagnostics.reset();
  share.reset();
  dns.reset();
  search.reset();
  compare.reset();
  notes.reset();
  // The store goes before the adapter it points to, and the adapter before the transfer manager.
  schedule.reset();
  scheduleQueue.reset();
  transfers.reset();
  cloud.reset();
  metrics.reset();
  appState.reset();
  theme.reset();
  localization.reset();
}

// After an explicit release() this finds only null pointers and does nothing more; without one, it
// is what stops the background work and writes the pending notes.
GraphObjects::~GraphObjects() {
  release();
}

}  // namespace navrillo
