#pragma once
// A pane fixture with every object the file and folder inspectors act through, for the views that
// host an inspector (the pane, the search sheet).
#include "inspectors/inspector_objects.hpp"
#include "tools/search.hpp"
#include "view_support.hpp"

namespace navrillo::test {

class InspectingFixture : public ViewFixture {
 protected:
  PeekController peek;
  SearchEngine search;
  LocalShareServer share;
  CloudAccountStore cloud{dir.filePath("remotes.json"), [] { return QList<CloudMount>{}; }};
  TransferManager transfers{cloud};
  CompareStore compare;
  BookmarkStore bookmarks{defaults, BookmarkStore::Environment{false, home(), {}, {}, {}, [](const auto&) {
                                                                 return QStringList{};
                                                               }}};

  InspectorObjects inspectorObjects() {
    return InspectorObjects{*app, texts, peek, share, cloud, transfers, notes, compare, bookmarks, desktop, sizes};
  }
};

}  // namespace navrillo::test
