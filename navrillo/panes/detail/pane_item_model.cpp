#include "panes/detail/pane_item_model.hpp"

namespace navrillo {

PaneItemModel::PaneItemModel(PaneModel& pane, QObject* parent)
    : QAbstractListModel(parent), pane_(&pane), rows_(pane.publishedItems()) {
  connect(&pane, &PaneModel::visibleItemsChanged, this, &PaneItemModel::apply);
}

int PaneItemModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PaneItemModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const FileItem& i = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return i.name;
    case UrlRole:
      return i.url;
    case IsDirectoryRole:
      return i.isDirectory;
    case SizeRole:
      return i.size;
    default:
      return {};
  }
}

QHash<int, QByteArray> PaneItemModel::roleNames() const {
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(UrlRole, "url");
  names.insert(IsDirectoryRole, "isDirectory");
  names.insert(SizeRole, "size");
  return names;
}

int PaneItemModel::rowOf(const QString& url) const {
  if (!rowByUrlValid_) {
    rowByUrl_.clear();
    rowByUrl_.reserve(rows_.size());
    for (int r = 0; r < int(rows_.size()); ++r) rowByUrl_.insert(rows_[r].url, r);
    rowByUrlValid_ = true;
  }
  return rowByUrl_.value(url, -1);
}

void PaneItemModel::apply(const RowDiff& diff) {
  rowByUrlValid_ = false;
  const QList<FileItem>& next = pane_->publishedItems();
  if (diff.removed.size() + diff.inserted.size() > kMaxRuns) {
    beginResetModel();
    rows_ = next;
    endResetModel();
    return;
  }
  for (const RowRange& r : diff.removed) {
    beginRemoveRows({}, int(r.first), int(r.last()));
    rows_.remove(r.first, r.count);
    endRemoveRows();
  }
  for (const RowRange& r : diff.inserted) {
    beginInsertRows({}, int(r.first), int(r.last()));
    rows_.insert(r.first, r.count, FileItem{});
    for (qsizetype k = r.first; k <= r.last(); ++k) rows_[k] = next[k];
    endInsertRows();
  }
  for (const RowRange& r : diff.changed) {
    for (qsizetype k = r.first; k <= r.last(); ++k) rows_[k] = next[k];
    Q_EMIT dataChanged(index(int(r.first)), index(int(r.last())));
  }
}

}  // namespace navrillo
