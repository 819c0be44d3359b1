// What the file and folder inspectors act through: the module's graph, which whoever shows an
// inspector (a pane, a peek panel, the search window) hands in, and the desktop's preview, icons and
// applications, which a test may set apart.
#pragma once

#include "cloud/accounts.hpp"
#include "cloud/transfer_manager.hpp"
#include "foundation/app_state.hpp"
#include "foundation/bookmark_store.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/file_system.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/graph.hpp"
#include "foundation/localization.hpp"
#include "tools/compare.hpp"
#include "tools/folder_notes.hpp"
#include "tools/peek.hpp"
#include "tools/share_server.hpp"
#include "tools/templates.hpp"

namespace navrillo {

struct InspectorObjects : Graph {
  explicit InspectorObjects(const Graph& graph,
                            QuickLookController& quickLook = QuickLookController::shared(),
                            IconCache& iconCache = IconCache::shared(),
                            DocumentTemplates::OpensType opensType = {})
      : Graph(graph), quickLook(quickLook), iconCache(iconCache), opensType(std::move(opensType)) {}
  QuickLookController& quickLook;
  IconCache& iconCache;
  // Whether an installed application opens a document type (the desktop's lists unless set).
  DocumentTemplates::OpensType opensType;
};

}  // namespace navrillo
