/*
 * Checks the folder notes from the file up: what is accepted on loading, how notes are added,
 * edited, coloured and moved, and when and in what form they are written back. Changes stay in
 * memory until a delayed save, a flush or the store's release puts them on disk. The tests
 * therefore compare the file's bytes at chosen moments, and one drives the delay with a manual
 * clock. Each test has a temporary folder of its own.
 */
#include "tools/folder_notes.hpp"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/data_generation.hpp"
#include "tools/support.hpp"

namespace navrillo {
namespace {

// `dir` must stay before `path`, which is built from it. The `Navrillo` folder isn't created here,
// so a store that saves has to make it.
struct NotesFile {
  QTemporaryDir dir;
  QString path = dir.filePath("Navrillo/folder-notes.json");
};

TEST(FolderNotes, LoadingMissingDamagedAndBlankFiles) {
  NotesFile f;
  {
    // The block ends the store's life before the file is looked for, so the check below also
    // covers the save on release.
    FolderNotesStore store(f.path);
    EXPECT_TRUE(store.notes().isEmpty());
    EXPECT_EQ(FolderNotesStore::shared(), &store);
  }
  EXPECT_FALSE(QFile::exists(f.path));  // nothing written without a change

  // A whole note but for `colorIndex`. The cases below add that field by replacing the closing
  // `}]`, so each has just the one fault it is named for. QByteArray::replace works in place,
  // hence the copies.
  const QByteArray lacking =
      R"([{"id":"9E0C56C2-7B7E-4E5B-9C36-9A0B7A7B1C11","folderPath":"/a","text":"t","modified":1.5,)"
      R"("isPinnedToCanvas":false,"relativeX":0.5,"relativeY":0.3}])";
  const struct {
    const char* what;
    QByteArray bytes;
  } damaged[] = {
      {"missing colorIndex", lacking},
      {"not a UUID", QByteArray(lacking).replace("9E0C56C2-", "zz").replace("}]", R"(,"colorIndex":1}])")},
      {"wrong type",
       QByteArray(lacking).replace(R"("text":"t")", R"("text":3)").replace("}]", R"(,"colorIndex":1}])")},
      {"not JSON", "[{"},
  };
  for (const auto& d : damaged) {
    test::writeFile(f.path, d.bytes);
    // An older backup is put there first to show that the damaged bytes replace it.
    test::writeFile(f.path + ".bak", "older copy");
    FolderNotesStore store(f.path);
    EXPECT_TRUE(store.notes().isEmpty()) << d.what;
    EXPECT_EQ(test::readFile(f.path + ".bak"), d.bytes) << d.what;
    EXPECT_EQ(test::readFile(f.path), d.bytes) << d.what;  // stays until the next save
  }

  // The raw string keeps `\n` as a JSON escape, so the text is blank but the JSON is valid. The
  // blank note isn't listed, and loading alone doesn't rewrite the file.
  const QByteArray blank = QByteArray(lacking)
                               .replace(R"("text":"t")", R"("text":" \n ")")
                               .replace("}]", R"(,"colorIndex":-3,"extra":1}])");
  test::writeFile(f.path, blank);
  FolderNotesStore store(f.path);
  EXPECT_TRUE(store.notes().isEmpty());
  EXPECT_EQ(test::readFile(f.path), blank);
}

// A backup restore replaces the file under a running store: a save still pending from before is
// dropped, and the next change builds on the restored notes instead of writing the old list back.
TEST(FolderNotes, ARestoredFileIsReadBeforeTheNextSave) {
  NotesFile f;
  FolderNotesStore store(f.path);
  const FolderNote before = store.add("/before");
  store.update(before.id, "old");
  store.flush();
  store.update(before.id, "old, edited");  // pending when the restore lands

  FolderNote restored = before;
  // A new id makes this a different note from the one the store still holds in memory.
  restored.id = QUuid::createUuid();
  restored.folderPath = "/restored";
  restored.text = "from the bundle";
  test::writeFile(f.path, FolderNotesStore::encode({restored}));
  // The order matters: the new bytes must be in place before the announcement, since the store
  // reads the file again after it.
  DataFiles::replaced();

  const FolderNote after = store.add("/after");
  store.update(after.id, "new");
  store.flush();
  const auto onDisk = FolderNotesStore::decode(test::readFile(f.path));
  ASSERT_TRUE(onDisk);
  // The restored note and `/after`. A third entry, or the text "old, edited", would mean that the
  // old list had survived.
  ASSERT_EQ(onDisk->size(), 2);
  EXPECT_EQ(onDisk->at(0).text, "from the bundle");
  EXPECT_EQ(onDisk->at(1).text, "new");
}

// A file's note is taken whole or the file is refused: a colour or a time past what a note can
// have is refused, not converted out of range.
TEST(FolderNotes, DecodingRefusesValuesNoNoteHas) {
  // The numbers are pasted in as text, so 1e300 reaches the decoder exactly as a file would hold
  // it.
  const auto note = [](const QByteArray& modified, const QByteArray& color) {
    return "[{\"id\":\"0B8F3C1E-2D4A-4F6B-9C7D-1A2B3C4D5E6F\",\"folderPath\":\"/"
           "a\",\"text\":\"t\",\"modified\":" +
           modified +
           ",\"isPinnedToCanvas\":false,\"relativeX\":0.5,\"relativeY\":0.5,\"colorIndex\":" + color + "}]";
  };
  // Negative values are fine: a time before 2001, or colour -2. A colour must be whole, so 1.5 is
  // refused. -9.3e18 lies just below the smallest qint64, about -9.22e18, and 1e17 is refused
  // although it would fit.
  const struct {
    QByteArray modified, color;
    bool read;
  } cases[] = {
      {"10.5", "3", true},     {"-31536000", "-2", true}, {"10", "1.5", false},     {"1e300", "0", false},
      {"-9.3e18", "0", false}, {"10", "1e300", false},    {"10", "-9.3e18", false}, {"10", "1e17", false},
  };
  for (const auto& c : cases) {
    const auto notes = FolderNotesStore::decode(note(c.modified, c.color));
    EXPECT_EQ(notes.has_value(), c.read) << c.modified.constData() << " " << c.color.constData();
  }
  const auto read = FolderNotesStore::decode(note("10.5", "3"));
  ASSERT_TRUE(read);
  // Times are seconds since the start of 2001 in UTC, so 10.5 is ten and a half seconds into that
  // year.
  EXPECT_EQ(read->at(0).modified, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10, 500), Qt::UTC));
  EXPECT_EQ(read->at(0).colorIndex, 3);
}

TEST(FolderNotes, EditingRules) {
  NotesFile f;
  FolderNotesStore store(f.path);
  // The path is cleaned on adding, so `/work/a/../x` and `/work/x` are the same folder for the
  // notes below.
  const FolderNote a = store.add("/work/a/../x");
  const FolderNote b = store.add("/work/x", true, QPointF(1.7, -0.2));
  const FolderNote c = store.add("/work/x", true);
  const FolderNote d = store.add("/work/y", true);
  EXPECT_EQ(a.folderPath, "/work/x");
  EXPECT_EQ((QList<qint64>{a.colorIndex, b.colorIndex, c.colorIndex, d.colorIndex}),
            (QList<qint64>{0, 1, 2, 3}));
  // Positions are held within 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. Without a position a
  // sticker gets 0.5 and 0.3.
  EXPECT_EQ(b.relativeX, 1.0);
  EXPECT_EQ(b.relativeY, 0.0);
  EXPECT_EQ(c.relativeX, 0.5);
  EXPECT_EQ(c.relativeY, 0.3);
  // Still the first note, though three stickers were added after it: a pinned note doesn't take
  // over the pending edit.
  EXPECT_EQ(store.pendingEditNoteID(), a.id);
  ASSERT_EQ(store.bannerNotes("/work/x").size(), 1);  // empty, but it is the pending edit
  EXPECT_EQ(store.stickers("/work/x").size(), 2);
  store.finishEditing(a.id);
  EXPECT_EQ(store.notes().size(), 3);  // still empty: removed

  const FolderNote e = store.add("/work/x");
  // Blank text doesn't count as an edit, so the note stays pending until the real text two lines
  // down.
  store.update(e.id, " ");
  EXPECT_EQ(store.pendingEditNoteID(), e.id);
  store.update(e.id, QString(200, QChar(u'é')));
  EXPECT_FALSE(store.pendingEditNoteID().has_value());
  const auto first = store.firstNote("/work/x");
  ASSERT_TRUE(first.has_value());
  // The preview is cut to 160 characters and the ellipsis makes 161.
  EXPECT_EQ(first->size(), 161);
  EXPECT_TRUE(first->endsWith(QStringLiteral("…")));
  // Decomposed letters are one character each and match the composed path.
  const QString decomposed = QStringLiteral("/work/Cafe\u0301");
  const FolderNote g = store.add(decomposed);
  store.update(g.id, QStringLiteral("e\u0301").repeated(170));
  // The cut counts letters, not code units: 160 letters of two units each, plus the ellipsis, are
  // 321.
  EXPECT_EQ(store.firstNote(QStringLiteral("/work/Caf\u00e9"))->size(), 321);
  EXPECT_FALSE(store.firstNote("/work/y").has_value());  // only a blank sticker there

  store.update(d.id, "note");
  for (int i = 0; i < 2; ++i) store.cycleColor(d.id);
  EXPECT_EQ(store.notes("/work/y").first().colorIndex, 0);  // 3 -> 4 -> 0
  // There are five colours, and an index outside 0 to 4 wraps round: -1 gives 4 and 7 gives 2.
  EXPECT_EQ(FolderNote::color(-1, Palette::dark()), Palette::dark().danger);
  EXPECT_EQ(FolderNote::color(7, Palette::dark()), Palette::dark().cpu);

  const FolderNote deep = store.add("/work/x/sub", true);
  store.relocate("/work/x", "/work/z");
  EXPECT_TRUE(store.notes("/work/x").isEmpty());
  // The two first stickers and the long note; the empty banner note was removed above. Only an
  // exact folder match moves, so the note on `/work/x/sub` stays behind.
  EXPECT_EQ(store.notes("/work/z").size(), 3);
  EXPECT_EQ(store.notes("/work/x/sub").first().id, deep.id);
}

// The edits fall at 0, 100, up to 900 ms, and the loop leaves the clock at 1000. With a delay of
// 400 ms after the last edit the save is due at 1300: at 1299 nothing has been written, and one
// step more starts it.
TEST(FolderNotes, BurstOfEditsIsOneWriteInTheFileFormat) {
  NotesFile f;
  ManualClock clock;
  FolderNotesStore store(f.path, clock);
  const FolderNote n = store.add("/srv/data", true, QPointF(0.25, 0.75));
  for (int i = 0; i < 10; ++i) {
    store.update(n.id, QStringLiteral("edit \"%1\"\nline").arg(i));
    clock.advance(100);
  }
  clock.advance(299);
  EXPECT_EQ(store.writeCount(), 0) << "each edit put the save off again";
  clock.advance(1);
  // The write itself runs on the store's writer thread.
  ASSERT_TRUE(test::waitUntil([&] { return store.writeCount() > 0; }, 5000));
  clock.advance(1000);
  // With nothing pending, neither more time nor a flush may add a second write.
  store.flush();
  EXPECT_EQ(store.writeCount(), 1);

  const QByteArray bytes = test::readFile(f.path);
  // The note's own line break is escaped in JSON, so a raw one could only come from indented
  // output.
  EXPECT_FALSE(bytes.contains('\n'));  // compact
  EXPECT_TRUE(bytes.startsWith(R"([{"id":")"));
  EXPECT_TRUE(bytes.contains(R"(","folderPath":"/srv/data","text":")"));
  const QJsonObject o = QJsonDocument::fromJson(bytes).array().first().toObject();
  EXPECT_EQ(o.keys().size(), 8);
  EXPECT_EQ(o["id"].toString(), n.id.toString(QUuid::WithoutBraces).toUpper());
  EXPECT_EQ(o["text"].toString(), "edit \"9\"\nline");
  // 978307200 is the start of 2001 in Unix time. The note is stamped from the real clock, not the
  // manual one, hence the tolerance of 30 seconds.
  EXPECT_NEAR(o["modified"].toDouble(), double(QDateTime::currentSecsSinceEpoch() - 978307200), 30);
  EXPECT_EQ(o["relativeY"].toDouble(), 0.75);
  EXPECT_EQ(o["colorIndex"].toInt(), 0);
  // Python's json reads the same file (an independent reader).
  const QByteArray py = test::run(
      "/usr/bin/python3", {"-c", "import json,sys; print(list(json.load(open(sys.argv[1]))[0]))", f.path});
  EXPECT_EQ(py,
            "['id', 'folderPath', 'text', 'modified', 'isPinnedToCanvas', 'relativeX', 'relativeY', "
            "'colorIndex']\n");
}

TEST(FolderNotes, PendingChangesAreWrittenOnReleaseAndReadBack) {
  NotesFile f;
  QUuid id;
  {
    FolderNotesStore store(f.path);
    const FolderNote n = store.add("/home/u/Projects");
    store.update(n.id, "ship it");
    id = n.id;
  }  // released well inside the 400 ms delay
  // Opened only after the first store is gone, so the text can come from nowhere but the file, and
  // the release must have finished its write.
  FolderNotesStore again(f.path);
  ASSERT_EQ(again.notes().size(), 1);
  EXPECT_EQ(again.notes().first().id, id);
  EXPECT_EQ(again.notes().first().text, "ship it");
  again.remove(id);
  again.flush();
  // Removing the last note is a change like any other: the file stays, holding an empty list.
  EXPECT_EQ(test::readFile(f.path), "[]");
}

}  // namespace
}  // namespace navrillo
