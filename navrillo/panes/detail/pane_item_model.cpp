/*
 * Starts from the pane's published items and passes each later row diff to the base model.
 */
#include "panes/detail/pane_item_model.hpp"

namespace navrillo {

PaneItemModel::PaneItemModel(PaneModel& pane, QObject* parent)
    : FileRowModel(pane.publishedItems(), parent), pane_(&pane) {
  connect(&pane, &PaneModel::visibleItemsChanged, this, [this](const RowDiff& diff) {
    if (pane_) apply(diff, pane_->publishedItems());
  });
}

}  // namespace navrillo
