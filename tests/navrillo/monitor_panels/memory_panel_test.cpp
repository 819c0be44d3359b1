// The memory panel: its figures from the engine's snapshot (headline, pressure fraction, the bar's
// segments, which are not normalised), the swap tab's two states, and the consumers with their quit
// actions where quitting is allowed and the system monitor where it is not.
#include <gtest/gtest.h>

#include <QTest>

#include "foundation/formatters.hpp"
#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/memory_detail_panel.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/ranked_process_list.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

TEST(MemoryFigures, HeadlineFractionAndSegments) {
  struct Case {
    const char* name;
    MemorySnapshot snapshot;
    QString headline;
    double fraction;
    QList<double> segments;  // on a 200-point bar
  };
  // The last number of each snapshot drives the fraction: 40 gives 0.6, 0 gives 1 and 100 gives 0,
  // whatever the other counts say. Segments are counts over the total, times the bar's 200 points:
  // with a total of 100, the counts 25, 10, 5 and 50 give 50, 20, 10 and 100. Counts of 80 and 40
  // give 160 and 80, which together pass 200 and are still returned uncut.
  const Case cases[] = {
      {"before the first sample", {}, "0.0%", 0, {0, 0, 0, 0}},
      {"no total: no segments",
       {0, 50, 50, 50, 50, 0, 0, 0, MemorySnapshot::Pressure::normal, 40},
       "60.0%",
       0.6,
       {0, 0, 0, 0}},
      {"nothing free",
       {100, 25, 10, 5, 50, 10, 0, 0, MemorySnapshot::Pressure::critical, 0},
       "100%",
       1,
       {50, 20, 10, 100}},
      {"more than the total is cut by the bar, not scaled",
       {100, 80, 40, 0, 0, 0, 0, 0, MemorySnapshot::Pressure::warning, 0},
       "100%",
       1,
       {160, 80, 0, 0}},
      {"a negative count is no segment",
       {100, -10, 0, 0, 0, 0, 0, 0, MemorySnapshot::Pressure::normal, 100},
       "0.0%",
       0,
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Headline and segments are static functions of the snapshot, so these cases need neither an
    // engine nor a widget.
    EXPECT_EQ(MemoryDetailPanel::headline(c.snapshot, AppLanguage::en), c.headline);
    EXPECT_DOUBLE_EQ(c.snapshot.pressureFraction(), c.fraction);
    EXPECT_EQ(MemoryDetailPanel::segments(c.snapshot, 200), c.segments);
  }
}

// A fixture whose engine has already sampled a fixed memory file, so the figures in the tests can
// be worked out by hand. The order in SetUp matters: the machine's files first, then the memory
// file, then the engine and its first tick.
class MemoryPanelTest : public test::PanelsFixture {
 protected:
  void SetUp() override {
    PanelsFixture::SetUp();
    machine(1, false);
    // Half of the total is available, 8000000 of 16000000 kB, which makes the panel's pressure
    // 50%. The tile's 37.5% equals 6000000 of 16000000. Swap has a size and 500000 kB of it in
    // use, so the swap tab starts with its rows. Changing a number here changes the texts expected
    // below.
    f.put("proc/meminfo",
          "MemTotal: 16000000 kB\nMemFree: 4000000 kB\nMemAvailable: 8000000 kB\nAnonPages: 6000000 kB\n"
          "Cached: 3000000 kB\nSwapTotal: 2000000 kB\nSwapFree: 1500000 kB\n");
    makeEngine();
    engine->tick();
    // The engine reads the breakdown for the expanded memory tile.
    engine->setExpanded(MetricKind::memory);
  }
  // The amount is a fixed text and not derived from the usage, since the consumer tests look at
  // names, menus and process ids.
  static RankedProcess ranked(qint32 pid, const char* name) {
    ProcessUsage u;
    u.pid = pid;
    u.name = QString::fromLatin1(name);
    u.executablePath = QStringLiteral("/usr/bin/") + u.name;
    return {u, QStringLiteral("1 GB")};
  }
};

// The panel's headline and the tile's figure are written alike in every language: the number and
// its percent sign in the language's order, never the sign first in English.
TEST_F(MemoryPanelTest, HeadlineAndTileShareThePercentFormOfTheLanguage) {
  struct Case {
    AppLanguage language;
    const char *panel, *tile;
  };
  // English and German differ in the decimal mark and in the no-break space before the sign,
  // French has the narrow no-break space U+202F there, and Turkish puts the sign first. The spaces
  // are written as escapes because they cannot be told apart by eye.
  for (const Case& c :
       {Case{AppLanguage::en, "50.0%", "37.5%"}, Case{AppLanguage::de, "50,0\u00a0%", "37,5\u00a0%"},
        Case{AppLanguage::fr, "50,0\u202f%", "37,5\u202f%"}, Case{AppLanguage::tr, "%50,0", "%37,5"}}) {
    SCOPED_TRACE(rawValue(c.language).toStdString());
    // The language changes before the tick, and the panel is built after both, so the engine's
    // headline and the panel's text are both made under the new language.
    texts.setLanguage(c.language);
    engine->tick();
    MemoryDetailPanel p(graph(), [](const ProcessUsage&, bool) {});
    PanelFigures figures;
    figures.state = engine->state(MetricKind::memory);
    figures.memory = engine->memorySnapshot();
    p.setFigures(figures);
    // The two numbers differ on purpose: the panel's gauge shows the pressure from the snapshot,
    // the tile the headline in the metric's state. What they share is the form.
    EXPECT_EQ(p.shell()->gauge()->text(), QString::fromUtf8(c.panel));
    EXPECT_EQ(engine->state(MetricKind::memory).headline, QString::fromUtf8(c.tile));
  }
}

TEST_F(MemoryPanelTest, BreakdownAndSwapFollowTheEnginesSnapshot) {
  const MemorySnapshot m = engine->memorySnapshot();
  // Both sizes must be above zero for the rest to mean anything: the total is the divisor of the
  // segment width below, and without a swap size the tab would show its note in place of the rows.
  ASSERT_GT(m.total, 0);
  ASSERT_GT(m.swapTotal, 0);
  MemoryDetailPanel p(graph(), [](const ProcessUsage&, bool) {});
  PanelFigures figures;
  figures.state = engine->state(MetricKind::memory);
  figures.memory = m;
  p.setFigures(figures);
  // Fixed to the light palette, because a segment's colour is compared with that palette further
  // down.
  setEnvironmentPalette(&p, Palette::light());
  p.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(p.shell()->detailLabel()->text(), Formatters::bytes(m.app + m.wired + m.compressed) + " of " +
                                                  Formatters::bytes(m.total) + " in use · pressure " +
                                                  texts.t(MemorySnapshot::labelKey(m.pressure)))
      << "the file cache and free memory are not in use";
  EXPECT_DOUBLE_EQ(p.shell()->gauge()->fraction(), m.pressureFraction())
      << "pressure, not the metric's fraction";
  EXPECT_EQ(p.shell()->gauge()->text(), "50.0%");
  EXPECT_EQ(p.legendValue(0)->text(), Formatters::bytes(m.app));
  EXPECT_EQ(p.legendValue(3)->text(), Formatters::bytes(m.cached));
  EXPECT_EQ(p.legendValue(4)->text(), Formatters::bytes(m.free));
  const QList<QRectF> rects = p.bar()->segmentRects();
  ASSERT_EQ(rects.size(), 4);
  // The first segment is the apps' share of the total, laid over the bar's actual width. A
  // tolerance of 0.01 allows for rounding in the layout.
  EXPECT_NEAR(rects[0].width(), double(m.app) / double(m.total) * p.bar()->width(), 0.01);
  EXPECT_EQ(p.bar()->segmentColors()[1], Palette::light().danger);
  EXPECT_EQ(p.shell()->footerLabel()->text(), "Free memory is wasted memory; Linux uses it as a file cache.");
  // The three tabs have the same content height, so the panel does not jump when the user
  // switches. Events are processed before the height is read, so that a pending layout has been
  // applied.
  for (int tab : {0, 1, 2}) {
    p.shell()->setSelection(tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.shell()->placement().content.height(), MemoryDetailPanel::kContentHeight);
  }
  // The loop above ended on tab 2, the swap tab, which is why its rows can be visible here.
  EXPECT_TRUE(p.swapRows()->isVisible());
  EXPECT_FALSE(p.swapNone()->isVisible());
  EXPECT_EQ(p.swapUsed()->text(), Formatters::bytes(m.swapUsed));
  for (const test::Look& look : test::looks()) {
    test::dress(p, look);
    // Tab 1 is left out because it has no processes here; the consumers test takes its own picture
    // with rows in it.
    for (int tab : {0, 2}) {
      p.shell()->setSelection(tab);
      QCoreApplication::processEvents();
      test::screenshot(p, QStringLiteral("memory-%1-%2").arg(tab == 0 ? "breakdown" : "swap", look.name));
    }
  }

  // Swap in use but no swap size: the note, not the rows.
  figures.memory.swapTotal = 0;
  // The used amount is above zero while the size is zero, so the check shows that the size decides
  // between rows and note. The swap tab is still selected from the last round of pictures, and
  // without that neither part could be visible.
  figures.memory.swapUsed = 4096;
  p.setFigures(figures);
  EXPECT_FALSE(p.swapRows()->isVisible());
  EXPECT_TRUE(p.swapNone()->isVisible());
  EXPECT_EQ(p.swapNone()->text(), "Swap is not in use");
}

TEST_F(MemoryPanelTest, ConsumersQuitThroughTheRibbonOrOpenTheSystemMonitor) {
  // Runs the same steps with quitting allowed and not allowed. The capability is set on a copy of
  // the graph before the panel is built from it.
  for (bool forceQuit : {true, false}) {
    SCOPED_TRACE(forceQuit);
    PanelGraph g = graph();
    g.capabilities.forceQuit = forceQuit;
    // Collects what the panel asks for in place of ending a process. It is declared before the
    // panel because the panel's callback refers to it.
    QList<std::pair<qint32, bool>> requests;
    MemoryDetailPanel p(g, [&](const ProcessUsage& u, bool force) { requests.append({u.pid, force}); });
    p.show();
    ASSERT_TRUE(p.actionButton());
    EXPECT_EQ(p.actionButton()->text(), "Open System Monitor") << "no ranked processes";
    p.shell()->setSelection(int(MemoryDetailPanel::Tab::consumers));
    EXPECT_TRUE(p.consumers()->showsEmptyNote());
    EXPECT_EQ(p.consumers()->emptyNote()->text(), "No significant usage right now");

    PanelFigures figures;
    // The order counts: the button acts on the first row, process 40, while the menu opened below
    // belongs to row 1, process 41.
    figures.state.topProcesses = {ranked(40, "browser"), ranked(41, "editor")};
    p.setFigures(figures);
    ASSERT_FALSE(p.consumers()->showsEmptyNote());
    const QList<RankedProcessList::MenuItem> menu = p.consumers()->menuFor(1);
    if (forceQuit) {
      EXPECT_EQ(p.actionButton()->text(), "Quit browser");
      EXPECT_EQ(p.actionButton()->tone(), PanelActionButton::Tone::danger);
      // The click comes before the two menu actions, so the list compared below starts with 40
      // without force, then has 41 without and with it.
      QTest::mouseClick(p.actionButton(), Qt::LeftButton);
      ASSERT_EQ(menu.size(), 2);
      EXPECT_EQ(menu[0].title, "Quit");
      EXPECT_EQ(menu[1].title, "Force Quit");
      EXPECT_TRUE(menu[1].destructive);
      menu[0].action();
      menu[1].action();
      EXPECT_EQ(requests, (QList<std::pair<qint32, bool>>{{40, false}, {41, false}, {41, true}}));
      test::screenshot(p, "memory-consumers");
    } else {
      EXPECT_EQ(p.actionButton()->text(), "Open System Monitor")
          << "rows listed, but quitting is not allowed";
      ASSERT_EQ(menu.size(), 1);
      EXPECT_EQ(menu[0].title, "Open System Monitor");
      // The desktop belongs to the fixture and keeps its record of calls, so the check works with
      // a difference: one call from the menu and one from the button make two.
      const qsizetype before = desktop.calls.count("monitor");
      menu[0].action();
      QTest::mouseClick(p.actionButton(), Qt::LeftButton);
      EXPECT_EQ(desktop.calls.count("monitor"), before + 2);
      EXPECT_TRUE(requests.isEmpty());
    }
  }
}

}  // namespace
}  // namespace navrillo
