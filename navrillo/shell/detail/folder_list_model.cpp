/*
 * Hands one folder's items to a Qt view, answering each role from the stored items and from a
 * separate set of selected URLs. Because the selection is kept by URL and not by row, it survives
 * a new listing and applies again to whichever rows carry those URLs.
 */
#include "shell/detail/folder_list_model.hpp"

#include <QMimeData>
#include <QUrl>

#include "foundation/kit/plain_text.hpp"

namespace navrillo {

void FolderListModel::setItems(QList<FileItem> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

void FolderListModel::setSelected(const QSet<QString>& urls) {
  selected_ = urls;
  // Announces the whole range under SelectedRole alone, since names and paths stay the same. An
  // empty list has no last row (it would be -1), so nothing is sent.
  if (!items_.isEmpty()) Q_EMIT dataChanged(index(0), index(int(items_.size()) - 1), {SelectedRole});
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= items_.size()) return {};
  const FileItem& item = items_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return item.name;
    case Qt::ToolTipRole:
      return plainTip(item.name);
    case PathRole:
      return item.url;
    case DirectoryRole:
      return item.isDirectory;
    case NavigableRole:
      return item.isNavigable();
    case SelectedRole:
      return selected_.contains(item.url);
    default:
      return {};
  }
}

Qt::ItemFlags FolderListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractListModel::flags(index);
  if (draggable_ && index.isValid()) f |= Qt::ItemIsDragEnabled;
  return f;
}

QStringList FolderListModel::mimeTypes() const {
  return {QStringLiteral("text/uri-list")};
}

// The view asks for this when a drag starts; paths become file URLs, which is the form
// droppedPaths reads back.
QMimeData* FolderListModel::mimeData(const QModelIndexList& indexes) const {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const QModelIndex& i : indexes) urls.append(QUrl::fromLocalFile(i.data(PathRole).toString()));
  data->setUrls(urls);
  return data;
}

}  // namespace navrillo
