// The plain notes store over a real data folder: the file's exact form and what it accepts, the
// debounced save driven by a manual clock, pending changes written on release, and an unreadable
// file kept aside before the first save replaces it.
#include "inspectors/notes_store.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "foundation/support.hpp"

namespace navrillo {
namespace {

// Takes a store on a file in a temporary folder through create, update, remove and flush, then
// judges it by the bytes on disk, by decode() or by a second store opened on the same path. Time
// passes for the store only when a test advances the manual clock, so the debounced save can be
// pinned to the millisecond. A test that needs a file before the store loads puts it there first;
// the others start without even the data folder and rely on the save to make it.
class NotesStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  ManualClock clock;
  QString file() const { return dir.filePath("Navrillo/notes.json"); }
  void writeNotes(const QByteArray& bytes) const {
    QDir().mkpath(dir.filePath("Navrillo"));
    test::writeFile(file(), bytes);
  }
};

TEST_F(NotesStoreTest, WritesCompactRecordsNewestFirstAndReadsThemBack) {
  // The ids live outside the block because the store that hands them out is gone before the file
  // is read back.
  QUuid older, newer;
  {
    NotesStore store(file(), clock);
    older = store.create().id;
    newer = store.create().id;
    store.update(older, QStringLiteral("Groceries \"bio\"\n\tmilk\\eggs – ünï"));
    clock.advance(NotesStore::kSaveDelayMs);
  }
  const QByteArray bytes = test::readFile(file());
  // The newer note comes first although the older one was changed last: order goes by creation,
  // not by the latest change. The number after "modified" is left open, as it depends on when the
  // test runs.
  EXPECT_TRUE(bytes.startsWith("[{\"id\":\"" + newer.toString(QUuid::WithoutBraces).toUpper().toUtf8() +
                               "\",\"text\":\"\",\"modified\":"))
      << bytes.constData();
  // The line break inside the older note's text is escaped in JSON, so a raw one could only come
  // from formatting between records.
  EXPECT_FALSE(bytes.contains('\n'));
  NotesStore again(file(), clock);
  ASSERT_EQ(again.notes().size(), 2);
  EXPECT_EQ(again.notes()[0].id, newer);
  EXPECT_EQ(again.notes()[1].text, QStringLiteral("Groceries \"bio\"\n\tmilk\\eggs – ünï"));
  EXPECT_EQ(again.fileState(), NotesStore::FileState::fine);
}

TEST_F(NotesStoreTest, AcceptsOnlyFilesWhoseEveryRecordIsComplete) {
  const QByteArray id = "\"id\":\"0b8f3c1e-2d4a-4f6b-9c7d-1a2b3c4d5e6f\"";
  // The third row also shows that the order of the fields is free and that two records with the
  // same id both count. In the rows marked -1 a single bad record or a wrong outer shape rejects
  // the whole file; nothing is salvaged.
  struct Case {
    QByteArray bytes;
    int notes;  // -1: unreadable
  } cases[] = {
      {"[]", 0},
      {"[{" + id + ",\"text\":\"a\",\"modified\":10.5,\"extra\":true}]", 1},
      {"[{\"modified\":1,\"text\":\"a\"," + id + "},{" + id + ",\"text\":\"b\",\"modified\":2}]", 2},
      {"[{" + id + ",\"text\":\"a\"}]", -1},
      {"[{" + id + ",\"text\":\"a\",\"modified\":\"10\"}]", -1},
      {"[{\"id\":\"not-a-uuid\",\"text\":\"a\",\"modified\":1}]", -1},
      {"[{\"id\":\"{0b8f3c1e-2d4a-4f6b-9c7d-1a2b3c4d5e6f}\",\"text\":\"a\",\"modified\":1}]", -1},
      {"{\"notes\":[]}", -1},
      {"[{" + id + ",\"text\":\"a\",\"modified\":1}", -1},
      // Times no date holds.
      {"[{" + id + ",\"text\":\"a\",\"modified\":1e300}]", -1},
      {"[{" + id + ",\"text\":\"a\",\"modified\":-9.3e18}]", -1},
  };
  for (const Case& c : cases) {
    const auto decoded = NotesStore::decode(c.bytes);
    EXPECT_EQ(decoded ? int(decoded->size()) : -1, c.notes) << c.bytes.constData();
  }
  const auto one = NotesStore::decode(cases[1].bytes);
  // "modified" counts seconds from the start of 2001 in UTC, so 10.5 is ten seconds and 500 ms
  // past midnight on that day.
  EXPECT_EQ(one->at(0).modified, QDateTime(QDate(2001, 1, 1), QTime(0, 0, 10, 500), Qt::UTC));
}

// Empty lines are skipped, but a line of blanks is not: "   \nwords below" stops at its first
// line, which trims to nothing, and the words below are never tried. The last row shows that
// no-break and em spaces are trimmed as well.
TEST_F(NotesStoreTest, TitleIsTheFirstLineWithACharacterTrimmedOfBlanks) {
  struct Case {
    QString text, title;
  } cases[] = {
      {"", ""},
      {"\n\n", ""},
      {"\n\n  Groceries\t\nmilk", "Groceries"},
      {"   \nwords below", ""},
      {QStringLiteral("\u00a0Tea\u2003"), "Tea"},
  };
  for (const Case& c : cases) EXPECT_EQ((Note{{}, c.text, {}}.title()), c.title) << c.text.toStdString();
}

TEST_F(NotesStoreTest, ABurstOfChangesIsWrittenOnce400MsAfterTheLast) {
  // On the clock: created at 0, changed at 300 and at 400, still no file at 799, written at 800.
  // Each change starts the 400 ms again.
  NotesStore store(file(), clock);
  const QUuid id = store.create().id;
  clock.advance(300);
  store.update(id, "a");
  clock.advance(100);
  store.update(id, "ab");
  clock.advance(399);
  EXPECT_FALSE(QFile::exists(file())) << "the first save waits for the last change";
  clock.advance(1);
  ASSERT_TRUE(QFile::exists(file()));
  EXPECT_EQ(NotesStore::decode(test::readFile(file()))->at(0).text, "ab");
  EXPECT_FALSE(store.hasPendingSave());

  // An unknown id changes nothing and schedules nothing; the same text still counts as a change.
  QFile::remove(file());
  store.update(QUuid::createUuid(), "x");
  clock.advance(1000);
  EXPECT_FALSE(QFile::exists(file()));
  const QDateTime before = store.notes()[0].modified;
  store.update(id, "ab");
  // Not strictly greater, as both changes may carry the same time.
  EXPECT_GE(store.notes()[0].modified, before);
  clock.advance(NotesStore::kSaveDelayMs);
  // The file was removed above, so its return proves that the unchanged text scheduled a save.
  EXPECT_TRUE(QFile::exists(file()));
}

TEST_F(NotesStoreTest, APendingChangeIsWrittenWhenTheStoreGoesAway) {
  QUuid id;
  {
    NotesStore store(file(), clock);
    store.flush();
    EXPECT_FALSE(QFile::exists(file())) << "nothing changed, so nothing is written";
    id = store.create().id;
    store.update(id, "typed just before the module detached");
    EXPECT_TRUE(store.hasPendingSave());
  }
  clock.advance(NotesStore::kSaveDelayMs);  // the released store's timer does nothing
  NotesStore again(file(), clock);
  ASSERT_EQ(again.notes().size(), 1);
  EXPECT_EQ(again.notes()[0].text, "typed just before the module detached");

  // flush() writes at once and leaves nothing for the timer.
  again.remove(id);
  again.flush();
  // The clock has not moved since the removal, so these bytes come from flush() itself. Removing
  // the last note leaves an empty array, not a missing file.
  EXPECT_EQ(test::readFile(file()), "[]");
}

TEST_F(NotesStoreTest, AnUnreadableFileIsKeptAsideBeforeTheFirstSave) {
  // Well-formed JSON whose only record lacks "modified": it is refused for the missing field, not
  // for its syntax.
  const QByteArray damaged = "[{\"id\":\"0b8f3c1e-2d4a-4f6b-9c7d-1a2b3c4d5e6f\",\"text\":\"lost?\"}]";
  writeNotes(damaged);
  // The plain backup name is taken beforehand, which forces the store on to ".2.bak".
  test::writeFile(file() + ".bak", "an earlier copy");
  NotesStore store(file(), clock);
  EXPECT_TRUE(store.notes().isEmpty());
  EXPECT_EQ(store.fileState(), NotesStore::FileState::keptAside);
  EXPECT_EQ(store.backupPath(), file() + ".2.bak");
  EXPECT_EQ(test::readFile(file()), damaged) << "loading leaves the file as it is";
  EXPECT_EQ(test::readFile(file() + ".bak"), "an earlier copy") << "an earlier copy is not replaced";

  store.update(store.create().id, "new");
  clock.advance(NotesStore::kSaveDelayMs);
  EXPECT_EQ(NotesStore::decode(test::readFile(file()))->at(0).text, "new");
  // Read after the save has replaced the notes file, so the damaged bytes now survive only in the
  // copy.
  EXPECT_EQ(test::readFile(store.backupPath()), damaged);
}

TEST_F(NotesStoreTest, AFileThatCannotBeCopiedAsideIsNotReplaced) {
  // A folder where the file should be: it can be neither read nor copied.
  QDir().mkpath(file());
  test::writeFile(file() + "/inside", "kept");
  NotesStore store(file(), clock);
  EXPECT_EQ(store.fileState(), NotesStore::FileState::withheld);
  store.update(store.create().id, "new");
  // Both ways to save are tried, the timer here and flush() next, and neither may touch what
  // stands at the path.
  clock.advance(NotesStore::kSaveDelayMs);
  store.flush();
  EXPECT_TRUE(store.hasPendingSave()) << "the change waits instead of being dropped";
  EXPECT_EQ(test::readFile(file() + "/inside"), "kept");
  EXPECT_EQ(store.notes()[0].text, "new");
}

}  // namespace
}  // namespace navrillo
