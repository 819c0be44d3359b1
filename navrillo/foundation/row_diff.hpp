// How one list of items became another, row by row and matched by URL, so that a view keeps its
// scroll position, hover and editors over a reload and redraws only the rows that moved or changed.
// KeyedListModel applies such a diff to a list model.
#pragma once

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

}  // namespace navrillo
