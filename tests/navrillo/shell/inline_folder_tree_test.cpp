// The inline folder tree on real folders: order and limit of a level, lazy reads, unfolding and
// folding, opening items, folders that vanish or freeze while shown, geometry and screenshots.
#include "shell/inline_folder_tree.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTreeView>

#include "reads.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;

class InlineTreeTest : public ShellFixture {
 protected:
  std::unique_ptr<InlineFolderTree> tree(const QString& root) {
    auto t = std::make_unique<InlineFolderTree>(root, *state, texts);
    testers.push_back(std::make_unique<QAbstractItemModelTester>(&t->model()));
    t->resize(220, t->height());
    return t;
  }
  static QStringList names(InlineFolderTree& t, const QModelIndex& parent = {}) {
    QStringList out;
    for (int r = 0; r < t.model().rowCount(parent); ++r) {
      const QModelIndex i = t.model().index(r, 0, parent);
      out.append(i.data(FolderTreeModel::PlaceholderRole).toBool() ? "<placeholder>" : i.data().toString());
    }
    return out;
  }
  static bool loaded(InlineFolderTree& t, const QString& folder) {
    return waitUntil([&] { return t.model().isLoaded(folder); });
  }
  // Clicks the chevron or the name of the row showing `path`.
  void clickRow(InlineFolderTree& t, const QString& path, bool chevron) {
    const QModelIndex i = t.model().indexOf(path);
    ASSERT_TRUE(i.isValid()) << path.toStdString();
    const auto g = t.rowGeometry(i);
    t.activate(i, (chevron ? g.chevron : g.name).center());
  }
  std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

TEST_F(InlineTreeTest, ALevelListsFoldersFirstInNaturalOrderWithoutHiddenEntriesUpToSixty) {
  const QString root = mkdir("root");
  mkdir("root/zeta");
  mkdir("root/Beta");
  writeFile(root + "/alpha.txt");
  writeFile(root + "/file10");
  writeFile(root + "/file9");
  writeFile(root + "/.hidden");
  mkdir("root/.cache");
  auto t = tree(root);
  EXPECT_EQ(names(*t), QStringList{"<placeholder>"});
  ASSERT_TRUE(loaded(*t, root));
  EXPECT_EQ(names(*t), (QStringList{"Beta", "zeta", "alpha.txt", "file9", "file10"}));

  const QString big = mkdir("big");
  for (int i = 0; i < 100; ++i) writeFile(big + QString("/f%1").arg(i, 3, 10, QChar('0')));
  auto many = tree(big);
  ASSERT_TRUE(loaded(*many, big));
  EXPECT_EQ(many->model().rowCount(), 60);
  EXPECT_EQ(names(*many).last(), "f059");
}

TEST_F(InlineTreeTest, UnfoldingReadsOnceFoldingKeepsTheListingAndRowsOpenItems) {
  const QString root = mkdir("root");
  const QString sub = mkdir("root/sub");
  mkdir("root/sub/deeper");
  writeFile(sub + "/note.txt");
  auto t = tree(root);
  ASSERT_TRUE(loaded(*t, root));
  const int before = t->height();
  clickRow(*t, sub, true);
  EXPECT_TRUE(t->model().expanded().contains(sub));
  EXPECT_TRUE(t->view()->isExpanded(t->model().indexOf(sub)));
  ASSERT_TRUE(loaded(*t, sub));
  EXPECT_EQ(names(*t, t->model().indexOf(sub)), (QStringList{"deeper", "note.txt"}));
  EXPECT_GT(t->height(), before);
  EXPECT_EQ(t->model().readCount(), 2);

  clickRow(*t, sub, true);  // fold
  EXPECT_FALSE(t->view()->isExpanded(t->model().indexOf(sub)));
  EXPECT_EQ(t->height(), before);
  clickRow(*t, sub, true);  // unfold again: the same rows, no new read
  EXPECT_EQ(t->model().readCount(), 2);
  EXPECT_EQ(names(*t, t->model().indexOf(sub)).size(), 2);

  clickRow(*t, sub + "/deeper", false);
  EXPECT_EQ(state->activePane()->directory(), sub + "/deeper");
  EXPECT_EQ(state->activePane()->backStack().size(), 1);
  clickRow(*t, sub + "/note.txt", false);
  EXPECT_EQ(desktop.calls, QStringList{"open " + sub + "/note.txt"});
  // A file's row has no chevron to toggle: a click there opens it too.
  clickRow(*t, sub + "/note.txt", true);
  EXPECT_EQ(desktop.calls.size(), 2);
}

TEST_F(InlineTreeTest, FoldersThatCannotBeReadShowNoRows) {
  const QString root = mkdir("root");
  const QString gone = mkdir("root/gone");
  writeFile(root + "/file");
  auto t = tree(root);
  ASSERT_TRUE(loaded(*t, root));
  QDir(gone).removeRecursively();  // vanished after its parent was listed
  clickRow(*t, gone, true);
  EXPECT_TRUE(t->model().index(0, 0, t->model().indexOf(gone)).data(FolderTreeModel::LoadingRole).toBool());
  ASSERT_TRUE(loaded(*t, gone));
  EXPECT_EQ(t->model().rowCount(t->model().indexOf(gone)), 0);

  auto missing = tree(p("never-there"));
  ASSERT_TRUE(loaded(*missing, p("never-there")));
  EXPECT_EQ(missing->model().rowCount(), 0);
  auto notAFolder = tree(root + "/file");
  ASSERT_TRUE(loaded(*notAFolder, root + "/file"));
  EXPECT_EQ(notAFolder->model().rowCount(), 0);
}

TEST_F(InlineTreeTest, AFrozenReadLeavesTheTreeWorkingAndItsLateAnswerIsDropped) {
  const QString root = mkdir("root");
  const QString frozen = mkdir("root/frozen");
  const QString other = mkdir("root/other");
  writeFile(frozen + "/late.txt");
  writeFile(other + "/here.txt");
  HeldReads reads({frozen});
  // Long enough that the other folder's read ends within it on a loaded machine, where a few
  // hundred milliseconds were once not enough and it was answered as empty.
  FolderReads::shared().setDeadlineMs(3000);
  auto t = tree(root);
  ASSERT_TRUE(loaded(*t, root));
  clickRow(*t, frozen, true);
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 1; }));
  EXPECT_EQ(names(*t, t->model().indexOf(frozen)), QStringList{"<placeholder>"});
  EXPECT_TRUE(t->model().loading().contains(frozen));
  // While the read hangs, the main thread goes on: another folder unfolds and lists.
  clickRow(*t, other, true);
  ASSERT_TRUE(loaded(*t, other));
  EXPECT_EQ(names(*t, t->model().indexOf(other)), QStringList{"here.txt"});
  // The deadline answers for the frozen folder: no rows, the read still held.
  ASSERT_TRUE(loaded(*t, frozen));
  EXPECT_EQ(reads.waiting(), 1);
  EXPECT_EQ(t->model().rowCount(t->model().indexOf(frozen)), 0);
  // When the mount wakes up, its answer is dropped: the tree shows the folder as it first read it.
  reads.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 0; }));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(t->model().rowCount(t->model().indexOf(frozen)), 0);
}

TEST_F(InlineTreeTest, AReadThatEndsAfterTheTreeWasFoldedAwayChangesNothing) {
  const QString root = mkdir("root");
  HeldReads reads({root});
  auto t = tree(root);
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 1; }));
  t.reset();
  testers.clear();
  reads.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return reads.waiting() == 0; }));
  QCoreApplication::processEvents();  // the queued answer finds no tree and is dropped
}

TEST(InlineTreeGeometry, IndentsByDepthAndScalesWithTheTextSize) {
  struct Case {
    int depth;
    double fontScale;
    double chevronLeft, chevronSide, placeholderLeft, nameSize;
  };
  const Case cases[] = {
      {0, 1, 6, 14, 22, 11.5},    {1, 1, 17, 14, 33, 11.5}, {3, 1, 39, 14, 55, 11.5},
      {0, 1.5, 6, 21, 22, 17.25}, {0, 0.8, 6, 14, 22, 9.2},
  };
  const QRectF row(0, 0, 240, 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    SCOPED_TRACE(c.fontScale);
    const auto item = InlineFolderTree::layoutRow(row, c.depth, false, false, c.fontScale, 1, false);
    EXPECT_DOUBLE_EQ(item.chevron.left(), c.chevronLeft);
    EXPECT_DOUBLE_EQ(item.chevron.width(), c.chevronSide);
    EXPECT_DOUBLE_EQ(item.nameSize, c.nameSize);
    EXPECT_DOUBLE_EQ(item.icon.left(), c.chevronLeft + c.chevronSide + 4);
    const auto placeholder = InlineFolderTree::layoutRow(row, c.depth, true, true, c.fontScale, 1, false);
    EXPECT_DOUBLE_EQ(placeholder.spinner->left(), c.placeholderLeft);
    const auto rtl = InlineFolderTree::layoutRow(row, c.depth, false, false, c.fontScale, 1, true);
    EXPECT_DOUBLE_EQ(rtl.chevron.right(), 240 - c.chevronLeft);
  }
}

TEST_F(InlineTreeTest, Screenshots) {
  const QString root = mkdir("Projects");
  const QString sub = mkdir("Projects/Brevane");
  mkdir("Projects/Brevane/src");
  mkdir("Projects/Archive");
  writeFile(sub + "/README.md");
  writeFile(root + "/notes.txt");
  HeldReads reads({sub + "/src"});
  for (const Look& look : looks()) {
    auto t = tree(root);
    ASSERT_TRUE(loaded(*t, root));
    clickRow(*t, sub, true);
    ASSERT_TRUE(loaded(*t, sub));
    clickRow(*t, sub + "/src", true);
    QWidget frame;
    frame.resize(240, t->height() + 20);
    frame.setAutoFillBackground(true);
    QPalette bg = frame.palette();
    bg.setColor(QPalette::Window, look.palette.sidebarBackground);
    frame.setPalette(bg);
    t->setParent(&frame);
    t->setGeometry(10, 10, 220, t->height());
    screenshot(frame, "inline-tree", look);
    t->setParent(nullptr);
  }
}

}  // namespace
}  // namespace navrillo
