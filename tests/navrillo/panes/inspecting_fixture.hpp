#pragma once
// A pane fixture with every object the file and folder inspectors act through, for the views that
// host an inspector (the pane, the search sheet).
#include "inspectors/inspector_objects.hpp"
#include "tools/search.hpp"
#include "view_support.hpp"

namespace navrillo::test {

class InspectingFixture : public ViewFixture {
 protected:
  PeekController& peek = world.peek;
  SearchEngine& search = world.search;
  LocalShareServer& share = world.share;
  CloudAccountStore& cloud = world.cloud;
  TransferManager& transfers = world.transfers;
  CompareStore& compare = world.compare;
  BookmarkStore& bookmarks = world.bookmarks;

  InspectorObjects inspectorObjects() { return InspectorObjects(graph()); }
};

}  // namespace navrillo::test
