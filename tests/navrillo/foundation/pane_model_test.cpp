// The pane model on real folders: loading, history, reveal, recovery from a vanished folder, the
// watcher, selection, and the item order and filters.
#include "foundation/pane_model.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/background.hpp"
#include "foundation/clock.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::waitUntil;
using test::writeFile;

FileItem item(const QString& name, bool dir = false, qint64 size = 0, std::optional<qint64> mtime = {}) {
  FileItem i;
  i.url = "/x/" + name;
  i.name = name;
  i.isDirectory = dir;
  i.size = size;
  if (mtime) i.modified = QDateTime::fromSecsSinceEpoch(*mtime);
  return i;
}

QStringList order(const QList<FileItem>& items) {
  QStringList out;
  for (const FileItem& i : items) out.append(i.name);
  return out;
}

class PaneTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }

  std::unique_ptr<PaneModel> loaded(const QString& folder) {
    auto pane = std::make_unique<PaneModel>("left-0", folder, defaults);
    pane->reload();
    EXPECT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
    return pane;
  }
};

TEST_F(PaneTest, ConstructionReadsTheStoredSortAndViewButListsNothing) {
  defaults.setSortKey(QStringLiteral("size"));
  defaults.setSortAscending(false);
  defaults.setViewMode(QStringLiteral("grid"));
  PaneModel pane("t", p("."), defaults);
  EXPECT_EQ(pane.sortKey(), SortKey::size);
  EXPECT_FALSE(pane.sortAscending());
  EXPECT_EQ(pane.viewMode(), ViewMode::grid);
  EXPECT_EQ(pane.loadCount(), 0);
  defaults.setSortKey(QStringLiteral("bogus"));
  defaults.setViewMode(QStringLiteral("Grid"));
  PaneModel other("u", p("."), defaults);
  EXPECT_EQ(other.sortKey(), SortKey::name);
  EXPECT_EQ(other.viewMode(), ViewMode::list);
}

TEST_F(PaneTest, LoadsSortedWithFoldersFirstAndPrunesTheSelection) {
  writeFile(p("f/File 10.txt"));
  writeFile(p("f/File 2.txt"));
  writeFile(p("f/apple"));
  QDir().mkpath(p("f/zeta"));
  auto pane = loaded(p("f"));
  EXPECT_EQ(order(pane->items()), (QStringList{"zeta", "apple", "File 2.txt", "File 10.txt"}));
  pane->setSelection({p("f/apple"), p("f/File 2.txt")});
  QFile::remove(p("f/apple"));
  pane->reload();
  ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
  EXPECT_EQ(pane->selection(), QSet<QString>{p("f/File 2.txt")});
}

TEST_F(PaneTest, HistoryNavigationAndGoingUp) {
  QDir().mkpath(p("a/b"));
  QDir().mkpath(p("c"));
  auto pane = loaded(p("a"));
  QStringList told;
  pane->onNavigate = [&](const QString& d) { told.append(d); };
  pane->setSearchText("x");
  const qint64 loads = pane->loadCount();
  pane->navigate(p("a"));
  EXPECT_EQ(pane->loadCount(), loads);
  EXPECT_EQ(pane->searchText(), "x");
  pane->navigate(p("a/b"));
  EXPECT_EQ(pane->searchText(), "");
  pane->setSearchText("kept");
  pane->setAnchor(p("a/b/q"));
  pane->goBack();
  EXPECT_EQ(pane->directory(), p("a"));
  EXPECT_EQ(pane->searchText(), "kept");
  EXPECT_EQ(pane->anchor(), p("a/b/q"));
  pane->goForward();
  EXPECT_EQ(pane->directory(), p("a/b"));
  pane->goBack();
  pane->navigate(p("c"));
  EXPECT_FALSE(pane->canGoForward());
  pane->navigate(p("a/b"));
  pane->goUp();
  EXPECT_EQ(pane->directory(), p("a"));
  EXPECT_EQ(pane->selection(), QSet<QString>{p("a/b")});
  EXPECT_EQ(pane->anchor(), p("a/b"));
  EXPECT_EQ(told, (QStringList{p("a/b"), p("a"), p("a/b"), p("a"), p("c"), p("a/b"), p("a")}));
  PaneModel root("r", "/", defaults);
  EXPECT_FALSE(root.canGoUp());
  root.goUp();
  EXPECT_EQ(root.directory(), "/");
}

TEST_F(PaneTest, Breadcrumbs) {
  PaneModel pane("t", "/usr/share", defaults);
  EXPECT_EQ(pane.breadcrumbs(),
            (QList<PaneModel::Crumb>{{"/", "/"}, {"usr", "/usr"}, {"share", "/usr/share"}}));
  PaneModel root("r", "/", defaults);
  EXPECT_EQ(root.breadcrumbs(), (QList<PaneModel::Crumb>{{"/", "/"}}));
}

TEST_F(PaneTest, RevealSelectsTheItemOnceListedInThisOrAnotherFolder) {
  writeFile(p("here/one.txt"));
  writeFile(p("there/two.txt"));
  auto pane = loaded(p("here"));
  pane->reveal(p("here/one.txt"));
  ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
  EXPECT_EQ(pane->selection(), QSet<QString>{p("here/one.txt")});
  ASSERT_TRUE(pane->scrollRequest().has_value());
  const qint64 first = pane->scrollRequest()->token;
  pane->reveal(p("there/two.txt"));
  ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
  EXPECT_EQ(pane->directory(), p("there"));
  EXPECT_EQ(pane->backStack(), QList<QString>{p("here")});
  EXPECT_EQ(pane->selection(), QSet<QString>{p("there/two.txt")});
  EXPECT_GT(pane->scrollRequest()->token, first);
  pane->reveal(p("there/missing.txt"));
  ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
  EXPECT_EQ(pane->selection(), QSet<QString>{p("there/two.txt")});
}

TEST_F(PaneTest, OnlyTheNewestLoadIsApplied) {
  writeFile(p("a/x"));
  PaneModel pane("t", p("a"), defaults);
  int applied = 0;
  QObject::connect(&pane, &PaneModel::itemsChanged, [&] { ++applied; });
  pane.reload();
  pane.reload();
  EXPECT_TRUE(pane.isLoading());
  ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(pane.items().size(), 1);
}

TEST_F(PaneTest, VanishedFolderMovesToTheNearestExistingAncestorWithoutHistory) {
  QDir().mkpath(p("keep/gone/deeper"));
  auto pane = loaded(p("keep/gone/deeper"));
  pane->setPulseInterval(50);
  pane->startExistencePulse();
  QDir(p("keep/gone")).removeRecursively();
  ASSERT_TRUE(waitUntil([&] { return pane->directory() == p("keep"); }));
  EXPECT_TRUE(pane->backStack().isEmpty());
  // A failed load of a folder that is gone recovers the same way.
  QDir().mkpath(p("keep/x/y"));
  pane->navigate(p("keep/x/y"));
  ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
  QDir(p("keep/x")).removeRecursively();
  pane->reload();
  ASSERT_TRUE(waitUntil([&] { return pane->directory() == p("keep") && !pane->isLoading(); }));
}

TEST_F(PaneTest, ListingErrorOfAnExistingFolderKeepsTheSelection) {
  writeFile(p("file-not-folder"));
  PaneModel pane("t", p("file-not-folder"), defaults);
  pane.setSelection({"/k"});
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
  ASSERT_TRUE(pane.loadError().has_value());
  EXPECT_TRUE(pane.items().isEmpty());
  EXPECT_EQ(pane.selection(), QSet<QString>{"/k"});
  EXPECT_EQ(pane.directory(), p("file-not-folder"));
}

TEST_F(PaneTest, ABurstOfChangesGivesOneReload) {
  QDir().mkpath(p("w"));
  PaneModel pane("t", p("w"), defaults);
  pane.setWatchDebounce(300);
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
  const qint64 before = pane.loadCount();
  for (int i = 0; i < 20; ++i) writeFile(p("w/f" + QString::number(i)));
  ASSERT_TRUE(waitUntil([&] { return pane.items().size() == 20 && !pane.isLoading(); }));
  EXPECT_EQ(pane.loadCount(), before + 1);
}

// A change reported while a load runs, after that load has listed the folder, must not be lost:
// once the load is applied, one more load shows it.
TEST_F(PaneTest, AChangeDuringALoadIsShownOnceTheLoadEnds) {
  QDir().mkpath(p("w"));
  PaneModel pane("t", p("w"), defaults);
  pane.setWatchDebounce(20);
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
  // The next listing is read, then held back until the change has been reported.
  std::atomic<bool> listed{false}, release{false};
  pane.setLister([&](const QString& folder, bool hidden) {
    auto r = FileSystemService::contents(folder, hidden);
    listed = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return r;
  });
  int reported = 0;
  QObject::connect(&pane, &PaneModel::folderChanged, [&] { ++reported; });
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return listed.load(); }));
  writeFile(p("w/late.txt"));
  const bool seen = waitUntil([&] { return reported > 0; });
  release = true;
  ASSERT_TRUE(seen);
  pane.setLister({});
  ASSERT_TRUE(waitUntil([&] { return pane.items().size() == 1 && !pane.isLoading(); }));
  EXPECT_EQ(pane.items().first().name, "late.txt");
}

// Holds the first load's worker once its rows are prepared, until released; later loads pass.
struct HeldLoad {
  std::atomic<int> calls{0};
  std::atomic<bool> held{false}, release{false}, offMainThread{false};
  std::function<void()> hook() {
    return [this, main = QThread::currentThread()] {
      if (calls++ != 0) return;
      offMainThread = QThread::currentThread() != main;
      held = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  // Lets the held worker go and waits until its result has reached the main thread's queue.
  void finish() {
    release = true;
    workPool().waitForDone(10000);
    QCoreApplication::processEvents();
  }
};

// A reload sorts, filters and diffs its rows on the worker: while they are prepared the main thread
// goes on with its events, and a load that a newer one overtook never reaches the rows shown.
TEST_F(PaneTest, AReloadPreparesItsRowsOffTheMainThreadAndAnOvertakenOneNeverApplies) {
  for (const char* name : {"a", "b", "c"}) writeFile(p(QStringLiteral("big/") + name));
  PaneModel pane("t", p("big"), defaults);
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
  QSignalSpy announced(&pane, &PaneModel::visibleItemsChanged);
  HeldLoad load;
  pane.setPreparedHook(load.hook());
  writeFile(p("big/d"));
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return load.held.load(); }));
  EXPECT_TRUE(load.offMainThread);
  bool fired = false;
  QTimer::singleShot(0, [&] { fired = true; });
  EXPECT_TRUE(waitUntil([&] { return fired; }));
  EXPECT_TRUE(pane.isLoading());
  EXPECT_TRUE(announced.isEmpty());

  // The newer load sees e as well; the held one, released after it, must not take e away again.
  writeFile(p("big/e"));
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return pane.items().size() == 5 && !pane.isLoading(); }));
  load.finish();
  EXPECT_EQ(order(pane.items()), (QStringList{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(pane.publishedItems(), pane.visibleItems());
  ASSERT_EQ(announced.size(), 1);
  EXPECT_EQ(announced[0][0].value<RowDiff>().inserted, (QList<RowRange>{{3, 2}}));
}

// Rows prepared before the search text, the filter or the sort changed are not the rows to show:
// the pane publishes what its settings select when the listing arrives, and the diff it announces
// leads from the rows shown to those.
TEST_F(PaneTest, RowsPreparedBeforeTheSearchFilterOrSortChangedAreNotShown) {
  const std::vector<std::pair<const char*, std::function<void(PaneModel&)>>> cases{
      {"search", [](PaneModel& m) { m.setSearchText("b"); }},
      {"filter", [](PaneModel& m) { m.setFilter(ItemFilter::folders); }},
      {"sort", [](PaneModel& m) { m.setSort(SortKey::name); }},  // the same key again: descending
      {"folders first", [](PaneModel& m) { m.setFoldersFirst(false); }},
  };
  for (const char* name : {"a", "b", "c", "sub/x"}) writeFile(p(QStringLiteral("mixed/") + name));
  for (const auto& [label, change] : cases) {
    SCOPED_TRACE(label);
    PaneModel pane("t", p("mixed"), defaults);
    pane.reload();
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    QList<FileItem> shown = pane.publishedItems();
    QObject::connect(&pane, &PaneModel::visibleItemsChanged, [&](const RowDiff& diff) {
      // Follows the announced diffs by rows: removes, then inserts from the rows now published.
      for (const RowRange& r : diff.removed) shown.remove(r.first, r.count);
      for (const RowRange& r : diff.inserted)
        for (qsizetype k = r.first; k <= r.last(); ++k) shown.insert(k, pane.publishedItems()[k]);
      if (!diff.moved.isEmpty()) shown = pane.publishedItems();
    });
    HeldLoad load;
    pane.setPreparedHook(load.hook());
    writeFile(p("mixed/d"));
    pane.reload();
    ASSERT_TRUE(waitUntil([&] { return load.held.load(); }));
    change(pane);
    load.finish();
    ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
    EXPECT_EQ(pane.items().size(), 5);
    EXPECT_EQ(order(pane.publishedItems()), order(pane.visibleItems()));
    EXPECT_EQ(order(shown), order(pane.publishedItems()));
  }
}

// A folder removed and made again under the same path (a checkout, a build step) is a new folder:
// the tab watches it, not the one that is gone.
TEST_F(PaneTest, AFolderMadeAgainUnderTheSamePathIsWatchedAgain) {
  QDir().mkpath(p("w/old"));
  PaneModel pane("t", p("w"), defaults);
  pane.setWatchDebounce(200);
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return pane.items().size() == 1 && !pane.isLoading(); }));
  const qint64 loads = pane.loadCount();
  ASSERT_TRUE(QDir(p("w")).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(p("w")));
  ASSERT_TRUE(
      waitUntil([&] { return pane.loadCount() > loads && pane.items().isEmpty() && !pane.isLoading(); }));
  EXPECT_EQ(pane.directory(), p("w"));
  writeFile(p("w/new.txt"));
  ASSERT_TRUE(waitUntil([&] { return pane.items().size() == 1; }));
  EXPECT_EQ(pane.items().first().name, "new.txt");
}

// While one of our own transfers writes into the shown folder, its changes are re-read once per
// held stretch, not after each debounced burst; once the transfer has ended, the debounce rules again.
TEST_F(PaneTest, OurOwnTransferIntoTheFolderHoldsItsReReads) {
  QDir().mkpath(p("w"));
  ManualClock clock;
  PaneModel pane("t", p("w"), defaults);
  pane.setWatchClock(clock);
  pane.reload();
  ASSERT_TRUE(waitUntil([&] { return !pane.isLoading(); }));
  // A change reported by the watcher, with its debounce run out.
  const auto changeAndDebounce = [&](const QString& name) {
    const int before = clock.pending();
    writeFile(p("w/" + name));
    EXPECT_TRUE(waitUntil([&] { return clock.pending() > before; }));
    clock.advance(350);
  };
  const auto loaded = [&](qsizetype count) {
    return waitUntil([&] { return !pane.isLoading() && pane.items().size() == count; });
  };
  OwnWrites::begin(p("w") + "/");  // the path as a caller may spell it
  const qint64 loads = pane.loadCount();
  changeAndDebounce("a");
  changeAndDebounce("b");
  EXPECT_EQ(pane.loadCount(), loads) << "re-read at the debounce during our own transfer";
  // The held re-read falls due a held stretch after the first debounce ran out.
  clock.advance(OwnWrites::kHeldReloadMs - 350 - 1);
  EXPECT_EQ(pane.loadCount(), loads);
  clock.advance(1);
  ASSERT_TRUE(loaded(2));
  EXPECT_EQ(pane.loadCount(), loads + 1);
  // A reload that has caught up (the transfer's end reloads the panes) leaves nothing for the held one.
  changeAndDebounce("c");
  pane.reload();
  ASSERT_TRUE(loaded(3));
  const qint64 caughtUp = pane.loadCount();
  clock.advance(OwnWrites::kHeldReloadMs);
  EXPECT_EQ(pane.loadCount(), caughtUp);
  OwnWrites::end(p("w"));
  EXPECT_FALSE(OwnWrites::into(p("w")));
  changeAndDebounce("d");
  ASSERT_TRUE(loaded(4));
  EXPECT_EQ(pane.loadCount(), caughtUp + 1);
}

// A burst of more events than the kernel queues for one watcher (they wait there while the burst's
// callback is pending) still ends in one callback, and the watcher sees the changes after it.
TEST_F(PaneTest, ABurstBeyondTheKernelsEventQueueGivesOneCallbackAndWatchingGoesOn) {
  writeFile(p("q/a"));
  writeFile(p("q/b"));
  QFile limits("/proc/sys/fs/inotify/max_queued_events");
  const int queued = limits.open(QIODevice::ReadOnly) ? limits.readAll().trimmed().toInt() : 16384;
  ManualClock clock;
  int calls = 0;
  const auto watcher = DirectoryWatcher::create(
      p("q"), [&] { ++calls; }, 350, clock);
  ASSERT_TRUE(watcher);
  // Each touch changes the other file's times, so the kernel folds none of them into the one before.
  const QByteArray a = QFile::encodeName(p("q/a")), b = QFile::encodeName(p("q/b"));
  for (int i = 0; i <= queued + 1; ++i) {
    const timespec times[2] = {{i, 0}, {i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (i % 2 ? a : b).constData(), times, 0), 0);
  }
  ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; }));
  clock.advance(350);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(clock.pending(), 0);
  EXPECT_TRUE(watcher->watches(p("q")));
  writeFile(p("q/c"));
  ASSERT_TRUE(waitUntil([&] { return clock.pending() == 1; }));
  clock.advance(350);
  EXPECT_EQ(calls, 2);
}

TEST_F(PaneTest, ShowHiddenReloadsOnlyOnChange) {
  writeFile(p("h/.dot"));
  auto pane = loaded(p("h"));
  EXPECT_TRUE(pane->items().isEmpty());
  const qint64 loads = pane->loadCount();
  pane->setShowHidden(false);
  EXPECT_EQ(pane->loadCount(), loads);
  pane->setShowHidden(true);
  ASSERT_TRUE(waitUntil([&] { return !pane->isLoading(); }));
  EXPECT_EQ(pane->items().size(), 1);
}

class SelectionTest : public PaneTest {
 protected:
  void SetUp() override {
    for (const char* n : {"a", "b", "c", "d"}) writeFile(p(QString("s/") + n));
    pane = loaded(p("s"));
  }
  FileItem at(int i) const { return pane->items()[i]; }
  std::unique_ptr<PaneModel> pane;
};

TEST_F(SelectionTest, ClicksWithAndWithoutModifiers) {
  pane->select(at(2), true, false);  // extending without anchor
  EXPECT_EQ(pane->selection(), QSet<QString>{at(2).url});
  EXPECT_EQ(pane->anchor(), at(2).url);
  pane->select(at(0), true, false);
  EXPECT_EQ(pane->selection(), (QSet<QString>{at(0).url, at(1).url, at(2).url}));
  EXPECT_EQ(pane->anchor(), at(2).url);
  pane->select(at(1), false, true);  // toggling a selected item keeps the anchor
  EXPECT_EQ(pane->selection(), (QSet<QString>{at(0).url, at(2).url}));
  EXPECT_EQ(pane->anchor(), at(2).url);
  pane->select(at(3), true, true);  // both flags: toggles
  EXPECT_EQ(pane->anchor(), at(3).url);
  EXPECT_EQ(pane->selection().size(), 3);
  pane->setSearchText("b");  // anchor hidden by the search: plain click
  pane->select(at(1), true, false);
  EXPECT_EQ(pane->selection(), QSet<QString>{at(1).url});
}

TEST_F(SelectionTest, KeyboardMoves) {
  pane->moveSelection(1, false);
  EXPECT_EQ(pane->selection(), QSet<QString>{at(0).url});
  pane->setAnchor(std::nullopt);
  pane->moveSelection(-1, false);
  EXPECT_EQ(pane->selection(), QSet<QString>{at(3).url});
  pane->moveSelection(1, false);
  EXPECT_EQ(pane->selection(), QSet<QString>{at(3).url});
  pane->moveSelection(-2, true);
  EXPECT_EQ(pane->selection(), (QSet<QString>{at(1).url, at(3).url}));
  EXPECT_EQ(pane->anchor(), at(1).url);
  EXPECT_EQ(pane->scrollRequest()->url, at(1).url);
  pane->selectAll();
  EXPECT_EQ(pane->selection().size(), 4);
}

TEST(PaneSort, OrderTable) {
  const QList<FileItem> items = {item("b.txt", false, 5, 200), item("Banana", true, 0, 100),
                                 item("apple", false, 5), item("a.JPG", false, 9, 300),
                                 item("c.jpg", false, 1, 300)};
  struct Case {
    bool foldersFirst;
    SortKey key;
    bool ascending;
    QStringList expected;
  };
  const Case cases[] = {
      {true, SortKey::name, true, {"Banana", "a.JPG", "apple", "b.txt", "c.jpg"}},
      {false, SortKey::name, false, {"c.jpg", "Banana", "b.txt", "apple", "a.JPG"}},
      {true, SortKey::size, true, {"Banana", "c.jpg", "apple", "b.txt", "a.JPG"}},
      {true, SortKey::size, false, {"Banana", "a.JPG", "b.txt", "apple", "c.jpg"}},
      {false, SortKey::size, true, {"Banana", "c.jpg", "apple", "b.txt", "a.JPG"}},
      {true, SortKey::modified, true, {"Banana", "apple", "b.txt", "a.JPG", "c.jpg"}},
      {true, SortKey::modified, false, {"Banana", "c.jpg", "a.JPG", "b.txt", "apple"}},
      {false, SortKey::kind, true, {"apple", "Banana", "a.JPG", "c.jpg", "b.txt"}},
  };
  for (const Case& c : cases) {
    QList<FileItem> sorted = items;
    PaneModel::sortItems(sorted, c.foldersFirst, c.key, c.ascending);
    EXPECT_EQ(order(sorted), c.expected)
        << rawValue(c.key).toStdString() << " asc=" << c.ascending << " ff=" << c.foldersFirst;
  }
  QList<FileItem> numbers = {item("File 10"), item("File 2")};
  PaneModel::sortItems(numbers, true, SortKey::name, true);
  EXPECT_EQ(order(numbers), (QStringList{"File 2", "File 10"}));
  FileItem bundle = item("Tool.app", true);
  bundle.isPackage = true;
  QList<FileItem> withBundle = {bundle, item("zdir", true)};
  PaneModel::sortItems(withBundle, true, SortKey::name, true);
  EXPECT_EQ(order(withBundle), (QStringList{"zdir", "Tool.app"}));
}

// The keyed sort against one stable sort by the pairwise comparison, by URL (equal items keep
// their order).
void expectKeyedSortAgrees(const QList<FileItem>& items, std::initializer_list<SortKey> keys,
                           std::initializer_list<bool> foldersFirsts) {
  const auto urls = [](const QList<FileItem>& list) {
    QStringList out;
    for (const FileItem& i : list) out.append(i.url);
    return out;
  };
  for (const SortKey key : keys)
    for (const bool ascending : {true, false})
      for (const bool foldersFirst : foldersFirsts) {
        QList<FileItem> keyed = items;
        PaneModel::sortItems(keyed, foldersFirst, key, ascending);
        QList<FileItem> pairwise = items;
        std::stable_sort(pairwise.begin(), pairwise.end(), [&](const FileItem& a, const FileItem& b) {
          return PaneModel::applySort(a, b, foldersFirst, key, ascending);
        });
        EXPECT_EQ(urls(keyed), urls(pairwise))
            << rawValue(key).toStdString() << " asc=" << ascending << " foldersFirst=" << foldersFirst;
      }
}

// The sort makes each name's collation key once; it must order exactly as the pairwise comparison.
TEST(PaneSort, KeyedSortAgreesWithThePairwiseOrder) {
  QList<FileItem> items;
  int n = 0;
  for (const char* name :
       {"File 10", "file 2", "File 2", "élan", "Elan", "elan", "Zebra", "zebra 01", "zebra 1", "a.tar.gz",
        "A.TAR.GZ", "b.gz", ".hidden", "10", "9", "x-1", "x_1", "\xef\xbf\xbd.jpg"})
    items.append(item(QString::fromUtf8(name), n % 3 == 0, n % 4, 100 + n % 5)), ++n;
  expectKeyedSortAgrees(items, {SortKey::name, SortKey::size, SortKey::modified, SortKey::kind},
                        {true, false});
}

// A folder large enough to be sorted in pieces side by side and merged: the same order as one
// stable sort, also among items that compare equal (same name and size) from different pieces.
TEST(PaneSort, ALargeListSortedInPiecesKeepsTheStableOrder) {
  QList<FileItem> items;
  for (int n = 0; n < 40000; ++n) {
    // Few distinct names and sizes, spread over the whole list.
    FileItem i = item(QStringLiteral("File %1").arg((n * 7919) % 97), n % 5 == 0, (n * 31) % 7);
    i.url = QStringLiteral("/x/%1").arg(n);
    items.append(i);
  }
  expectKeyedSortAgrees(items, {SortKey::name, SortKey::size}, {true});
}

TEST_F(PaneTest, SetSortFlipsStoresAndNewKeysStartAscending) {
  PaneModel pane("t", p("."), defaults);
  pane.setSort(SortKey::name);
  EXPECT_FALSE(pane.sortAscending());
  EXPECT_FALSE(defaults.sortAscending());
  pane.setSort(SortKey::name);
  EXPECT_TRUE(pane.sortAscending());
  pane.setSort(SortKey::name);
  pane.setSort(SortKey::size);
  EXPECT_TRUE(pane.sortAscending());
  EXPECT_EQ(defaults.sortKey(), QStringLiteral("size"));
  EXPECT_TRUE(defaults.sortAscending());
}

TEST_F(PaneTest, FiltersAndSearchText) {
  writeFile(p("v/Report.pdf"));
  writeFile(p("v/prepare.txt"));
  writeFile(p("v/Notes.txt"));
  QDir().mkpath(p("v/docs"));
  auto pane = loaded(p("v"));
  pane->setSearchText(" rep ");
  EXPECT_EQ(order(pane->visibleItems()), (QStringList{"prepare.txt", "Report.pdf"}));
  pane->setSearchText("   ");
  EXPECT_EQ(pane->visibleItems().size(), 4);
  pane->setSelection({p("v/docs"), p("v/Notes.txt")});
  pane->setAnchor(p("v/docs"));
  pane->setSearchText("zzz");  // hiding by search keeps the selection
  EXPECT_EQ(pane->selection().size(), 2);
  pane->setSearchText("");
  pane->setFilter(ItemFilter::files);
  EXPECT_EQ(pane->selection(), QSet<QString>{p("v/Notes.txt")});
  EXPECT_FALSE(pane->anchor().has_value());
  EXPECT_EQ(pane->visibleItems().size(), 3);
  pane->setFilter(ItemFilter::folders);
  EXPECT_EQ(order(pane->visibleItems()), QStringList{"docs"});
}

TEST(PaneSort, EnumsAndClamp) {
  EXPECT_EQ(makeEnum<SortKey>("modified"), SortKey::modified);
  EXPECT_FALSE(makeEnum<SortKey>("Name").has_value());
  EXPECT_EQ(labelKey(ItemFilter::files), "filter.files");
  EXPECT_EQ(symbol(ItemFilter::all), "line.3.horizontal.decrease.circle");
  EXPECT_EQ(clamped(5, 0, 3), 2);
  EXPECT_EQ(clamped(-1, 0, 3), 0);
  EXPECT_EQ(clamped(7, 0, 0), 0);
}

TEST_F(PaneTest, ThePaneAnnouncesTheRowsThatChangedWithEachVisibleChange) {
  for (const char* name : {"a", "c", "folder/x"}) test::writeFile(p(QStringLiteral("list/") + name));
  PaneModel pane("left-0", p("list"), defaults);
  QSignalSpy spy(&pane, &PaneModel::visibleItemsChanged);
  auto next = [&] { return spy.takeFirst().at(0).value<RowDiff>(); };
  pane.reload();
  ASSERT_TRUE(test::waitUntil([&] { return !spy.isEmpty(); }));
  EXPECT_EQ(next().inserted, (QList<RowRange>{{0, 3}}));  // folder first, then a and c
  EXPECT_EQ(pane.publishedItems(), pane.visibleItems());

  test::writeFile(p("list/b"));
  pane.reload();
  ASSERT_TRUE(test::waitUntil([&] { return !spy.isEmpty(); }));
  EXPECT_EQ(next(), (RowDiff{{}, {{2, 1}}, {}, {}}));

  pane.setSearchText("c");
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(next().removed, (QList<RowRange>{{0, 3}}));
  pane.setSearchText("  c ");  // the same visible list
  EXPECT_TRUE(spy.isEmpty());
  pane.setSearchText("");
  pane.setFilter(ItemFilter::folders);
  ASSERT_EQ(spy.size(), 2);
  spy.takeFirst();
  EXPECT_EQ(next().removed, (QList<RowRange>{{1, 3}}));
  EXPECT_EQ(pane.publishedItems(), pane.visibleItems());
}

}  // namespace
}  // namespace navrillo
