// The shell's one "reduce motion" switch: with it on every animated change lands at once and its
// completion runs; with it off the change is animated over its duration and a new change of the
// same property replaces the running one.
#include "foundation/kit/motion.hpp"

#include <gtest/gtest.h>

#include <QPropertyAnimation>
#include <QWidget>

namespace navrillo {
namespace {

// Turns motion on for one test and back off afterwards (the suite runs with it reduced).
struct WithMotion {
  WithMotion() { Motion::setReduced(false); }
  ~WithMotion() { Motion::setReduced(true); }
};

TEST(Motion, ReducedLandsAtOnceOtherwiseAnimatesAndReplaces) {
  QWidget w;
  w.setMaximumHeight(100);
  int done = 0;
  Motion::animate(&w, "maximumHeight", 0, Motion::kUnfoldMs, [&] { ++done; });
  EXPECT_EQ(w.maximumHeight(), 0);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(w.findChildren<QPropertyAnimation*>().isEmpty());

  WithMotion motion;
  Motion::animate(&w, "maximumHeight", 80, Motion::kUnfoldMs, [&] { ++done; });
  auto running = w.findChildren<QPropertyAnimation*>();
  ASSERT_EQ(running.size(), 1);
  EXPECT_EQ(running.first()->duration(), 180);
  EXPECT_EQ(running.first()->easingCurve().type(), QEasingCurve::InOutQuad);
  EXPECT_EQ(done, 1);
  Motion::animate(&w, "maximumHeight", 40, Motion::kMoveMs);
  running = w.findChildren<QPropertyAnimation*>();
  ASSERT_EQ(running.size(), 1);
  EXPECT_EQ(running.first()->duration(), 200);
  EXPECT_EQ(running.first()->endValue().toInt(), 40);
  EXPECT_EQ(done, 1);  // the replaced animation does not report landing
}

}  // namespace
}  // namespace navrillo
