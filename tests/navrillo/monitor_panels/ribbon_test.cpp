// The ribbon over a real engine on fixture trees: which tiles the system group shows, the one
// expanded metric and what the engine hears of it, nested popovers opened and dismissed, the
// ribbon's visibility towards the engine, and a bar narrower than its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "foundation/kit/panel_tile.hpp"
#include "foundation/kit/tile_buttons.hpp"
#include "monitor_panels/cpu_detail_panel.hpp"
#include "monitor_panels/detail/popover.hpp"
#include "monitor_panels/detail/ribbon_buttons.hpp"
#include "monitor_panels/network_detail_panel.hpp"
#include "monitor_panels/tool_panel.hpp"
#include "support.hpp"

namespace navrillo {
namespace {

// A stand-in panel for the kinds whose panels this folder does not build, counting its updates.
class CountingPanel : public MetricDetailPanel {
 public:
  explicit CountingPanel(int* updates) : updates_(updates) { setFixedSize(620, 200); }
  void setFigures(const PanelFigures&) override { ++*updates_; }

 private:
  int* updates_;
};

class RibbonTest : public test::PanelsFixture {
 protected:
  std::optional<PanelGraph> g;
  int updates = 0;
  std::unique_ptr<ToolPanel> ribbon(bool battery) {
    machine(4, battery);
    makeEngine();
    g.emplace(graph());
    auto r = std::make_unique<ToolPanel>(*g);
    r->setDetailPanelFactory(
        [this](MetricKind kind, const PanelGraph& graph, QuitRequest quit) -> MetricDetailPanel* {
          // The memory tile counts the figures it hands on; the others open their own panels.
          if (kind == MetricKind::memory) return new CountingPanel(&updates);
          return standardDetailPanel(kind, graph, quit);
        });
    setEnvironmentPalette(r.get(), Palette::light());
    r->resize(900, ToolPanel::kHeight);
    return r;
  }
  static QList<MetricKind> kinds(const ToolPanel& r) {
    QList<MetricKind> out;
    for (MetricTile* t : r.tiles()) out.append(t->kind());
    return out;
  }
};

TEST_F(RibbonTest, SystemGroupShowsTheEngineKindsWithPowerOnlyWithABattery) {
  for (bool battery : {false, true}) {
    auto r = ribbon(battery);
    r->show();
    QTest::mouseClick(r->systemButton(), Qt::LeftButton);
    ASSERT_TRUE(r->systemPopover() && r->systemPopover()->isVisible());
    QList<MetricKind> expected{MetricKind::cpu, MetricKind::memory, MetricKind::network, MetricKind::disk};
    if (battery) expected.append(MetricKind::power);
    EXPECT_EQ(kinds(*r), expected);
    EXPECT_EQ(r->systemPopover()->content()->size(), QSize(300, 440));
    EXPECT_TRUE(defaults.systemGroupOpen()) << "the toggle stores the choice";
    EXPECT_TRUE(r->systemButton()->isOpen());
    if (battery) {
      EXPECT_EQ(r->tile(MetricKind::power)->tile()->config().title, "Power Draw");
      EXPECT_EQ(r->tile(MetricKind::power)->tile()->config().tint, Palette::light().danger);
    }
    QTest::mouseClick(r->systemButton(), Qt::LeftButton);
    EXPECT_FALSE(r->systemPopover()->isVisible());
    EXPECT_FALSE(defaults.systemGroupOpen());
  }
}

TEST_F(RibbonTest, SummaryAndTilesFollowTheEngine) {
  auto r = ribbon(false);
  r->show();
  EXPECT_EQ(r->systemButton()->text(), "CPU — · Memory —")
      << "before the first sample, whatever the engine holds";
  engine->start();
  clock.advance(2);
  f.put("proc/stat", "cpu  300 0 100 1600 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0\n");
  engine->tick();
  EXPECT_EQ(r->systemButton()->text(),
            QStringLiteral("CPU %1 · Memory %2")
                .arg(engine->state(MetricKind::cpu).headline, engine->state(MetricKind::memory).headline));
  r->toggleSystem();
  const PanelTile* cpu = r->tile(MetricKind::cpu)->tile();
  EXPECT_EQ(cpu->config().value, engine->state(MetricKind::cpu).headline);
  EXPECT_EQ(cpu->config().subtitle, engine->state(MetricKind::cpu).detail);
  EXPECT_EQ(cpu->config().trendLine, engine->state(MetricKind::cpu).history);
  EXPECT_FALSE(cpu->placement().trend) << "one history value draws no trend line";
  EXPECT_EQ(cpu->config().tint, Palette::light().cpu);
  for (const test::Look& look : test::looks()) {
    test::dress(*r, look);
    texts.setDirectionPreference(look.rtl ? LayoutDirectionPreference::rightToLeft
                                          : LayoutDirectionPreference::leftToRight);
    r->toggleSystem();
    r->toggleSystem();
    QCoreApplication::processEvents();
    if (look.rtl) {
      EXPECT_GT(r->systemButton()->x(), r->toolButton("settings")->x()) << "the row starts at the right";
    }
    test::screenshot(*r, QStringLiteral("ribbon-%1").arg(look.name));
    test::screenshot(*r->systemPopover(), QStringLiteral("system-group-%1").arg(look.name));
  }
}

TEST_F(RibbonTest, OneExpandedMetricAndWhatTheEngineHears) {
  auto r = ribbon(false);
  r->show();
  r->toggleSystem();
  QList<std::optional<MetricKind>> heard;
  QObject::connect(engine.get(), &MetricsEngine::expandedKindChanged,
                   [&] { heard.append(engine->expandedKind()); });
  QTest::mouseClick(r->tile(MetricKind::memory)->tile(), Qt::LeftButton, {},
                    r->tile(MetricKind::memory)->tile()->placement().activation.center().toPoint());
  EXPECT_EQ(r->expandedKind(), MetricKind::memory);
  EXPECT_TRUE(r->tile(MetricKind::memory)->tile()->config().isActive);
  ASSERT_TRUE(r->tile(MetricKind::memory)->detailPopover());
  EXPECT_TRUE(r->tile(MetricKind::memory)->detailPopover()->isVisible()) << "the nested popover is open";
  EXPECT_TRUE(r->systemPopover()->isVisible());

  QTest::mouseClick(r->tile(MetricKind::network)->expandButton(), Qt::LeftButton);
  EXPECT_EQ(r->expandedKind(), MetricKind::network);
  EXPECT_FALSE(r->tile(MetricKind::memory)->tile()->config().isActive);
  EXPECT_FALSE(r->tile(MetricKind::memory)->detailPopover()) << "the first popover closed in the same step";
  EXPECT_TRUE(r->tile(MetricKind::network)->detailPopover()->isVisible());
  EXPECT_EQ(heard, (QList<std::optional<MetricKind>>{MetricKind::memory, MetricKind::network}))
      << "never none in between";

  // Dismissing the detail popover (Escape, as a click outside does) collapses the tile.
  QTest::keyClick(r->tile(MetricKind::network)->detailPopover(), Qt::Key_Escape);
  EXPECT_EQ(r->expandedKind(), std::nullopt);
  EXPECT_EQ(engine->expandedKind(), std::nullopt);
  EXPECT_TRUE(r->systemPopover()->isVisible()) << "the group stays open";

  // Pressing the expanded tile again collapses it; a reveal closes an open panel.
  r->tile(MetricKind::cpu)->tile()->config().primaryAction();
  r->tile(MetricKind::cpu)->tile()->config().primaryAction();
  EXPECT_EQ(r->expandedKind(), std::nullopt);
  r->tile(MetricKind::disk)->tile()->config().primaryAction();
  NotificationCenter::shared().post(kExplorerDidReveal);
  EXPECT_EQ(r->expandedKind(), std::nullopt);
  EXPECT_EQ(engine->expandedKind(), std::nullopt);

  // Closing the group collapses the tile; dismissing the group from outside does not store it.
  r->tile(MetricKind::cpu)->tile()->config().primaryAction();
  QTest::keyClick(r->systemPopover(), Qt::Key_Escape);
  EXPECT_FALSE(r->systemOpen());
  EXPECT_EQ(r->expandedKind(), std::nullopt);
  EXPECT_TRUE(defaults.systemGroupOpen()) << "only the toggle stores the choice";
}

TEST_F(RibbonTest, PanelsUpdateOnlyOnChangeAndNeverSpeedTheEngineUp) {
  auto r = ribbon(false);
  r->show();
  engine->start();
  r->toggleSystem();
  r->tile(MetricKind::memory)->tile()->config().primaryAction();
  const int afterOpen = updates;
  EXPECT_EQ(afterOpen, 1);
  // An unchanged snapshot and a changed one: only the change reaches the panel.
  Q_EMIT engine->snapshotChanged();
  EXPECT_EQ(updates, afterOpen);
  clock.advance(2);
  f.put("proc/meminfo",
        "MemTotal: 16000000 kB\nMemFree: 1000000 kB\nMemAvailable: 2000000 kB\nAnonPages: 12000000 kB\n");
  engine->tick();
  EXPECT_EQ(updates, afterOpen + 1);
  const int startsAfterTick = engine->samplerStarts().processes;
  for (int i = 0; i < 5; ++i) Q_EMIT engine->snapshotChanged();
  QTest::qWait(50);
  EXPECT_EQ(engine->samplerStarts().processes, startsAfterTick) << "the panel does not sample";
  EXPECT_EQ(engine->timerInterval(), 2000);
}

TEST_F(RibbonTest, VisibilityReachesTheEngineAndTheStoredGroupOpensOnShow) {
  defaults.setSystemGroupOpen(true);
  auto r = ribbon(false);
  engine->start();
  r->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.get()));
  EXPECT_EQ(engine->timerInterval(), 2000);
  ASSERT_TRUE(test::waitUntil([&] { return r->systemPopover() && r->systemPopover()->isVisible(); }));
  r->hide();
  EXPECT_FALSE(engine->timerInterval()) << "a hidden ribbon samples nothing";
  r->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.get()));
  EXPECT_EQ(engine->timerInterval(), 2000);
}

// The host shows the ribbon first and starts the engine after (a parent's show event comes after
// its children's): the engine still samples on its own cadence, with no tile expanded, while the
// ribbon is on screen, and not while its window is minimized or the ribbon hidden.
TEST_F(RibbonTest, AnOnScreenRibbonSamplesOnItsCadenceWithNoTileExpanded) {
  auto r = ribbon(false);
  r->show();
  engine->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.get()));
  EXPECT_EQ(engine->timerInterval(), 2000) << "the ribbon is on screen";
  EXPECT_EQ(r->systemSummary(), "CPU Measuring… · Memory Measuring…");

  engine->setRefreshInterval(0.05);
  clock.advance(1);
  f.put("proc/stat", "cpu  150 0 150 900 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0\n");
  ASSERT_TRUE(test::waitUntil([&] { return engine->state(MetricKind::memory).history.size() >= 2; }))
      << "the timer ticks by itself";
  EXPECT_FALSE(engine->expandedKind());
  EXPECT_EQ(r->systemSummary(), "CPU 50.0% · Memory 37.5%");

  r->setWindowState(Qt::WindowMinimized);
  EXPECT_FALSE(r->isOnScreen());
  EXPECT_FALSE(engine->timerInterval()) << "a minimized window shows nobody the ribbon";
  r->setWindowState(Qt::WindowNoState);
  r->hide();
  r->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.get()));
  EXPECT_EQ(engine->timerInterval(), 50);
  r->hide();
  EXPECT_FALSE(engine->timerInterval());
  const qsizetype samples = engine->state(MetricKind::memory).history.size();
  QTest::qWait(200);
  EXPECT_EQ(engine->state(MetricKind::memory).history.size(), samples) << "no samples while hidden";
}

// An open panel follows the timer's samples: the CPU panel's gauge, headline and chart and the
// network panel's rate move while the counters do, with nothing else poking the engine.
TEST_F(RibbonTest, OpenPanelsMoveWithTheTimersSamples) {
  auto r = ribbon(false);
  r->show();
  engine->start();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(r.get()));
  engine->setRefreshInterval(0.05);
  r->toggleSystem();
  quint64 busy = 100, idle = 800, received = 1000;
  auto advance = [&] {
    busy += 30;
    idle += 10;
    received += 500'000;
    clock.advance(1);
    f.put("proc/stat", "cpu  " + QByteArray::number(busy) + " 0 100 " + QByteArray::number(idle) +
                           " 0 0 0 0\ncpu0 1 0 1 8 0 0 0 0\n");
    f.put("proc/net/dev",
          "h\nh\n  eth0: " + QByteArray::number(received) + " 0 0 0 0 0 0 0 2000 0 0 0 0 0 0 0\n");
  };

  r->tile(MetricKind::cpu)->tile()->config().primaryAction();
  auto* cpu = qobject_cast<CPUDetailPanel*>(r->tile(MetricKind::cpu)->panel());
  ASSERT_TRUE(cpu);
  // What the panels show after each published sample (the ribbon hands it on before this runs).
  QStringList cpuShown, networkShown;
  NetworkDetailPanel* network = nullptr;
  QObject::connect(engine.get(), &MetricsEngine::snapshotChanged, r.get(), [&] {
    cpuShown.append(cpu->shell()->gauge()->text());
    if (network) networkShown.append(network->gauge()->text());
  });
  const qsizetype points = cpu->shell()->trend()->values().size();
  advance();
  ASSERT_TRUE(test::waitUntil([&] { return cpu->shell()->trend()->values().size() > points; }))
      << "the 60 s chart grows";
  EXPECT_TRUE(cpuShown.contains("75.0%")) << cpuShown.join(", ").toStdString();
  EXPECT_DOUBLE_EQ(cpu->shell()->gauge()->fraction(), 0.75);

  r->tile(MetricKind::network)->tile()->config().primaryAction();
  network = qobject_cast<NetworkDetailPanel*>(r->tile(MetricKind::network)->panel());
  ASSERT_TRUE(network);
  advance();
  ASSERT_TRUE(test::waitUntil([&] { return networkShown.contains("500 KB/s"); }))
      << networkShown.join(", ").toStdString();
}

// The open system button keeps its wash between paints: after the palette's accent, the summary's
// width or the open state changes, it draws what a button made with those at once draws.
TEST(SystemBarButton, TheKeptWashFollowsTheAccentTheSizeAndTheOpenState) {
  auto shot = [](SystemBarButton& b) {
    b.resize(b.sizeHint());
    QImage image(b.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(40, 40, 48));
    b.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  Palette other = Palette::dark();
  other.accent = QColor(0xE0, 0x40, 0x90);
  struct Case {
    const char* name;
    QString summary;
    Palette palette;
    bool open;
  };
  const Case cases[] = {
      {"first", QStringLiteral("CPU 4% · Memory 50%"), Palette::dark(), true},
      {"accent", QStringLiteral("CPU 4% · Memory 50%"), other, true},
      {"wider", QStringLiteral("CPU 100% · Memory 50%"), other, true},
      {"closed", QStringLiteral("CPU 100% · Memory 50%"), other, false},
      {"reopened", QStringLiteral("CPU 9% · Memory 51%"), Palette::dark(), true},
  };
  SystemBarButton kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setEnvironmentPalette(&kept, c.palette);
    kept.setSummary(c.summary);
    kept.setOpen(c.open);
    SystemBarButton fresh;
    setEnvironmentPalette(&fresh, c.palette);
    fresh.setSummary(c.summary);
    fresh.setOpen(c.open);
    const QImage expected = shot(fresh);
    EXPECT_EQ(shot(kept), expected);
    EXPECT_EQ(shot(kept), expected) << "drawn again from the kept wash";
  }
}

TEST_F(RibbonTest, NarrowBarScrollsAndKeepsEveryButton) {
  auto r = ribbon(false);
  r->resize(200, ToolPanel::kHeight);
  r->show();
  EXPECT_GT(r->barRow()->width(), 200);
  EXPECT_GT(r->bar()->horizontalScrollBar()->maximum(), 0);
  for (const QString id : {"terminal", "transfers", "schedule", "notes", "settings"}) {
    ASSERT_TRUE(r->toolButton(id)) << id.toStdString();
    EXPECT_FALSE(r->toolButton(id)->isHidden());
    EXPECT_EQ(r->toolButton(id)->width(), r->toolButton(id)->sizeHint().width()) << "nothing is shortened";
  }
  EXPECT_EQ(r->height(), 48);
}

}  // namespace
}  // namespace navrillo
