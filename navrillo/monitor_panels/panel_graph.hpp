// What the ribbon and its panels are built over: the shared objects the window's graph owns, the
// capability switches the process rows follow, the /proc root process control checks start times
// under, and the reduce-motion choice. The ribbon gets one and hands it down; nothing here is owned.
#pragma once

#include <QPointer>
#include <functional>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/defaults.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/localization.hpp"
#include "monitor/metrics.hpp"
#include "monitor/probes.hpp"

namespace navrillo {

class ActivityCenter;
class DiskInventory;
class DownloadManager;
class FolderNotesStore;
class MetricsEngine;
class NativeFileJobCenter;
class NotesStore;
class PeekController;
class ScheduleStore;
class TransferManager;

struct PanelCapabilities {
  bool forceQuit = true;
  bool fullProcessTable = true;
  bool perProcessDiskIO = true;
  // Energy figures per process: Linux keeps none (the kernel's power supply reports the machine).
  bool perProcessEnergy = false;
  // The process's own switches (Capabilities).
  static PanelCapabilities current();
};

struct PanelGraph {
  PanelGraph(MetricsEngine& metrics, LocalizationManager& localization, Defaults defaults,
             DesktopServices& desktop)
      : metrics(metrics), localization(localization), defaults(defaults), desktop(desktop) {}

  MetricsEngine& metrics;
  LocalizationManager& localization;
  Defaults defaults;
  DesktopServices& desktop;
  QPointer<AppState> appState;
  QPointer<TransferManager> transfers;
  QPointer<DownloadManager> downloads;
  QPointer<ActivityCenter> activity;
  QPointer<ScheduleStore> schedule;
  // What the notes tool's window works on; without all three the tool only sets its flag.
  QPointer<NotesStore> notes;
  QPointer<FolderNotesStore> folderNotes;
  QPointer<PeekController> peek;
  // The job queue the transfers panel lists (NativeFileJobCenter::shared() in the app).
  NativeFileJobCenter* jobs = nullptr;
  // The disk panel's inventory (DiskInventory::shared() in the app).
  DiskInventory* inventory = nullptr;
  // The root the engine samples; quit checks a process's start time under it.
  SystemRoot root = SystemRoot::live();
  PanelCapabilities capabilities = PanelCapabilities::current();
  // The machine description of the CPU panel; the live one when none is given.
  std::optional<SystemInfo> systemInfo;
  bool reduceMotion = false;

  const SystemInfo& machine() const { return systemInfo ? *systemInfo : SystemInfoProbe::current(); }
};

// The process's disk inventory, the one the app's disk panel lists.
DiskInventory& sharedDiskInventory();

// A panel's request to quit (false) or force quit (true) a listed process; the ribbon confirms.
using QuitRequest = std::function<void(const ProcessUsage&, bool force)>;

}  // namespace navrillo
