/*
 * Checks how a selection is measured: total size, counts and the largest entries, with a shared
 * flag to cancel the work and a time budget to cut it short. The static compute does the measuring
 * and returns a summary, so most cases call it directly. A SelectionStats object runs it in the
 * background through measure and publishes the summary of the latest call.
 */
#include "tools/selection_stats.hpp"

#include <gtest/gtest.h>

#include "tools/support.hpp"

namespace navrillo {
namespace {

// The flag is new and never cancelled, so just the time budget could cut this short.
SelectionStats::Summary compute(const QList<QString>& urls) {
  CancelFlag flag;
  return SelectionStats::compute(urls, flag);
}

// The disk inventory hands copies of its flag to the walks it starts: cancelling the owner's copy
// must stop them, and a new flag must not inherit an old cancellation.
TEST(CancelFlag, CopiesShareOneFlagAndANewOneStartsClear) {
  CancelFlag owner;
  const CancelFlag walk = owner;
  EXPECT_EQ(walk, owner);
  EXPECT_FALSE(walk.isCancelled());
  owner.cancel();
  EXPECT_TRUE(walk.isCancelled());
  // Gives owner a new flag and does not clear the shared one, so walk stays cancelled.
  owner = CancelFlag();
  EXPECT_FALSE(owner.isCancelled());
  EXPECT_TRUE(walk.isCancelled());
  EXPECT_FALSE(walk == owner);
}

TEST(SelectionStats, CountsFilesFoldersAndLargest) {
  QTemporaryDir dir;
  const QString f = dir.filePath("one");
  test::writeFile(f, QByteArray(1000, 'x'));
  auto s = compute({f});
  EXPECT_EQ(s.totalSize, 1000);
  EXPECT_EQ(s.fileCount, 1);
  EXPECT_EQ(s.folderCount, 0);
  ASSERT_EQ(s.largest.size(), 1);
  EXPECT_EQ(s.largest[0], (SelectionStats::Entry{f, "one", 1000, false}));
  EXPECT_FALSE(s.isPartial());

  const QString folder = dir.filePath("folder");
  test::writeFile(folder + "/a", "12");
  test::writeFile(folder + "/.hidden", "123");
  test::writeFile(folder + "/sub/b", "1234");
  QFile::link(f, folder + "/link");
  QFile::link(folder, folder + "/sub/loop");
  // The sizes 2 + 3 + 4 make 9, and the folders are the selected one and sub. Following the link
  // to f would add 1000 bytes.
  s = compute({folder, dir.filePath("gone")});
  EXPECT_EQ(s.fileCount, 3);  // hidden counted, links not
  EXPECT_EQ(s.folderCount, 2);
  EXPECT_EQ(s.totalSize, 9);
  ASSERT_EQ(s.largest.size(), 1);  // the missing path counts nothing
  EXPECT_EQ(s.largest[0].size, 9);
  EXPECT_TRUE(s.largest[0].isDirectory);

  QList<QString> seven;
  // Five entries are kept, so the sizes 5 and 1 (s0 and s6) fall off the end.
  const int sizes[] = {5, 70, 30, 70, 10, 60, 1};
  for (int i = 0; i < 7; ++i) {
    seven << dir.filePath(QStringLiteral("s%1").arg(i));
    test::writeFile(seven.last(), QByteArray(sizes[i], 'z'));
  }
  s = compute(seven);
  QStringList names;
  for (const auto& e : s.largest) names << e.name;
  EXPECT_EQ(names, QStringList({"s1", "s3", "s5", "s2", "s4"}));  // equal sizes keep selection order
}

TEST(SelectionStats, BudgetStopsTheWalkWithAPartialFolder) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("big");
  // One byte per file makes the folder's size equal to its file count, which the last check relies
  // on.
  for (int i = 0; i < 20; ++i) test::writeFile(QStringLiteral("%1/f%2").arg(folder).arg(i), "1");
  const QString after = dir.filePath("after");
  test::writeFile(after);
  int calls = 0;
  // A clock that passes the budget once ten checks have been made.
  auto clock = [&calls] { return std::chrono::milliseconds(++calls > 10 ? 6001 : 0); };
  CancelFlag flag;
  const auto s = SelectionStats::compute({folder, after}, flag, clock);
  EXPECT_TRUE(s.truncated);
  EXPECT_TRUE(s.isPartial());
  ASSERT_EQ(s.largest.size(), 1);
  EXPECT_EQ(s.largest[0].id, folder);
  // Strictly between 0 and 20: the walk began and was cut off, and what it had counted is kept.
  EXPECT_GT(s.largest[0].size, 0);
  EXPECT_LT(s.largest[0].size, 20);
  EXPECT_EQ(s.fileCount, s.largest[0].size);  // `after` was never counted
}

TEST(SelectionStats, PublishesOnlyTheLatestMeasurement) {
  QTemporaryDir dir;
  test::writeFile(dir.filePath("first"), "1");
  test::writeFile(dir.filePath("second"), "22");
  SelectionStats stats;
  EXPECT_TRUE(stats.summary().isComputing);
  // An empty selection is settled at once, without waiting for the event loop.
  stats.measure({});
  EXPECT_FALSE(stats.summary().isComputing);
  EXPECT_FALSE(stats.summary().isPartial());
  stats.measure({dir.filePath("first")});
  stats.measure({dir.filePath("second")});
  EXPECT_TRUE(stats.summary().isComputing);
  ASSERT_TRUE(test::waitUntil([&] { return !stats.summary().isComputing; }));
  test::waitUntil([] { return false; }, 200);
  // Two bytes are the second file alone; 1 or 3 would mean the replaced measurement had got
  // through.
  EXPECT_EQ(stats.summary().totalSize, 2);
  CancelFlag flag;
  // Cancelled before the start, so the summary must say it is incomplete and not pass for a
  // finished count.
  flag.cancel();
  EXPECT_TRUE(SelectionStats::compute({dir.filePath("first")}, flag).truncated);
}

}  // namespace
}  // namespace navrillo
