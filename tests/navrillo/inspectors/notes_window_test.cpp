// The notes window offscreen over real stores in a temporary data folder: the header, both tabs,
// creating, typing into and deleting plain notes, and the folder notes leading to their folders.
#include "inspectors/notes_window.hpp"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QPushButton>

#include "inspectors/support.hpp"

namespace navrillo {
namespace {

// Puts the real window over real stores and drives it with clicks on the rectangles that
// placement() reports and with keys sent to the editor, then compares what the window shows with
// what the stores hold. The plain notes save on the manual clock, so typed text reaches the file
// only when a test advances it. Tests that need existing notes fill the stores before making the
// window, since the first selection is made on showing. Stores, app state and peek controller are
// members, so they outlive the windows the tests make over them.
class NotesWindowTest : public test::ViewFixture {
 protected:
  test::RecordingDesktop desktop;
  NotesStore notes{p("data/notes.json"), clock};
  FolderNotesStore folderNotes{p("data/folder-notes.json")};
  AppState app{defaults, folder("home"), desktop};
  PeekController peek;

  std::unique_ptr<NotesWindow> window() {
    auto w = std::make_unique<NotesWindow>(notes, folderNotes, texts, app, peek);
    // Set before show(), so that the first drawing already has the palette.
    setEnvironmentPalette(w.get(), Palette::light());
    w->show();
    return w;
  }
  static QString rowText(QListView* list, int row) { return list->model()->index(row, 0).data().toString(); }
  static void clickRow(QListView* list, int row) {
    // visualRect() answers in the viewport's coordinates, so the click goes to the viewport and
    // not to the list around it.
    test::click(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
  }
  // Answers the delete confirmation with the button of that text.
  static void answer(NotesWindow& w, const QString& label) {
    // A failed assertion here leaves only this helper; the calling test runs on.
    ASSERT_TRUE(w.confirmation());
    for (QAbstractButton* b : w.confirmation()->buttons())
      if (b->text() == label) return b->click();
    FAIL() << "no button " << label.toStdString();
  }
};

TEST_F(NotesWindowTest, AnEmptyStoreShowsItsEmptyStatesAndNoDelete) {
  auto w = window();
  EXPECT_EQ(w->countText(), "0 notes");
  EXPECT_FALSE(w->selectedId());
  EXPECT_FALSE(w->showsEditor());
  EXPECT_FALSE(w->canDelete());
  // The button keeps its place while disabled, so there is a spot to click.
  test::click(w.get(), w->placement().deleteNote.center());
  EXPECT_FALSE(w->confirmation()) << "the disabled delete button asks nothing";
  EXPECT_TRUE(w->placement().notice.isNull());
  test::ViewFixture::screenshots(*w, "notes-window-empty");
}

TEST_F(NotesWindowTest, ANewNoteIsSelectedAndTypingNamesItAndIsSavedAfterAPause) {
  auto w = window();
  // Watches the model from before the first change and aborts the run if a later insertion, change
  // or removal breaks the rules of Qt's item models.
  QAbstractItemModelTester tester(w->noteList()->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  test::click(w.get(), w->placement().newNote.center());
  ASSERT_EQ(notes.notes().size(), 1);
  EXPECT_EQ(w->selectedId(), notes.notes()[0].id);
  EXPECT_TRUE(w->showsEditor());
  EXPECT_EQ(rowText(w->noteList(), 0), "Untitled note");
  EXPECT_EQ(w->countText(), "1 note") << "one note is no \"1 notes\"";

  QTest::keyClicks(w->editor(), "Groceries");
  QTest::keyClick(w->editor(), Qt::Key_Return);
  QTest::keyClicks(w->editor(), "milk");
  // Every key goes straight to the store, while the file does not exist until the clock passes the
  // save delay below.
  EXPECT_EQ(notes.notes()[0].text, "Groceries\nmilk");
  EXPECT_EQ(w->draft(), "Groceries\nmilk");
  EXPECT_EQ(rowText(w->noteList(), 0), "Groceries");
  EXPECT_FALSE(QFile::exists(notes.fileURL()));
  clock.advance(NotesStore::kSaveDelayMs);
  EXPECT_EQ(NotesStore::decode(test::readFile(notes.fileURL()))->at(0).text, "Groceries\nmilk");

  // A second note goes on top; a note whose first filled line is blank has no title.
  test::click(w.get(), w->placement().newNote.center());
  QTest::keyClicks(w->editor(), "   ");
  QTest::keyClick(w->editor(), Qt::Key_Return);
  QTest::keyClicks(w->editor(), "below");
  EXPECT_EQ(rowText(w->noteList(), 0), "Untitled note");
  EXPECT_EQ(rowText(w->noteList(), 1), "Groceries");
  test::ViewFixture::screenshots(*w, "notes-window-notes");
  w->setLayoutDirection(Qt::RightToLeft);
  // Right to left, the leading side is the right one, so the list's left edge lies beyond the
  // middle.
  EXPECT_GT(w->noteList()->mapTo(w.get(), QPoint()).x(), w->width() / 2)
      << "the list stands on the leading side";
}

TEST_F(NotesWindowTest, DeletingAsksFirstAndThenSelectsTheFirstNoteLeft) {
  // Newest first: "newer" becomes row 0 and "older" row 1, which is why row 1 is clicked below.
  const QUuid older = notes.create().id;
  notes.update(older, "older");
  const QUuid newer = notes.create().id;
  notes.update(newer, "newer");
  auto w = window();
  EXPECT_EQ(w->selectedId(), newer) << "the first note is selected on showing";
  clickRow(w->noteList(), 1);
  EXPECT_EQ(w->selectedId(), older);
  EXPECT_EQ(w->editor()->toPlainText(), "older");

  test::click(w.get(), w->placement().deleteNote.center());
  answer(*w, "Cancel");
  EXPECT_EQ(notes.notes().size(), 2);

  test::click(w.get(), w->placement().deleteNote.center());
  answer(*w, "Delete");
  ASSERT_EQ(notes.notes().size(), 1);
  // Row 1 was deleted, so the selection falls to the one note left in row 0. Deleting that one too
  // leaves no selection and no editor.
  EXPECT_EQ(w->selectedId(), newer);
  EXPECT_EQ(w->editor()->toPlainText(), "newer");

  test::click(w.get(), w->placement().deleteNote.center());
  answer(*w, "Delete");
  EXPECT_TRUE(notes.notes().isEmpty());
  EXPECT_FALSE(w->selectedId());
  EXPECT_FALSE(w->showsEditor());
  EXPECT_EQ(w->noteList()->model()->rowCount(), 0);
}

TEST_F(NotesWindowTest, TheFolderTabListsNotesWithTextAndLeadsToTheirFolders) {
  const QString work = folder("home/work"), blank = folder("home/blank");
  folderNotes.update(folderNotes.add(work).id, "Invoices go here");
  const FolderNote pinned = folderNotes.add(folder("home/photos"), true);
  folderNotes.update(pinned.id, "Sort by year");
  // Only blanks: the store keeps this note, but the list leaves it out, so three stored notes make
  // two rows.
  folderNotes.update(folderNotes.add(blank).id, " \n\t ");
  // One plain note, for the count and for the selection checked at the end.
  notes.create();
  auto w = window();
  QAbstractItemModelTester tester(w->folderList()->model(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);

  test::click(w.get(), w->placement().tabs[1].center());
  EXPECT_EQ(w->tab(), NotesWindow::Tab::folders);
  EXPECT_TRUE(w->placement().newNote.isNull());
  EXPECT_TRUE(w->placement().deleteNote.isNull());
  // The count is of plain notes on this tab too: one, although two folder notes are listed.
  EXPECT_EQ(w->countText(), "1 note");
  QListView* list = w->folderList();
  ASSERT_EQ(list->model()->rowCount(), 2) << "the blank note is left out";
  const QRectF row = list->visualRect(list->model()->index(1, 0));
  // Both notes are laid out in the same rectangle, so only the note makes the difference. The
  // pinned one is second in the store, as it was added second: pinning does not move it to the
  // top.
  EXPECT_FALSE(FolderNoteRowDelegate::rowLayout(row, folderNotes.notes()[1], false).pin.isNull());
  EXPECT_TRUE(FolderNoteRowDelegate::rowLayout(row, folderNotes.notes()[0], false).pin.isNull());
  test::ViewFixture::screenshots(*w, "notes-window-folders");

  clickRow(list, 0);
  ASSERT_EQ(peek.panels().size(), 1);
  EXPECT_EQ(peek.panels()[0].url, work);
  EXPECT_TRUE(w->isVisible());

  QMenu* menu = w->folderNoteMenu(list->model()->index(0, 0));
  ASSERT_EQ(menu->actions().size(), 3);
  // Entry 0 takes the active pane to the note's folder; entry 2, used below, deletes the note
  // without asking.
  menu->actions()[0]->trigger();
  EXPECT_EQ(app.activePane()->directory(), work);
  w->folderNoteMenu(list->model()->index(0, 0))->actions()[2]->trigger();
  // Of three stored notes two remain, "photos" and the blank one, and only "photos" has a row. It
  // is now row 0, which the next deletion takes.
  EXPECT_EQ(folderNotes.notes().size(), 2) << "deleted at once";
  ASSERT_EQ(list->model()->rowCount(), 1);

  w->folderNoteMenu(list->model()->index(0, 0))->actions()[2]->trigger();
  EXPECT_FALSE(w->showsFolderNotes()) << "only a blank note is left: the empty state shows";
  test::click(w.get(), w->placement().tabs[0].center());
  EXPECT_EQ(w->tab(), NotesWindow::Tab::notes);
  EXPECT_TRUE(w->selectedId()) << "the selection stays across tabs";
}

TEST_F(NotesWindowTest, SaysWhereAnUnreadableNotesFileWasKept) {
  QDir().mkpath(p("kept"));
  test::writeFile(p("kept/notes.json"), "{not json");
  // Made only after the damaged file is in place, because the store reads it on construction. It
  // is declared before the window, so it is also destroyed after it.
  NotesStore damaged(p("kept/notes.json"), clock);
  NotesWindow w(damaged, folderNotes, texts, app, peek);
  setEnvironmentPalette(&w, Palette::light());
  w.show();
  EXPECT_FALSE(w.placement().notice.isNull());
  EXPECT_TRUE(w.noticeText().contains("notes.json.bak")) << w.noticeText().toStdString();
  // The notice takes its own room above the content instead of covering it.
  EXPECT_GE(w.placement().content.top(), w.placement().notice.bottom());
  test::ViewFixture::screenshots(w, "notes-window-kept");
}

}  // namespace
}  // namespace navrillo
