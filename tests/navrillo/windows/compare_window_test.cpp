// The compare sheet over the real store and engine on temporary trees: the placeholders before a
// result, the verdict and field table for the cases that decide them, two trees with lists past the
// 200-entry cap, pipes, sockets and devices shown as their kinds and never opened, the open flag,
// and screenshots.
#include "windows/compare_window.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>

#include "foundation/background.hpp"
#include "foundation/formatters.hpp"
#include "sheet_support.hpp"
#include "windows/detail/selectable_lines.hpp"
#include "windows/detail/sheet_header.hpp"

namespace navrillo {
namespace {

using namespace test;
using Content = CompareWindow::Content;

// These tests drive the compare sheet through a CompareStore: items go into its two slots, the
// second one starts a run, and waitForResult spins the event loop until the result is there.
// Checks then read the sheet's presentation, which holds the texts and marks to draw, and in
// places the widgets themselves. The verdict table skips the store and feeds hand-made comparisons
// to the static present function. Trees, pipes and sockets live in the fixture's temporary folder,
// so each test starts with empty slots and its own files.
class CompareWindowTest : public SheetFixture {
 protected:
  // Hides the base fixture's UserDefaults member of the same name. The base has already bound its
  // defaults and texts to that other object, so they are unaffected.
  CompareStore store;
  FileItem item(const QString& path) const { return FileSystemService::makeItem(path); }
  // On a timeout the fatal assertion returns only from this helper, not from the test that called
  // it; the failure is recorded and the test goes on with its next line.
  void waitForResult() {
    ASSERT_TRUE(waitUntil([&] { return !store.isWorking() && store.result(); }));
  }
  // Flattens each row to key=left|right and adds " *" when the row is marked as different, so a
  // whole table compares as one list. Sizes 10 and 20 give "compare.field.size=10 bytes|20 bytes
  // *".
  static QStringList rowTexts(const CompareWindow::Result& r) {
    QStringList out;
    for (const auto& row : r.rows)
      out.append(row.labelKey + "=" + row.left + "|" + row.right + (row.same ? "" : " *"));
    return out;
  }
};

TEST_F(CompareWindowTest, PlaceholdersFollowTheSlotsBeforeTheWorkingFlag) {
  // Both files hold the same three bytes, which is what makes the later verdict identical.
  file("a.txt", 3);
  file("b.txt", 3);
  CompareWindow sheet(store, texts);
  auto shown = sheet.presentation();
  EXPECT_EQ(shown.content, Content::empty);
  EXPECT_EQ(shown.placeholder, "Add two files or two folders to compare them.");
  EXPECT_EQ(sheet.header()->subtitle()->text(), "0 of 2 selected");
  EXPECT_FALSE(sheet.clearButton()->isEnabled());
  EXPECT_TRUE(sheet.recomputeButton()->isHidden());

  // One filled slot is enough to enable Clear, while Recompute stays hidden until there are two
  // items.
  store.add(item(p("a.txt")));
  EXPECT_EQ(sheet.presentation().content, Content::waiting);
  EXPECT_EQ(sheet.presentation().placeholder, "Waiting for the second item");
  EXPECT_TRUE(sheet.clearButton()->isEnabled());
  EXPECT_TRUE(sheet.recomputeButton()->isHidden());

  // The second item starts the run; its result comes back through the event loop.
  store.add(item(p("b.txt")));
  // Read before any event is processed, so the result cannot have been delivered yet, however fast
  // the run was.
  shown = sheet.presentation();
  EXPECT_EQ(shown.content, Content::working);
  EXPECT_TRUE(shown.spinning);
  EXPECT_FALSE(sheet.recomputeButton()->isHidden());
  EXPECT_FALSE(sheet.recomputeButton()->isEnabled());
  waitForResult();
  EXPECT_EQ(sheet.presentation().content, Content::result);
  EXPECT_EQ(sheet.currentContent(), sheet.resultArea());
  EXPECT_TRUE(sheet.recomputeButton()->isEnabled());
  EXPECT_EQ(sheet.presentation().result->verdict, "Contents are identical");

  // Recompute drops the result and works again; Clear empties everything.
  sheet.recomputeButton()->click();
  EXPECT_EQ(sheet.presentation().content, Content::working);
  waitForResult();
  sheet.clearButton()->click();
  EXPECT_TRUE(store.slotItems().isEmpty());
  EXPECT_EQ(sheet.presentation().content, Content::empty);
  // Waits for the pool and delivers what it queued before the sheet and the temporary folder go
  // away.
  settle();
}

TEST_F(CompareWindowTest, VerdictRowsAndTailFollowTheRenderedTexts) {
  // The slots hold folders even in the file cases: whether the table ends in a digest row or in
  // file and folder counts follows the comparison's isFolder, not the slot items. Neither path
  // exists on disk.
  const FileItem a = FileItem::folder(p("x/a"), "a"), b = FileItem::folder(p("y/b"), "b");
  // The path is the same for every side, so the location row is never marked in this table.
  auto side = [](const char* name, qint64 size, std::optional<QDateTime> date, std::optional<QString> hash) {
    Comparison::Side s;
    s.name = name;
    s.path = "/data";
    s.size = size;
    s.modified = date;
    s.sha256 = hash;
    return s;
  };
  const QDateTime monday(QDate(2026, 3, 2), QTime(9, 30), Qt::UTC);
  const QString digest(64, QLatin1Char('a'));
  struct Case {
    const char* what;
    Comparison c;
    bool identical;
    // A pointer to the palette member, so the check is about which colour role is chosen and not
    // about its value in one look.
    QColor Palette::*tint;
    std::optional<QString> tail;
    QStringList rows;
  };
  auto pair = [](bool folder, Comparison::Side left, Comparison::Side right) {
    Comparison c;
    c.isFolder = folder;
    c.left = std::move(left);
    c.right = std::move(right);
    return c;
  };
  const Comparison differentSizes = pair(false, side("a.txt", 10, monday, {}), side("b.txt", 20, monday, {}));
  const Comparison sameDigest =
      pair(false, side("Cafe\u0301.txt", 5, monday, digest), side("Caf\u00e9.txt", 5, {}, digest));
  // One byte apart, yet both render to the same text. This separates the real sizes, which decide
  // the verdict and the tail note, from the rendered sizes, which decide the mark on the row.
  const Comparison alike = pair(false, side("a", 1000001, monday, {}), side("b", 1000002, monday, {}));
  const Comparison unreadable = pair(false, side("a", 7, monday, digest), side("b", 7, monday, {}));
  // Guards the premise of the "sizes render alike" case: if the formatter showed more digits, that
  // case would no longer test what it says.
  ASSERT_EQ(Formatters::bytes(qint64(1000001)), Formatters::bytes(qint64(1000002)));
  // Two folders with zero counts and no differences, where only the truncated flag is set. The
  // verdict stays identical and the truncated note appears beside it.
  Comparison cutShort = pair(true, side("a", 0, {}, {}), side("b", 0, {}, {}));
  cutShort.truncated = true;
  for (const Case& c : {
           Case{"sizes differ",
                differentSizes,
                false,
                &Palette::disk,
                "Digest skipped — the sizes already differ",
                {"compare.field.name=a.txt|b.txt *", "compare.field.location=/data|/data",
                 "compare.field.size=10 bytes|20 bytes *",
                 "compare.field.modified=" + Formatters::date(monday, texts.locale()) + "|" +
                     Formatters::date(monday, texts.locale())}},
           // Canonically equal names read as the same; a missing date differs from a present one.
           Case{"equal digests",
                sameDigest,
                true,
                &Palette::network,
                std::nullopt,
                {"compare.field.name=Cafe\u0301.txt|Caf\u00e9.txt", "compare.field.location=/data|/data",
                 "compare.field.size=5 bytes|5 bytes",
                 "compare.field.modified=" + Formatters::date(monday, texts.locale()) + "|— *",
                 "compare.field.hash=" + digest + "|" + digest}},
           // Sizes that render alike are not marked (the digests were still skipped).
           Case{"sizes render alike",
                alike,
                false,
                &Palette::disk,
                "Digest skipped — the sizes already differ",
                {"compare.field.name=a|b *", "compare.field.location=/data|/data",
                 "compare.field.size=" + Formatters::bytes(qint64(1000001)) + "|" +
                     Formatters::bytes(qint64(1000002)),
                 "compare.field.modified=" + Formatters::date(monday, texts.locale()) + "|" +
                     Formatters::date(monday, texts.locale())}},
           // Equal sizes and a digest missing on one side (reading failed): the table just ends.
           Case{"one digest missing",
                unreadable,
                false,
                &Palette::disk,
                std::nullopt,
                {"compare.field.name=a|b *", "compare.field.location=/data|/data",
                 "compare.field.size=7 bytes|7 bytes",
                 "compare.field.modified=" + Formatters::date(monday, texts.locale()) + "|" +
                     Formatters::date(monday, texts.locale())}},
           Case{"folders cut short",
                cutShort,
                true,
                &Palette::network,
                std::nullopt,
                {"compare.field.name=a|b *", "compare.field.location=/data|/data",
                 "compare.field.size=0 bytes|0 bytes", "compare.field.modified=—|—",
                 "compare.field.files=0|0", "compare.field.folders=0|0"}},
       }) {
    SCOPED_TRACE(c.what);
    const auto shown = CompareWindow::present({a, b}, false, c.c, texts);
    ASSERT_EQ(shown.content, Content::result);
    const auto& r = *shown.result;
    EXPECT_EQ(r.identical, c.identical);
    EXPECT_EQ(r.verdict, c.identical ? "Contents are identical" : "Contents differ");
    EXPECT_EQ(r.tint, c.tint);
    EXPECT_EQ(r.tailNote, c.tail);
    EXPECT_EQ(rowTexts(r), c.rows);
    // Expected in every case, even where the compared side is called "a.txt", so this name comes
    // from the slot item and not from the comparison.
    EXPECT_EQ(r.leftName, "a");
    EXPECT_TRUE(r.lists.isEmpty());
    EXPECT_FALSE(r.identicalCount);
    EXPECT_EQ(r.truncatedNote.has_value(), c.c.truncated);
  }
  // Two slots, nothing running and no result: nothing below the header.
  EXPECT_EQ(CompareWindow::present({a, b}, false, std::nullopt, texts).content, Content::nothing);
}

TEST_F(CompareWindowTest, TwoTreesListTheirDifferencesUpToTheCap) {
  // Names run from l000 to l200, one past the cap, while the right side below gets exactly 200.
  // Together they pin both sides of the limit: an overflow of 1 and no overflow at all.
  for (int i = 0; i < 201; ++i) file(QString("left/only/l%1.txt").arg(i, 3, 10, QChar('0')));
  for (int i = 0; i < 200; ++i) file(QString("right/r%1.txt").arg(i, 3, 10, QChar('0')));
  file("left/same.txt", 4, 3);
  file("right/same.txt", 4, 3);
  // The same relative path with 4 and 9 bytes, so it lands in the list of differing files and not
  // in either one-sided list.
  file("left/sub/changed.txt", 4);
  file("right/sub/changed.txt", 9);
  CompareWindow sheet(store, texts);
  store.add(item(p("left")));
  store.add(item(p("right")));
  waitForResult();
  const auto r = *sheet.presentation().result;
  EXPECT_FALSE(r.identical);
  EXPECT_EQ(r.verdict, "Contents differ");
  EXPECT_EQ(r.identicalCount, "1 file matches");
  ASSERT_EQ(r.lists.size(), 3);
  // The header counts all 201 entries although only 200 are shown; the overflow text carries the
  // remaining one.
  EXPECT_EQ(r.lists[0].header, "Only on the left · 201");
  EXPECT_EQ(r.lists[0].shown.size(), 200);
  EXPECT_EQ(r.lists[0].shown.first(), "only/l000.txt");
  EXPECT_EQ(r.lists[0].overflow, "+ 1");
  EXPECT_EQ(r.lists[1].header, "Only on the right · 200");
  EXPECT_EQ(r.lists[1].shown.size(), 200);
  EXPECT_FALSE(r.lists[1].overflow);
  EXPECT_EQ(r.lists[2].shown, QStringList{"sub/changed.txt"});
  EXPECT_EQ(r.lists[2].tint, &Palette::disk);
  // mid(4) skips name, location, size and modified. Left has 201 + same.txt + changed.txt = 203
  // files in the folders only and sub; right has 200 + 2 = 202 files and just sub.
  EXPECT_EQ(rowTexts(r).mid(4),
            (QStringList{"compare.field.files=203|202 *", "compare.field.folders=2|1 *"}));

  // The sheet draws what the presentation says; a cut path copies whole.
  sheet.show();
  const auto lists = sheet.pathLists();
  ASSERT_EQ(lists.size(), 3);
  EXPECT_EQ(lists[0]->lines().size(), 200);
  // As many drawn lines as paths at the list's real width: a path takes one line and never wraps.
  EXPECT_EQ(lists[0]->layoutLines(lists[0]->width()).size(), 200);
  auto* narrow = lists[2];
  // A path of 312 characters, far too long for the width of 200 used next. It must be cut with an
  // ellipsis that keeps the file name's end, while the selection still yields the full text.
  narrow->setLines({"sub/" + QString(300, 'n') + "/end.txt"});
  const auto drawn = narrow->layoutLines(200);
  ASSERT_EQ(drawn.size(), 1);
  EXPECT_TRUE(drawn[0].shown.contains(QChar(0x2026)));
  EXPECT_TRUE(drawn[0].shown.endsWith("end.txt"));
  narrow->selectAll();
  EXPECT_EQ(narrow->selectedText(), "sub/" + QString(300, 'n') + "/end.txt");

  for (const Look& look : looks()) {
    sheet.resultArea()->verticalScrollBar()->setValue(0);
    screenshot(sheet, "compare-folders", look);
  }
}

// Pipes, sockets and devices: compared by what they are, never opened (a pipe would wait for a
// writer, /dev/zero would be read for ever), and shown as their kind.
TEST_F(CompareWindowTest, PipesSocketsAndDevicesShowAsTheirKindAndAreNeverOpened) {
  mkdir("left");
  mkdir("right");
  ASSERT_EQ(::mkfifo(QFile::encodeName(p("left/queue")).constData(), 0600), 0);
  ASSERT_EQ(::mkfifo(QFile::encodeName(p("right/queue")).constData(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray sockPath = QFile::encodeName(p("left/app.sock"));
  // sun_path is a small fixed array, so a long temporary path stops the test here instead of
  // overrunning it in the copy. The strict comparison also leaves room for the terminating zero
  // from the zeroed struct.
  ASSERT_LT(size_t(sockPath.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, sockPath.constData(), size_t(sockPath.size()));
  // Binding is what creates the socket's entry in the folder; no listener is needed for that.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  file("empty", 0);
  // Same name as the socket on the left but a regular empty file, so the folder comparison below
  // has to tell the two apart by kind.
  file("right/app.sock", 0);
  age("left/queue", 1);
  age("right/queue", 1);
  // Any open of the pipes or the socket would show here.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The watch is non-blocking, so the read at the end returns at once when no event is queued
  // instead of hanging the test.
  ASSERT_GE(watch, 0);
  for (const char* rel : {"left/queue", "right/queue", "left/app.sock"})
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(p(rel)).constData(), IN_OPEN | IN_ACCESS), 0);

  CompareWindow sheet(store, texts);
  struct Case {
    QString left, right;
    QStringList sizes;
  };
  for (const Case& c : {Case{p("left/queue"), p("right/queue"), {"Named pipe", "Named pipe"}},
                        Case{p("left/app.sock"), p("empty"), {"Socket", "0 bytes"}},
                        Case{"/dev/zero", p("empty"), {"Device", "0 bytes"}}}) {
    SCOPED_TRACE(c.left.toStdString());
    // Each round needs both slots empty, since it is the second add that starts the run.
    store.clear();
    store.add(item(c.left));
    store.add(item(c.right));
    waitForResult();
    const auto r = *sheet.presentation().result;
    EXPECT_FALSE(store.result()->left.sha256);
    EXPECT_FALSE(store.result()->right.sha256);
    // Holds for the two pipes as well: with no digest on either side, a direct comparison does not
    // call them identical.
    EXPECT_EQ(r.verdict, "Contents differ");
    // Row 2 is the size row, after name and location; for a pipe, socket or device it shows the
    // kind in place of a byte count.
    EXPECT_EQ(r.rows[2].left + "|" + r.rows[2].right, c.sizes.join('|'));
    EXPECT_EQ(r.tailNote, "Digest skipped — a pipe, socket or device is not read");
  }
  // Asked directly, the engine also returns no digest for a pipe, and does so without waiting for
  // a writer.
  EXPECT_FALSE(CompareEngine::sha256(p("left/queue")));

  // In a folder comparison they are entries like any other, named with their kind.
  store.clear();
  store.add(item(p("left")));
  store.add(item(p("right")));
  waitForResult();
  const auto r = *sheet.presentation().result;
  ASSERT_EQ(r.lists.size(), 1);
  EXPECT_EQ(r.lists[0].titleKey, "compare.differing");
  EXPECT_EQ(r.lists[0].shown, QStringList{"app.sock · Socket"});  // a file on the right, a socket on the left
  // The match is the pair of pipes named queue: inside a folder comparison two pipes count as
  // matching, unlike the direct comparison above.
  EXPECT_EQ(r.identicalCount, "1 file matches");

  char events[4096];
  // Checked last so that it covers the single comparisons, the direct digest call and the folder
  // run. A negative result means the queue is empty.
  EXPECT_LT(::read(watch, events, sizeof(events)), 0) << "a pipe or socket was opened";
  ::close(watch);
  ::close(sock);
}

TEST_F(CompareWindowTest, TheSheetClearsTheOpenFlagAndARunGoesOnWithoutIt) {
  file("a.txt", 3);
  file("b.txt", 3);
  QWidget host;
  host.resize(800, 600);
  host.show();
  // On the heap because the test deletes it halfway, while the host and the store live on.
  auto* sheet = new CompareWindow(store, texts, &host);
  sheet->setWindowModality(Qt::WindowModal);
  // The test raises the flag itself; what is checked is that closing the sheet lowers it.
  store.setOpen(true);
  sheet->open();
  store.add(item(p("a.txt")));
  store.add(item(p("b.txt")));
  ASSERT_TRUE(store.isWorking());
  sheet->closeButton()->click();
  EXPECT_FALSE(store.isOpen());
  EXPECT_FALSE(sheet->isVisible());
  delete sheet;
  // The run finishes without the sheet; a new sheet shows its result.
  waitForResult();
  // Built after the run ended, so it has to take the result from the store's state and not from a
  // notification.
  CompareWindow again(store, texts, &host);
  EXPECT_EQ(again.presentation().content, Content::result);
}

TEST_F(CompareWindowTest, FilesScreenshots) {
  // Equal bytes with different ages: the digests match although the modified dates do not.
  file("one/report.pdf", 2048, 2);
  file("two/report copy.pdf", 2048, 1);
  CompareWindow sheet(store, texts);
  store.add(item(p("one/report.pdf")));
  store.add(item(p("two/report copy.pdf")));
  waitForResult();
  ASSERT_TRUE(store.result()->hashesMatch());
  // Shown first, because the line counts below depend on the widths the layout gives the value
  // labels.
  sheet.show();
  // The digest row wraps onto its two lines.
  QList<sheet::SelectableLines*> values;
  for (auto* v : sheet.findChildren<sheet::SelectableLines*>("value"))
    if (v->lines().first().size() == 64) values.append(v);
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(values[0]->layoutLines(values[0]->width()).size(), 2);
  EXPECT_EQ(values[0]->color(), &Palette::textSecondary);
  for (const Look& look : looks()) screenshot(sheet, "compare-files", look);
  store.clear();
  for (const Look& look : looks()) screenshot(sheet, "compare-empty", look);
  // Every pool thread held, so the run waits while the working state is drawn.
  QSemaphore hold;
  const int threads = workPool().maxThreadCount();
  // One blocking task per pool thread, so the comparison added next can only queue behind them.
  // The tasks hold the semaphore by reference, so it must outlive them.
  for (int i = 0; i < threads; ++i) workPool().start([&hold] { hold.acquire(); });
  store.add(item(p("one/report.pdf")));
  store.add(item(p("two/report copy.pdf")));
  for (const Look& look : looks()) screenshot(sheet, "compare-working", look);
  EXPECT_TRUE(store.isWorking());
  // Releases one permit per blocked task; with fewer, a pool thread would stay blocked after the
  // test.
  hold.release(threads);
  waitForResult();
}

}  // namespace
}  // namespace navrillo
