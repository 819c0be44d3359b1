// The keyed list adapter over a plain row type: the shared table of list changes, and the rows a
// move is told as (a move, not a remove and an insert, so a view's editor on the row stays open).
#include "foundation/keyed_list_model.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "keyed_list_cases.hpp"

namespace navrillo {
namespace {

struct Word {
  QString key;
  int version = 0;
  bool operator==(const Word&) const = default;
};

class WordModel : public KeyedListModel<Word, QString> {
 public:
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    return rows()[index.row()].key;
  }
  void show(const QStringList& words) {
    QList<Word> next;
    for (const QString& w : words) next.append({w.section(':', 0, 0), w.section(':', 1, 1).toInt()});
    setRows(next);
  }
  QStringList shown() const {
    QStringList out;
    for (const Word& w : rows()) out.append(w.version ? w.key + ":" + QString::number(w.version) : w.key);
    return out;
  }

 protected:
  QString keyOf(const Word& row) const override { return row.key; }
};

TEST(KeyedListModel, FollowsEveryKindOfChange) {
  WordModel model;
  test::runKeyedListCases(
      model, [&](const QStringList& words) { model.show(words); }, [&] { return model.shown(); });
}

TEST(KeyedListModel, MovesRowsAndRedrawsOnlyTheChangedOne) {
  WordModel model;
  model.show({"a", "b", "c", "d"});
  QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved), removed(&model, &QAbstractItemModel::rowsRemoved),
      inserted(&model, &QAbstractItemModel::rowsInserted), changed(&model, &QAbstractItemModel::dataChanged);
  model.show({"d", "a", "b:1", "c"});
  EXPECT_EQ(moved.size(), 1);
  EXPECT_EQ(removed.size(), 0);
  EXPECT_EQ(inserted.size(), 0);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_EQ(model.rowOf("b"), 2);
  EXPECT_EQ(model.rowOf("z"), -1);
}

TEST(KeyedListModel, ManyMovesStartTheListAnew) {
  WordModel model;
  QStringList forward, backward;
  for (int i = 0; i < 2 * WordModel::kMaxMoves; ++i) forward.append(QString::number(i));
  backward = QStringList(forward.rbegin(), forward.rend());
  model.show(forward);
  QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
  model.show(backward);
  EXPECT_EQ(resets.size(), 1);
  EXPECT_EQ(model.shown(), backward);
}

}  // namespace
}  // namespace navrillo
