// The shared objects the file and folder inspectors act through. Whoever shows an inspector (a pane,
// a peek panel, the mount browser, the search window) hands in the module's objects; they outlive
// every inspector.
#pragma once

#include "cloud/accounts.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/app_state.hpp"
#include "foundation/bookmark_store.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/file_system.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/localization.hpp"
#include "tools/compare.hpp"
#include "tools/folder_notes.hpp"
#include "tools/peek.hpp"
#include "tools/share_server.hpp"
#include "tools/templates.hpp"

namespace navrillo {

struct InspectorObjects {
  AppState& app;
  LocalizationManager& texts;
  PeekController& peek;
  LocalShareServer& share;
  CloudAccountStore& cloud;
  TransferManager& transfers;
  FolderNotesStore& folderNotes;
  CompareStore& compare;
  BookmarkStore& bookmarks;
  DesktopServices& desktop;
  FolderSizeCache& folderSizes = FolderSizeCache::shared();
  QuickLookController& quickLook = QuickLookController::shared();
  IconCache& icons = IconCache::shared();
  // Whether an installed application opens a document type (the desktop's lists unless set).
  DocumentTemplates::OpensType opensType = {};
};

}  // namespace navrillo
