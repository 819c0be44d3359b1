// The row diff by URL: a table of list changes, each checked for its ranges and for turning the
// old list into the new one when applied in the documented order.
#include "foundation/row_diff.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace navrillo {

void PrintTo(const RowRange& r, std::ostream* os) {
  *os << "{" << r.first << ", " << r.count << "}";
}

namespace {

// "a b:9 c": items /d/a, /d/b of size 9, /d/c.
QList<FileItem> items(const QString& words) {
  QList<FileItem> out;
  for (const QString& word : words.split(' ', Qt::SkipEmptyParts)) {
    FileItem i;
    i.name = word.section(':', 0, 0);
    i.url = "/d/" + i.name;
    i.size = word.section(':', 1, 1).toLongLong();
    out.append(i);
  }
  return out;
}

QList<FileItem> applied(QList<FileItem> rows, const QList<FileItem>& next, const RowDiff& d) {
  if (!d.moved.isEmpty()) {
    QList<FileItem> placed(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) placed[d.moved[i]] = rows[i];
    rows = placed;
  }
  for (const RowRange& r : d.removed) rows.remove(r.first, r.count);
  for (const RowRange& r : d.inserted)
    for (qsizetype k = r.first; k <= r.last(); ++k) rows.insert(k, next[k]);
  for (const RowRange& r : d.changed)
    for (qsizetype k = r.first; k <= r.last(); ++k) rows[k] = next[k];
  return rows;
}

bool sameLists(const QList<FileItem>& a, const QList<FileItem>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameContents);
}

TEST(RowDiff, ListChangesBecomeTheFewestRowsByUrl) {
  using R = QList<RowRange>;
  const struct {
    const char *name, *before, *after;
    R removed, inserted, changed;
  } cases[] = {
      {"nothing changed", "a b c", "a b c", {}, {}, {}},
      {"one file appears", "a c", "a b c", {}, {{1, 1}}, {}},
      {"files appear at both ends", "b", "a b c", {}, {{0, 1}, {2, 1}}, {}},
      {"a run disappears", "a b c d", "a d", {{1, 2}}, {}, {}},
      {"a rename is a remove and an insert", "a b c", "a x c", {{1, 1}}, {{1, 1}}, {}},
      {"a file grows", "a b c", "a b:9 c", {}, {}, {{1, 1}}},
      {"one file moves to the end", "a b c d", "b c d a", {{0, 1}}, {{3, 1}}, {}},
      {"two swap", "a b", "b a", {{1, 1}}, {{0, 1}}, {}},
      {"empty to many", "", "a b c", {}, {{0, 3}}, {}},
      {"many to empty", "a b c", "", {{0, 3}}, {}, {}},
      {"everything at once", "a b c d e", "a c:5 x e f", {{3, 1}, {1, 1}}, {{2, 1}, {4, 1}}, {{1, 1}}},
      {"a repeated URL replaces the whole list", "a a", "a", {{0, 2}}, {{0, 1}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = items(c.before), after = items(c.after);
    const RowDiff d = diffByUrl(before, after);
    EXPECT_EQ(d.removed, c.removed);
    EXPECT_EQ(d.inserted, c.inserted);
    EXPECT_EQ(d.changed, c.changed);
    EXPECT_EQ(d.isEmpty(), c.removed.isEmpty() && c.inserted.isEmpty() && c.changed.isEmpty());
    EXPECT_TRUE(sameLists(applied(before, after, d), after));
  }
}

TEST(RowDiff, EveryFieldCountsAsAChange) {
  FileItem a = items("a").first();
  const std::function<void(FileItem&)> edits[] = {
      [](FileItem& i) { i.name = "A"; },
      [](FileItem& i) { i.isDirectory = true; },
      [](FileItem& i) { i.isPackage = true; },
      [](FileItem& i) { i.isSymbolicLink = true; },
      [](FileItem& i) { i.isHidden = true; },
      [](FileItem& i) { i.size = 1; },
      [](FileItem& i) { i.modified = QDateTime::fromSecsSinceEpoch(1); },
      [](FileItem& i) { i.addedOn = QDateTime::fromSecsSinceEpoch(1); },
      [](FileItem& i) { i.contentType = "text/plain"; },
      [](FileItem& i) { i.posixPermissions = 0644; },
  };
  for (const auto& edit : edits) {
    FileItem b = a;
    edit(b);
    EXPECT_FALSE(sameContents(a, b));
    EXPECT_EQ(diffByUrl({a}, {b}).changed, (QList<RowRange>{{0, 1}}));
  }
}

// Asked for, the same items in another order come as one permutation; anything else as before.
TEST(RowDiff, AReorderAskedForIsOnePermutation) {
  using R = QList<RowRange>;
  using M = QList<qsizetype>;
  const struct {
    const char *name, *before, *after;
    M moved;
    R removed, inserted, changed;
  } cases[] = {
      {"two swap", "a b", "b a", {1, 0}, {}, {}, {}},
      {"reversed, one grown", "a b c d", "d c b:9 a", {3, 2, 1, 0}, {}, {}, {{2, 1}}},
      {"one moves to the end", "a b c d", "b c d a", {3, 0, 1, 2}, {}, {}, {}},
      {"the same order, one grown", "a b c", "a b:9 c", {}, {}, {}, {{1, 1}}},
      {"the same order", "a b c", "a b c", {}, {}, {}, {}},
      {"a new file as well", "a b c", "c b x", {}, {{2, 1}, {0, 1}}, {{0, 1}, {2, 1}}, {}},
      {"as many, one repeated", "a b", "a a", {}, {{0, 2}}, {{0, 2}}, {}},
      {"a repeated URL before", "a a", "b a", {}, {{0, 2}}, {{0, 2}}, {}},
  };
  // The new list made afresh (a new listing), and made of copies of the old items where the old
  // list has one of that name (a sort), which share their URLs' text with them.
  const auto sharing = [](const QList<FileItem>& before, QList<FileItem> after) {
    for (FileItem& a : after)
      for (const FileItem& b : before)
        if (b.name == a.name) {
          const qint64 size = a.size;
          a = b;
          a.size = size;
          break;
        }
    return after;
  };
  for (const auto& c : cases)
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (shared ? ", sharing the old URLs" : ""));
      const auto before = items(c.before);
      const auto after = shared ? sharing(before, items(c.after)) : items(c.after);
      const RowDiff d = diffByUrl(before, after, Reorder::permute);
      EXPECT_EQ(d.moved, c.moved);
      EXPECT_EQ(d.removed, c.removed);
      EXPECT_EQ(d.inserted, c.inserted);
      EXPECT_EQ(d.changed, c.changed);
      EXPECT_TRUE(sameLists(applied(before, after, d), after));
      // Unasked, a reorder stays removes and inserts.
      EXPECT_TRUE(diffByUrl(before, after).moved.isEmpty());
    }
}

// A shuffled large list still applies exactly (the kept rows are one longest ordered run).
TEST(RowDiff, ALargeShuffleAppliesExactly) {
  QList<FileItem> before, after;
  for (int i = 0; i < 2000; ++i) before.append(items(QString::number(i)).first());
  for (int i = 0; i < 2000; ++i) after.append(before[(i * 7919) % 2000]);
  after.remove(100, 50);
  after.insert(10, items("new").first());
  const RowDiff d = diffByUrl(before, after);
  EXPECT_TRUE(sameLists(applied(before, after, d), after));
}

}  // namespace
}  // namespace navrillo
