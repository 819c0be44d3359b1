// The panel chrome: the shell's rows and what hides them, its tab bar, the action button's tones
// and busy state, and the list row's parts, colours and cuts.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/panel_file_row.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// The shell, the action button and the list row are tested here as plain widgets or static
// functions, with no engine behind them. Widgets are given a palette or a look, then sized or
// shown, since placement and visibility mean nothing before that; what they report is compared
// with numbers worked out by hand. The row is tested through functions of a rectangle, a config
// and a palette alone. The struct gives the shell tests a disk shell with two empty tabs over a
// content height of 320, and the tab added first starts out selected.
struct ShellWithTabs {
  DetailPanelShell shell{MetricKind::disk, QStringLiteral("Disk")};
  QWidget* first = new QWidget;
  QWidget* second = new QWidget;
  ShellWithTabs() {
    shell.addTab(QStringLiteral("Overview"), first);
    shell.addTab(QStringLiteral("Activity"), second);
    shell.setContentHeight(320);
  }
};

TEST(DetailPanelShell, RowsFooterCaptionAndTabs) {
  // A fresh shell for each look: the checks start from no footer, no caption and tab 0, and the
  // body changes all three.
  for (const test::Look& look : test::looks()) {
    ShellWithTabs s;
    test::dress(s.shell, look);
    s.shell.setDetail(QStringLiteral("↓ 1 MB/s   ↑ 2 MB/s"));
    s.shell.setHistory({0.5});
    s.shell.show();
    s.shell.adjustSize();
    // placement() returns the state of this moment. It has to be read again after every change
    // that moves the parts, as is done below once the footer and caption are set.
    DetailPanelShell::Geometry g = s.shell.placement();
    EXPECT_EQ(s.shell.width(), 620);
    EXPECT_FALSE(g.footer) << "an empty footer hides the footer and its divider";
    EXPECT_FALSE(g.caption);
    EXPECT_EQ(g.content.height(), 320);
    EXPECT_EQ(s.shell.trend()->height(), 34) << "a single value still keeps the card's height";
    EXPECT_EQ(g.trendCard.height(), 34 + 8);
    EXPECT_EQ(s.shell.trendCard()->fill(), withOpacity(metricColor(look.palette, MetricKind::disk),
                                                       look.palette.usesGlassEffect ? 0.1 : 0.18));
    s.shell.grab();  // the gauge and the line take the theme's tint when the shell draws
    EXPECT_EQ(s.shell.gauge()->color(), metricColor(look.palette, MetricKind::disk));
    // Kept from the shell without footer and caption, so that the growth can be shown below
    // without fixing a height that depends on the font.
    const int without = s.shell.sizeHint().height();

    s.shell.setFooter(QStringLiteral("Anything removed goes to the Trash."));
    s.shell.setTrendCaption(QStringLiteral("Disk I/O · last 60 s"));
    s.shell.adjustSize();
    g = s.shell.placement();
    ASSERT_TRUE(g.footer);
    ASSERT_TRUE(g.caption);
    EXPECT_GT(s.shell.height(), without);
    // These are whole-pixel rectangles, whose bottom() is the last row inside them: top + height -
    // 1. A footer that reaches the shell's edge therefore ends at height() - 1, not at height().
    EXPECT_EQ(g.footer->bottom(), s.shell.height() - 1);

    // The tabs sit at the leading end; a click selects at once and shows that tab's content.
    ASSERT_EQ(g.tabs.size(), 2);
    // Under right to left the leading end is the right side, so the first tab lies to the right of
    // the second. The 12 is the inset from the left edge and holds for left to right alone.
    if (look.rtl)
      EXPECT_GT(g.tabs[0].left(), g.tabs[1].left());
    else
      EXPECT_EQ(g.tabs[0].left(), 12);
    // The spy starts after the tabs were added, so the selection made while the shell was built is
    // not counted and the single click below must give exactly 1.
    QSignalSpy changed(&s.shell, &DetailPanelShell::selectionChanged);
    EXPECT_EQ(s.shell.selection(), 0);
    EXPECT_TRUE(s.shell.tabButton(0)->isSelected());
    EXPECT_EQ(s.shell.tabButton(0)->labelColor(), look.palette.accent);
    EXPECT_EQ(s.shell.tabButton(1)->labelColor(), look.palette.textSecondary);
    QTest::mouseClick(s.shell.tabButton(1), Qt::LeftButton);
    EXPECT_EQ(s.shell.selection(), 1);
    EXPECT_EQ(changed.count(), 1);
    // isVisible() is true only while every ancestor is shown too, so these two checks depend on
    // the show() at the top.
    EXPECT_TRUE(s.second->isVisible());
    EXPECT_FALSE(s.first->isVisible());
    EXPECT_EQ(s.shell.placement().content.height(), 320);
    test::screenshot(s.shell, QStringLiteral("shell-%1").arg(look.name));
  }
}

// The tabs are an exclusive choice as assistive technology reads it (radio buttons): the selected one
// is checked, a click on it keeps it so, another selection moves the check, and none is checked while
// none is selected.
TEST(DetailPanelShell, TheSelectedTabReadsAsChecked) {
  ShellWithTabs s;
  s.shell.show();
  // Returns the indexes of all checked tabs, not just the first. Comparing with a whole list thus
  // proves the choice exclusive: two checked tabs would give {0, 1} and fail against {0}.
  auto checked = [&] {
    QList<int> on;
    for (int i : {0, 1}) {
      QAccessibleInterface* tab = QAccessible::queryAccessibleInterface(s.shell.tabButton(i));
      EXPECT_EQ(tab->role(), QAccessible::RadioButton);
      const QAccessible::State state = tab->state();
      EXPECT_TRUE(state.checkable);
      if (state.checked) on.append(i);
    }
    return on;
  };
  EXPECT_EQ(checked(), QList<int>{0});
  QSignalSpy changed(&s.shell, &DetailPanelShell::selectionChanged);
  // A click on the tab already shown would uncheck an ordinary checkable button. Here it must
  // neither do that nor announce a change, hence the count of 0 below.
  QTest::mouseClick(s.shell.tabButton(0), Qt::LeftButton);
  EXPECT_EQ(checked(), QList<int>{0}) << "the tab shown stays checked";
  EXPECT_EQ(changed.count(), 0);
  QTest::mouseClick(s.shell.tabButton(1), Qt::LeftButton);
  EXPECT_EQ(checked(), QList<int>{1});
  s.shell.setSelection(0);
  EXPECT_EQ(checked(), QList<int>{0});
  s.shell.setSelection(-1);
  EXPECT_EQ(checked(), QList<int>{}) << "no tab selected, none checked";
}

TEST(DetailPanelShell, EmptyTabsKeepTheBarAndLongDetailWrapsToTwoLines) {
  DetailPanelShell shell(MetricKind::cpu, QStringLiteral("Processor"));
  // The run of 400 letters has no place to break and the short words after it have many, so the
  // label meets both kinds of text while being held to two lines.
  shell.setDetail(QString(400, QLatin1Char('w')) + QStringLiteral(" a b c d e f g h i j k l m n o p"));
  shell.show();
  shell.adjustSize();
  const DetailPanelShell::Geometry g = shell.placement();
  EXPECT_GE(g.tabBar.height(), 14 + 10) << "insets 7 and 7 and a tab's height";
  // A shell without tabs reports -1, the same value that stands for no selection in the test
  // above.
  EXPECT_EQ(shell.selection(), -1);
  EXPECT_EQ(shell.detailLabel()->lineCount(shell.detailLabel()->width()), 2);
  // At a width of 10000 the whole text fits on one line, so heightForWidth() gives the height of a
  // single line in whatever font is in use, and the label must be twice that.
  EXPECT_EQ(shell.detailLabel()->height(), 2 * shell.detailLabel()->heightForWidth(10000));
  // A fraction beyond either end is passed to the gauge as given; the ring draws it clamped.
  shell.setFraction(1.7);
  EXPECT_EQ(shell.gauge()->fraction(), 1.7);
}

TEST(PanelActionButton, TonesAndBusyState) {
  struct Case {
    PanelActionButton::Tone tone;
    // A pointer to a member names the colour without a palette at hand; it is looked up in the
    // palette under test with palette.*c.fill.
    QColor Palette::*fill;
  };
  const Palette palette = Palette::light();
  for (const Case& c : {Case{PanelActionButton::Tone::neutral, &Palette::accent},
                        Case{PanelActionButton::Tone::danger, &Palette::danger},
                        Case{PanelActionButton::Tone::positive, &Palette::network}}) {
    int clicks = 0;
    PanelActionButton b(QStringLiteral("stop.fill"), QStringLiteral("Cancel"), c.tone, false,
                        [&] { ++clicks; });
    setEnvironmentPalette(&b, palette);
    // The button is never shown or laid out here, so it gets its size by hand. mouseClick() aims
    // at the centre of the widget, which needs a real size.
    b.resize(b.sizeHint());
    EXPECT_EQ(b.fillColor(), palette.*c.fill);
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
  }
  int clicks = 0;
  // Same symbol, title and tone as the danger case above, with the busy flag set: the flag must
  // stop the click while fill and text stay as they were.
  PanelActionButton busy(QStringLiteral("stop.fill"), QStringLiteral("Cancel"),
                         PanelActionButton::Tone::danger, true, [&] { ++clicks; });
  setEnvironmentPalette(&busy, palette);
  busy.resize(busy.sizeHint());
  busy.show();
  QTest::mouseClick(&busy, Qt::LeftButton);
  EXPECT_EQ(clicks, 0) << "a busy button ignores clicks";
  EXPECT_EQ(busy.fillColor(), palette.danger);
  EXPECT_EQ(busy.text(), "Cancel");
  EXPECT_EQ(busy.placement().icon.size(), QSizeF(12, 12));
  test::screenshot(busy, QStringLiteral("action-busy"));
}

TEST(PanelFileRow, PartsColoursAndCuts) {
  const Palette palette = Palette::dark();
  const QRectF rect(0, 0, 400, 30);
  PanelFileRow::Config bare;
  bare.symbol = QStringLiteral("app.dashed");
  bare.title = QStringLiteral("bash");
  bare.value = QStringLiteral("2%");
  // The row's rectangles have fractional coordinates, so right() is the true edge: a row 400 wide
  // with an inset of 12 ends at 388, without the 1 that whole-pixel rectangles take off.
  PanelFileRow::Geometry g = PanelFileRow::geometry(rect, bare, false);
  EXPECT_FALSE(g.check);
  EXPECT_FALSE(g.reveal);
  EXPECT_FALSE(g.subtitle);
  EXPECT_EQ(g.symbol.left(), 12);
  EXPECT_EQ(g.symbol.width(), 15);
  EXPECT_EQ(g.value.right(), 400 - 12);
  // Without a colour of its own the symbol takes the secondary text colour, and being selected
  // does not change that.
  bare.isSelected = true;
  EXPECT_EQ(PanelFileRow::symbolColor(bare, palette), palette.textSecondary);

  PanelFileRow::Config emptySub = bare;
  // Sets the subtitle to an empty string, whereas bare never sets it. Both must give the same
  // height, or a process with an empty path would leave a blank line.
  emptySub.subtitle = QString();
  EXPECT_EQ(PanelFileRow::height(emptySub), PanelFileRow::height(bare)) << "an empty subtitle is no subtitle";

  // Filled in by position. The strings and the three flags at the end have like types, so a change
  // in the order of the Config fields would still compile and quietly swap their meaning here.
  PanelFileRow::Config full{
      QStringLiteral("app.dashed"),
      QStringLiteral("a very long process name ") + QString(80, QLatin1Char('x')) + QStringLiteral(" end"),
      QStringLiteral("/usr/bin/thing"),
      QStringLiteral("12.5%"),
      palette.cpu,
      true,
      true,
      true};
  g = PanelFileRow::geometry(rect, full, false);
  ASSERT_TRUE(g.check && g.reveal && g.subtitle);
  EXPECT_LT(g.check->left(), g.symbol.left());
  EXPECT_LT(g.value.right(), g.reveal->left());
  EXPECT_EQ(g.reveal->size(), QSizeF(18, 18));
  // The cut depends on the width that geometry() left for the title after the other parts took
  // theirs, so the two calls belong together. The 80 letters in the middle make the title too long
  // for the row.
  const QString shown = PanelFileRow::shownTitle(full, g.title.width());
  EXPECT_TRUE(shown.startsWith(QStringLiteral("a very"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral(" end"))) << "the middle goes, start and end stay";
  EXPECT_EQ(PanelFileRow::checkColor(full, palette), palette.accent);
  full.isSelected = false;
  EXPECT_EQ(PanelFileRow::checkColor(full, palette), palette.textTertiary) << "hover does not change it";
  EXPECT_EQ(PanelFileRow::revealColor(palette, true), palette.accent);
  EXPECT_EQ(PanelFileRow::revealColor(palette, false), palette.textTertiary);
  EXPECT_EQ(PanelFileRow::symbolColor(full, palette), palette.cpu);

  // Mirroring turns x into 400 - x: an edge 12 from the left becomes one at 388, and a reveal
  // button ending at 388 starts its mirrored place at 12.
  const PanelFileRow::Geometry r = PanelFileRow::geometry(rect, full, true);
  EXPECT_EQ(r.check->right(), 400 - 12) << "right to left mirrors the row";
  EXPECT_EQ(r.reveal->left(), 12);
}

}  // namespace
}  // namespace navrillo
