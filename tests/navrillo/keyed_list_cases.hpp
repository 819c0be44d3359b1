#pragma once
// The table every keyed list adapter runs through: old and new row lists written as "a b:1 c" (keys
// with a version of their contents), applied under QAbstractItemModelTester in Fatal mode. After each
// case the adapter shows the new rows exactly, and where the lists share keys without repeating one
// the persistent indexes (a selection's, the current row's) stayed on their rows.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace navrillo::test {

struct KeyedListCase {
  const char* name;
  const char* before;
  const char* after;
  bool resets = false;  // a list that repeats a key starts anew
};

inline const std::vector<KeyedListCase>& keyedListCases() {
  static const std::vector<KeyedListCase> cases = {
      {"insert", "a b c", "a x b c y"},
      {"remove", "a b c d", "b d"},
      {"move", "a b c d", "d a c b"},
      {"change", "a b c", "a b:1 c"},
      {"move, change, insert and remove", "a b c d", "c:1 x a"},
      {"all different", "a b", "x y z"},
      {"empty to full", "", "a b c"},
      {"full to empty", "a b c", ""},
      {"nothing changes", "a b:2 c", "a b:2 c"},
      {"a repeated key", "a b", "a a:1", true},
  };
  return cases;
}

// `show(words)` hands the adapter the rows of "a b:1 c"; `shown()` reads them back in that form.
inline void runKeyedListCases(QAbstractItemModel& model, const std::function<void(const QStringList&)>& show,
                              const std::function<QStringList()>& shown) {
  for (const KeyedListCase& c : keyedListCases()) {
    SCOPED_TRACE(c.name);
    const QStringList before = QString(c.before).split(' ', Qt::SkipEmptyParts);
    const QStringList after = QString(c.after).split(' ', Qt::SkipEmptyParts);
    show({});
    show(before);
    ASSERT_EQ(shown(), before);
    const auto tester = std::make_unique<QAbstractItemModelTester>(
        &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    std::vector<std::pair<QPersistentModelIndex, QString>> held;
    for (int r = 0; r < model.rowCount(); ++r)
      held.emplace_back(model.index(r, 0), before[r].section(':', 0, 0));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    show(after);
    EXPECT_EQ(shown(), after);
    EXPECT_EQ(resets.size(), c.resets ? 1 : 0);
    if (c.resets) continue;
    for (const auto& [index, key] : held) {
      const qsizetype row = std::find_if(after.begin(), after.end(),
                                         [&](const QString& w) { return w.section(':', 0, 0) == key; }) -
                            after.begin();
      if (row == after.size()) {
        EXPECT_FALSE(index.isValid()) << key.toStdString() << " left, its index with it";
      } else {
        EXPECT_EQ(index.row(), row) << key.toStdString() << " kept its index";
      }
    }
  }
}

// The table over an adapter's own row type: `make(key, version)` builds the row of a word and
// `describe(row)` writes it back ("b" for version 0, "b:1" otherwise).
template <class Model, class Make, class Describe>
void runKeyedAdapter(Model& model, Make make, Describe describe) {
  using Row = typename std::decay_t<decltype(model.rows())>::value_type;
  runKeyedListCases(
      model,
      [&](const QStringList& words) {
        QList<Row> rows;
        for (const QString& w : words) rows.append(make(w.section(':', 0, 0), w.section(':', 1, 1).toInt()));
        model.setRows(rows);
      },
      [&] {
        QStringList out;
        for (const Row& row : model.rows()) out.append(describe(row));
        return out;
      });
}

// A word with its version, as describe() writes it.
inline QString word(const QString& key, int version) {
  return version ? key + QLatin1Char(':') + QString::number(version) : key;
}

// The same identity for the same key in every case: the key turned into a name-based UUID.
inline QUuid keyId(const QString& key) {
  return QUuid::createUuidV5(QUuid(), key);
}

}  // namespace navrillo::test
