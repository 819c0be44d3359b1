// The list adapter of one pane over PaneModel::publishedItems(): it follows the pane's row diffs
// with row inserts, removes and data changes, so a list view keeps its scroll position, hover and
// editors when one file appears in a large folder, and a new sort with one layout change that keeps
// the selection and the current item on their files.
#pragma once

#include <QPointer>

#include "foundation/pane_model.hpp"
#include "foundation/file_row_model.hpp"

namespace navrillo {

class PaneItemModel : public FileRowModel {
  Q_OBJECT
 public:
  explicit PaneItemModel(PaneModel& pane, QObject* parent = nullptr);

 private:
  QPointer<PaneModel> pane_;
};

}  // namespace navrillo
