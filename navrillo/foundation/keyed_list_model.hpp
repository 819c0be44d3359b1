// The views' one list adapter over rows with an identity. A new list is applied as removals, moves,
// inserts and changed rows matched by key, so a view keeps its scroll position, hover, selection and
// current row while the rows change under it. A list that repeats a key cannot be matched row by row
// and resets the model, as does one whose rows changed places too often to be worth moving one by one.
// An adapter of long lists computes the diff itself (off the main thread, with diffByKey or diffByUrl)
// and hands it to `apply`.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <concepts>
#include <utility>

#include "foundation/row_diff.hpp"

namespace navrillo {

template <class Row, class Key>
class KeyedListModel : public QAbstractListModel {
 public:
  static constexpr int kMaxMoves = 256;
  // A diff of more runs than this redraws the whole list: keeping the rows across it would cost more
  // than the redraw (unless the adapter's maxRuns says otherwise).
  static constexpr qsizetype kMaxRuns = 32;
  explicit KeyedListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  // Showing `rows` from the start.
  KeyedListModel(QList<Row> rows, QObject* parent) : QAbstractListModel(parent), rows_(std::move(rows)) {}
  const QList<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }
  // The row of `key`, -1 when it is not shown.
  int rowOf(const Key& key) const {
    for (int i = 0; i < int(rows_.size()); ++i)
      if (keyOf(rows_[i]) == key) return i;
    return -1;
  }

  void setRows(const QList<Row>& next) {
    ++generation_;
    QSet<Key> keys;
    keys.reserve(next.size());
    for (const Row& r : next) keys.insert(keyOf(r));
    if (keys.size() != next.size()) {
      beginResetModel();
      rows_ = next;
      endResetModel();
      return;
    }
    // The rows that leave, the last run first so that each run's rows are still where they were.
    for (int i = int(rows_.size()) - 1; i >= 0;) {
      if (keys.contains(keyOf(rows_[i]))) {
        --i;
        continue;
      }
      int first = i;
      while (first > 0 && !keys.contains(keyOf(rows_[first - 1]))) --first;
      beginRemoveRows({}, first, i);
      rows_.remove(first, i - first + 1);
      endRemoveRows();
      i = first - 1;
    }
    // Then row by row of the new list: a kept row in place, one that moved up to here, or a run of
    // new rows inserted at once. `shown` holds the keys of rows_ as it changes.
    QList<Key> shown;
    shown.reserve(next.size());
    for (const Row& r : rows_) shown.append(keyOf(r));
    const QSet<Key> kept(shown.begin(), shown.end());
    int moves = 0;
    for (int i = 0; i < int(next.size());) {
      const Key key = keyOf(next[i]);
      if (i < int(shown.size()) && shown[i] == key) {
        refresh(i, next[i]);
        ++i;
        continue;
      }
      if (kept.contains(key)) {
        if (++moves > kMaxMoves) {
          beginResetModel();
          rows_ = next;
          endResetModel();
          return;
        }
        const int at = int(shown.indexOf(key, i + 1));
        beginMoveRows({}, at, at, {}, i);
        // Taken out and put back rather than QList::move, whose rotation of rows with optional
        // members GCC 12 warns about as uninitialised.
        Row row = std::move(rows_[at]);
        rows_.removeAt(at);
        rows_.insert(i, std::move(row));
        shown.move(at, i);
        endMoveRows();
        refresh(i, next[i]);
        ++i;
        continue;
      }
      int end = i + 1;
      while (end < int(next.size()) && !kept.contains(keyOf(next[end]))) ++end;
      beginInsertRows({}, i, end - 1);
      for (int k = i; k < end; ++k) {
        rows_.insert(k, next[k]);
        shown.insert(k, keyOf(next[k]));
      }
      endInsertRows();
      i = end;
    }
  }

 protected:
  // Counts the changes of the rows, for adapters that keep a look-up over them.
  quint64 generation() const { return generation_; }

  // `diff` turns the rows shown into `next`: its removed and inserted runs become row removes and
  // inserts, its changed rows data changes, and a permutation (Reorder::permute) one layout change
  // in which every persistent index (the selection's, the current row's, an editor's) follows its
  // row; a diff of more than maxRuns() runs resets the model.
  void apply(const RowDiff& diff, const QList<Row>& next) {
    ++generation_;
    if (!diff.moved.isEmpty() && diff.moved.size() == rows_.size() && next.size() == rows_.size()) {
      Q_EMIT this->layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
      const QModelIndexList from = this->persistentIndexList();
      QModelIndexList to;
      to.reserve(from.size());
      for (const QModelIndex& i : from) to.append(index(int(diff.moved[i.row()]), i.column()));
      rows_ = next;
      this->changePersistentIndexList(from, to);
      Q_EMIT this->layoutChanged({}, QAbstractItemModel::VerticalSortHint);
      for (const RowRange& r : diff.changed) Q_EMIT dataChanged(index(int(r.first)), index(int(r.last())));
      return;
    }
    if (!diff.moved.isEmpty() || diff.removed.size() + diff.inserted.size() > maxRuns()) {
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
      if (rows_.isEmpty() && r.count == next.size()) {
        rows_ = next;  // every row: the list is shared, not copied row by row
      } else {
        rows_.insert(r.first, r.count, Row{});
        for (qsizetype k = r.first; k <= r.last(); ++k) rows_[k] = next[k];
      }
      endInsertRows();
    }
    for (const RowRange& r : diff.changed) {
      for (qsizetype k = r.first; k <= r.last(); ++k) rows_[k] = next[k];
      Q_EMIT dataChanged(index(int(r.first)), index(int(r.last())));
    }
    // The rows equal `next` now: sharing its rows drops the copy of them made on the way.
    rows_ = next;
  }

  virtual qsizetype maxRuns() const { return kMaxRuns; }
  virtual Key keyOf(const Row& row) const = 0;
  // Whether an old row and a new one of the same key look the same; rows without an equality of
  // their own override this.
  virtual bool same(const Row& a, const Row& b) const {
    if constexpr (std::equality_comparable<Row>)
      return a == b;
    else
      return false;
  }

 private:
  void refresh(int i, const Row& next) {
    if (same(rows_[i], next)) return;
    rows_[i] = next;
    Q_EMIT dataChanged(index(i), index(i));
  }
  QList<Row> rows_;
  quint64 generation_ = 0;
};

}  // namespace navrillo
