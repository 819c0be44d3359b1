// The application state on real folders: restoring tabs, tab operations, stored view settings,
// pinned folders, transfers with progress rows, the clipboard, single operations and activity rows.
#include "foundation/app_state.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include "foundation/localization.hpp"
#include "foundation/native_path.hpp"
#include "recording_desktop.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

using test::RecordingDesktop;
using test::waitUntil;
using test::writeFile;

// Each test runs on its own temporary folder and settings file, so nothing carries over between
// tests. Building a second state over the same defaults acts like a restart: it sees what the
// first one stored.
class AppStateTest : public ::testing::Test {
 protected:
  // The order of these members matters: the store needs the folder's path, the defaults need the
  // store and the texts need the defaults. Members are built from top to bottom and destroyed in
  // reverse.
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  RecordingDesktop desktop;
  QString home() const { return QDir::cleanPath(dir.filePath("home")); }
  // Paths are cleaned so that they compare equal, as strings, to those the state reports. p(".")
  // becomes the temporary folder itself.
  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }
  // Just the home folder is made here; a test that needs Downloads or any other folder creates it
  // itself.
  void SetUp() override { QDir().mkpath(home()); }
  std::unique_ptr<AppState> state() { return std::make_unique<AppState>(defaults, home(), desktop); }
};

// With no stored tabs the left side falls back to home and the right side to Downloads, if that
// folder exists when the state is built.
TEST_F(AppStateTest, FirstStartOpensHomeAndDownloadsAndStoresNothing) {
  auto s = state();
  EXPECT_EQ(s->left()->directory(), home());
  EXPECT_EQ(s->left()->id(), "left-0");
  EXPECT_EQ(s->right()->directory(), home());  // no Downloads folder yet
  QDir().mkpath(home() + "/Downloads");
  // The first state is still alive here. shared() must nevertheless answer with the one built
  // last.
  auto again = state();
  EXPECT_EQ(again->right()->directory(), home() + "/Downloads");
  EXPECT_EQ(again->right()->id(), "right-0");
  EXPECT_EQ(again->activeSide(), AppState::PaneSide::left);
  EXPECT_EQ(AppState::shared(), again.get());
  // Undefined rather than an empty list: the fallback tabs are not written merely by starting, so
  // Downloads can still be picked up by a later start.
  EXPECT_TRUE(store.value(Defaults::key("leftTabPaths")).isUndefined());
}

// Of the four stored paths one is missing and one is a plain file, so a and c remain. The stored
// index 2 is past the end of two tabs and becomes 1.
TEST_F(AppStateTest, RestoreDropsVanishedFoldersAndClampsTheIndex) {
  QDir().mkpath(p("a"));
  QDir().mkpath(p("c"));
  writeFile(p("file"));
  defaults.setLeftTabPaths({p("a"), p("gone"), p("file"), p("c")});
  defaults.setLeftTabIndex(2);
  auto s = state();
  ASSERT_EQ(s->tabs(AppState::PaneSide::left).size(), 2);
  // Ids are numbered after the filtering: c was stored at position 3 but is the second survivor,
  // hence left-1.
  EXPECT_EQ(s->tabs(AppState::PaneSide::left)[1]->id(), "left-1");
  EXPECT_EQ(s->tabs(AppState::PaneSide::left)[1]->directory(), p("c"));
  EXPECT_EQ(s->tabIndex(AppState::PaneSide::left), 1);
}

TEST_F(AppStateTest, TabsOpenCloseSelectAndCycle) {
  using S = AppState::PaneSide;
  auto s = state();
  // A side keeps at least one tab, so closing its sole tab is refused and returns false.
  EXPECT_FALSE(s->closeTab(S::left, 0));
  s->addTab(S::left);
  s->addTab(S::left, p("."));
  ASSERT_EQ(s->tabs(S::left).size(), 3);
  EXPECT_EQ(s->tabIndex(S::left), 2);
  EXPECT_TRUE(s->tabs(S::left)[1]->id().startsWith("left-"));
  // Restored tabs are numbered, while added ones get a UUID: five characters of "left-" and 36 of
  // a UUID without braces.
  EXPECT_EQ(s->tabs(S::left)[1]->id().size(), 5 + 36);
  EXPECT_EQ(defaults.leftTabPaths().size(), 3);
  // Closing a tab in front of the shown one must not change what is shown: the same pane stays
  // current while its index slides from 2 to 1.
  PaneModel* current = s->left();
  EXPECT_TRUE(s->closeTab(S::left, 0));
  EXPECT_EQ(s->left(), current);
  EXPECT_EQ(s->tabIndex(S::left), 1);
  s->addTab(S::left);
  EXPECT_TRUE(s->closeTab(S::left, 2));  // the current last tab
  EXPECT_EQ(s->tabIndex(S::left), 1);
  // Two tabs are left, so both 2 and -1 are out of range; such a selection is ignored, not
  // clamped.
  s->selectTab(S::left, 2);
  s->selectTab(S::left, -1);
  EXPECT_EQ(s->tabIndex(S::left), 1);
  // Cycling wraps at both ends: forward from 1 of two tabs goes to 0, and back from 0 goes to 1.
  s->cycleTab(S::left, true);
  EXPECT_EQ(s->tabIndex(S::left), 0);
  s->cycleTab(S::left, false);
  EXPECT_EQ(s->tabIndex(S::left), 1);
  EXPECT_EQ(defaults.leftTabIndex(), 1);
  // With a single tab the cycle comes back to the same index.
  s->cycleTab(S::right, true);
  EXPECT_EQ(s->tabIndex(S::right), 0);
  // The right side can be active only in dual pane mode, so this first call has no effect.
  s->activate(S::right);
  EXPECT_EQ(s->activeSide(), S::left);
  s->setDualPane(true);
  s->activate(S::right);
  EXPECT_EQ(s->activeSide(), S::right);
  // Hiding the right pane while it is active hands the active role back to the left, so the active
  // side is never a hidden one.
  s->setDualPane(false);
  EXPECT_EQ(s->activeSide(), S::left);
  EXPECT_FALSE(defaults.dualPane());
}

TEST_F(AppStateTest, SettingsAreStoredAndReachEveryTab) {
  auto s = state();
  s->addTab(AppState::PaneSide::left);
  // The flag must reach the tabs of both sides, including the one added after the start.
  s->setShowHidden(true);
  for (PaneModel* t : s->tabs(AppState::PaneSide::left) + s->tabs(AppState::PaneSide::right))
    EXPECT_TRUE(t->showHidden());
  EXPECT_TRUE(defaults.showHidden());
  // The running state keeps the 2.5 it was given, while the value read back from the defaults is
  // held at 1.8.
  s->setFontScale(2.5);
  EXPECT_EQ(s->fontScale(), 2.5);
  EXPECT_EQ(defaults.fontScale(), 1.8);
  s->setSidebarEdge(SidebarEdge::center);
  EXPECT_EQ(defaults.sidebarEdge(), SidebarEdge::center);
  // A column switched on takes its place ahead of modified and size rather than at the end of the
  // list; a second toggle restores the earlier list.
  s->toggleColumn(FileColumn::kind);
  EXPECT_EQ(defaults.visibleColumns(), (QStringList{"kind", "modified", "size"}));
  s->toggleColumn(FileColumn::kind);
  EXPECT_EQ(defaults.visibleColumns(), (QStringList{"modified", "size"}));
}

// Each change announces itself on the signal of what it changed, so a view redraws only what
// draws from it; a tab's own changes (its search, selection, listing) stay on the tab.
TEST_F(AppStateTest, ChangesAnnounceWhatTheyChanged) {
  // The folder has to exist before the case below that navigates the left tab into it.
  QDir().mkpath(p("home/Sub"));
  auto s = state();
  s->start();
  using Signal = const char*;
  // The signals are kept as strings because each serves twice: to attach a spy and as the key in a
  // case's expected set. The parameter type is written with its full namespace, as the string must
  // match the declared signature.
  const Signal tabs = SIGNAL(tabsChanged(navrillo::AppState::PaneSide)), side = SIGNAL(activeSideChanged()),
               dual = SIGNAL(dualPaneChanged(bool)), sidebar = SIGNAL(sidebarChanged()),
               view = SIGNAL(viewSettingsChanged()), alert = SIGNAL(alertChanged()),
               info = SIGNAL(infoTargetChanged()), clip = SIGNAL(clipboardChanged()),
               pins = SIGNAL(pinnedFoldersChanged()), any = SIGNAL(changed());
  // The general changed() signal is checked like the others. A tab's move to another folder is
  // expected on tabsChanged alone, without it.
  const Signal all[] = {tabs, side, dual, sidebar, view, alert, info, clip, pins, any};
  // One change and the complete set of signals it may send; an empty set means the state must stay
  // silent.
  struct Case {
    const char* change;
    std::function<void()> act;
    QSet<QByteArray> sent;
  };
  // The cases share one state and run in this order, each building on those before. The right side
  // can become active because dual pane is on, switching dual pane off sends the side signal
  // because the right was active, and selecting tab 0 is a change because the new tab was shown.
  const Case cases[] = {
      {"dual pane on", [&] { s->setDualPane(true); }, {dual, any}},
      {"the right side active", [&] { s->activate(AppState::PaneSide::right); }, {side, any}},
      {"dual pane off, the left side active again", [&] { s->setDualPane(false); }, {dual, side, any}},
      {"a new tab", [&] { s->addTab(AppState::PaneSide::left); }, {tabs, any}},
      {"another tab shown", [&] { s->selectTab(AppState::PaneSide::left, 0); }, {tabs, any}},
      {"a tab's folder", [&] { s->left()->navigate(p("home/Sub")); }, {tabs}},
      {"a tab's search", [&] { s->left()->setSearchText("x"); }, {}},
      {"a tab's selection", [&] { s->left()->setSelection({p("home/Sub/a")}); }, {}},
      {"the sidebar's edge", [&] { s->setSidebarEdge(SidebarEdge::trailing); }, {sidebar, any}},
      {"the sidebar collapsed", [&] { s->setSidebarCollapsed(true); }, {sidebar, any}},
      {"the icon scale", [&] { s->setIconScale(1.5); }, {view, any}},
      {"a column", [&] { s->toggleColumn(FileColumn::kind); }, {view, any}},
      {"the preview", [&] { s->setShowPreview(true); }, {view, any}},
      {"an alert",
       [&] {
         s->setAlert(AppState::AlertContent{QUuid::createUuid(), "t", "m"});
       },
       {alert, any}},
      {"the info target", [&] { s->setInfoTarget(FileItem::folder(p("home"))); }, {info, any}},
      {"the clipboard",
       [&] { s->copyToClipboard({FileItem::folder(p("home/Sub"))}, AppState::ClipboardMode::copy); },
       {clip, any}},
      {"a pinned folder", [&] { s->pin({p("home/Sub")}); }, {pins, any}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    // Fresh spies for each case start from zero, so signals of earlier cases do not count. They
    // are held by pointer because a spy, being a QObject, cannot be copied or moved into the
    // vector.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (Signal signal : all) spies.push_back(std::make_unique<QSignalSpy>(s.get(), signal));
    c.act();
    // The comparison works both ways: an expected signal that is missing fails, and so does an
    // extra one. How many times a signal was sent is not checked.
    for (std::size_t i = 0; i < std::size(all); ++i)
      EXPECT_EQ(spies[i]->count() > 0, c.sent.contains(QByteArray(all[i]))) << all[i];
  }
}

// The panel flags go through the property system (as a binding of the shell does) and announce a
// change once, never a write of the value they already hold; nothing of them is stored.
TEST_F(AppStateTest, PanelFlagsAnnounceEachRealChangeOnce) {
  auto s = state();
  // Taken before any flag is written, for comparison with the store after all four have been
  // switched on and off.
  const QJsonObject stored = store.snapshot();
  const QByteArray flags[] = {"showSettings", "showTransfers", "showSchedule", "showNotes"};
  for (const QByteArray& name : flags) {
    SCOPED_TRACE(name.toStdString());
    const QMetaProperty prop = s->metaObject()->property(s->metaObject()->indexOfProperty(name));
    // Asserted first because the spy below is built from this notify signal.
    ASSERT_TRUE(prop.hasNotifySignal());
    QSignalSpy own(s.get(), prop.notifySignal());
    QSignalSpy any(s.get(), &AppState::changed);
    EXPECT_FALSE(prop.read(s.get()).toBool());
    // The flag is already false, so this write must not announce anything.
    s->setProperty(name, false);
    EXPECT_EQ(own.count(), 0);
    // Two writes of true count as one change, and the signal carries the new value as its
    // argument.
    s->setProperty(name, true);
    s->setProperty(name, true);
    ASSERT_EQ(own.count(), 1);
    EXPECT_EQ(own.at(0).at(0).toBool(), true);
    EXPECT_TRUE(prop.read(s.get()).toBool());
    s->setProperty(name, false);
    // The flag went on and then off again: two real changes, each sending the flag's own signal
    // and the general one once.
    EXPECT_EQ(own.count(), 2);
    EXPECT_EQ(any.count(), 2);
  }
  EXPECT_EQ(store.snapshot(), stored);
}

TEST_F(AppStateTest, PinnedFolders) {
  for (const char* n : {"A", "B", "C", "D", "E"}) QDir().mkpath(p(n));
  writeFile(p("file"));
  auto s = state();
  // Files and missing paths are dropped and a repeated folder is pinned once, so five paths leave
  // A and B.
  s->pin({p("A"), p("B"), p("file"), p("missing"), p("A")});
  EXPECT_EQ(s->pinnedFolders(), (QList<QString>{p("A"), p("B")}));
  // Several folders inserted at a position keep their given order; C and D both go in front of A.
  s->pin({p("C"), p("D")}, 0);
  EXPECT_EQ(s->pinnedFolders(), (QList<QString>{p("C"), p("D"), p("A"), p("B")}));
  // An index beyond the end appends instead of failing.
  s->pin({p("E")}, 99);
  EXPECT_EQ(s->pinnedFolders().last(), p("E"));
  s->unpin(p("E"));
  // The target index counts positions before the folder is taken out. From C, D, A, B, moving C to
  // 3 means in front of B, which gives D, A, C, B.
  s->movePinned(p("C"), 3);
  EXPECT_EQ(s->pinnedFolders(), (QList<QString>{p("D"), p("A"), p("C"), p("B")}));
  EXPECT_EQ(defaults.pinnedPaths(), (QStringList{p("D"), p("A"), p("C"), p("B")}));
  // With the stored key gone, even unpinning a folder that is not pinned must write the list
  // again.
  store.remove(Defaults::key("pinnedPaths"));
  s->unpin(p("nothing"));
  EXPECT_FALSE(store.value(Defaults::key("pinnedPaths")).isUndefined());
}

TEST_F(AppStateTest, DropFilterRefusesSelfParentAndSubfolders) {
  QDir().mkpath(p("t/sub"));
  QDir().mkpath(p("other/x"));
  ::symlink(p("t").toLocal8Bit().constData(), p("tlink").toLocal8Bit().constData());
  // The target is t. Refused are t itself in three spellings (plain, with a trailing slash,
  // through a symlink), t/sub because it already lies in t, and the parent folder, given twice,
  // because it contains the target. Only other/x can really be dropped.
  EXPECT_EQ(AppState::droppable(
                {p("t"), p("t") + "/", p("tlink"), p("t/sub"), p("other/x"), p("."), dir.path()}, p("t")),
            QList<QString>{p("other/x")});
}

TEST_F(AppStateTest, TransferWithProgressClimbsToTheTotalAndReportsAllFailures) {
  ActivityCenter rows;
  // Finished rows leave without a delay, so an empty list can serve as the sign that the transfer
  // is over.
  rows.setRemovalDelay(0);
  QDir().mkpath(p("dest"));
  for (const char* n : {"one", "two", "three"}) writeFile(p(QString("src/") + n), n);
  auto s = state();
  QList<std::optional<QString>> details;
  QList<std::optional<double>> fractions;
  // The signal can come without a new detail text, so a step is recorded only when the text
  // differs from the last one. Each fraction is stored beside its text.
  QObject::connect(&rows, &ActivityCenter::activitiesChanged, [&] {
    if (rows.activities().isEmpty()) return;
    const Activity& a = rows.activities().first();
    if (details.isEmpty() || details.last() != a.detail) {
      details.append(a.detail);
      fractions.append(a.fraction);
    }
  });
  QList<QString> changed;
  QObject listening;  // ends the connection with the test
  // The notification centre is shared by the whole process and this handler writes to a local
  // list. The context object is declared after that list, so it is destroyed first and the
  // connection goes with it.
  QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &listening,
                   [&](const QString& name, const std::optional<QString>& o) {
                     if (name == kExplorerContentsChanged) changed.append(o.value_or("none"));
                   });
  // The call returns before the work is done: the row and the mark for the destination must exist
  // at once, before any event is processed. With several sources the row is titled after the
  // destination folder.
  s->transferFiles({p("src/one"), p("src/two"), p("src/three")}, p("dest"), false, &rows, texts);
  ASSERT_EQ(rows.activities().size(), 1);
  EXPECT_EQ(rows.activities().first().title, "dest");
  EXPECT_TRUE(OwnWrites::into(p("dest"))) << "the panes showing the destination re-read it as usual";
  ASSERT_TRUE(waitUntil([&] { return rows.activities().isEmpty(); }));
  // The mark on the destination lasts only as long as the transfer.
  EXPECT_FALSE(OwnWrites::into(p("dest")));
  // The row climbs in steps of the outcomes handed over together (at most one hand-over a frame).
  ASSERT_GE(details.size(), 2);
  EXPECT_EQ(details.first(), "0 of 3");
  EXPECT_EQ(details.last(), "3 of 3");
  // Strictly rising, so no step may repeat or fall back.
  for (qsizetype i = 1; i < details.size(); ++i) EXPECT_LT(*fractions[i - 1], *fractions[i]);
  EXPECT_DOUBLE_EQ(*fractions.last(), 1.0);
  EXPECT_EQ(test::readFile(p("dest/two")), QByteArray("two"));
  // A copy leaves the source folder as it was, so exactly one notice is expected, for the
  // destination.
  EXPECT_EQ(changed, QList<QString>{p("dest")});
  EXPECT_FALSE(s->alert().has_value());

  // Moving five where four fail: one alert with the first three reasons; notes follow the one moved.
  QStringList relocated;
  s->relocateNotes = [&](const QString& from, const QString& to) { relocated.append(from + ">" + to); };
  writeFile(p("m/ok"));
  QList<QString> sources = {p("m/ok")};
  for (int i = 0; i < 4; ++i) sources.append(p("m/missing" + QString::number(i)));
  s->transferFiles(sources, p("dest"), true, &rows, texts);
  ASSERT_TRUE(waitUntil([&] { return s->alert().has_value(); }));
  EXPECT_EQ(s->alert()->title, "4 of 5 files could not be transferred");
  // Two line breaks separate three reasons; the fourth failure shows only in the title's count.
  EXPECT_EQ(s->alert()->message.count('\n'), 2);
  EXPECT_EQ(relocated, QStringList{p("m/ok") + ">" + p("dest/ok")});
  // A move also empties something out of the source folder, so that folder must be announced too.
  EXPECT_TRUE(changed.contains(p("m")));
  // A single source titles the row with its own name; self-drops make no row at all.
  s->transferFiles({p("dest/one")}, p("m"), false, &rows, texts);
  EXPECT_EQ(rows.activities().last().title, "one");
  // No events are processed between the two size readings, so an older row cannot vanish in
  // between and hide a new one.
  const qsizetype before = rows.activities().size();
  s->transferFiles({p("dest")}, p("dest"), false, &rows, texts);
  EXPECT_EQ(rows.activities().size(), before);
}

// A moved folder whose name is taken in the destination lands under the next free name; its notes
// go with it there and never onto the folder that already had the name.
TEST_F(AppStateTest, NotesFollowTheNameAMovedFolderLandedUnder) {
  ActivityCenter rows;
  rows.setRemovalDelay(0);
  QDir().mkpath(p("src/Photos"));
  QDir().mkpath(p("dest/Photos"));
  QDir().mkpath(p("src/Music"));
  auto s = state();
  QStringList relocated;
  s->relocateNotes = [&](const QString& from, const QString& to) { relocated.append(from + ">" + to); };
  s->transferFiles({p("src/Photos"), p("src/Music")}, p("dest"), true, &rows, texts);
  ASSERT_TRUE(waitUntil([&] { return rows.activities().isEmpty(); }));
  EXPECT_TRUE(QFileInfo(p("dest/Photos 2")).isDir());
  // The hook receives the final path of each folder, in the order of the sources: Photos with its
  // new name, Music with its own.
  EXPECT_EQ(relocated, (QStringList{p("src/Photos") + ">" + p("dest/Photos 2"),
                                    p("src/Music") + ">" + p("dest/Music")}));
  EXPECT_FALSE(s->alert().has_value());
}

TEST_F(AppStateTest, ClipboardCutPastesOnceAsMoveAndCopyKeepsTheClipboard) {
  writeFile(p("a/x"), "x");
  writeFile(p("a/y"), "y");
  QDir().mkpath(p("b"));
  auto s = state();
  PaneModel target("t", p("b"), defaults);
  const FileItem x = FileSystemService::makeItem(p("a/x"));
  const FileItem y = FileSystemService::makeItem(p("a/y"));
  // An empty selection must not put an empty entry on the clipboard.
  s->copyToClipboard({}, AppState::ClipboardMode::cut);
  EXPECT_FALSE(s->clipboard().has_value());
  s->copyToClipboard({x, y}, AppState::ClipboardMode::cut);
  ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasUrls());
  s->paste(target, texts);
  // Both conditions are needed: a copy would also create b/y, and only a move removes a/y.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(p("b/y")) && !QFileInfo::exists(p("a/y")); }));
  EXPECT_FALSE(s->clipboard().has_value());
  const FileItem bx = FileSystemService::makeItem(p("b/x"));
  s->copyToClipboard({bx}, AppState::ClipboardMode::copy);
  // The file is pasted into the folder it already lies in. The first paste takes the name "x 2"
  // and the second "x 3", so waiting for "x 3" covers both.
  s->paste(target, texts);
  s->paste(target, texts);
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(p("b/x 3")); }));
  EXPECT_TRUE(s->clipboard().has_value());
  // Another application's files on the pasteboard win over the internal cut.
  writeFile(p("elsewhere/z"));
  s->copyToClipboard({bx}, AppState::ClipboardMode::cut);
  // The clipboard takes ownership of this object, so the test does not delete it.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(p("elsewhere/z"))});
  QGuiApplication::clipboard()->setMimeData(data);
  s->paste(target, texts);
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(p("b/z")); }));
  // The foreign file is copied, not moved: the pending cut applies to the state's own files and
  // stays on its clipboard, unused.
  EXPECT_TRUE(QFileInfo::exists(p("elsewhere/z")));
  EXPECT_TRUE(s->clipboard().has_value());
  // Paths are joined by line breaks as plain text; these folders do not exist, so copying a path
  // does not depend on the disk.
  s->copyPath({FileItem::folder("/a/x"), FileItem::folder("/a/y")});
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "/a/x\n/a/y");
}

// The clipboard speaks the desktop's formats: a URL list and GNOME's copied-files record, whose URLs
// keep every byte of a name; what another file manager cut is moved once and then leaves the board.
TEST_F(AppStateTest, TheClipboardCarriesRawNamesInTheDesktopsFormats) {
  // The byte E9 on its own is not valid UTF-8, and the name also holds a line break. Both must
  // survive the way through QString, the URL and back to disk.
  const QString odd = NativePath::decode("a/caf\xe9\nnote");
  writeFile(p("a/plain"), "p");
  QDir().mkpath(p("b"));
  QFile f;
  ASSERT_TRUE(NativePath::open(f, p(odd), QIODevice::WriteOnly));
  f.write("odd");
  f.close();
  auto s = state();
  PaneModel target("t", p("b"), defaults);
  s->copyToClipboard({FileSystemService::makeItem(p(odd)), FileSystemService::makeItem(p("a/plain"))},
                     AppState::ClipboardMode::copy);
  const QMimeData* board = QGuiApplication::clipboard()->mimeData();
  // The raw byte becomes %E9 and the line break %0A. The latter matters because the record puts
  // one URL on each line, and a bare break would split the name in two.
  const QByteArray oddUrl = "file://" + p("a").toUtf8() + "/caf%E9%0Anote";
  EXPECT_EQ(board->data("x-special/gnome-copied-files"),
            "copy\n" + oddUrl + "\nfile://" + p("a/plain").toUtf8());
  ASSERT_EQ(board->urls().size(), 2);
  EXPECT_EQ(NativePath::fromFileUrl(board->urls()[0]), p(odd));

  // Cut by another program: the record says so, and the odd name is moved, not a look-alike.
  auto* cut = new QMimeData;
  // This record ends with a line break, unlike the one the state writes; the empty last line must
  // not count as a file.
  cut->setData("x-special/gnome-copied-files", "cut\n" + oddUrl + "\n");
  QGuiApplication::clipboard()->setMimeData(cut);
  s->paste(target, texts);
  const QString landed = p("b/" + FileSystemService::lastComponent(odd));
  ASSERT_TRUE(waitUntil([&] { return NativePath::exists(landed) && !NativePath::exists(p(odd)); }));
  // The clipboard's content is fetched again because the earlier pointer belongs to data that has
  // since been replaced.
  const QMimeData* after = QGuiApplication::clipboard()->mimeData();
  EXPECT_TRUE(!after || !after->hasFormat("x-special/gnome-copied-files"));
  EXPECT_FALSE(s->clipboard().has_value());
  // A URL list with a cut mark of KDE's moves too; one with a web address pastes nothing.
  auto* kde = new QMimeData;
  kde->setUrls({NativePath::fileUrl(p("a/plain"))});
  kde->setData("application/x-kde-cutselection", "1");
  QGuiApplication::clipboard()->setMimeData(kde);
  s->paste(target, texts);
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(p("b/plain")) && !QFileInfo::exists(p("a/plain")); }));
  auto* web = new QMimeData;
  web->setUrls({QUrl::fromLocalFile(p("b/plain")), QUrl("https://example.org/x")});
  QGuiApplication::clipboard()->setMimeData(web);
  s->paste(target, texts);
  // b/plain already lies in the target folder, so pasting it would have produced "plain 2".
  EXPECT_FALSE(QFileInfo::exists(p("b/plain 2")));
  FileSystemService::removeTree(landed);  // QTemporaryDir cannot remove a name that is not UTF-8
}

TEST_F(AppStateTest, SingleOperationsSelectTheResultOrShowTheError) {
  writeFile(p("w/doc.txt"));
  auto s = state();
  // This pane is not one of the state's tabs; the operations work on whichever pane they are
  // given.
  PaneModel pane("t", p("w"), defaults);
  QStringList relocated;
  s->relocateNotes = [&](const QString& from, const QString& to) { relocated.append(from + ">" + to); };
  s->makeFolder("untitled folder", pane, texts);
  // Waiting for the end of loading as well keeps a listing still under way from disturbing the
  // next step.
  ASSERT_TRUE(waitUntil(
      [&] { return pane.selection() == QSet<QString>{p("w/untitled folder")} && !pane.isLoading(); }));
  // Spaces around the new name are trimmed, so the folder becomes Box, and the hook reports that
  // final path.
  s->rename(FileSystemService::makeItem(p("w/untitled folder")), " Box ", pane, texts);
  ASSERT_TRUE(waitUntil([&] { return pane.selection() == QSet<QString>{p("w/Box")} && !pane.isLoading(); }));
  EXPECT_EQ(relocated, QStringList{p("w/untitled folder") + ">" + p("w/Box")});
  // A slash would lead into another folder, so the name is refused. The alert is there on return,
  // without waiting for events.
  s->rename(FileSystemService::makeItem(p("w/Box")), "a/b", pane, texts);
  ASSERT_TRUE(s->alert().has_value());
  EXPECT_EQ(s->alert()->title, "Error");
  EXPECT_EQ(s->alert()->message, "Invalid name");
  // The copy exists as soon as the call returns, and its suffix goes before the extension.
  s->duplicate({FileSystemService::makeItem(p("w/doc.txt"))}, pane, texts);
  EXPECT_TRUE(QFileInfo::exists(p("w/doc copy.txt")));
  // The old alert must be cleared, or the wait after the failed removal would end at once on it.
  s->setAlert(std::nullopt);
  pane.setSelection({p("w/doc.txt")});
  s->moveToTrash({FileSystemService::makeItem(p("w/nope"))}, pane, texts);
  ASSERT_TRUE(waitUntil([&] { return s->alert().has_value(); }));
  // A failed removal leaves the pane's selection alone.
  EXPECT_EQ(pane.selection(), QSet<QString>{p("w/doc.txt")});
  s->open(FileSystemService::makeItem(p("w/doc.txt")), pane);
  EXPECT_EQ(desktop.calls, QStringList{"open " + p("w/doc.txt")});
  // A file is handed to the desktop, but a folder is opened in the pane itself, which puts the
  // previous folder on the back stack.
  s->open(FileSystemService::makeItem(p("w/Box")), pane);
  EXPECT_EQ(pane.directory(), p("w/Box"));
  EXPECT_EQ(pane.backStack(), QList<QString>{p("w")});
  std::optional<QString> posted;
  QObject listening;
  QObject::connect(&NotificationCenter::shared(), &NotificationCenter::posted, &listening,
                   [&](const QString&, const std::optional<QString>& o) { posted = o; });
  // The path is cleaned before it is posted, so listeners can compare it with their own: /a/b/../c
  // arrives as /a/c.
  s->notifyContentsChanged(QStringLiteral("/a/b/../c"));
  EXPECT_EQ(posted, QStringLiteral("/a/c"));
}

TEST(Activities, RowsFractionsAndRemoval) {
  ActivityCenter c;
  c.setRemovalDelay(50);
  EXPECT_FALSE(c.overallFraction().has_value());
  const QUuid a = c.begin(Activity::Kind::copy, "a", "d", 0.2);
  c.begin(Activity::Kind::scan, "b", "d", 0.6);
  const QUuid none = c.begin(Activity::Kind::download, "c", "d", std::nullopt);
  // The mean covers only rows with a known fraction: (0.2 + 0.6) / 2 = 0.4. The download without
  // one is left out instead of counting as zero.
  EXPECT_DOUBLE_EQ(*c.overallFraction(), 0.4);
  // Passing no fraction makes the row indeterminate, while the detail text, not given here, stays
  // as it was.
  c.update(a, std::nullopt);
  EXPECT_FALSE(c.activities()[0].fraction.has_value());
  EXPECT_EQ(c.activities()[0].detail, "d");
  c.finish(none);
  // Finishing a row again, or finishing an unknown id, changes nothing. The finished row stays
  // visible until its delay ends, so there are three rows but a count of two.
  c.finish(none);
  c.finish(QUuid::createUuid());
  EXPECT_EQ(c.activities().size(), 3);
  EXPECT_EQ(c.count(), 2);
  // Only one row goes, although it was finished twice.
  ASSERT_TRUE(waitUntil([&] { return c.activities().size() == 2; }));
  EXPECT_EQ(makeActivityKind("scan"), Activity::Kind::scan);
  EXPECT_FALSE(makeActivityKind("Scan").has_value());
  auto* gone = new ActivityCenter;
  gone->setRemovalDelay(20);
  gone->finish(gone->begin(Activity::Kind::move, "m", "", std::nullopt));
  // The centre is deleted before its 20 ms removal delay has passed. The loop below processes
  // events for 100 ms, so a removal still pending would show up here by touching the deleted
  // object.
  delete gone;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 100) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace navrillo
