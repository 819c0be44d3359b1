/*
 * Turns each disk entry into the configuration that a panel row is drawn from. Only the
 * selection's address is held, so each query reads the check mark from the panel's live set.
 */
#include "monitor_panels/detail/disk_entry_model.hpp"

#include "foundation/formatters.hpp"
#include "monitor_panels/panel_file_row.hpp"

namespace navrillo {

DiskEntryModel::DiskEntryModel(bool files, const QSet<QString>* selection, QObject* parent)
    : KeyedListModel(parent), files_(files), selection_(selection) {}

QString DiskEntryModel::sizeText(const DiskEntry& entry, bool files) {
  const QString size = Formatters::bytes(entry.size);
  return !files && entry.isPartial ? QStringLiteral("\u2265 ") + size : size;
}

QVariant DiskEntryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const DiskEntry& e = rows()[index.row()];
  if (role == Qt::DisplayRole) return e.name();
  if (role != PanelFileRow::ConfigRole) return {};
  PanelFileRow::Config c;
  c.symbol = trash_ ? QStringLiteral("trash") : files_ ? QStringLiteral("doc") : QStringLiteral("folder");
  c.title = e.name();
  c.subtitle = e.subtitle;
  c.value = sizeText(e, files_);
  c.hasToggle = files_;
  // The pointer is touched only when files_ is true, so a folder or trash model never dereferences
  // it.
  c.isSelected = files_ && selection_->contains(e.url);
  c.hasReveal = !trash_;
  return QVariant::fromValue(c);
}

void DiskEntryModel::selectionChanged() {
  // An empty list has no first or last row to name, hence the guard.
  if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

}  // namespace navrillo
