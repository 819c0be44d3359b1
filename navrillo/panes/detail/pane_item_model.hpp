// The list adapter of one pane over PaneModel::publishedItems(): it follows the pane's row diffs
// with row inserts, removes and data changes, so a list view keeps its scroll position, hover and
// editors when one file appears in a large folder.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include "foundation/pane_model.hpp"

namespace navrillo {

class PaneItemModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { UrlRole = Qt::UserRole + 1, IsDirectoryRole, SizeRole };
  // A diff of more runs than this redraws the whole list (a new sort order, say): keeping the rows
  // across it would cost more than the redraw.
  static constexpr qsizetype kMaxRuns = 32;

  explicit PaneItemModel(PaneModel& pane, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;
  const FileItem& item(int row) const { return rows_[row]; }
  const QList<FileItem>& items() const { return rows_; }
  // The row of an item, -1 when it is not shown.
  int rowOf(const QString& url) const;

 private:
  void apply(const RowDiff& diff);

  QPointer<PaneModel> pane_;
  QList<FileItem> rows_;
  // Rows by URL, rebuilt on the first look-up after a change.
  mutable QHash<QString, int> rowByUrl_;
  mutable bool rowByUrlValid_ = false;
};

}  // namespace navrillo
