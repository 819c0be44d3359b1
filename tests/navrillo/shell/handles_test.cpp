// The resize and split handles: drags through their bindings, limits, the drag threshold, the
// direction of a right-to-left layout, hover, and the bindings over the stored settings.
#include "shell/handles.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace navrillo {
namespace {

using namespace test;

// Points each handle at a plain double through local(), whose getter and setter hold the variable
// by reference, so a test reads the outcome of a drag from its own variable. dragBy() turns a list
// of relative steps into one press, a move for each step and a release. Later tests read colours
// and cursors from placement() and the widgets, then put bindings over the stored settings in
// place of the variable. A variable given to local() has to outlive the handle bound to it.
Binding local(double& value) {
  return {[&value] { return value; }, [&value](double v) { value = v; }};
}

// Presses in the middle of the handle and moves by each step in turn.
void dragBy(QWidget* w, const QList<QPointF>& steps) {
  // The halves are whole numbers: a handle of 5 by 100 is pressed at (2, 50).
  QPointF at(w->width() / 2, w->height() / 2);
  press(w, at);
  for (QPointF s : steps) {
    // Steps add up, so {-300, 0} twice ends 600 to the left of the press.
    at += s;
    moveTo(w, at);
  }
  release(w, at);
}

TEST(ResizeHandle, DragsWithinLimitsAndPastTheThresholdOnly) {
  struct Case {
    const char* name;
    double start;
    double minimum;
    bool invert;
    bool rtl;
    QList<QPointF> steps;
    double expected;
  };
  // With invert set, a move to the left adds to the value: 320 + 50 is 370, and two steps of 300
  // would give 920 but stop at 720. The steps -12, -3 and 5 come to -10, so 320 becomes 330;
  // losing the first 10 to the threshold would give less. Right to left flips the sign once more,
  // so +50 also gives 370.
  const Case cases[] = {
      {"leading side, 50 towards the leading edge", 320, 220, true, false, {{-50, 0}}, 370},
      {"leading side, stops at the maximum", 320, 220, true, false, {{-300, 0}, {-300, 0}}, 720},
      {"trailing side stays at the minimum", 150, 150, false, false, {{-50, 0}}, 150},
      {"a move under 10 points changes nothing", 320, 220, true, false, {{-9, 0}}, 320},
      {"after the threshold every step counts once", 320, 220, true, false, {{-12, 0}, {-3, 0}, {5, 0}}, 330},
      {"right to left: the leading edge is on the right", 320, 220, true, true, {{50, 0}}, 370},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the handle, so it is destroyed after the handle that refers to it.
    double width = c.start;
    ResizeHandle handle(local(width), c.minimum, 720, c.invert);
    handle.setLayoutDirection(c.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    handle.resize(5, 100);
    dragBy(&handle, c.steps);
    EXPECT_DOUBLE_EQ(width, c.expected);
  }
}

TEST(VerticalResizeHandle, UpMakesTallerAndStopsAtTheLimits) {
  double height = 260;
  VerticalResizeHandle handle(local(height), 160, 520);
  handle.resize(200, 7);
  // Up is negative y: 40 up makes 260 into 300. The next drag starts from that 300, and 200 down
  // would leave 100, so it stops at 160.
  dragBy(&handle, {{0, -40}});
  EXPECT_DOUBLE_EQ(height, 300);
  dragBy(&handle, {{0, 200}});
  EXPECT_DOUBLE_EQ(height, 160);
  const auto g = handle.placement();
  // The capsule of 34 by 3 is centred in 200 by 7: (200 - 34) / 2 is 83 and (7 - 3) / 2 is 2.
  EXPECT_EQ(g.capsule, QRectF(83, 2, 34, 3));
}

TEST(SplitHandle, MovesTheShareBetweenItsBoundsAndNotWithoutAWidth) {
  double fraction = 0.5;
  SplitHandle handle(local(fraction));
  handle.resize(6, 100);
  // The total width turns points into a share: 100 of 500 is 0.2, so 0.5 becomes 0.7. The next 100
  // would give 0.9 and stops at 0.8, and 1000 back stops at 0.2.
  handle.setTotalWidth(500);
  dragBy(&handle, {{100, 0}});
  EXPECT_DOUBLE_EQ(fraction, 0.7);
  dragBy(&handle, {{100, 0}});
  EXPECT_DOUBLE_EQ(fraction, 0.8);
  dragBy(&handle, {{-1000, 0}});
  EXPECT_DOUBLE_EQ(fraction, 0.2);
  // Without a width there is nothing to divide the distance by, so the drag has to leave the share
  // as it was.
  handle.setTotalWidth(0);
  dragBy(&handle, {{100, 0}});
  EXPECT_DOUBLE_EQ(fraction, 0.2);
}

TEST(Handles, HoverHighlightsAndShowsTheResizeCursor) {
  double v = 0.5;
  SplitHandle split(local(v));
  VerticalResizeHandle vertical(local(v), 0, 1);
  ResizeHandle resize(local(v), 0, 1, false);
  // The element type is spelled out because pointers to three different classes do not deduce to
  // one list type.
  for (QWidget* w : std::initializer_list<QWidget*>{&split, &vertical, &resize})
    setEnvironmentPalette(w, Palette::dark());
  EXPECT_EQ(split.cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(resize.cursor().shape(), Qt::SizeHorCursor);
  EXPECT_EQ(vertical.cursor().shape(), Qt::SizeVerCursor);
  const Palette& palette = Palette::dark();
  EXPECT_EQ(resize.placement().color, palette.separator);
  EXPECT_EQ(vertical.placement().capsuleColor, withOpacity(palette.textTertiary, 0.5));
  hover(&resize, true);
  hover(&split, true);
  hover(&vertical, true);
  EXPECT_TRUE(resize.isHovering());
  EXPECT_EQ(resize.placement().color, withOpacity(palette.accent, 0.5));
  EXPECT_EQ(split.placement().lineColor, withOpacity(palette.accent, 0.6));
  EXPECT_EQ(vertical.placement().capsuleColor, palette.accent);
  hover(&resize, false);
  EXPECT_FALSE(resize.isHovering());
  EXPECT_EQ(resize.placement().color, palette.separator);
}

TEST_F(ShellFixture, HandlesOverTheSettingsPersistClampedValuesThatComeBack) {
  defaults.setSidebarWidth(236);
  ResizeHandle sidebar(Binding::sidebarWidth(defaults), 150, 320, false);
  sidebar.resize(5, 100);
  dragBy(&sidebar, {{40, 0}});
  VerticalResizeHandle preview(Binding::previewHeight(defaults), 160, 520);
  preview.resize(100, 7);
  // 500 up is more than the 360 between the limits, so a start anywhere within them ends at 520.
  dragBy(&preview, {{0, -500}});
  {
    // A second store over the same file shows that the values reached the disk, not just the
    // objects the handles wrote through.
    UserDefaults reopened(dir.filePath("defaults.json"));
    Defaults again(reopened);
    EXPECT_DOUBLE_EQ(again.sidebarWidth(), 276);
    EXPECT_DOUBLE_EQ(again.previewHeight(), 520);
  }
  // A value out of range in the store reads as the default; the binding's write clamps it.
  store.setValue(Defaults::key("previewWidth"), 5000);
  Binding width = Binding::previewWidth(defaults);
  EXPECT_DOUBLE_EQ(width.get(), 320);
  width.set(100);
  // Read from the store directly, past the binding, so that the 220 proves the clamp happened on
  // writing and not on reading.
  EXPECT_DOUBLE_EQ(store.value(Defaults::key("previewWidth")).toDouble(), 220);
}

TEST(Handles, Screenshots) {
  double v = 0.5;
  for (const Look& look : looks()) {
    QWidget row;
    row.resize(120, 60);
    // The handles belong to row, which deletes them at the end of each pass.
    auto* split = new SplitHandle(local(v), &row);
    split->setGeometry(10, 0, 6, 60);
    auto* resize = new ResizeHandle(local(v), 0, 1, false, &row);
    resize->setGeometry(40, 0, 5, 60);
    auto* vertical = new VerticalResizeHandle(local(v), 0, 1, &row);
    vertical->setGeometry(60, 26, 60, 7);
    row.setAutoFillBackground(true);
    // Only one handle is hovered, so each picture has both the highlighted and the resting look.
    hover(vertical, true);
    screenshot(row, "handles", look);
  }
}

}  // namespace
}  // namespace navrillo
