#include "embedding/graph.hpp"

#include "backup/login_agent.hpp"

namespace navrillo {

GraphSetup GraphSetup::live() {
  static XdgDesktopServices desktop;
  const Defaults defaults(UserDefaults::standard());
  const NavrilloStorage storage = NavrilloStorage::fromEnvironment(defaults);
  GraphSetup s{defaults, storage.directory(), storage.brevaneStoreURL(), UserPaths::home(), &desktop, {}, {}};
  s.agent = [](bool wanted) {
    return BackgroundScheduler(BackgroundScheduler::standardSetup()).sync(wanted);
  };
  return s;
}

std::unique_ptr<Graph> Graph::build(const GraphSetup& setup,
                                    const std::function<void(const QString&)>& built) {
  auto note = [&](const char* name) {
    if (built) built(QString::fromLatin1(name));
  };
  auto g = std::make_unique<Graph>();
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
  g->cloud = std::make_unique<CloudAccountStore>(CloudAccountStore::storeURL(setup.dataFolder), std::move(mounts),
                                                 nullptr, nullptr, false);
  note("cloud");
  g->transfers = std::make_unique<TransferManager>(*g->cloud);
  note("transfers");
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
  g->downloads = std::make_unique<DownloadManager>();
  note("downloads");
  g->peek = std::make_unique<PeekController>();
  note("peek");
  g->activity = std::make_unique<ActivityCenter>();
  note("activity");
  return g;
}

void Graph::stop() {
  if (schedule) schedule->stop();
  // An edit made within the save's delay of the release is written, not lost with the store.
  if (notes) notes->flush();
  if (search) search->clear();
  if (share) share->resetForLogout();
  if (downloads) downloads->cancelAll();
  if (transfers) {
    const QList<Transfer> snapshot = transfers->transfers();
    for (const Transfer& t : snapshot)
      if (transfers) transfers->cancel(t);
  }
  if (diagnostics) diagnostics->cancel();
  if (dns) dns->clear();
  if (metrics) metrics->stop();
}

void Graph::release() {
  stop();
  // Dependents go before what they hold references to (the metrics engine reads the localisation,
  // the schedule store the transfer queue, the transfer manager the account store): the reverse of
  // the building order.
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
  schedule.reset();
  scheduleQueue.reset();
  transfers.reset();
  cloud.reset();
  metrics.reset();
  appState.reset();
  theme.reset();
  localization.reset();
}

Graph::~Graph() {
  release();
}

}  // namespace navrillo
