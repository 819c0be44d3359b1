// The folder-note banner offscreen over a real folder-notes store in a temporary folder: which
// notes it lists, the pending note that opens for editing by itself, and its three buttons.
#include "inspectors/folder_note_banner.hpp"

#include "inspectors/support.hpp"

namespace navrillo {
namespace {

// Drives a note banner with mouse and key events and checks each outcome in two places: the rows
// the banner lays out and the notes its store holds. Store and banner share one folder path, and
// the tests change the store directly while a banner exists to check that its rows follow. Row
// positions come from the banner's current placement, so a test must read the placement again
// after a note is added, stuck or deleted.
class FolderNoteBannerTest : public test::ViewFixture {
 protected:
  FolderNotesStore notes{p("data/folder-notes.json"), clock};
  QString work = folder("work");

  std::unique_ptr<FolderNoteBanner> banner() {
    auto b = std::make_unique<FolderNoteBanner>(work, notes, texts);
    setEnvironmentPalette(b.get(), Palette::light());
    b->resize(520, 10);
    b->show();
    b->activateWindow();
    // Focus checks need an active window, so the helper waits for activation. The second resize
    // gives the banner the height its rows ask for, which puts their buttons inside the widget
    // before a test clicks them.
    EXPECT_TRUE(QTest::qWaitForWindowActive(b.get()));
    b->resize(520, b->heightForWidth(520));
    return b;
  }
  QUuid note(const QString& text, const QString& in = {}) {
    const QUuid id = notes.add(in.isEmpty() ? work : in).id;
    notes.update(id, text);
    return id;
  }
  QStringList shown(const FolderNoteBanner& b) const {
    QStringList out;
    // Rows are matched to stored notes by id, so the result keeps the banner's order and shows the
    // store's current text.
    for (const auto& row : b.placement().rows)
      for (const FolderNote& n : notes.notes())
        if (n.id == row.id) out.append(n.text);
    return out;
  }
};

TEST_F(FolderNoteBannerTest, BlankPinnedAndOtherFoldersNotesTakeNoSpace) {
  const QUuid blank = note("x");
  notes.update(blank, " \n\t");
  notes.setPinnedToCanvas(note("on the canvas"), true);
  note("elsewhere", folder("other"));
  auto b = banner();
  EXPECT_TRUE(b->placement().rows.isEmpty());
  EXPECT_EQ(b->heightForWidth(520), 0) << "no padding either";

  note("shown");
  EXPECT_EQ(shown(*b), QStringList{"shown"});
  const auto row = b->placement().rows[0];
  EXPECT_DOUBLE_EQ(row.frame.left(), 10);
  EXPECT_DOUBLE_EQ(row.frame.top(), 6);
  EXPECT_DOUBLE_EQ(b->placement().height, row.frame.bottom() + 6);
}

TEST_F(FolderNoteBannerTest, ANewNoteOpensLastForTypingAndABlankOneGoesOnConfirm) {
  note("first");
  auto b = banner();
  // Added without the helper, which would give the note text at once; this one has to stay blank
  // and pending.
  const QUuid added = notes.add(work).id;
  ASSERT_EQ(b->placement().rows.size(), 2);
  EXPECT_EQ(b->placement().rows.last().id, added) << "a new note comes last";
  EXPECT_EQ(b->editing(), added);
  EXPECT_EQ(b->focusedNote(), added);
  EXPECT_TRUE(b->editor()->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), b->editor()) << "typing needs no click first";

  QTest::keyClicks(b->editor(), "Taxes");
  EXPECT_EQ(notes.notes().last().text, "Taxes") << "the store holds the text while it is typed";
  EXPECT_FALSE(notes.pendingEditNoteID());
  // The height is asked for again because the last row now holds the open editor.
  b->resize(520, b->heightForWidth(520));
  test::ViewFixture::screenshots(*b, "banner-editing");
  test::click(b.get(), b->placement().rows.last().edit.center());
  EXPECT_FALSE(b->editing());
  EXPECT_EQ(shown(*b), (QStringList{"first", "Taxes"}));

  // A note created while no banner shows is opened when the banner first shows.
  b.reset();
  const QUuid blank = notes.add(work).id;
  b = banner();
  EXPECT_EQ(b->editing(), blank);
  // The same button that opens a row for editing confirms it. Taxes was kept by this click, while
  // the blank note is dropped, leaving two of three.
  test::click(b.get(), b->placement().rows.last().edit.center());
  EXPECT_EQ(notes.notes().size(), 2) << "confirmed blank, the note is deleted";
  EXPECT_EQ(b->placement().rows.size(), 2);
}

TEST_F(FolderNoteBannerTest, EditModeMovesBetweenRowsWithoutFinishingTheFirst) {
  const QUuid a = note("alpha"), c = note("gamma");
  auto b = banner();
  test::click(b.get(), b->placement().rows[0].edit.center());
  ASSERT_EQ(b->editing(), a);
  EXPECT_EQ(b->editor()->toPlainText(), "alpha");
  b->editor()->selectAll();
  QTest::keyClick(b->editor(), Qt::Key_Delete);
  EXPECT_EQ(notes.notes()[0].text, "");
  EXPECT_EQ(b->placement().rows.size(), 2) << "the emptied row stays while it is edited";
  // Switching rows does not count as confirming the first one, so the blank note is not deleted
  // here as it would be by a click on its own edit button.
  test::click(b.get(), b->placement().rows[1].edit.center());
  EXPECT_EQ(b->editing(), c);
  EXPECT_EQ(notes.notes().size(), 2) << "the emptied note was not finished, so it stays stored";
  EXPECT_EQ(shown(*b), QStringList{"gamma"}) << "blank and not pending, it is no longer listed";
}

TEST_F(FolderNoteBannerTest, StickAndDeleteActAtOnce) {
  const QUuid a = note("alpha");
  note("beta");
  auto b = banner();
  EXPECT_EQ(b->helpText(b->placement().rows[0].stick.center()), "Stick to panel");
  EXPECT_EQ(b->helpText(b->placement().rows[0].remove.center()), "");
  test::click(b.get(), b->placement().rows[0].stick.center());
  EXPECT_TRUE(notes.notes()[0].isPinnedToCanvas);
  EXPECT_EQ(shown(*b), QStringList{"beta"});
  EXPECT_EQ(notes.stickers(work).size(), 1);
  // With alpha stuck, beta has moved up to row 0, so this click deletes beta. Alpha remains as a
  // sticker, which takes no height in the banner.
  test::click(b.get(), b->placement().rows[0].remove.center());
  EXPECT_EQ(notes.notes().size(), 1);
  EXPECT_EQ(notes.notes()[0].id, a);
  EXPECT_EQ(b->heightForWidth(520), 0);
}

}  // namespace
}  // namespace navrillo
