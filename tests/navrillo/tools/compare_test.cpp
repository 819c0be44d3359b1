#include "tools/compare.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QRegularExpression>

#include "tools/support.hpp"

namespace navrillo {
namespace {

FileItem item(const QString& path) {
  return FileSystemService::makeItem(path);
}

TEST(CompareStore, AddRulesKeepOneKindAndAtMostTwo) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c"),
                f = dir.filePath("f.txt");
  for (const QString& d : {a, b, c}) QDir().mkpath(d);
  test::writeFile(f);
  CompareStore store;
  store.add(item(a));
  EXPECT_FALSE(store.canAdd(item(a)));
  EXPECT_FALSE(store.canAdd(item(f)));
  store.add(item(f));
  EXPECT_EQ(store.rejection(), "compare.reject.fileToFolder");
  store.add(item(a));  // already chosen: nothing changes, not even the rejection
  EXPECT_EQ(store.rejection(), "compare.reject.fileToFolder");
  store.add(item(b));
  EXPECT_FALSE(store.rejection().has_value());
  EXPECT_TRUE(store.isOpen());
  EXPECT_TRUE(store.isWorking());
  store.add(item(c));
  ASSERT_EQ(store.slotItems().size(), 2);
  EXPECT_EQ(store.slotItems()[0].url, b);
  EXPECT_EQ(store.slotItems()[1].url, c);
  ASSERT_TRUE(test::waitUntil([&] { return store.result().has_value(); }));
  EXPECT_FALSE(store.isWorking());
  EXPECT_TRUE(store.result()->isFolder);

  CompareStore files;
  files.add(item(f));
  files.add(item(a));
  EXPECT_EQ(files.rejection(), "compare.reject.folderToFile");
  files.clear();
  EXPECT_TRUE(files.slotItems().isEmpty());
  EXPECT_FALSE(files.rejection().has_value());
}

TEST(CompareEngine, FilesAreHashedOnlyWhenSizesAgree) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c");
  const QString e1 = dir.filePath("e1"), e2 = dir.filePath("e2");
  QByteArray big(3 * 1024 * 1024 + 17, 'x');  // more than one 1 MiB block
  test::writeFile(a, big);
  test::writeFile(b, big);
  test::writeFile(c, "short");
  test::writeFile(e1, "");
  test::writeFile(e2, "");
  const Comparison same = CompareEngine::files(a, b);
  ASSERT_TRUE(same.left.sha256.has_value());
  EXPECT_TRUE(same.hashesMatch());
  const QString expected = QString::fromLatin1(test::run("sha256sum", {a}).left(64));
  EXPECT_EQ(*same.left.sha256, expected);
  EXPECT_EQ(same.left.name, "a");
  EXPECT_EQ(same.left.path, dir.path());
  const Comparison differ = CompareEngine::files(a, c);
  EXPECT_FALSE(differ.left.sha256 || differ.right.sha256);
  EXPECT_FALSE(differ.hashesMatch());
  const Comparison empty = CompareEngine::files(e1, e2);
  EXPECT_TRUE(empty.hashesMatch());
  EXPECT_FALSE(CompareEngine::sha256(dir.filePath("missing")).has_value());
  // A file whose reading fails (this one at its first byte) has no digest, not that of what was read.
  EXPECT_FALSE(CompareEngine::sha256("/proc/self/mem").has_value());
}

// The lists agree with diff -rq over the same trees (hidden entries excluded from both).
TEST(CompareEngine, FoldersAgreeWithDiff) {
  QTemporaryDir dir;
  const QString L = dir.filePath("L"), R = dir.filePath("R");
  const qint64 t = 1700000000;
  auto both = [&](const QString& rel, const QByteArray& left, const QByteArray& right) {
    test::writeFile(L + "/" + rel, left);
    test::writeFile(R + "/" + rel, right);
    test::setModified(L + "/" + rel, t);
    test::setModified(R + "/" + rel, t);
  };
  both("same.txt", "one", "one");
  both("deep/x/y/same2", "abc", "abc");
  both("deep/x/changed", "abc", "abcd");
  both("Big", "1", "12");
  both("file10", "a", "ab");
  both("file2", "a", "ab");
  test::writeFile(L + "/only/left.txt");
  test::writeFile(L + "/aLeft");
  test::writeFile(R + "/onlyright");
  test::writeFile(L + "/.hidden/inside", "l");
  test::writeFile(R + "/.secret", "r");
  const Comparison c = CompareEngine::folders(L, R);
  EXPECT_TRUE(c.isFolder);
  EXPECT_FALSE(c.truncated);
  EXPECT_EQ(c.identical, 2);
  EXPECT_EQ(c.onlyLeft, QStringList({"aLeft", "only/left.txt"}));
  EXPECT_EQ(c.onlyRight, QStringList({"onlyright"}));
  // Code-point order: upper case first, "file10" before "file2".
  EXPECT_EQ(c.differing, QStringList({"Big", "deep/x/changed", "file10", "file2"}));
  EXPECT_EQ(c.left.fileCount, 8);
  EXPECT_EQ(c.left.folderCount, 3);  // deep/x, deep/x/y, only: not deep, not the top
  EXPECT_EQ(c.left.size, 3 + 3 + 3 + 1 + 1 + 1 + 1 + 1);

  const QStringList diff = test::lines(test::run("diff", {"-rq", "-x", ".*", L, R}));
  QStringList onlyLeft, onlyRight, differing;
  for (const QString& line : diff) {
    if (line.startsWith("Only in " + L))
      onlyLeft << line;
    else if (line.startsWith("Only in " + R))
      onlyRight << line;
    else
      differing << line;
  }
  // diff names a missing folder once, we list its files: compare the tops.
  EXPECT_EQ(onlyLeft.size(), 2);
  EXPECT_EQ(onlyRight.size(), 1);
  EXPECT_EQ(differing.size(), c.differing.size());
  for (const QString& rel : c.differing)
    EXPECT_TRUE(differing.contains(QStringLiteral("Files %1/%2 and %3/%2 differ").arg(L, rel, R)))
        << rel.toStdString();
}

TEST(CompareEngine, MissingDatesAndDeadline) {
  QTemporaryDir dir;
  const QString L = dir.filePath("L"), R = dir.filePath("R");
  for (int i = 0; i < 600; ++i) test::writeFile(QStringLiteral("%1/d%2/f%3").arg(L).arg(i % 7).arg(i));
  for (int i = 0; i < 10; ++i) test::writeFile(QStringLiteral("%1/f%2").arg(R).arg(i));
  // The deadline has passed at once: the left walk stops at its first check, the right one (fewer
  // than 256 items) is never checked and is walked in full.
  const Comparison c = CompareEngine::folders(L, R, std::chrono::milliseconds(-1));
  EXPECT_TRUE(c.truncated);
  EXPECT_LT(c.left.fileCount, 256);
  EXPECT_EQ(c.right.fileCount, 10);
}

TEST(CompareEngine, LinkLoopsAreNotEnteredAndUnreadableFoldersAreReported) {
  QTemporaryDir dir;
  const QString L = dir.filePath("L"), R = dir.filePath("R");
  test::writeFile(L + "/a");
  test::writeFile(R + "/a");
  QFile::link(L, L + "/loop");
  QFile::link(R, R + "/loop");
  const Comparison c = CompareEngine::folders(L, R);
  EXPECT_FALSE(c.truncated);
  EXPECT_EQ(c.left.fileCount, 2);  // the link is an entry of its own, never followed
  EXPECT_TRUE(c.onlyLeft.isEmpty() && c.onlyRight.isEmpty());
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: a folder without permissions stays readable";
  QDir().mkpath(R + "/closed");
  test::writeFile(R + "/closed/x");
  ::chmod(QFile::encodeName(R + "/closed").constData(), 0);
  const Comparison d = CompareEngine::folders(L, R);
  ::chmod(QFile::encodeName(R + "/closed").constData(), 0755);
  EXPECT_EQ(d.skipped, QStringList({R + "/closed"}));
}

}  // namespace
}  // namespace navrillo
