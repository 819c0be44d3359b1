// The power panel: over an engine on a fixture battery through the ribbon, the charge bar's colour
// and width, the source and cycles rows with and without a reading, the draw, and the consumers tab
// that only a system with per-process energy figures offers.
#include <gtest/gtest.h>

#include "foundation/kit/gauges.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/panel_action_button.hpp"
#include "monitor_panels/power_detail_panel.hpp"
#include "monitor_panels/ranked_process_list.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// The bar's width is the fraction held to 0..1 and multiplied by the full width; low is judged
// separately, with 0.2 as its limit.
TEST(PowerChargeBar, ColourAndWidth) {
  struct Case {
    double fraction, width;
    bool low;
  };
  // On a bar 100 wide, 0.19 gives 19 and is low, while exactly 0.2 gives 20 and is not. 1.7 stops
  // at 100, and -0.5 at 0, where it still counts as low.
  for (const Case& c : {Case{0.19, 19, true}, Case{0.2, 20, false}, Case{1.7, 100, false}, Case{0, 0, true},
                        Case{-0.5, 0, true}}) {
    EXPECT_DOUBLE_EQ(PowerDetailPanel::chargeWidth(c.fraction, 100), c.width) << c.fraction;
    EXPECT_EQ(PowerDetailPanel::chargeIsLow(c.fraction), c.low) << c.fraction;
  }
  // NaN fails every ordered comparison, so a clamp built on comparisons alone may let it through;
  // the width must come out as 0.
  EXPECT_EQ(PowerDetailPanel::chargeWidth(std::nan(""), 100), 0);
}

class PowerPanelTest : public test::PanelsFixture {};

TEST_F(PowerPanelTest, BatteryReadingThroughTheRibbon) {
  machine(2, true);
  makeEngine();
  PanelGraph g = graph();
  ToolPanel r(g);
  setEnvironmentPalette(&r, Palette::light());
  r.resize(900, 48);
  r.show();
  engine->start();
  r.toggleSystem();
  ASSERT_TRUE(r.tile(MetricKind::power));
  r.tile(MetricKind::power)->expandButton()->click();
  auto* p = qobject_cast<PowerDetailPanel*>(r.tile(MetricKind::power)->panel());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tabs(),
            (QList<PowerDetailPanel::Tab>{PowerDetailPanel::Tab::battery, PowerDetailPanel::Tab::draw}))
      << "no energy figures per process on Linux: no consumers tab";
  EXPECT_EQ(p->shell()->tabCount(), 2);
  // The panel mixes two metrics: the gauge's arc and the detail label follow power, while the
  // gauge's text and the trend follow battery.
  const MetricState& power = engine->state(MetricKind::power);
  const MetricState& battery = engine->state(MetricKind::battery);
  EXPECT_DOUBLE_EQ(p->shell()->gauge()->fraction(), power.fraction);
  EXPECT_EQ(p->shell()->gauge()->text(), battery.headline);
  EXPECT_EQ(p->shell()->trend()->values(), battery.history);
  EXPECT_EQ(p->shell()->detailLabel()->text(), power.detail);
  ASSERT_TRUE(p->sourceRow()->isVisible());
  EXPECT_EQ(p->sourceSymbol()->symbol(), "battery.50percent");
  EXPECT_EQ(p->sourceText(), "Battery");
  EXPECT_EQ(p->cyclesText(), "0");
  EXPECT_EQ(p->batteryDetail()->text(), battery.detail);
  EXPECT_EQ(p->wattsText(), "12.0 W");
  EXPECT_EQ(p->actionButton()->symbol(), "speedometer");
  const QList<QColor> colours = p->chargeBar()->segmentColors();
  ASSERT_EQ(colours.size(), 1);
  EXPECT_EQ(colours[0], Palette::light().network) << "95 % is not low";
  for (const test::Look& look : test::looks()) {
    test::dress(*p, look);
    QCoreApplication::processEvents();
    test::screenshot(*p, QStringLiteral("power-%1").arg(look.name));
  }

  // On the adapter.
  f.put("sys/class/power_supply/AC/online", "1");
  f.put("sys/class/power_supply/BAT0/status", "Charging");
  // The clock moves only by hand, so it is advanced before the tick. The test calls nothing on the
  // panel: the new source has to reach it from the engine.
  clock.advance(2);
  engine->tick();
  EXPECT_EQ(p->sourceSymbol()->symbol(), "powerplug");
  EXPECT_EQ(p->sourceText(), "Adapter");
}

TEST_F(PowerPanelTest, WithoutAReadingAndWithConsumers) {
  machine(1, false);
  makeEngine();
  PanelGraph g = graph();
  PowerDetailPanel bare(g, [](const ProcessUsage&, bool) {});
  PanelFigures figures;
  figures.battery.detail = QStringLiteral("No battery reading");
  bare.setFigures(figures);
  // This panel is never shown, so isVisible() would be false for its rows whatever setFigures did;
  // isHidden() tells that the row itself is hidden.
  EXPECT_TRUE(bare.sourceRow()->isHidden());
  EXPECT_TRUE(bare.cyclesRow()->isHidden());
  EXPECT_EQ(bare.batteryDetail()->text(), "No battery reading");

  // Set before the next panel is built, since its constructor takes the graph and the third tab
  // depends on this flag.
  g.capabilities.perProcessEnergy = true;
  QList<std::pair<qint32, bool>> requests;
  PowerDetailPanel p(g, [&](const ProcessUsage& u, bool force) { requests.append({u.pid, force}); });
  ASSERT_EQ(p.shell()->tabCount(), 3);
  EXPECT_EQ(p.shell()->tabButton(2)->text(), "Consumers");
  EXPECT_TRUE(p.consumers()->showsEmptyNote());
  ProcessUsage hog;
  hog.pid = 31;
  hog.name = QStringLiteral("hog");
  figures.state.topProcesses = {{hog, QStringLiteral("3.2")}};
  p.setFigures(figures);
  EXPECT_EQ(p.actionButton()->text(), "Quit hog");
  p.actionButton()->click();
  // Entry 1 of the first row's menu forces the quit, where the action button asks with force
  // false; hence {31, false} and then {31, true}.
  p.consumers()->menuFor(0)[1].action();
  EXPECT_EQ(requests, (QList<std::pair<qint32, bool>>{{31, false}, {31, true}}));
  // Per-process energy is still on here, so the drop from three tabs to two shows that consumers
  // needs both capabilities.
  g.capabilities.fullProcessTable = false;
  EXPECT_EQ(PowerDetailPanel::available(g.capabilities).size(), 2) << "without the process table";
}

}  // namespace
}  // namespace navrillo
