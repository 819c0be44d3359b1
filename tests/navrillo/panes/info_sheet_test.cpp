// The info sheet over real items on a temporary folder: the rows of a file, a folder and a package,
// the folder's entries counted in the background and shown when they arrive, and a count that
// arrives after the sheet moved on (or went) shown nowhere.
#include "panes/info_sheet.hpp"

#include <QLabel>
#include <QMutex>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include "bar_support.hpp"
#include "foundation/background.hpp"
#include "foundation/formatters.hpp"

namespace navrillo {
namespace {

// Runs the sheet over real files in the fixture's temporary folder and compares its rows with the
// labels that show them. Opening a sheet on a plain folder starts a count on the work pool, and
// its result comes back through the main thread's event loop, so tests either wait for the
// childCountChanged signal or call drain() to prove that nothing arrives. Tests that put in their
// own counter do so before open(), since opening is what starts the count.
class InfoSheetTest : public test::BarFixture {
 protected:
  static QStringList labels(const InfoSheet& sheet) {
    QStringList out;
    for (const auto& r : sheet.rows()) out.append(r.label);
    return out;
  }
  // Lets every finished count reach the main thread.
  static void drain() {
    // Waiting for the pool only ends the workers; a result they queued for the main thread is
    // delivered by the event processing after it. In the other order a late count could slip past
    // a check that expects none.
    workPool().waitForDone();
    QCoreApplication::processEvents();
  }
};

TEST_F(InfoSheetTest, AFileShowsItsSizeDatesPermissionsAndWhereItIs) {
  make({"notes/today.txt"});
  test::writeFile(p("notes/today.txt"), QByteArray(1234, 'x'));
  // The mode is set before makeItem reads the file. Owner read and write plus group read gives
  // "rw-r-----" below.
  QFile::setPermissions(p("notes/today.txt"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
  const FileItem item = FileSystemService::makeItem(p("notes/today.txt"));
  InfoSheet sheet(item, texts);
  sheet.open();
  EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
  EXPECT_EQ(labels(sheet), (QStringList{"Size", "First Saved", "Modified", "Permissions", "Where"}));
  const auto rows = sheet.rows();
  EXPECT_EQ(rows[0].value, Formatters::bytes(qint64(1234)));
  EXPECT_EQ(rows[2].value, Formatters::date(item.modified, texts.locale()));
  EXPECT_NE(rows[2].value, QString(QChar(0x2014)));
  EXPECT_EQ(rows[3].value, "rw-r-----");
  EXPECT_EQ(rows[4].value, p("notes"));
  for (qsizetype i = 0; i < rows.size(); ++i) {
    // Index 4 is the Where row, the only one whose text can be selected with the mouse.
    EXPECT_EQ(rows[i].selectable, i == 4);
    EXPECT_EQ(sheet.valueLabels()[i]->text(), rows[i].value);
    EXPECT_EQ(bool(sheet.valueLabels()[i]->textInteractionFlags() & Qt::TextSelectableByMouse), i == 4);
  }
  EXPECT_EQ(sheet.nameLabel()->text(), "today.txt");
  EXPECT_EQ(sheet.closeButton()->text(), "Close");
  drain();
  EXPECT_FALSE(sheet.childCount());

  QTest::keyClick(&sheet, Qt::Key_Return);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

TEST_F(InfoSheetTest, AFolderAddsItsCountedEntriesHiddenOnesTooWhenTheyArrive) {
  make({"full/a", "full/b/", "full/.hidden", "empty/"});
  struct Case {
    const char* folder;
    // "full" gives 3 because the subfolder and the hidden file count as well as the plain one.
    // "gone" is never created, and a folder that can't be read still reports 0, so the signal
    // comes and the Contents row appears.
    qint64 count;
  } cases[] = {{"full", 3}, {"empty", 0}, {"gone", 0}};
  for (const Case& c : cases) {
    InfoSheet sheet(FileItem::folder(p(c.folder)), texts);
    EXPECT_EQ(labels(sheet), (QStringList{"First Saved", "Modified", "Permissions", "Where"})) << c.folder;
    QSignalSpy counted(&sheet, &InfoSheet::childCountChanged);
    sheet.open();
    ASSERT_TRUE(test::waitUntil([&] { return !counted.isEmpty(); })) << c.folder;
    EXPECT_EQ(sheet.childCount(), c.count);
    EXPECT_EQ(labels(sheet).first(), "Contents");
    EXPECT_EQ(sheet.rows().first().value, QStringLiteral("%1 items").arg(c.count));
    EXPECT_EQ(sheet.valueLabels().first()->text(), sheet.rows().first().value);
    // Contents now stands first, so index 1 is First Saved, which was index 0 before the count.
    EXPECT_EQ(sheet.rows()[1].value, QString(QChar(0x2014)));  // a folder item carries no dates
  }
}

TEST_F(InfoSheetTest, APackageShowsNeitherSizeNorContentsAndIsNotCounted) {
  make({"Tool.app/Contents/x"});
  FileItem package = FileItem::folder(p("Tool.app"));
  package.isPackage = true;
  package.size = 4096;
  int calls = 0;
  InfoSheet sheet(package, texts);
  sheet.setCounter([&](const QString&) { return ++calls; });
  sheet.open();
  drain();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(labels(sheet), (QStringList{"First Saved", "Modified", "Permissions", "Where"}));
}

TEST_F(InfoSheetTest, ACountThatArrivesAfterTheSheetMovedOnOrWentIsDropped) {
  make({"first/a", "second/a", "second/b", "file.txt"});
  QSemaphore gate;
  QMutex mutex;
  QStringList counted;
  // Runs on a pool thread, hence the mutex around the list. The path is noted before the wait at
  // the gate, so a count held back there is already recorded.
  auto counter = [&](const QString& path) {
    {
      QMutexLocker lock(&mutex);
      counted.append(path);
    }
    gate.acquire();
    return InfoSheet::countEntries(path);
  };
  {
    InfoSheet sheet(FileItem::folder(p("first")), texts);
    sheet.setCounter(counter);
    QSignalSpy arrived(&sheet, &InfoSheet::childCountChanged);
    sheet.open();
    // The count of "first" can't finish yet, as the gate has no permit. Its result therefore
    // always comes after the sheet has changed to the file.
    sheet.setItem(FileSystemService::makeItem(p("file.txt")));
    gate.release();
    drain();
    EXPECT_TRUE(arrived.isEmpty());
    EXPECT_FALSE(sheet.childCount());
    EXPECT_EQ(labels(sheet).first(), "Size");

    // The next folder is counted for itself.
    sheet.setItem(FileItem::folder(p("second")));
    // Each count takes one permit, and the first was used up by the dropped count, so this one
    // lets "second" through.
    gate.release();
    ASSERT_TRUE(test::waitUntil([&] { return !arrived.isEmpty(); }));
    EXPECT_EQ(sheet.childCount(), 2);
    EXPECT_EQ(arrived.size(), 1);
  }
  {
    auto sheet = std::make_unique<InfoSheet>(FileItem::folder(p("second")), texts);
    sheet->setCounter(counter);
    sheet->open();
    // The sheet goes while its count is still held. Its destructor must not wait for that count,
    // because the permit is only released afterwards.
    sheet.reset();
    gate.release();
    // The worker uses the gate, mutex and list by reference, so it must end before these locals
    // go.
    drain();
  }
  QMutexLocker lock(&mutex);
  EXPECT_EQ(counted, (QStringList{p("first"), p("second"), p("second")}));
}

TEST_F(InfoSheetTest, TheWhereOfAnItemInTheRootIsTheRootAndLongNamesStopAfterTwoLines) {
  InfoSheet sheet(FileItem::folder("/tmp"), texts);
  EXPECT_EQ(sheet.rows().last().value, "/");
  const QString name =
      QString("a very long name of a document that goes on ").repeated(4) + "and ends here.txt";
  const QStringList lines = InfoSheet::nameLines(name, 240);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
  // The first line is an unchanged start of the name; the cut shows only as the ellipsis ending
  // the second.
  EXPECT_TRUE(name.startsWith(lines[0]));
  EXPECT_EQ(InfoSheet::nameLines("short.txt", 240), QStringList{"short.txt"});
}

TEST_F(InfoSheetTest, Screenshots) {
  make({"Projects/plan.txt", "Projects/.git/", "Projects/art/"});
  for (const auto& look : test::looks()) {
    // Set before the sheet is built, which is expected to take its layout direction from the
    // texts.
    texts.setDirectionPreference(look.direction() == Qt::RightToLeft
                                     ? LayoutDirectionPreference::rightToLeft
                                     : LayoutDirectionPreference::leftToRight);
    InfoSheet sheet(FileSystemService::makeItem(p("Projects")), texts);
    setEnvironmentPalette(&sheet, look.palette);
    QSignalSpy counted(&sheet, &InfoSheet::childCountChanged);
    sheet.open();
    ASSERT_TRUE(test::waitUntil([&] { return !counted.isEmpty(); }));
    EXPECT_EQ(sheet.layoutDirection(), look.direction());
    test::screenshot(sheet, QStringLiteral("info-sheet-%1").arg(look.name));
  }
}

}  // namespace
}  // namespace navrillo
