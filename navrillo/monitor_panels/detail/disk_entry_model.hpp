// The rows of the disk panel's clean-up lists: measured folders (a partial size reads as "at
// least"), large files with a check box that follows the panel's selection, and the trash's items.
#pragma once

#include <QSet>

#include "foundation/keyed_list_model.hpp"
#include "monitor/disk_inventory.hpp"

namespace navrillo {

class DiskEntryModel : public KeyedListModel<DiskEntry, QString> {
 public:
  // `selection` is the panel's; files are selectable, folders are not.
  DiskEntryModel(bool files, const QSet<QString>* selection, QObject* parent);
  QVariant data(const QModelIndex& index, int role) const override;
  // The trash's items: their own symbol, no reveal button.
  void setTrashRows(bool trash) { trash_ = trash; }
  // The check boxes follow a new selection.
  void selectionChanged();
  // "≥ " before the size of a folder whose measurement stopped early.
  static QString sizeText(const DiskEntry& entry, bool files);

 protected:
  QString keyOf(const DiskEntry& row) const override { return row.url; }

 private:
  bool files_;
  bool trash_ = false;
  const QSet<QString>* selection_;
};

}  // namespace navrillo
