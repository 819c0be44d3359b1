// A list model over rows with an identity: a new list is applied as removals, moves, inserts and
// changed rows matched by key, so a view keeps its scroll position, hover and current row while the
// figures move under it.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <concepts>

namespace navrillo {

template <class Row, class Key>
class KeyedListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  const QList<Row>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : int(rows_.size());
  }

  void setRows(const QList<Row>& next) {
    QSet<Key> keys;
    for (const Row& r : next) keys.insert(keyOf(r));
    if (keys.size() != next.size()) {
      // Repeated keys cannot be matched row by row.
      beginResetModel();
      rows_ = next;
      endResetModel();
      return;
    }
    for (int i = int(rows_.size()) - 1; i >= 0; --i)
      if (!keys.contains(keyOf(rows_[i]))) {
        beginRemoveRows({}, i, i);
        rows_.removeAt(i);
        endRemoveRows();
      }
    for (int i = 0; i < next.size(); ++i) {
      const Key key = keyOf(next[i]);
      if (i < rows_.size() && keyOf(rows_[i]) == key) {
        if (!same(rows_[i], next[i])) {
          rows_[i] = next[i];
          Q_EMIT dataChanged(index(i), index(i));
        }
        continue;
      }
      int at = -1;
      for (int j = i + 1; j < rows_.size(); ++j)
        if (keyOf(rows_[j]) == key) {
          at = j;
          break;
        }
      if (at >= 0) {
        beginMoveRows({}, at, at, {}, i);
        rows_.move(at, i);
        endMoveRows();
        if (!same(rows_[i], next[i])) {
          rows_[i] = next[i];
          Q_EMIT dataChanged(index(i), index(i));
        }
      } else {
        beginInsertRows({}, i, i);
        rows_.insert(i, next[i]);
        endInsertRows();
      }
    }
  }

 protected:
  virtual Key keyOf(const Row& row) const = 0;
  // Rows without an equality of their own override this.
  virtual bool same(const Row& a, const Row& b) const {
    if constexpr (std::equality_comparable<Row>)
      return a == b;
    else
      return false;
  }

 private:
  QList<Row> rows_;
};

}  // namespace navrillo
