/*
 * Exercises floating folder panels, the queue of paths waiting to be opened, file previews, image
 * decoding and the quick look window, all on real temporary files. Panels and quick look load in
 * the background, so those tests first check the state right after the call and then wait for the
 * content. FilePreview::load and decodeImage return their result directly. Panel positions are
 * compared with exact numbers, which rest on a fixed default size, margin and cascade step.
 */
#include "tools/peek.hpp"

#include <gtest/gtest.h>

#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>
#include <atomic>
#include <thread>

#include "foundation/app_state.hpp"
#include "foundation/desktop_services.hpp"
#include "tools/support.hpp"

namespace navrillo {
namespace {

// Supplies real folders for panels to show; they are removed together with the fixture.
struct Tree {
  QTemporaryDir dir;
  QString folder(const QString& name) {
    QDir().mkpath(dir.filePath(name));
    return dir.filePath(name);
  }
  // Creates the folder first, because the item is made from what is on disk.
  FileItem item(const QString& name) { return FileSystemService::makeItem(folder(name)); }
};

// The numbers follow from a 320 by 360 panel, a margin of 8 and a step of (34, 26) between
// cascaded panels.
TEST(PeekController, OpeningPlacesCascadesAndClamps) {
  Tree t;
  PeekController peek;
  const QSizeF big(2000, 2000);
  peek.open(t.item("a"), QPointF(100, 100), std::nullopt, big);
  peek.open(t.item("b"), QPointF(100, 100), std::nullopt, big);
  peek.open(t.item("c"), QPointF(100, 100), std::nullopt, big);
  ASSERT_EQ(peek.panels().size(), 3);
  // One step from the requested point: 100 + 34 and 100 + 26. The third panel is two steps away,
  // at 100 + 68 and 100 + 52.
  EXPECT_EQ(peek.panels()[1].origin, QPointF(134, 126));
  EXPECT_EQ(peek.panels()[2].origin, QPointF(168, 152));
  const QUuid a = peek.panels()[0].id;
  peek.open(t.item("a"), QPointF(500, 500), std::nullopt, big);  // already open: moved to the top only
  EXPECT_EQ(peek.panels().last().id, a);
  EXPECT_EQ(peek.panels().last().origin, QPointF(100, 100));
  EXPECT_EQ(peek.frontID(), a);

  PeekController small;
  small.open(t.item("d"), QPointF(480, 480), std::nullopt, QSizeF(500, 500));
  // Pulled back to fit inside 500 by 500: 500 - 320 - 8 = 172 and 500 - 360 - 8 = 132.
  EXPECT_EQ(small.panels()[0].origin, QPointF(172, 132));
  small.open(t.item("e"), QPointF(200, 200), std::nullopt, QSizeF(300, 370));
  // Here the upper limits, 300 - 328 = -28 and 370 - 368 = 2, lie below the margin, and the margin
  // wins, so the top left corner stays reachable.
  EXPECT_EQ(small.panels()[1].origin, QPointF(8, 8));
  // A child sits beside its parent even when another panel is already there.
  small.open(t.item("f"), QPointF(0, 0), small.panels()[0].id, QSizeF(2000, 2000));
  // One step from the parent at (172, 132), which gives 206 and 158; the requested point (0, 0)
  // plays no part.
  EXPECT_EQ(small.panels()[2].origin, QPointF(206, 158));

  // Smaller than a panel may get, so the size is raised to the minimum of 220 by 160.
  small.setSize(small.panels()[0].id, QSizeF(100, 100));
  EXPECT_EQ(small.panels()[0].size, QSizeF(220, 160));
  small.place(small.panels()[0].id, QPointF(9000, 9000), QSizeF(500, 500));
  // Placing keeps the full width inside, 500 - 220 = 280, but vertically only a strip of 40 has to
  // stay in view, 500 - 40 = 460.
  EXPECT_EQ(small.panels()[0].origin, QPointF(280, 460));
}

TEST(PeekController, ListingsLoadSortedAndFailuresAreMarked) {
  Tree t;
  const QString f = t.folder("list");
  test::writeFile(f + "/file10");
  test::writeFile(f + "/file2");
  test::writeFile(f + "/.hidden");
  QDir().mkpath(f + "/zeta");
  test::writeFile(t.dir.filePath("plain.txt"));
  PeekController peek;
  peek.open(FileSystemService::makeItem(f), QPointF(), std::nullopt, QSizeF(800, 800));
  // A folder's panel exists before its listing does, so items must not be read until isLoading
  // turns false.
  EXPECT_TRUE(peek.panels()[0].isLoading);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panels()[0].isLoading; }));
  QStringList names;
  for (const FileItem& i : peek.panels()[0].items) names << i.name;
  // Folders come first, then names in numeric order, so file2 precedes file10; the hidden file is
  // left out.
  EXPECT_EQ(names, QStringList({"zeta", "file2", "file10"}));
  peek.open(FileSystemService::makeItem(t.dir.filePath("plain.txt")), QPointF(), std::nullopt,
            QSizeF(800, 800));
  // A plain file has nothing to list, so its panel is never in the loading state and its empty
  // list is not a failure.
  const auto& file = peek.panels().last();
  EXPECT_FALSE(file.isLoading || file.loadFailed || file.isDirectory);
  EXPECT_TRUE(file.items.isEmpty());

  // With the folder gone, the refresh has to mark the failure and also drop the old items, which
  // would otherwise pass for a current listing.
  QDir(f).removeRecursively();
  peek.refresh(peek.panels()[0].id);
  ASSERT_TRUE(test::waitUntil([&] { return !peek.panels()[0].isLoading; }));
  EXPECT_TRUE(peek.panels()[0].loadFailed);
  EXPECT_TRUE(peek.panels()[0].items.isEmpty());
}

TEST(PeekController, ClosingAndPinning) {
  Tree t;
  PeekController peek;
  const QSizeF c(3000, 3000);
  peek.open(t.item("p"), QPointF(10, 10), std::nullopt, c);
  const QUuid parent = peek.panels()[0].id;
  peek.open(t.item("k1"), QPointF(), parent, c);
  peek.open(t.item("k2"), QPointF(), parent, c);
  // Ids are copied out because positions in panels() shift whenever a panel is closed or raised.
  const QUuid k1 = peek.panels()[1].id, k2 = peek.panels()[2].id;
  peek.open(t.item("g"), QPointF(), k1, c);
  peek.togglePin(k2);  // pinning closes every other unpinned panel, its parent included
  ASSERT_EQ(peek.panels().size(), 1);
  EXPECT_EQ(peek.panels()[0].id, k2);
  EXPECT_EQ(peek.frontID(), k2);

  PeekController again;
  again.open(t.item("p"), QPointF(10, 10), std::nullopt, c);
  const QUuid p2 = again.panels()[0].id;
  again.togglePin(p2);
  again.open(t.item("k1"), QPointF(), p2, c);
  const QUuid pinnedChild = again.panels()[1].id;
  // p2 survives this because it is pinned itself; pinning closes just the unpinned panels.
  again.togglePin(pinnedChild);
  again.open(t.item("k2"), QPointF(), p2, c);
  // Its parent is k2, at index 2, which makes it a grandchild of p2.
  again.open(t.item("g"), QPointF(), again.panels()[2].id, c);
  const QUuid g = again.panels()[3].id;
  again.close(p2);  // the unpinned child goes; the pinned one and the grandchild stay
  ASSERT_EQ(again.panels().size(), 2);
  EXPECT_EQ(again.panels()[0].id, pinnedChild);
  EXPECT_EQ(again.panels()[1].id, g);
  EXPECT_EQ(again.frontID(), g);
  // The front passes to the topmost panel that remains.
  again.close(g);
  EXPECT_EQ(again.frontID(), pinnedChild);
  // Unlike pinning another panel, this removes pinned panels too.
  again.closeAll();
  EXPECT_TRUE(again.isEmpty());
  EXPECT_FALSE(again.frontID().has_value());
}

// The queue is static, so paths stay in it between calls and the entry added here is still first
// in line further down.
TEST(PendingOpen, WaitsForAnApplicationState) {
  PendingOpen::enqueue("/nonexistent/one");
  // Without a state to open them in, the paths are kept, not lost.
  PendingOpen::drain(nullptr);
  EXPECT_EQ(PendingOpen::queued(), QList<QString>({"/nonexistent/one"}));

  // Does nothing, so the test cannot start a terminal or another program on the desktop.
  struct Desktop : DesktopServices {
    void open(const QString&) override {}
    void reveal(const QString&) override {}
    void openTerminal(const QString&) override {}
    void openSystemMonitor() override {}
  } desktop;
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("defaults.json"));
  // Cleaned so that the text comparison with the pane's directory is not upset by a different
  // spelling of the same path.
  const QString home = QDir::cleanPath(dir.filePath("home"));
  const QString target = QDir::cleanPath(dir.filePath("target"));
  QDir().mkpath(home);
  QDir().mkpath(target);
  AppState state(Defaults(store), home, desktop);
  PendingOpen::enqueue(target);
  PendingOpen::enqueue(home);
  // The queue holds the missing path, target and home, in that order: the first is passed over,
  // target is opened and home is discarded.
  PendingOpen::drain(&state);
  EXPECT_TRUE(PendingOpen::queued().isEmpty());  // the first existing path opened, the rest dropped
  EXPECT_EQ(state.activePane()->directory(), target);
}

TEST(FilePreview, ImagesTextPdfAndFacts) {
  QTemporaryDir dir;
  QImage picture(3000, 1500, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(dir.filePath("wide.png")));
  auto image = FilePreview::load(dir.filePath("wide.png"));
  EXPECT_EQ(image.kind, FilePreview::Kind::image);
  // The longer side is brought down to 1024 and the other follows: 1500 * 1024 / 3000 = 512.
  EXPECT_EQ(image.image.size(), QSize(1024, 512));

  // The last byte is not valid UTF-8. The file must still count as text, and just the readable
  // part before that byte is compared.
  test::writeFile(dir.filePath("code.cpp"), "int main() {}\n\xff");
  auto text = FilePreview::load(dir.filePath("code.cpp"));
  EXPECT_EQ(text.kind, FilePreview::Kind::text);
  EXPECT_TRUE(text.text.startsWith("int main() {}\n"));
  test::writeFile(dir.filePath("long.txt"), QByteArray(FilePreview::kTextLimit + 10, 'a'));
  EXPECT_TRUE(FilePreview::load(dir.filePath("long.txt")).textTruncated);

  {
    // The inner scope ends the painter and then the writer, so the document is complete on disk
    // before it is loaded.
    QPdfWriter writer(dir.filePath("doc.pdf"));
    QPainter p(&writer);
    p.drawText(100, 100, "page one");
    writer.newPage();
    p.drawText(100, 100, "page two");
  }
  auto pdf = FilePreview::load(dir.filePath("doc.pdf"));
  if (FilePreview::pdfSupported()) {
    EXPECT_EQ(pdf.kind, FilePreview::Kind::pdf);
    EXPECT_EQ(pdf.pageCount, 2);
    EXPECT_FALSE(pdf.image.isNull());
  } else {
    EXPECT_EQ(pdf.kind, FilePreview::Kind::facts);
  }
  // The length is given because the data begins with a zero byte, at which a plain C string would
  // end.
  test::writeFile(dir.filePath("blob.bin"), QByteArray("\x00\x01\x02", 3));
  auto facts = FilePreview::load(dir.filePath("blob.bin"));
  EXPECT_EQ(facts.kind, FilePreview::Kind::facts);
  EXPECT_EQ(facts.item.size, 3);
}

// A PDF leaves its paper unpainted; the preview shows the page on white, so black text never sits
// on a dark theme's background.
TEST(FilePreview, PdfPagesAreDrawnOnWhitePaper) {
  if (!FilePreview::pdfSupported()) GTEST_SKIP() << "built without QtPdf";
  QTemporaryDir dir;
  {
    QPdfWriter writer(dir.filePath("page.pdf"));
    writer.setPageSize(QPageSize(QPageSize::A6));
    QPainter p(&writer);
    // The black square is half the page width wide and starts a quarter in from the left and the
    // top, which leaves the corners bare and covers the point at half the width and a third of the
    // height.
    p.fillRect(
        QRect(QPoint(), writer.width() / 2 * QSize(1, 1)).translated(writer.width() / 4, writer.height() / 4),
        Qt::black);
  }
  const FilePreview pdf = FilePreview::load(dir.filePath("page.pdf"));
  ASSERT_EQ(pdf.kind, FilePreview::Kind::pdf);
  ASSERT_FALSE(pdf.image.isNull());
  const QImage& page = pdf.image;
  // The comparison includes alpha, so a transparent pixel would not pass for white.
  EXPECT_EQ(page.pixelColor(2, 2), QColor(Qt::white)) << "the paper, opaque";
  EXPECT_EQ(page.pixelColor(page.width() - 3, page.height() - 3), QColor(Qt::white));
  EXPECT_EQ(page.pixelColor(page.width() / 2, page.height() / 3).lightness(), 0) << "what the page draws";
}

// A pipe, or a link to one, named like a picture, a document or a text is never opened to be read: the
// preview shows its facts at once instead of waiting for a writer.
TEST(FilePreview, APipeIsNotReadWhateverItsName) {
  QTemporaryDir dir;
  for (const char* name : {"pipe.png", "pipe.pdf", "pipe.txt"}) {
    test::Fifo pipe(dir.filePath(name));
    ASSERT_TRUE(pipe.made);
    const QString link = dir.filePath(QStringLiteral("link-") + name);
    ASSERT_TRUE(QFile::link(pipe.path, link));
    for (const QString& path : {pipe.path, link}) {
      // On a thread of its own, so a read that waits holds only that thread, until the pipe frees it.
      std::atomic<bool> finished = false;
      // Both variables start with the value the checks below reject, so a reader that never set
      // them could not pass.
      bool decoded = true;
      FilePreview::Kind kind = FilePreview::Kind::image;
      std::thread reader([&, path] {
        decoded = decodeImage(path, QSize(100, 100)).has_value();
        kind = FilePreview::load(path).kind;
        finished = true;
      });
      EXPECT_TRUE(test::waitUntil([&] { return finished.load(); })) << name << " waited on the pipe";
      // After a failed wait the reader may still be stuck, and it can block once in decodeImage
      // and again in load. The pipe is therefore released repeatedly until the thread is done;
      // otherwise join would hang.
      while (!finished) {
        pipe.release();
        QThread::msleep(10);
      }
      // Needed before the scope ends, since destroying a joinable thread terminates the program.
      reader.join();
      EXPECT_FALSE(decoded) << name;
      EXPECT_EQ(kind, FilePreview::Kind::facts) << name;
    }
    QFile::remove(link);
  }
}

// The 400 by 200 picture is stored with a quarter turn, so upright it measures 200 by 400, and
// pixelSize reports that whatever the bound.
TEST(DecodeImage, DecodesUprightWithinTheBoundAndReportsTheUprightSize) {
  QTemporaryDir dir;
  QImage picture(400, 200, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  QImageWriter writer(dir.filePath("turned.jpg"));
  writer.setTransformation(QImageIOHandler::TransformationRotate90);  // recorded in the file, not applied
  ASSERT_TRUE(writer.write(picture));
  struct Case {
    QSize bound, image;
  };
  // A bound of 100 by 100 scales by a quarter to 50 by 100. An empty size sets no bound, and a
  // bound larger than the picture does not enlarge it.
  for (const Case& c : {Case{QSize(100, 100), QSize(50, 100)}, Case{QSize(), QSize(200, 400)},
                        Case{QSize(1000, 1000), QSize(200, 400)}}) {
    const auto decoded = decodeImage(dir.filePath("turned.jpg"), c.bound);
    ASSERT_TRUE(decoded) << c.bound.width();
    EXPECT_EQ(decoded->pixelSize, QSize(200, 400));
    EXPECT_EQ(decoded->image.size(), c.image) << c.bound.width();
  }
  EXPECT_FALSE(decodeImage(dir.filePath("missing.png"), QSize()));
}

TEST(QuickLookController, PresentLoadsInTheBackgroundAndReloadsWhenVisible) {
  QTemporaryDir dir;
  test::writeFile(dir.filePath("a.txt"), "alpha");
  test::writeFile(dir.filePath("b.txt"), "beta");
  QuickLookController ql;
  int presented = 0, reloaded = 0;
  QObject::connect(&ql, &QuickLookController::presented, [&] { ++presented; });
  QObject::connect(&ql, &QuickLookController::reloaded, [&] { ++reloaded; });
  // With nothing to show the window stays hidden and no signal is sent, which the count of one
  // further down confirms.
  ql.present({});
  EXPECT_FALSE(ql.isVisible());
  ql.present({dir.filePath("a.txt"), dir.filePath("b.txt")});
  ASSERT_TRUE(test::waitUntil([&] { return ql.preview().has_value(); }));
  EXPECT_EQ(ql.preview()->text, "alpha");
  // The window is already visible, so this emits reloaded, not presented. It also has to drop the
  // old preview at once, or the next wait would end immediately with "alpha".
  ql.present({dir.filePath("b.txt")});
  EXPECT_EQ(presented, 1);
  EXPECT_EQ(reloaded, 1);
  ASSERT_TRUE(test::waitUntil([&] { return ql.preview().has_value(); }));
  EXPECT_EQ(ql.preview()->text, "beta");
  // An index beyond the single listed file gives an empty optional.
  EXPECT_FALSE(ql.url(5).has_value());
}

}  // namespace
}  // namespace navrillo
