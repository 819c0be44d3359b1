// The ribbon over this machine's own /proc and /sys: the tiles the engine offers here, the CPU
// panel's figures after a real sample, and the disk panel's volume.
#include <gtest/gtest.h>

#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/panel_widgets.hpp"
#include "monitor/disk_inventory.hpp"
#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/detail_panel_shell.hpp"
#include "monitor_panels/disk_detail_panel.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

TEST(LiveMachine, RibbonAndPanelsOverTheRealProc) {
  // Declared first and so destroyed last: the settings file and the trash folder used by the
  // objects below lie in this directory.
  QTemporaryDir dir;
  UserDefaults store(dir.filePath("d.json"));
  Defaults defaults(store);
  LocalizationManager texts(defaults, AppLanguage::en);
  test::RecordingDesktop desktop;
  AppState app(defaults, QDir::homePath(), desktop);
  MetricsEngine engine(texts, defaults);
  DiskInventory inventory(defaults, QDir::homePath(), dir.filePath("trash"), DiskInventory::Timings{});
  test::TestGraph world(dir.path(), defaults, texts, desktop);
  // The graph comes from the test world, but its metrics and disks are replaced by the real engine
  // and inventory above, so the ribbon shows this machine's figures.
  PanelGraph graph(world.over(app, [&](test::GraphParts& parts) {
    parts.metrics = &engine;
    parts.disks = &inventory;
  }));
  ToolPanel r(graph);
  r.resize(900, 48);
  r.show();
  engine.setRefreshInterval(0.5);
  engine.start();
  r.toggleSystem();
  QList<MetricKind> kinds{MetricKind::cpu, MetricKind::memory, MetricKind::network, MetricKind::disk};
  // The power tile is expected where the engine reports a battery, so the same check holds on a
  // laptop and on a machine without one. The comparison covers the order of the tiles too.
  if (engine.hasBattery()) kinds.append(MetricKind::power);
  QList<MetricKind> shown;
  for (MetricTile* t : r.tiles()) shown.append(t->kind());
  EXPECT_EQ(shown, kinds);

  r.setExpandedKind(MetricKind::cpu);
  auto* cpu = qobject_cast<CPUDetailPanel*>(r.tile(MetricKind::cpu)->panel());
  ASSERT_TRUE(cpu);
  // The label is empty until a sample reaches the panel, so the test waits for text before it
  // looks at the wording.
  ASSERT_TRUE(test::waitUntil([&] { return !cpu->shell()->detailLabel()->text().isEmpty(); }));
  EXPECT_TRUE(cpu->shell()->detailLabel()->text().contains(QStringLiteral(" cores · ")));
  EXPECT_GT(SystemInfoProbe::current().totalCores, 0);

  r.setExpandedKind(MetricKind::disk);
  auto* disk = qobject_cast<DiskDetailPanel*>(r.tile(MetricKind::disk)->panel());
  ASSERT_TRUE(disk);
  // The disk facts also arrive later. The summary is checked once a volume size above zero is
  // known.
  ASSERT_TRUE(test::waitUntil([&] { return inventory.facts().total > 0; }));
  EXPECT_TRUE(disk->capacitySummary()->isVisible());
  engine.stop();
}

}  // namespace
}  // namespace navrillo
