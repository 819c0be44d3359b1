/*
 * Checks the rules of a drag without a real one: whether a drop copies or moves, which items a
 * drop stands for, and how the preview and the drop highlight are drawn. The state is driven
 * directly by begin, expand and end. Painting goes into images whose pixels are read back, and the
 * preview is also saved as a screenshot.
 */
#include "tools/drag_drop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_output.hpp"
#include "tools/support.hpp"

namespace navrillo {
namespace {

using Op = DragState::Operation;

TEST(DragState, CopyOrMoveRule) {
  QTemporaryDir dir;
  // Source and target share one temporary folder and so one volume, while /proc is a file system
  // of its own on Linux. Modifier keys are tried first, then the volumes decide.
  test::writeFile(dir.filePath("src"));
  QDir().mkpath(dir.filePath("dst"));
  const QString src = dir.filePath("src"), dst = dir.filePath("dst");
  const struct {
    Qt::KeyboardModifiers mods;
    QList<QString> sources;
    std::optional<QString> target;
    Op expected;
  } cases[] = {
      {Qt::ControlModifier | Qt::ShiftModifier, {src}, dst, Op::copy},  // copy wins
      {Qt::ShiftModifier, {src}, "/proc", Op::move},
      {Qt::NoModifier, {src}, std::nullopt, Op::move},
      {Qt::NoModifier, {}, dst, Op::move},
      {Qt::NoModifier, {src}, dst, Op::move},                       // same volume
      {Qt::NoModifier, {dir.filePath("gone")}, "/proc", Op::move},  // cannot be examined: same volume
      {Qt::NoModifier, {src}, "/proc", Op::copy},                   // another file system
  };
  for (const auto& c : cases) EXPECT_EQ(DragState::operation(c.mods, c.sources, c.target), c.expected);
}

TEST(DragState, PayloadExpandsASingleDroppedItem) {
  DragState state;
  state.begin({"/a", "/b", "/c"});
  // One dropped item that belongs to the drag stands for the whole selection. A stranger such as
  // /x, or a list of several, is taken as it is.
  EXPECT_EQ(state.expand({"/b"}), QList<QString>({"/a", "/b", "/c"}));
  EXPECT_EQ(state.expand({"/x"}), QList<QString>({"/x"}));
  EXPECT_EQ(state.expand({"/a", "/b"}), QList<QString>({"/a", "/b"}));
  EXPECT_TRUE(state.isDragged("/c"));
  state.begin({"/a"});
  EXPECT_EQ(state.expand({"/a"}), QList<QString>({"/a"}));
  state.end();
  EXPECT_FALSE(state.isDragged("/a"));
}

TEST(DragPreview, TitleWeightAndStackMark) {
  const DragPreview one{{"/x/report.pdf"}, std::nullopt};
  EXPECT_EQ(one.title(), "report.pdf");
  EXPECT_FALSE(one.isSemibold());
  EXPECT_FALSE(one.showsStack());
  const DragPreview three{{"/a", "/b", "/c"}, std::nullopt};
  EXPECT_EQ(three.title(), "3");
  EXPECT_TRUE(three.isSemibold());
  EXPECT_TRUE(three.showsStack());
  const DragPreview none{{}, std::nullopt};
  EXPECT_EQ(none.title(), "0");
  EXPECT_FALSE(none.showsStack());
  const QImage image = three.render(Palette::dark());
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 14);
  // QImage::save doesn't create folders.
  QDir().mkpath(navrillo_test_output());
  image.save(navrillo_test_output() + "/drag-preview.png");

  QImage idle(40, 40, QImage::Format_ARGB32_Premultiplied);
  idle.fill(Qt::transparent);
  QPainter p(&idle);
  DropHighlight::paint(p, QRectF(0, 0, 40, 40), false, 8, Palette::light());
  // The painter must let go of the image before its pixels are read and before a second painter
  // opens on it.
  p.end();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(qAlpha(idle.pixel(x, y)), 0);
  // The image was just proven fully transparent, so any alpha at its centre comes from this active
  // highlight.
  QPainter q(&idle);
  DropHighlight::paint(q, QRectF(0, 0, 40, 40), true, 8, Palette::light());
  q.end();
  EXPECT_GT(qAlpha(idle.pixel(20, 20)), 0);
}

}  // namespace
}  // namespace navrillo
