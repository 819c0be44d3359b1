// A list adapter over file items, keyed by URL. Subclasses hand it each new list with its diff,
// computed where the list was made (off the main thread for a pane's listing); the keyed adapter
// turns them into row inserts, removes and data changes, or a layout change for a new order, so the
// view keeps its scroll position, hover, selection and editors.
#pragma once

#include <QHash>

#include "foundation/file_system.hpp"
#include "foundation/keyed_list_model.hpp"
#include "foundation/row_diff.hpp"

namespace navrillo {

class FileRowModel : public KeyedListModel<FileItem, QString> {
  Q_OBJECT
 public:
  enum Role { UrlRole = Qt::UserRole + 1, IsDirectoryRole, SizeRole };

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;
  const FileItem& item(int row) const { return rows()[row]; }
  const QList<FileItem>& items() const { return rows(); }
  // The row of an item, -1 when it is not shown.
  int rowOf(const QString& url) const;

 protected:
  explicit FileRowModel(QList<FileItem> rows, QObject* parent = nullptr);
  void replace(const QList<FileItem>& next) { apply(diffByUrl(rows(), next, Reorder::permute), next); }
  QString keyOf(const FileItem& item) const override { return item.url; }
  bool same(const FileItem& a, const FileItem& b) const override { return sameContents(a, b); }

 private:
  // Rows by URL, rebuilt on the first look-up after a change.
  mutable QHash<QString, int> rowByUrl_;
  mutable quint64 rowByUrlGeneration_ = ~quint64(0);
};

}  // namespace navrillo
