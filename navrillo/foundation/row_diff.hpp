// How one list of items became another, row by row and matched by URL, so that a view keeps its
// scroll position, hover and editors over a reload and redraws only the rows that moved or changed;
// and the list adapter that follows such diffs with row inserts, removes and data changes.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>

#include "foundation/file_system.hpp"

namespace navrillo {

struct RowRange {
  qsizetype first = 0;
  qsizetype count = 0;
  qsizetype last() const { return first + count - 1; }
  bool operator==(const RowRange&) const = default;
};

// Applied in this order the ranges turn the old list into the new one: remove `removed` (rows of the
// old list, the last range first, so each range is valid when it is removed), then insert
// `inserted` (rows of the new list, the first range first), then redraw `changed` (rows of the new
// list whose item stayed in place with other contents). An item that moved is removed and inserted;
// the items kept in place are the longest run that is in the same order in both lists.
// A diff asked for with Reorder::permute turns the same items in another order (a new sort) into
// `moved` instead: the new row of each old row, with `removed` and `inserted` empty and `changed`
// in rows of the new list. A view follows that as one layout change and keeps its selection,
// current item and editors on the same files.
struct RowDiff {
  QList<RowRange> removed;
  QList<RowRange> inserted;
  QList<RowRange> changed;
  QList<qsizetype> moved;
  bool isEmpty() const {
    return removed.isEmpty() && inserted.isEmpty() && changed.isEmpty() && moved.isEmpty();
  }
  bool operator==(const RowDiff&) const = default;
};

// How a diff tells a list whose items only changed places: as removes and inserts (for adapters that
// follow row ranges alone), or as one permutation in RowDiff::moved.
enum class Reorder { removeAndInsert, permute };

// Every field of both items equal (FileItem's == compares the URL alone).
bool sameContents(const FileItem& a, const FileItem& b);

// Two lists that repeat a URL (no listing does) are matched as all removed and all inserted.
RowDiff diffByUrl(const QList<FileItem>& before, const QList<FileItem>& after,
                  Reorder reorder = Reorder::removeAndInsert);

// The same diff of two lists that are not lists of file items, given by their lengths, the key of
// each row (its identity across listings; a key stays valid until the diff returns) and whether an
// old row and a new one with the same key hold the same contents.
using RowKey = std::function<QStringView(qsizetype row)>;
using SameRow = std::function<bool(qsizetype oldRow, qsizetype newRow)>;
RowDiff diffByKey(qsizetype beforeCount, qsizetype afterCount, const RowKey& beforeKey,
                  const RowKey& afterKey, const SameRow& same, Reorder reorder = Reorder::removeAndInsert);

// A list adapter over file items. Subclasses hand it each new list with its diff; it turns them into
// row inserts, removes and data changes, or a layout change for a permutation, so the view keeps its
// scroll position, hover, selection and editors.
class FileRowModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { UrlRole = Qt::UserRole + 1, IsDirectoryRole, SizeRole };
  // A diff of more runs than this redraws the whole list (a new sort order, say): keeping the rows
  // across it would cost more than the redraw.
  static constexpr qsizetype kMaxRuns = 32;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;
  const FileItem& item(int row) const { return rows_[row]; }
  const QList<FileItem>& items() const { return rows_; }
  // The row of an item, -1 when it is not shown.
  int rowOf(const QString& url) const;

 protected:
  explicit FileRowModel(QList<FileItem> rows, QObject* parent = nullptr);
  // `diff` turns the rows shown into `next`.
  void apply(const RowDiff& diff, const QList<FileItem>& next);
  void replace(const QList<FileItem>& next) { apply(diffByUrl(rows_, next, Reorder::permute), next); }

 private:
  QList<FileItem> rows_;
  // Rows by URL, rebuilt on the first look-up after a change.
  mutable QHash<QString, int> rowByUrl_;
  mutable bool rowByUrlValid_ = false;
};

}  // namespace navrillo
