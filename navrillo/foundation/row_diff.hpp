// How one list of items became another, row by row and matched by URL, so that a view keeps its
// scroll position, hover and editors over a reload and redraws only the rows that moved or changed.
#pragma once

#include <QList>
#include <QString>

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
struct RowDiff {
  QList<RowRange> removed;
  QList<RowRange> inserted;
  QList<RowRange> changed;
  bool isEmpty() const { return removed.isEmpty() && inserted.isEmpty() && changed.isEmpty(); }
  bool operator==(const RowDiff&) const = default;
};

// Every field of both items equal (FileItem's == compares the URL alone).
bool sameContents(const FileItem& a, const FileItem& b);

// Two lists that repeat a URL (no listing does) are matched as all removed and all inserted.
RowDiff diffByUrl(const QList<FileItem>& before, const QList<FileItem>& after);

}  // namespace navrillo
