// The whole pane over a real home folder, offscreen: which state the content shows and what the
// status bar says, the dialogs and what they hand to the application state, the keys a text field
// keeps, the clipboard, drops into the pane's folder, and a folder that changes or vanishes while
// it is shown (the watcher's debounce on a hand-moved clock).
#include "panes/pane_view.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "foundation/native_path.hpp"
#include "view_support.hpp"

namespace navrillo {
namespace {

using S = AppState::PaneSide;

class PaneViewTest : public test::ViewFixture {
 protected:
  PeekController& peek = world.peek;
  SearchEngine& search = world.search;
  Qt::KeyboardModifiers held;
  qint64 now = 0;
  bool sandboxed = false;

  void SetUp() override {
    defaults.setFoldersFirst(false);
    make({"a.txt", "b.txt", "sub/", "sub/x.txt"});
    QFile(p("a.txt")).resize(5);
    QFile(p("b.txt")).resize(3);
    startApp();
  }
  std::unique_ptr<PaneView> view(S side = S::left, QWidget* parent = nullptr) {
    auto v = std::make_unique<PaneView>(
        side, graph(), PaneSeams{sandboxed, [this] { return held; }, [this] { return now; }}, parent);
    v->resize(640, 420);
    v->show();
    return v;
  }
  KeyResult key(PaneView& v, int k, Qt::KeyboardModifiers mods = {}, const QString& text = {}) {
    return v.handleKey(QKeyEvent(QEvent::KeyPress, k, mods, text));
  }
};

TEST_F(PaneViewTest, TheContentStateAndTheStatusBarFollowTheTab) {
  auto v = view();
  using C = PaneView::Content;
  EXPECT_EQ(v->placement().content, C::list);
  EXPECT_FALSE(v->placement().showsTabBar);
  EXPECT_EQ(v->statusText(), "3 items");
  pane().setSelection(urls({"a.txt", "b.txt", "sub", "ghost"}));  // a URL no longer listed counts too
  EXPECT_EQ(v->statusText(), "4 selected · 8 bytes");
  pane().setSelection(urls({"sub"}));
  EXPECT_EQ(v->statusText(), "1 selected · 0 bytes");
  // The selection's sum follows a new listing of the same selection.
  pane().setSelection(urls({"a.txt"}));
  EXPECT_EQ(v->statusText(), "1 selected · 5 bytes");
  QFile(p("a.txt")).resize(9);
  reload(pane());
  EXPECT_EQ(v->statusText(), "1 selected · 9 bytes");
  QFile(p("a.txt")).resize(5);
  reload(pane());
  pane().setSelection({});

  struct Case {
    const char* what;
    QString folder;
    QString search;
    ItemFilter filter;
    QString symbol, title;
    std::optional<QString> subtitle;
  } cases[] = {
      {"an empty folder", "empty", "", ItemFilter::all, "tray", "This folder is empty", {}},
      {"a search of spaces only is a search",
       "empty",
       "  ",
       ItemFilter::all,
       "magnifyingglass",
       "No matches",
       {}},
      {"a search that finds nothing", "", "zzz", ItemFilter::all, "magnifyingglass", "No matches", {}},
      {"files only among folders", "only-folders", "", ItemFilter::files, symbol(ItemFilter::files),
       "No files in here", "A filter is on — press the toolbar button to clear it."},
      {"folders only among files", "sub", "", ItemFilter::folders, symbol(ItemFilter::folders),
       "No folders in here", "A filter is on — press the toolbar button to clear it."},
  };
  make({"empty/", "only-folders/f/"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pane().navigate(c.folder.isEmpty() ? home() : p(c.folder));
    if (pane().isLoading()) {
      // While the first listing runs the list stays, counting nothing, with the spinner turning.
      EXPECT_EQ(v->placement().content, C::list);
      EXPECT_TRUE(v->placement().status.spinner.has_value());
      ASSERT_TRUE(test::waitUntil([&] { return !pane().isLoading(); }));
    }
    pane().setFilter(c.filter);
    pane().setSearchText(c.search);
    ASSERT_EQ(v->placement().content, C::empty);
    EXPECT_EQ(v->placement().empty, (PaneView::EmptyState{c.symbol, c.title, c.subtitle, false}));
    EXPECT_EQ(v->statusText(), "0 items");
    pane().setFilter(ItemFilter::all);
    pane().setSearchText({});
  }

  // A folder that cannot be listed: unreadable here, asking for access where the build is confined.
  pane().setLister([](const QString& f, bool) -> FsResult<QList<FileItem>> {
    return std::unexpected(FileSystemError::accessDenied(f));
  });
  reload(pane());
  EXPECT_EQ(v->placement().content, C::unreadable);
  EXPECT_EQ(v->placement().empty->title, "This folder can’t be read");
  sandboxed = true;
  auto confined = view();
  EXPECT_EQ(confined->placement().content, C::accessNeeded);
  EXPECT_TRUE(confined->placement().empty->offersGrant);

  // Two panes: the dot, the side's label and the edge mark the active side only.
  EXPECT_FALSE(v->placement().status.dot.has_value());
  EXPECT_FALSE(v->placement().activeBorder);
  app->setDualPane(true);
  auto right = view(S::right);
  EXPECT_TRUE(v->placement().activeBorder);
  EXPECT_FALSE(right->placement().activeBorder);
  EXPECT_EQ(right->placement().status.dotColor, environmentPalette(right.get()).border);
  EXPECT_EQ(right->placement().status.sideText, "Right pane");
  test::ViewFixture::click(right.get(), right->rect().bottomRight() - QPoint(3, 3));  // the status bar
  EXPECT_EQ(app->activeSide(), S::right);
  // A second tab: the bar shows, and the view stays on its own tab (the content layout gives the new
  // tab a view of its own).
  PaneModel* first = app->left();
  app->addTab(S::left, p("sub"));
  EXPECT_TRUE(v->placement().showsTabBar);
  EXPECT_FALSE(v->tabBar()->isHidden());
  EXPECT_NE(app->left(), first);
  EXPECT_EQ(&v->pane(), first);
  EXPECT_EQ(&v->listView()->pane(), first);
  EXPECT_EQ(&v->gridView()->pane(), first);
  EXPECT_EQ(&v->toolbar()->pane(), first);
}

TEST_F(PaneViewTest, DialogsHandTheirTextToTheApplicationStateAndRenameReplacesNothing) {
  auto v = view();
  app->setDualPane(true);
  auto right = view(S::right);
  NotificationCenter::shared().post(kExplorerNewFolder, QStringLiteral("right"));
  EXPECT_EQ(v->dialog(), nullptr);
  ASSERT_NE(right->dialog(), nullptr);
  right->dialog()->reject();
  NotificationCenter::shared().post(kExplorerNewFolder, std::nullopt);
  NotificationCenter::shared().post(kExplorerNewFolder, QStringLiteral("left"));
  ASSERT_NE(v->dialog(), nullptr);
  EXPECT_TRUE(v->dialog()->isVisible());  // open() returned: no event loop of its own
  EXPECT_EQ(v->dialog()->field()->text(), "untitled folder");
  v->dialog()->field()->setText(" Box ");
  v->dialog()->acceptButton()->click();
  // The name exactly as typed.
  ASSERT_TRUE(test::waitUntil(
      [&] { return QFileInfo(p(" Box ")).isDir() && pane().selection() == urls({" Box "}); }));

  // Return renames the one selected item; a name that is taken leaves both items as they were.
  pane().setSelection(urls({"a.txt"}));
  pane().setAnchor(p("a.txt"));
  EXPECT_EQ(key(*v, Qt::Key_Return), KeyResult::handled);
  ASSERT_NE(v->dialog(), nullptr);
  EXPECT_EQ(v->dialog()->field()->text(), "a.txt");
  v->dialog()->field()->setText("b.txt");
  v->dialog()->acceptButton()->click();
  EXPECT_TRUE(app->alert().has_value());
  EXPECT_EQ(QFileInfo(p("a.txt")).size(), 5);
  EXPECT_EQ(QFileInfo(p("b.txt")).size(), 3);
  key(*v, Qt::Key_Return);
  v->dialog()->field()->setText("c.txt");
  v->dialog()->acceptButton()->click();
  ASSERT_TRUE(
      test::waitUntil([&] { return QFileInfo(p("c.txt")).size() == 5 && !QFileInfo::exists(p("a.txt")); }));

  // Ctrl-Backspace asks first; the Trash takes exactly the selected item.
  reload(pane());
  pane().setSelection(urls({"c.txt"}));
  EXPECT_EQ(key(*v, Qt::Key_Backspace, Qt::ControlModifier), KeyResult::handled);
  ASSERT_NE(v->dialog(), nullptr);
  EXPECT_EQ(v->dialog()->content().title, "Move 1 item to the Trash?");
  v->dialog()->acceptButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !QFileInfo::exists(p("c.txt")); }));
  EXPECT_TRUE(QFileInfo::exists(p("b.txt")));
}

TEST_F(PaneViewTest, NamesThatAreNotTextAreRenamedAndTrashedByTheirBytes) {
  const QString odd = p(NativePath::decode("caf\xe9\nnote"));
  const QString lookAlike = p(QString::fromUtf8("caf\xef\xbf\xbd\nnote"));
  const QString longName = p(QString(255, QChar('n')));
  for (const QString& path : {odd, lookAlike, longName}) {
    QFile f;
    ASSERT_TRUE(NativePath::open(f, path, QIODevice::WriteOnly));
    f.write(path == odd ? "odd" : "other");
  }
  reload(pane());
  auto v = view();
  pane().setSelection({odd});
  key(*v, Qt::Key_Return);
  ASSERT_NE(v->dialog(), nullptr);
  v->dialog()->acceptButton()->click();  // unchanged: nothing is renamed
  reload(pane());
  EXPECT_TRUE(NativePath::exists(odd));
  EXPECT_EQ(QFileInfo(lookAlike).size(), 5);
  pane().setSelection({odd});
  key(*v, Qt::Key_Return);
  v->dialog()->field()->setText("plain");
  v->dialog()->acceptButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(p("plain")).size() == 3; }));
  EXPECT_FALSE(NativePath::exists(odd));
  EXPECT_EQ(QFileInfo(lookAlike).size(), 5);

  reload(pane());
  pane().setSelection({longName});
  key(*v, Qt::Key_Backspace, Qt::ControlModifier);
  v->dialog()->acceptButton()->click();
  ASSERT_TRUE(test::waitUntil([&] { return !NativePath::exists(longName); }));
  FileSystemService::removeTree(lookAlike);
}

TEST_F(PaneViewTest, ATextFieldKeepsItsKeysAndTheClipboardCarriesFilesBetweenPanes) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  column->addWidget(field);
  auto v = view(S::left, &window);
  column->addWidget(v.get());
  window.show();
  window.activateWindow();
  field->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == field; }));
  pane().setSelection(urls({"a.txt"}));
  EXPECT_EQ(key(*v, Qt::Key_Down), KeyResult::ignored);
  EXPECT_EQ(key(*v, Qt::Key_C, Qt::ControlModifier), KeyResult::ignored);
  EXPECT_EQ(pane().selection(), urls({"a.txt"}));
  v->setFocus();
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == v.get(); }));
  EXPECT_EQ(key(*v, Qt::Key_C, Qt::ControlModifier), KeyResult::handled);
  const QMimeData* board = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(board, nullptr);
  EXPECT_TRUE(board->data("x-special/gnome-copied-files").startsWith("copy\nfile://"));
  pane().navigate(p("sub"));
  reload(pane());
  EXPECT_EQ(key(*v, Qt::Key_V, Qt::ControlModifier), KeyResult::handled);
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(p("sub/a.txt")).size() == 5; }));
  EXPECT_TRUE(QFileInfo::exists(p("a.txt")));
  (void)v.release();  // the window owns it now
}

TEST_F(PaneViewTest, DropsIntoThePaneTakeTheWholeDragAndNeverItsOwnFolder) {
  make({"far/1.txt", "far/2.txt", "far/3.txt"});
  auto v = view();
  held = Qt::ControlModifier;  // copy
  drag.begin({p("far/1.txt"), p("far/2.txt"), p("far/3.txt")});
  v->paneDrop({p("far/2.txt")});
  ASSERT_TRUE(test::waitUntil([&] {
    return QFileInfo::exists(p("1.txt")) && QFileInfo::exists(p("2.txt")) && QFileInfo::exists(p("3.txt"));
  }));
  EXPECT_TRUE(drag.payload().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(p("far/2.txt")));
  // The folder the pane shows, and an item already in it, go nowhere.
  v->paneDrop({home(), p("sub")});
  held = Qt::ShiftModifier;
  v->paneDrop({p("a.txt")});
  QCoreApplication::processEvents();
  reload(pane());
  EXPECT_FALSE(QFileInfo::exists(p("sub 2")));
  EXPECT_FALSE(QFileInfo::exists(p("a 2.txt")));
  EXPECT_TRUE(QFileInfo::exists(p("sub/x.txt")));
  // A drop onto a folder row moves with Shift: exactly the dropped URLs, not the drag.
  drag.begin({p("1.txt"), p("2.txt")});
  v->rowDrop({p("1.txt")}, item("sub"));
  ASSERT_TRUE(
      test::waitUntil([&] { return QFileInfo::exists(p("sub/1.txt")) && !QFileInfo::exists(p("1.txt")); }));
  EXPECT_TRUE(QFileInfo::exists(p("2.txt")));
}

TEST_F(PaneViewTest, AFolderThatChangesOrVanishesWhileShown) {
  ManualClock clock;
  pane().setWatchClock(clock);
  pane().navigate(p("sub"));
  reload(pane());
  auto v = view();
  EXPECT_EQ(v->statusText(), "1 item");
  test::writeFile(p("sub/new.txt"));
  ASSERT_TRUE(test::waitUntil([&] { return clock.pending() > 0; }));
  const qint64 loads = pane().loadCount();
  clock.advance(349);
  EXPECT_EQ(pane().loadCount(), loads);
  clock.advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return !pane().isLoading() && pane().loadCount() > loads; }));
  EXPECT_EQ(v->statusText(), "2 items");
  EXPECT_GE(v->listView()->itemModel().rowOf(p("sub/new.txt")), 0);

  FileSystemService::removeTree(p("sub"));
  ASSERT_TRUE(test::waitUntil([&] { return clock.pending() > 0; }));
  clock.advance(350);
  ASSERT_TRUE(test::waitUntil([&] { return pane().directory() == home() && !pane().isLoading(); }));
  EXPECT_EQ(v->placement().content, PaneView::Content::list);
  EXPECT_EQ(v->statusText(), "2 items");
}

TEST_F(PaneViewTest, OpeningAFolderPeeksUnlessCtrlIsHeld) {
  for (int i = 0; i < 16; ++i) make({QStringLiteral("f%1/").arg(i, 2, 10, QChar('0'))});
  reload(pane());
  auto v = view();
  ASSERT_TRUE(app->peekNavigation());
  const FileItem row14 = pane().publishedItems()[14];
  EXPECT_EQ(PaneView::peekAnchor(14), QPointF(90, 380));  // not 390
  EXPECT_EQ(PaneView::peekAnchor(2), QPointF(90, 90));
  EXPECT_EQ(PaneView::peekAnchor(-1), QPointF(90, 40));
  v->open(pane().publishedItems()[2]);
  ASSERT_EQ(peek.panels().size(), 1);
  EXPECT_EQ(peek.panels()[0].origin, QPointF(90, 90));
  EXPECT_EQ(pane().directory(), home());
  held = Qt::ControlModifier;
  v->open(row14);
  EXPECT_EQ(pane().directory(), row14.url);
  // With peek navigation off the pane goes there.
  app->setPeekNavigation(false);
  held = {};
  v->open(FileItem::folder(home()));
  EXPECT_EQ(pane().directory(), home());
  EXPECT_EQ(peek.panels().size(), 1);
}

// Only on a real X display (the suite's x11 run): files copied by another program paste here, and
// files copied here paste there, names that are not text included.
TEST_F(PaneViewTest, TheClipboardIsSharedWithOtherPrograms) {
  const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
  if (QGuiApplication::platformName() != QLatin1String("xcb") || xclip.isEmpty())
    GTEST_SKIP() << "needs an X display and xclip (the suite's x11 run)";
  const QString odd = p(NativePath::decode("from\xe9there"));
  QFile f;
  ASSERT_TRUE(NativePath::open(f, odd, QIODevice::WriteOnly));
  f.write("odd");
  f.close();
  auto v = view();
  // xclip keeps serving the selection until another program owns it.
  QProcess owner;
  owner.start(xclip, {"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-i"});
  ASSERT_TRUE(owner.waitForStarted());
  owner.write("copy\nfile://" + NativePath::encode(odd).toPercentEncoding("/") + "\n");
  owner.closeWriteChannel();
  ASSERT_TRUE(test::waitUntil([&] {
    const QMimeData* d = QGuiApplication::clipboard()->mimeData();
    return d && d->hasFormat("x-special/gnome-copied-files");
  }));
  pane().navigate(p("sub"));
  reload(pane());
  EXPECT_EQ(key(*v, Qt::Key_V, Qt::ControlModifier), KeyResult::handled);
  const QString landed = p("sub/" + FileSystemService::lastComponent(odd));
  ASSERT_TRUE(test::waitUntil([&] { return NativePath::exists(landed); }));
  EXPECT_TRUE(NativePath::exists(odd));  // copied, not moved

  // And the other way: another program reads what a cut here put on the clipboard.
  reload(pane());
  pane().setSelection({landed});
  EXPECT_EQ(key(*v, Qt::Key_X, Qt::ControlModifier), KeyResult::handled);
  QProcess reader;
  reader.start(xclip, {"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"});
  // The selection is served by this event loop: wait without blocking it.
  ASSERT_TRUE(test::waitUntil([&] { return reader.state() == QProcess::NotRunning; }));
  EXPECT_EQ(reader.readAllStandardOutput(),
            "cut\nfile://" + NativePath::encode(landed).toPercentEncoding("/"));
  owner.kill();
  owner.waitForFinished();
  FileSystemService::removeTree(odd);
  FileSystemService::removeTree(landed);
}

TEST_F(PaneViewTest, TypeAheadScrollsTheListAndTheGrantButtonAsksForTheFolder) {
  for (int i = 0; i < 120; ++i) make({QStringLiteral("m%1.txt").arg(i, 3, 10, QChar('0'))});
  make({"zulu.txt"});
  reload(pane());
  auto v = view();
  v->activateWindow();
  v->setFocus();  // not the toolbar's search field
  ASSERT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == v.get(); }));
  EXPECT_EQ(v->listView()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(key(*v, Qt::Key_Z, {}, "z"), KeyResult::handled);
  EXPECT_EQ(pane().selection(), urls({"zulu.txt"}));
  ASSERT_TRUE(test::waitUntil([&] { return v->listView()->verticalScrollBar()->value() > 0; }));
  const QModelIndex zulu = v->listView()->itemModel().index(v->listView()->itemModel().rowOf(p("zulu.txt")));
  const QRect row = v->listView()->visualRect(zulu);
  EXPECT_GE(row.top(), 0);
  EXPECT_LE(row.bottom(), v->listView()->viewport()->rect().bottom() + 1);  // Qt's EnsureVisible

  // Confined, a folder that cannot be read offers the chooser, and the pane lists again after it.
  QStringList asked;
  BookmarkStore bookmarks(defaults, {true, home(), {}, {}, {}, [&](const BookmarkStore::FolderPanel& panel) {
                                       asked.append(panel.startFolder);
                                       return QStringList{home()};
                                     }});
  pane().setLister([](const QString& f, bool) -> FsResult<QList<FileItem>> {
    return std::unexpected(FileSystemError::accessDenied(f));
  });
  reload(pane());
  sandboxed = true;
  PaneView confined(S::left, world.over(*app, [&](test::GraphParts& parts) { parts.bookmarks = &bookmarks; }),
                    PaneSeams{true, [this] { return held; }, [this] { return now; }});
  confined.resize(640, 420);
  confined.show();
  QPushButton* grant = nullptr;
  for (QPushButton* b : confined.findChildren<QPushButton*>())
    if (b->text() == texts.t("access.grant")) grant = b;
  ASSERT_NE(grant, nullptr);
  EXPECT_TRUE(grant->isVisible());
  const qint64 loads = pane().loadCount();
  grant->click();
  EXPECT_EQ(asked, QStringList{home()});
  EXPECT_TRUE(bookmarks.hasHomeGrant());
  EXPECT_GT(pane().loadCount(), loads);
}

TEST_F(PaneViewTest, ARightClickChoosesWhatTheInspectorWouldShow) {
  auto v = view();
  QWidget* rows = v->listView()->viewport();
  const auto rowAt = [&](const QString& name) {
    return v->listView()
        ->visualRect(v->listView()->itemModel().index(v->listView()->itemModel().rowOf(p(name))))
        .center();
  };
  pane().setSelection(urls({"a.txt", "sub"}));
  mouse(rows, QEvent::MouseButtonPress, rowAt("sub"), {}, Qt::RightButton);
  ASSERT_TRUE(v->inspectorTargets().has_value());
  EXPECT_EQ(v->inspectorTargets()->size(), 2);  // the whole selection it belongs to
  mouse(rows, QEvent::MouseButtonPress, rowAt("b.txt"), {}, Qt::RightButton);
  EXPECT_EQ(pane().selection(), urls({"b.txt"}));
  EXPECT_EQ(v->inspectorTargets()->size(), 1);
  EXPECT_FALSE(v->showsFolderInspector());
  mouse(rows, QEvent::MouseButtonPress, QPoint(rows->width() / 2, rows->height() - 4), {}, Qt::RightButton);
  EXPECT_TRUE(v->showsFolderInspector());  // the background: the folder's own panel
}

TEST_F(PaneViewTest, Screenshots) {
  make({"photos/", "notes.md", ".hidden"});
  app->setShowHidden(true);
  reload(pane());
  for (const auto& look : test::looks()) {
    for (ViewMode mode : {ViewMode::list, ViewMode::grid}) {
      pane().setViewMode(mode);
      auto v = view();
      test::dress(*v, look);
      pane().setSelection(urls({"b.txt"}));
      v->grab();  // the first paint asks for the icons
      icons.waitForWorkers();
      QCoreApplication::processEvents();
      test::screenshot(*v, QStringLiteral("pane-%1-%2").arg(rawValue(mode), look.name));
    }
  }
  pane().navigate(p("sub"));
  reload(pane());
  pane().setFilter(ItemFilter::folders);
  auto v = view();
  test::screenshot(*v, QStringLiteral("pane-empty-filter"));
}

}  // namespace
}  // namespace navrillo
