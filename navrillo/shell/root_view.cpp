#include "shell/root_view.hpp"

#include <QVBoxLayout>

#include "foundation/bookmark_store.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/kit/paint.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor/network_diagnostics.hpp"
#include "panes/detail/pane_icons.hpp"
#include "shell/content_view.hpp"
#include "shell/detail/folder_reads.hpp"
#include "tools/drag_drop.hpp"

namespace navrillo {

namespace {

ContentView::Environment contentEnvironment(const ShellObjects& o) {
  PaneView::Environment panes{o.appState,
                              o.localization,
                              &o.activity,
                              o.peek,
                              DragState::shared(),
                              o.search,
                              o.defaults,
                              &FolderSizeCache::shared(),
                              &o.folderNotes,
                              &PaneIcons::shared(),
                              &BookmarkStore::shared(),
                              false,
                              {},
                              {},
                              nullptr};
  panes.inspectors.emplace(InspectorObjects{o.appState, o.localization, o.peek, o.share, o.cloud, o.transfers,
                                            o.folderNotes, o.compare, BookmarkStore::shared(), o.desktop});
  PanelGraph ribbon(o.metrics, o.localization, o.defaults, o.desktop);
  ribbon.appState = &o.appState;
  ribbon.transfers = &o.transfers;
  ribbon.downloads = &o.downloads;
  ribbon.activity = &o.activity;
  ribbon.schedule = &o.schedule;
  ribbon.notes = &o.notes;
  ribbon.folderNotes = &o.folderNotes;
  ribbon.peek = &o.peek;
  ribbon.jobs = &o.jobs;
  ribbon.inventory = &sharedDiskInventory();
  ribbon.dns = &o.dns;
  ribbon.diagnostics = &o.diagnostics;
  ContentView::Environment env{o.theme, o.cloud, panes, ribbon};
  env.compare = &o.compare;
  env.share = &o.share;
  env.bookmarks = &BookmarkStore::shared();
  return env;
}

}  // namespace

RootView::RootView(ShellObjects objects, QWidget* parent) : QWidget(parent), objects_(objects) {
  setObjectName(QStringLiteral("navrillo-root"));
  content_ = new ContentView(contentEnvironment(objects_), this);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(content_);
  setFocusProxy(content_);
  repaintOnlyUncoveredOnResize(this);
  objects_.appState.jobs = &objects_.jobs;
  // The text store that code outside the views reads follows the interface language.
  LocalizedStrings::shared().setLanguage(objects_.localization.language());
  connect(&objects_.localization, &LocalizationManager::languageChanged, this,
          [this] { LocalizedStrings::shared().setLanguage(objects_.localization.language()); });
}

RootView::~RootView() = default;

void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding the view and showing it again must not restart what runs in the background.
  if (!started_) {
    started_ = true;
    objects_.appState.start();
    // The engine samples while the ribbon reports itself on screen; the ribbon tells it so itself.
    objects_.metrics.start();
    objects_.schedule.start();
    refreshMountsOffTheMainThread(objects_.cloud);
    PendingOpen::drain(&objects_.appState);
  }
  objects_.appState.activity = &objects_.activity;
}

}  // namespace navrillo
