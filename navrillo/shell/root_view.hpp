// The top of files mode's view tree: the content layout over the module's shared objects. It starts
// the background machinery the first time it is shown (the tabs' reload, the metrics engine, the
// scheduler and the paths queued for opening), links the activity centre to the application state
// and keeps the text store outside the views in step with the interface language. Every view below
// it reaches the shared objects only through what it hands down; the content layout presents the
// sheets, the first-run folder-access welcome among them.
#pragma once

#include <QPointer>
#include <QWidget>

#include "backup/schedule_store.hpp"
#include "cloud/accounts.hpp"
#include "cloud/downloads.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/activity.hpp"
#include "foundation/app_state.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/localization.hpp"
#include "foundation/theme.hpp"
#include "inspectors/notes_store.hpp"
#include "monitor/dns_observer.hpp"
#include "monitor/metrics_engine.hpp"
#include "monitor/network_diagnostics.hpp"
#include "tools/compare.hpp"
#include "tools/folder_notes.hpp"
#include "tools/job_queue.hpp"
#include "tools/peek.hpp"
#include "tools/search.hpp"
#include "tools/share_server.hpp"

namespace navrillo {

class ContentView;

// The module's shared objects as the views see them, plus the process-wide job queue and the
// desktop's actions. Whoever builds the objects owns them; they outlive the root view.
struct ShellObjects {
  LocalizationManager& localization;
  ThemeManager& theme;
  AppState& appState;
  MetricsEngine& metrics;
  CloudAccountStore& cloud;
  TransferManager& transfers;
  ScheduleStore& schedule;
  NotesStore& notes;
  CompareStore& compare;
  SearchEngine& search;
  DNSObserver& dns;
  LocalShareServer& share;
  NetworkDiagnostics& diagnostics;
  FolderNotesStore& folderNotes;
  DownloadManager& downloads;
  PeekController& peek;
  ActivityCenter& activity;
  NativeFileJobCenter& jobs;
  DesktopServices& desktop;
  Defaults defaults;
};

class RootView : public QWidget {
  Q_OBJECT
 public:
  explicit RootView(ShellObjects objects, QWidget* parent = nullptr);
  ~RootView() override;

  ContentView* content() const { return content_; }
  // Whether the first appearance has started the background machinery.
  bool started() const { return started_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  ShellObjects objects_;
  ContentView* content_;
  bool started_ = false;
};

}  // namespace navrillo
