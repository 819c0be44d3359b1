// Which chosen columns a list of a given width shows: the thresholds with every column chosen, the
// walk that stops at the first column that does not fit, and an empty choice.
#include "panes/column_fitting.hpp"

#include <gtest/gtest.h>

namespace navrillo {
namespace {

using C = FileColumn;

TEST(ColumnFitting, ColumnsGiveWayInPriorityOrderAndStopAtTheFirstThatDoesNotFit) {
  const QSet<C> all{C::size, C::modified, C::firstSaved, C::kind};
  struct Case {
    double width;
    QSet<C> chosen;
    QList<C> shown;
  } cases[] = {
      {239, all, {}},
      {240, all, {C::size}},  // exactly 132 left counts as fitting
      {397.9, all, {C::size}},
      {398, all, {C::size, C::modified}},
      {515, all, {C::size, C::modified}},
      {516, all, {C::size, C::modified, C::kind}},
      {673, all, {C::size, C::modified, C::kind}},
      {674, all, {C::size, C::modified, C::firstSaved, C::kind}},
      {5000, all, {C::size, C::modified, C::firstSaved, C::kind}},
      // modified does not fit, so kind is not tried though it alone would.
      {290, {C::modified, C::kind}, {}},
      {420, {C::kind, C::firstSaved}, {C::kind}},
      {1000, {C::kind, C::firstSaved}, {C::firstSaved, C::kind}},  // display order, not priority
      {1000, {}, {}},
      {-10, all, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fitting(c.width, c.chosen), c.shown) << "width " << c.width;
}

}  // namespace
}  // namespace navrillo
