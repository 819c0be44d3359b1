// The preview pane offscreen over real files in a temporary folder: an image decoded in the
// background, fitted and zoomed within its bounds, a sharper decode when zoomed in, text and markup
// shown as plain text, a folder's summary, a decompression bomb and a corrupt image falling back to
// the module's own Quick Look, and a decode that finishes after the selection moved on.
#include <zlib.h>

#include <QImageReader>
#include <QPainter>
#include <QPdfWriter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSemaphore>
#include <QThreadPool>
#include <QtEndian>
#include <atomic>

#include "foundation/background.hpp"
#include "foundation/formatters.hpp"
#include "foundation/kit/paint.hpp"
#include "inspectors/preview_pane.hpp"
#include "inspectors/support.hpp"

namespace navrillo {
namespace {

// A real PNG of `side` × `side` black pixels at one bit each: its rows deflate to about a
// thousandth of their size, so a file of some 100 KB stands for a picture of gigabytes.
void writeBomb(const QString& path, quint32 side) {
  // Appends one PNG chunk: big-endian data length, four-byte type, data, big-endian CRC. The
  // length counts only the data, while the CRC covers type and data together, so an empty chunk
  // has length 0 but still a CRC over its type.
  auto chunk = [](QByteArray& out, const char* type, const QByteArray& data) {
    QByteArray body = QByteArray(type, 4) + data;
    quint32 length = qToBigEndian(quint32(data.size()));
    quint32 crc =
        qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), body.size())));
    out += QByteArray(reinterpret_cast<const char*>(&length), 4) + body +
           QByteArray(reinterpret_cast<const char*>(&crc), 4);
  };
  // The thirteen bytes are width, height, bit depth, colour type, compression, filter and
  // interlace. Zero is the plain choice for the last four, so only the first three fields are set.
  QByteArray header(13, '\0');
  qToBigEndian(side, header.data());
  qToBigEndian(side, header.data() + 4);
  header[8] = 1;  // one bit per pixel, greyscale, no interlace
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  // One scanline is a filter byte (0, unfiltered) and the pixels packed eight to a byte, rounded
  // up: a side of 30000 gives 1 + 3750 = 3751 zero bytes.
  const QByteArray row(1 + (side + 7) / 8, '\0');
  QByteArray compressed;
  char buffer[1 << 16];
  // One pass more than there are rows: the extra pass feeds no input and only finishes the stream.
  // The same row buffer serves every pass, so the raw picture is never held in memory.
  for (quint32 y = 0; y <= side; ++y) {
    const bool last = y == side;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.constData()));
    z.avail_in = last ? 0 : uInt(row.size());
    // A completely filled buffer may mean deflate has more to hand over, so it is called again
    // until some room is left. Only the bytes actually produced are appended.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(buffer, int(sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", compressed);
  chunk(png, "IEND", {});
  test::writeFile(path, png);
}

class PreviewTest : public test::ViewFixture {
 protected:
  // Writes a picture whose top-left quarter is white and the rest `color`, so a pixel near the
  // bottom-right corner tells which file was decoded. The painter is a temporary that ends with
  // its statement, before the picture is saved.
  QString image(const QString& name, QSize size, QColor color = Qt::darkCyan) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QPainter(&picture).fillRect(QRect(QPoint(0, 0), size / 2), Qt::white);
    EXPECT_TRUE(picture.save(p(name)));
    return p(name);
  }
  // The pane's close callback captures the fixture and counts in `closed`. Tests keep the pane in
  // a local variable, so it is gone before the fixture is.
  std::unique_ptr<PreviewPane> pane(QSize size = {420, 360}) {
    auto w = std::make_unique<PreviewPane>(texts, [this] { ++closed; });
    setEnvironmentPalette(w.get(), Palette::light());
    w->resize(size);
    w->show();
    return w;
  }
  static FileItem item(const QString& path) { return FileSystemService::makeItem(path); }
  // Meant for polling: the image preview is null while the content is not an image, so that is
  // tested before its state.
  static bool shown(PreviewPane& w) {
    return w.imagePreview() && w.imagePreview()->state() == ImagePreview::State::shown;
  }
  int closed = 0;
};

// The expected sizes follow from 20 taken off the available width: 420 leaves 400, which is 4
// times an image 100 wide, giving 400 × 200. For 4000 × 3000 the fit is 0.1, or 400 × 300, and a
// zoom of 0.25 makes it 100 × 75.
TEST(ImagePreviewLayout, TheImageIsFittedIntoThePaddedAreaTimesTheZoom) {
  struct Case {
    QSizeF available, image;
    double zoom;
    std::optional<QSizeF> expected;
  };
  for (const Case& c : {
           Case{{420, 320}, {100, 50}, 1.0, QSizeF(400, 200)},  // a small image is enlarged to fit
           Case{{420, 320}, {100, 50}, 2.5, QSizeF(1000, 500)},
           Case{{420, 320}, {4000, 3000}, 0.25, QSizeF(100, 75)},
           Case{{15, 300}, {100, 50}, 1.0, QSizeF(1, 0.5)},  // below the padding: 1 % of the image
           Case{{0, 0}, {100, 50}, 1.0, std::nullopt},       // not measured yet
           Case{{420, 320}, {0, 50}, 1.0, std::nullopt},
       }) {
    const auto got = ImagePreview::displaySize(c.available, c.image, c.zoom);
    // Asserted, not just expected, because the block below dereferences `c.expected` whenever a
    // size came back.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.available.width();
    if (got) {
      EXPECT_NEAR(got->width(), c.expected->width(), 1e-9);
      EXPECT_NEAR(got->height(), c.expected->height(), 1e-9);
    }
  }
}

TEST_F(PreviewTest, NoItemShowsThePromptWithoutZoomOrFooter) {
  auto w = pane();
  EXPECT_EQ(w->content(), PreviewPane::Content::none);
  const auto l = w->placement();
  EXPECT_FALSE(l.zoomOut || l.fit || l.footer);
  EXPECT_FALSE(l.close.isEmpty());
  // Controls are pressed through the pane itself at the centre of their placement rectangle, so
  // the reported layout and the mouse handling have to agree.
  test::click(w.get(), l.close.center());
  EXPECT_EQ(closed, 1);
  screenshots(*w, "preview-none");
}

TEST_F(PreviewTest, AnImageIsDecodedInTheBackgroundAtTheSizeShownAndZoomsWithinItsBounds) {
  const QString photo = image("photo.png", {1600, 1200});
  auto w = pane();
  w->setItem(item(photo));
  EXPECT_EQ(w->content(), PreviewPane::Content::image);
  EXPECT_TRUE(w->placement().fit.has_value()) << "the zoom controls follow the type, before any decode";
  EXPECT_EQ(w->imagePreview()->state(), ImagePreview::State::loading);
  ASSERT_TRUE(test::waitUntil([&] { return shown(*w); }));
  EXPECT_EQ(w->imageSize(), QSize(1600, 1200));
  EXPECT_EQ(w->dimensionsText(), "1600 × 1200");
  EXPECT_EQ(w->sizeText(), Formatters::bytes(QFileInfo(photo).size()));
  // Fitted, the picture is decoded no larger than it is drawn, not at its full size.
  const QSizeF fitted = *w->imagePreview()->displaySize();
  // The display size is in logical units and the decoded image in device pixels, hence the device
  // pixel ratio; the extra pixel allows for rounding.
  EXPECT_LE(w->imagePreview()->image().width(), std::ceil(fitted.width() * w->devicePixelRatioF()) + 1);
  EXPECT_LT(w->imagePreview()->image().width(), 1600);
  screenshots(*w, "preview-image");

  // Zoom steps of a quarter between 25 % and 600 %; zooming in decodes a sharper picture.
  const auto press = [&](std::optional<QRectF> r, int times) {
    ASSERT_TRUE(r);
    for (int i = 0; i < times; ++i) test::click(w.get(), r->center());
  };
  // From 100 % to 600 % takes 20 steps of a quarter, so the last 10 clicks check that the zoom
  // stops at its upper bound.
  press(w->placement().zoomIn, 30);
  EXPECT_DOUBLE_EQ(w->zoom(), 6.0);
  EXPECT_EQ(w->percentText(), "600%");
  EXPECT_DOUBLE_EQ(w->imagePreview()->zoom(), 6.0);
  ASSERT_TRUE(test::waitUntil([&] { return w->imagePreview()->image().width() == 1600; }))
      << "zoomed in past the image's own size, it is decoded whole";
  EXPECT_TRUE(w->imagePreview()->scrollArea()->horizontalScrollBar()->isVisible());
  // From 600 % down to 25 % takes 23 steps; the other 7 clicks press against the lower bound. The
  // single step back up then gives 50 %, which shows the surplus clicks were not stored up.
  press(w->placement().zoomOut, 30);
  EXPECT_DOUBLE_EQ(w->zoom(), 0.25);
  EXPECT_EQ(w->percentText(), "25%");
  press(w->placement().zoomIn, 1);
  EXPECT_EQ(w->percentText(), "50%");
  press(w->placement().fit, 1);
  EXPECT_EQ(w->percentText(), "100%");

  // The same file again (its facts refreshed) keeps the zoom; another starts fitted and unmeasured.
  press(w->placement().zoomIn, 2);
  // Two steps up from 100 % gave 150 %. The size is checked without waiting, so it must survive
  // the refresh and not be cleared until a new decode arrives.
  w->setItem(item(photo));
  EXPECT_DOUBLE_EQ(w->zoom(), 1.5);
  EXPECT_EQ(w->imageSize(), QSize(1600, 1200));
  const QString small = image("small.png", {100, 50});
  ImagePreview* same = w->imagePreview();
  w->setItem(item(small));
  EXPECT_EQ(w->imagePreview(), same) << "one image preview follows the selection";
  EXPECT_DOUBLE_EQ(w->zoom(), 1.0);
  // The old measurement has to go at once, or the footer would show 1600 × 1200 under the new file
  // until its decode is done.
  EXPECT_FALSE(w->imageSize());
  EXPECT_TRUE(w->dimensionsText().isEmpty());
  ASSERT_TRUE(test::waitUntil([&] { return w->imageSize() == QSize(100, 50); }));
}

TEST_F(PreviewTest, OtherFilesShowTheirTextOrFactsAndAFolderItsSummary) {
  test::writeFile(p("page.html"), "<html><script>alert(1)</script><b>bold</b></html>");
  // The length is given because the data starts with a zero byte, where a plain C string would
  // end.
  test::writeFile(p("blob.bin"), QByteArray("\x00\x01\x02\x03", 4));
  // A hundred bytes over the limit, so the text is cut and the notice appears.
  test::writeFile(p("big.log"), QByteArray(FilePreview::kTextLimit + 100, 'a'));
  auto w = pane();

  w->setItem(item(p("page.html")));
  EXPECT_EQ(w->content(), PreviewPane::Content::system);
  EXPECT_FALSE(w->placement().zoomOut) << "no zoom for what is not an image";
  ASSERT_TRUE(test::waitUntil([&] { return !w->systemPreview()->isLoading(); }));
  EXPECT_EQ(w->systemPreview()->preview()->kind, FilePreview::Kind::text);
  EXPECT_EQ(w->systemPreview()->textView()->toPlainText(),
            "<html><script>alert(1)</script><b>bold</b></html>")
      << "markup is shown as its source, never run or rendered";
  EXPECT_TRUE(w->systemPreview()->noticeText().isEmpty());
  screenshots(*w, "preview-text");

  SystemPreview* same = w->systemPreview();
  w->setItem(item(p("big.log")));
  EXPECT_EQ(w->systemPreview(), same);
  ASSERT_TRUE(test::waitUntil([&] { return !w->systemPreview()->isLoading(); }));
  EXPECT_EQ(w->systemPreview()->noticeText(), "Only the start of the file is shown.");

  w->setItem(item(p("blob.bin")));
  ASSERT_TRUE(test::waitUntil([&] { return !w->systemPreview()->isLoading(); }));
  EXPECT_EQ(w->systemPreview()->preview()->kind, FilePreview::Kind::facts);
  EXPECT_TRUE(w->systemPreview()->factsText().endsWith(Formatters::bytes(qint64(4))));
  screenshots(*w, "preview-facts");

  const QString docs = folder(
      "A folder whose name is long enough to need a second line in the summary and more than that even, as "
      "it goes on");
  w->setItem(item(docs));
  EXPECT_EQ(w->content(), PreviewPane::Content::folder);
  EXPECT_FALSE(w->systemPreview()) << "the file's preview is closed when a folder comes";
  const auto l = w->placement();
  ASSERT_TRUE(l.footer);
  EXPECT_TRUE(w->sizeText().isEmpty()) << "a folder shows no size";
  EXPECT_EQ(w->kindText(), "Folder");
  // More than one and a half line heights proves the name wrapped; the next check caps it at two
  // lines, with half a unit for rounding.
  EXPECT_GT(l.folderName.height(), QFontMetricsF(kitFont(12, QFont::Medium)).height() * 1.5);
  EXPECT_LE(l.folderName.height(), QFontMetricsF(kitFont(12, QFont::Medium)).lineSpacing() * 2 + 0.5);
  screenshots(*w, "preview-folder");
}

// A PDF page is paper: white under its ink in every theme.
TEST_F(PreviewTest, APdfPageShowsOnWhiteInTheDarkTheme) {
  if (!FilePreview::pdfSupported()) GTEST_SKIP() << "built without QtPdf";
  {
    // The inner scope destroys the painter and then the writer, so the PDF is complete on disk
    // before the pane opens it.
    QPdfWriter writer(p("letter.pdf"));
    QPainter painter(&writer);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 24));
    // The ink stays in the top quarter of the page, which leaves the lower part blank for the
    // colour sample below.
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, "Dear reader");
  }
  auto w = pane();
  setEnvironmentPalette(w.get(), Palette::dark());
  w->setItem(item(p("letter.pdf")));
  ASSERT_TRUE(test::waitUntil([&] { return !w->systemPreview()->isLoading(); }));
  ASSERT_EQ(w->systemPreview()->preview()->kind, FilePreview::Kind::pdf);
  QCoreApplication::processEvents();
  const QRectF picture = w->systemPreview()->placement().picture;
  ASSERT_FALSE(picture.isEmpty());
  const QImage shot = w->systemPreview()->grab().toImage();
  // A third of the height below the centre is five sixths of the way down the page, well clear of
  // the text.
  const QPoint paper = (picture.center() + QPointF(0, picture.height() / 3)).toPoint();
  EXPECT_EQ(shot.pixelColor(paper), QColor(Qt::white));
  EXPECT_NE(shot.pixelColor(5, 5), QColor(Qt::white)) << "the dark background around the page";
  screenshots(*w, "preview-pdf");
}

TEST_F(PreviewTest, ABombOrACorruptImageFallsBackToQuickLookWithoutDecoding) {
  // 30000 × 30000 is 900 million pixels, about 3.6 GB at four bytes each, from a file the next
  // line holds under 200 KB. Its size on disk therefore gives no warning.
  writeBomb(p("bomb.png"), 30000);
  ASSERT_LT(QFileInfo(p("bomb.png")).size(), 200 * 1024);
  // A valid eight-byte PNG signature followed by 20 bytes of text: the type looks right, but there
  // is no header to read.
  test::writeFile(p("corrupt.png"), QByteArray("\x89PNG\r\n\x1a\nnot really a picture", 28));
  // Qt can read the dimensions, so the refusal below is not merely due to an unreadable header.
  ASSERT_EQ(QImageReader(p("bomb.png")).size(), QSize(30000, 30000));
  // Qt's own allocation limit switched off (as QT_IMAGEIO_MAXALLOC=0 does): the header check alone
  // must refuse it.
  const int qtLimit = QImageReader::allocationLimit();
  QImageReader::setAllocationLimit(0);
  // The limit is global to the process; the guard puts it back even when an ASSERT leaves the test
  // early.
  const auto restore = qScopeGuard([qtLimit] { QImageReader::setAllocationLimit(qtLimit); });
  // The requested bound is small, so the refusal has to go by the picture's own dimensions, not by
  // the size asked for.
  EXPECT_FALSE(decodeImage(p("bomb.png"), QSize(400, 300))) << "refused from its header";

  auto w = pane();
  for (const char* name : {"bomb.png", "corrupt.png"}) {
    SCOPED_TRACE(name);
    w->setItem(item(p(name)));
    ASSERT_EQ(w->content(), PreviewPane::Content::image);
    ASSERT_TRUE(test::waitUntil([&] { return w->imagePreview()->state() == ImagePreview::State::failed; }));
    ASSERT_TRUE(w->imagePreview()->fallback());
    ASSERT_TRUE(test::waitUntil([&] { return !w->imagePreview()->fallback()->isLoading(); }));
    EXPECT_EQ(w->imagePreview()->fallback()->preview()->kind, FilePreview::Kind::facts);
    EXPECT_FALSE(w->imageSize());
    EXPECT_TRUE(w->placement().fit.has_value()) << "the zoom controls depend on the type only";
  }
  screenshots(*w, "preview-failed");
}

TEST_F(PreviewTest, ADecodeFinishingAfterTheSelectionMovedOnIsDropped) {
  const QString big = image("big.png", {2400, 1800}, Qt::darkRed);
  const QString small = image("small.png", {300, 200}, Qt::darkGreen);
  test::writeFile(p("notes.txt"), "text");
  // Starts with no permits, so a decode of big.png blocks until `settle` releases some. Gate and
  // counter are declared before the pane and captured by reference, so they outlive it.
  QSemaphore gate;
  std::atomic<int> bigDecodes = 0;
  auto w = pane();
  w->setImageDecoder([&](const QString& path, QSize bound) {
    if (path == big) {
      gate.acquire();
      ++bigDecodes;
    }
    return decodeImage(path, bound);
  });
  // The order matters: open the gate, wait until the workers have finished, then process events so
  // that any result queued for this thread is delivered before the checks.
  auto settle = [&] {
    gate.release(4);
    workPool().waitForDone();
    QCoreApplication::processEvents();
  };

  w->setItem(item(big));
  w->setItem(item(small));
  ASSERT_TRUE(test::waitUntil([&] { return shown(*w); }));
  settle();
  // Shows that the late decode really ran, without which the checks below would prove nothing.
  EXPECT_EQ(bigDecodes, 1);
  EXPECT_EQ(w->imageSize(), QSize(300, 200)) << "the late result replaced neither the size";
  EXPECT_EQ(w->imagePreview()->pixelSize(), QSize(300, 200)) << "nor the picture";
  // The bottom-right pixel lies outside the white quarter, so it is dark green only if small.png
  // is still the picture held.
  EXPECT_EQ(w->imagePreview()->image().pixel(299, 199), QColor(Qt::darkGreen).rgb());

  // The image preview itself goes away while its decode runs: the result finds nobody.
  gate.acquire(gate.available());
  w->setItem(item(big));
  w->setItem(item(p("notes.txt")));
  EXPECT_FALSE(w->imagePreview());
  settle();
  EXPECT_EQ(bigDecodes, 2);
  EXPECT_FALSE(w->imageSize());
  EXPECT_EQ(w->content(), PreviewPane::Content::system);
}

}  // namespace
}  // namespace navrillo
