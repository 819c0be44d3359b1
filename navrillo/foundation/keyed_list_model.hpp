// The views' one list adapter over rows with an identity. A new list is applied as removals, moves,
// inserts and changed rows matched by key, so a view keeps its scroll position, hover, selection and
// current row while the rows change under it. A list that repeats a key cannot be matched row by row
// and resets the model, as does one whose rows changed places too often to be worth moving one by one.
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <concepts>
#include <utility>

namespace navrillo {

template <class Row, class Key>
class KeyedListModel : public QAbstractListModel {
 public:
  static constexpr int kMaxMoves = 256;
  using QAbstractListModel::QAbstractListModel;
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
};

}  // namespace navrillo
