// The pane's list adapter over a real folder, checked throughout by Qt's model tester: a file that
// appears or grows touches its own row only, rows keep their persistent indexes, a new order or a
// new folder replaces the rows.
#include "panes/detail/pane_item_model.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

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
  for (int i = 0; i < 300; ++i) test::writeFile(p(QStringLiteral("big/f%1").arg(i, 3, 10, QChar('0'))));
  PaneModel pane("left-0", p("big"), defaults);
  PaneItemModel model(pane);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  reload(pane);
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

TEST_F(PaneItemModelTest, AShuffledOrderResetsAReversedOneMovesRowsAndANewFolderReplacesThem) {
  // By size the even names keep their order and every odd one moves to the end: more runs of
  // moved rows than the adapter follows one by one.
  const int n = 4 * PaneItemModel::kMaxRuns;
  for (int i = 0; i < n; ++i)
    test::writeFile(p(QStringLiteral("one/n%1").arg(i, 3, 10, QChar('0'))),
                    QByteArray(i % 2 ? 2 * n - i : i + 1, 'x'));
  test::writeFile(p("two/z"));
  PaneModel pane("left-0", p("one"), defaults);
  PaneItemModel model(pane);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  reload(pane);
  EXPECT_EQ(model.data(model.index(0), PaneItemModel::UrlRole).toString(), p("one/n000"));
  EXPECT_FALSE(model.data(model.index(0), PaneItemModel::IsDirectoryRole).toBool());

  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  pane.setSort(SortKey::size);
  EXPECT_EQ(reset.size(), 1);
  EXPECT_EQ(names(model), names(pane.visibleItems()));
  pane.setSort(SortKey::size);  // descending: the same rows reversed, a few runs
  EXPECT_EQ(reset.size(), 1);
  EXPECT_FALSE(removed.isEmpty());
  EXPECT_EQ(names(model), names(pane.visibleItems()));

  removed.clear();
  pane.navigate(p("two"));
  ASSERT_TRUE(test::waitUntil([&] { return !pane.isLoading() && model.rowCount() == 1; }));
  EXPECT_EQ(names(model), QStringList{"z"});
  EXPECT_EQ(removed.size(), 1);
  EXPECT_EQ(reset.size(), 1);
}

}  // namespace
}  // namespace navrillo
