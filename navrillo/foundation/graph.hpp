// The module's long-lived objects as the views see them: one reference to each, nothing owned. The
// embedding builds the objects and one graph over them (embedding/graph.hpp); a test builds its own
// over temporary folders (tests/navrillo/test_graph.hpp). A view takes `const Graph&` and keeps a
// copy, so whatever it reaches of the module comes through here, never through a process-wide
// instance; a new shared object is a new field here and one line where the graph is built.
//
// The types live in the folders above this one; a view includes the header of what it uses.
#pragma once

#include "foundation/defaults.hpp"

namespace navrillo {

class ActivityCenter;
class AppState;
class BookmarkStore;
class CloudAccountStore;
class CompareStore;
class DesktopServices;
class DiskInventory;
class DNSObserver;
class DownloadManager;
class DragState;
class FolderNotesStore;
class FolderSizeCache;
class LocalShareServer;
class LocalizationManager;
class MetricsEngine;
class NativeFileJobCenter;
class NetworkDiagnostics;
class NotesStore;
class PaneIcons;
class PeekController;
class ScheduleStore;
class SearchEngine;
class ThemeManager;
class TransferManager;

struct Graph {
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
  // The file jobs the transfers panel lists (copies and moves through the core's file bridge).
  NativeFileJobCenter& jobs;
  // What a drag out of a pane carries while it runs.
  DragState& drag;
  FolderSizeCache& folderSizes;
  PaneIcons& icons;
  // The folders the user granted, and the first-run welcome that asks for them.
  BookmarkStore& bookmarks;
  // The disk panel's inventory of large and old files.
  DiskInventory& disks;
  DesktopServices& desktop;
  // The settings the objects were built over; the views read and write the same ones.
  Defaults defaults;
};

}  // namespace navrillo
