/*
 * Serves file items to views by role and finds an item's row by URL through a hash rebuilt only
 * when the model's generation has changed.
 */
#include "foundation/file_row_model.hpp"

namespace navrillo {

FileRowModel::FileRowModel(QList<FileItem> rows, QObject* parent) : KeyedListModel(std::move(rows), parent) {}

QVariant FileRowModel::data(const QModelIndex& index, int role) const {
  // The row becomes a list subscript next, so an invalid or out-of-range index must leave here.
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const FileItem& i = rows()[index.row()];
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

QHash<int, QByteArray> FileRowModel::roleNames() const {
  // Keeps the inherited names, such as "display", which data() also answers.
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(UrlRole, "url");
  names.insert(IsDirectoryRole, "isDirectory");
  names.insert(SizeRole, "size");
  return names;
}

int FileRowModel::rowOf(const QString& url) const {
  if (rowByUrlGeneration_ != generation()) {
    rowByUrl_.clear();
    rowByUrl_.reserve(rows().size());
    // Insert overwrites: with one URL at rows 2 and 5, the look-up gives 5.
    for (int r = 0; r < int(rows().size()); ++r) rowByUrl_.insert(rows()[r].url, r);
    rowByUrlGeneration_ = generation();
  }
  return rowByUrl_.value(url, -1);
}

}  // namespace navrillo
