// The sticker layer offscreen over a real folder-notes store: where stickers are drawn on canvases
// large and small, dragging (and what is then saved, once the store's delay has passed on the
// manual clock), editing after a double-click and the header's buttons.
#include "inspectors/folder_sticker_layer.hpp"

#include <QMouseEvent>

#include "inspectors/folder_note_banner.hpp"
#include "inspectors/support.hpp"

namespace navrillo {
namespace {

// Sends mouse and key events to a sticker layer and compares where stickers are drawn with what
// the store keeps. A position is stored as a fraction of the canvas, while the drawn frame is that
// point in pixels, moved as needed to keep the sticker inside. The two can therefore differ, and
// the drag tests check both. Saving runs on the manual clock, so a test flushes first to get a
// known write count and then advances time itself.
class FolderStickerLayerTest : public test::ViewFixture {
 protected:
  FolderNotesStore notes{p("data/folder-notes.json"), clock};
  QString work = folder("work");

  // The layer over the whole of a pane-sized host, as the pane places it over its file area.
  std::unique_ptr<QWidget> host;
  // The host owns the layer. A second call replaces the host and destroys the earlier layer, so a
  // pointer from a previous call must not be used again.
  FolderStickerLayer* layer(QSize canvas = {600, 400}) {
    host = std::make_unique<QWidget>();
    host->resize(canvas);
    auto* l = new FolderStickerLayer(work, notes, texts, host.get());
    setEnvironmentPalette(host.get(), Palette::light());
    l->setGeometry(QRect(QPoint(), canvas));
    host->show();
    return l;
  }
  QUuid sticker(const QString& text, QPointF at = {0.5, 0.3}) {
    const QUuid id = notes.add(work, true, at).id;
    // Empty text skips the update, leaving the note just as the store created it.
    if (!text.isEmpty()) notes.update(id, text);
    return id;
  }
  static void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    // The held buttons are passed separately because a move during a drag must report the left
    // button as down, and a release must report none.
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  }
  // Presses at `from`, moves to `to` in steps and stops there; `release` ends the drag.
  static void drag(QWidget* w, QPointF from, QPointF to, bool release = true) {
    send(w, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // Four equal steps, so a drag of 400 pixels arrives as moves to 100, 200, 300 and 400.
    for (int step = 1; step <= 4; ++step)
      send(w, QEvent::MouseMove, from + (to - from) * step / 4, Qt::LeftButton);
    if (release) send(w, QEvent::MouseButtonRelease, to, Qt::NoButton);
  }
  const FolderNote& stored(const QUuid& id) const {
    for (const FolderNote& n : notes.notes())
      if (n.id == id) return n;
    // An unknown id yields a default note instead of a failure, so a test that reads a deleted
    // note sees default values.
    static const FolderNote none;
    return none;
  }
};

TEST_F(FolderStickerLayerTest, AFolderWithoutStickersDrawsNothingAndTakesNoClicks) {
  notes.update(notes.add(work).id, "in the banner");
  auto l = layer();
  EXPECT_TRUE(l->placement().stickers.isEmpty());
  EXPECT_FALSE(l->takesClicks());
  sticker("now one");
  EXPECT_TRUE(l->takesClicks());
  // The sticker is centred at (300, 120) and covers y from 62 to 178, so this point lies well
  // outside the mask.
  EXPECT_FALSE(l->mask().contains(QPoint(5, 390))) << "clicks beside the sticker reach the list";
}

TEST_F(FolderStickerLayerTest, StickersAreCentredOnTheirFractionsAndKeptInsideTheCanvas) {
  // A sticker measures 176 by 116. On 600 by 400 the centre is (300, 120), giving a corner of
  // (212, 62). On 150 by 100 the corner would be (-13, -28), so both coordinates are raised to 0.
  struct Case {
    QSize canvas;
    QRectF frame;
  } cases[] = {
      {{600, 400}, {212, 62, 176, 116}},
      {{150, 100}, {0, 0, 176, 116}},  // smaller than a sticker: the top-left corner stays on the canvas
      {{1000, 116}, {412, 0, 176, 116}},
  };
  sticker("centred");
  for (const Case& c : cases) {
    auto l = layer(c.canvas);
    ASSERT_EQ(l->placement().stickers.size(), 1);
    EXPECT_EQ(l->placement().stickers[0].frame, c.frame) << c.canvas.width() << "x" << c.canvas.height();
  }
  // The third argument shifts the centre in pixels: 300 - 900 is far off the canvas, so x stops at
  // 88, half a sticker's width.
  EXPECT_EQ(FolderStickerLayer::centre(0.5, 0.3, {-900, 0}, {600, 400}), QPointF(88, 120));
}

TEST_F(FolderStickerLayerTest, ADragPastTheEdgeStoresTheEdgeAndIsSavedAfterTheDelay) {
  const QUuid id = sticker("drag me");
  // Writes out the new sticker now, so that a later rise in the count can come only from the drag.
  notes.flush();
  const int writes = notes.writeCount();
  auto l = layer();
  const QPointF grab = l->placement().stickers[0].body.center();

  drag(l, grab, grab + QPointF(400, 0), false);
  EXPECT_DOUBLE_EQ(l->placement().stickers[0].frame.center().x(), 512)
      << "drawn with its right side on the edge";
  EXPECT_DOUBLE_EQ(stored(id).relativeX, 0.5) << "nothing is stored while dragging";
  send(l, QEvent::MouseButtonRelease, grab + QPointF(400, 0), Qt::NoButton);
  // The pointer asks for (300 + 400) / 600, about 1.17, which is limited to 1. The drawn centre,
  // 512 / 600 or about 0.85, is not what gets stored.
  EXPECT_DOUBLE_EQ(stored(id).relativeX, 1.0);
  EXPECT_DOUBLE_EQ(stored(id).relativeY, 0.3);
  EXPECT_TRUE(l->dragOffset().isEmpty());
  EXPECT_DOUBLE_EQ(l->placement().stickers[0].frame.center().x(), 512);

  // The delay is 400 ms: nothing is written at 399, and the next millisecond starts the save.
  clock.advance(399);
  EXPECT_EQ(notes.writeCount(), writes);
  clock.advance(1);
  ASSERT_TRUE(test::waitUntil([&] { return notes.writeCount() > writes; }));
  const auto saved = FolderNotesStore::decode(test::readFile(notes.fileURL()));
  ASSERT_TRUE(saved && saved->size() == 1);
  EXPECT_DOUBLE_EQ(saved->at(0).relativeX, 1.0);

  // A later drag starts from the stored value, not from where the sticker is drawn.
  drag(l, QPointF(512, 120), QPointF(212, 120));
  // The stored 1.0 means x = 600, and 600 - 300 gives 300, or 0.5. Starting from the drawn 512
  // would have given about 0.35.
  EXPECT_DOUBLE_EQ(stored(id).relativeX, 0.5);
}

TEST_F(FolderStickerLayerTest, AShortMoveIsNoDragAndADoubleClickTogglesTheEditor) {
  const QUuid id = sticker("");
  auto l = layer();
  notes.flush();
  const QPointF at = l->placement().stickers[0].body.center();
  drag(l, at, at + QPointF(6, 6));
  EXPECT_DOUBLE_EQ(stored(id).relativeX, 0.5);
  EXPECT_DOUBLE_EQ(stored(id).relativeY, 0.3);
  clock.advance(1000);
  // The single write is the flush above; the clock has since run well past the save delay.
  EXPECT_EQ(notes.writeCount(), 1) << "nothing was changed";

  QTest::mouseDClick(l, Qt::LeftButton, {}, at.toPoint());
  ASSERT_EQ(l->editing(), id);
  EXPECT_TRUE(l->editor()->isVisible());
  EXPECT_EQ(l->placement().stickers[0].frame.center(), QPointF(300, 120)) << "the double-click moved nothing";
  QTest::keyClicks(l->editor(), "Call back");
  EXPECT_EQ(stored(id).text, "Call back");
  test::ViewFixture::screenshots(*host, "stickers-editing");
  QTest::mouseDClick(l, Qt::LeftButton, {}, l->placement().stickers[0].header.center().toPoint());
  EXPECT_FALSE(l->editing());
  EXPECT_FALSE(l->editor()->isVisible());
}

TEST_F(FolderStickerLayerTest, TheHeaderRecoloursUnsticksAndDeletes) {
  // On the 600 pixel canvas the three frames span x from 32 to 208, 212 to 388 and 392 to 568, so
  // they do not overlap and each click reaches the sticker meant.
  const QUuid blank = sticker("", {0.2, 0.3}), kept = sticker("Shopping list", {0.5, 0.5});
  sticker("gone", {0.8, 0.7});
  auto l = layer();
  FolderNoteBanner banner(work, notes, texts);
  ASSERT_EQ(l->placement().stickers.size(), 3);
  test::ViewFixture::screenshots(*host, "stickers");
  const qint64 before = stored(kept).colorIndex;
  const auto second = l->placement().stickers[1];
  EXPECT_EQ(l->helpText(second.color.center()), "Change colour");
  EXPECT_EQ(l->helpText(second.unstick.center()), "Unstick");
  test::click(l, second.color.center());
  // Colours cycle through five indices, so 4 is followed by 0.
  EXPECT_EQ(stored(kept).colorIndex, (before + 1) % 5);

  test::click(l, l->placement().stickers[2].remove.center());
  EXPECT_EQ(notes.notes().size(), 2);

  // Unsticking clears the pinned flag but keeps the note, unlike the delete button above.
  test::click(l, l->placement().stickers[0].unstick.center());
  EXPECT_FALSE(stored(blank).isPinnedToCanvas);
  EXPECT_EQ(l->placement().stickers.size(), 1);
  EXPECT_TRUE(banner.placement().rows.isEmpty()) << "a blank note that is not pending shows nowhere";
  EXPECT_EQ(notes.notes().size(), 2) << "but it stays stored";
}

}  // namespace
}  // namespace navrillo
