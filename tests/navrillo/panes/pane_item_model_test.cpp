// The pane's list adapter over a real folder, checked throughout by Qt's model tester: a file that
// appears or grows touches its own row only, rows keep their persistent indexes, a new order moves
// the rows under the selection and the current item, a new folder replaces the rows.
#include "panes/detail/pane_item_model.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "foundation/support.hpp"

namespace navrillo {
namespace {

class PaneItemModelTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }

  // Reloads and waits for the listing to be announced.
  void reload(PaneModel& pane) {
    const qint64 before = pane.loadCount();
    pane.reload();
    ASSERT_TRUE(test::waitUntil([&] { return pane.loadCount() > before && !pane.isLoading(); }));
  }
  // A pane over the 300 files f000 to f299, listed, with its adapter under the model tester.
  struct Listed {
    explicit Listed(const QString& folder, Defaults defaults) : pane("left-0", folder, defaults) {}
    PaneModel pane;
    PaneItemModel model{pane};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
  };
  std::unique_ptr<Listed> bigFolder() {
    for (int i = 0; i < 300; ++i) test::writeFile(p(QStringLiteral("big/f%1").arg(i, 3, 10, QChar('0'))));
    auto listed = std::make_unique<Listed>(p("big"), defaults);
    reload(listed->pane);
    return listed;
  }
  static QStringList names(const PaneItemModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out.append(m.data(m.index(r)).toString());
    return out;
  }
  static QStringList names(const QList<FileItem>& items) {
    QStringList out;
    for (const FileItem& i : items) out.append(i.name);
    return out;
  }
};

TEST_F(PaneItemModelTest, OneNewOrChangedFileTouchesOnlyItsRow) {
  const std::unique_ptr<Listed> big = bigFolder();
  PaneModel& pane = big->pane;
  PaneItemModel& model = big->model;
  ASSERT_EQ(model.rowCount(), 300);

  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const QPersistentModelIndex later = model.index(200);
  test::writeFile(p("big/f100a"));
  reload(pane);
  ASSERT_EQ(inserted.size(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 101);
  EXPECT_EQ(inserted[0][2].toInt(), 101);
  EXPECT_TRUE(removed.isEmpty());
  EXPECT_TRUE(reset.isEmpty());
  EXPECT_EQ(later.row(), 201);
  EXPECT_EQ(later.data().toString(), "f200");

  test::writeFile(p("big/f050"), "grown");
  reload(pane);
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 50);
  EXPECT_EQ(changed[0][1].toModelIndex().row(), 50);
  EXPECT_EQ(model.data(model.index(50), PaneItemModel::SizeRole).toLongLong(), 5);
  EXPECT_EQ(inserted.size(), 1);
  EXPECT_EQ(names(model), names(pane.visibleItems()));
}

TEST_F(PaneItemModelTest, ANewOrderMovesTheRowsUnderTheSelectionAndANewFolderReplacesThem) {
  // By size the even names keep their order and every odd one moves to the end: more runs of
  // moved rows than a row diff would follow one by one.
  const int n = 4 * PaneItemModel::kMaxRuns;
  auto name = [](int i) { return QStringLiteral("n%1").arg(i, 3, 10, QChar('0')); };
  for (int i = 0; i < n; ++i)
    test::writeFile(p("one/" + name(i)), QByteArray(i % 2 ? 2 * n - i : i + 1, 'x'));
  test::writeFile(p("two/z"));
  PaneModel pane("left-0", p("one"), defaults);
  PaneItemModel model(pane);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  reload(pane);
  EXPECT_EQ(model.data(model.index(0), PaneItemModel::UrlRole).toString(), p("one/n000"));
  EXPECT_FALSE(model.data(model.index(0), PaneItemModel::IsDirectoryRole).toBool());

  // A range of rows and one more, the current item, and an index an open editor would hold.
  QItemSelectionModel selection(&model);
  selection.select(QItemSelection(model.index(1), model.index(3)), QItemSelectionModel::Select);
  selection.select(model.index(10), QItemSelectionModel::Select);
  selection.setCurrentIndex(model.index(5), QItemSelectionModel::NoUpdate);
  const QPersistentModelIndex editor = model.index(7);
  const QStringList selected{"n001", "n002", "n003", "n010"};
  auto selectedNames = [&] {
    QStringList out;
    for (const QModelIndex& i : selection.selectedIndexes()) out.append(i.data().toString());
    out.sort();
    return out;
  };

  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const struct {
    const char* what;
    std::function<void()> step;
    int layoutChanges;
  } steps[] = {
      {"by size, shuffled", [&] { pane.setSort(SortKey::size); }, 1},
      {"by size descending, reversed", [&] { pane.setSort(SortKey::size); }, 1},
      {"by name again", [&] { pane.setSort(SortKey::name); }, 1},
      {"by size, then a selected file grows past the others",
       [&] {
         pane.setSort(SortKey::size);
         test::writeFile(p("one/n002"), QByteArray(3 * n, 'x'));
         reload(pane);
       },
       2},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    layout.clear();
    s.step();
    EXPECT_EQ(layout.size(), s.layoutChanges);
    EXPECT_TRUE(reset.isEmpty());
    EXPECT_TRUE(removed.isEmpty());
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_EQ(names(model), names(pane.visibleItems()));
    EXPECT_EQ(selectedNames(), selected);
    EXPECT_EQ(selection.currentIndex().data().toString(), "n005");
    EXPECT_EQ(editor.data().toString(), "n007");
  }
  // Only the grown file's row is redrawn, where it moved to: the last by size.
  ASSERT_EQ(changed.size(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), n - 1);
  EXPECT_EQ(model.data(model.index(n - 1)).toString(), "n002");
  EXPECT_EQ(model.data(model.index(n - 1), PaneItemModel::SizeRole).toLongLong(), 3 * n);

  pane.navigate(p("two"));
  ASSERT_TRUE(test::waitUntil([&] { return !pane.isLoading() && model.rowCount() == 1; }));
  EXPECT_EQ(names(model), QStringList{"z"});
  EXPECT_EQ(removed.size(), 1);
  EXPECT_TRUE(reset.isEmpty());
  EXPECT_TRUE(selection.selectedIndexes().isEmpty());
}

// A reload whose rows were prepared on its worker while the search text changed: the list follows
// the rows the search selects, through diffs the model tester accepts.
TEST_F(PaneItemModelTest, RowsPreparedWhileTheSearchChangedReachTheListAsTheSearchSelects) {
  const std::unique_ptr<Listed> big = bigFolder();
  PaneModel& pane = big->pane;
  PaneItemModel& model = big->model;
  ASSERT_EQ(model.rowCount(), 300);
  std::atomic<bool> held{false}, release{false};
  pane.setPreparedHook([&] {
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  test::writeFile(p("big/f1000"));
  pane.reload();
  ASSERT_TRUE(test::waitUntil([&] { return held.load(); }));
  pane.setSearchText("f10");
  EXPECT_EQ(model.rowCount(), 10);
  release = true;
  ASSERT_TRUE(test::waitUntil([&] { return !pane.isLoading(); }));
  EXPECT_EQ(names(model), names(pane.visibleItems()));
  EXPECT_EQ(model.rowCount(), 11);  // f100 to f109 and f1000
}

}  // namespace
}  // namespace navrillo
