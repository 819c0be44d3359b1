// The engine over a fixture tree with a hand-moved clock: priming, one tick's figures, the gauge
// scales, timers for hidden and background states, publishing only on change, the battery tile,
// and the per-process samplers' cadences for the expanded card.
#include "monitor/metrics_engine.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "fixture.hpp"
#include "foundation/localization.hpp"

namespace navrillo {
namespace {

// Drives the engine by hand through text files and a clock that moves only when a test advances
// it, so each rate has an exact expected value. A test writes counters, builds the engine, calls
// start() for a baseline, then advances the clock, rewrites the counters and calls tick(); the
// figures come from the two readings and the seconds between them. Advancing the clock alone runs
// nothing. Process samplers and the real timer finish later, so tests of those wait for a result
// instead of reading it straight after the call.
class EngineTest : public ::testing::Test {
 protected:
  test::FixtureRoot f;
  test::ManualClock clock;
  // The order of these fields matters: the store needs the directory, the defaults need the store
  // and the texts need the defaults. The engine is handed the last two, so a test's local engine
  // must go before the fixture does.
  QTemporaryDir settingsDir;
  UserDefaults store{settingsDir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};

  // Writes the three counter files in the kernel's column layout, with totals since boot rather
  // than rates. Received bytes are the first column after the interface name and sent bytes the
  // ninth. Disk figures are sectors of 512 bytes. The single cpu0 row is what makes the engine
  // report one core.
  void counters(quint64 busy, quint64 idle, quint64 rx, quint64 tx, quint64 readSectors,
                quint64 writeSectors) {
    f.put("proc/stat", "cpu  " + QByteArray::number(busy) + " 0 0 " + QByteArray::number(idle) +
                           " 0 0 0 0\ncpu0 0 0 0 0\n");
    f.put("proc/net/dev", "h\nh\n  eth0: " + QByteArray::number(rx) + " 0 0 0 0 0 0 0 " +
                              QByteArray::number(tx) + " 0 0 0 0 0 0 0\n");
    f.put("proc/diskstats", "8 0 sda 0 0 " + QByteArray::number(readSectors) + " 0 0 0 " +
                                QByteArray::number(writeSectors) + " 0 0 0 0\n");
  }
  void SetUp() override {
    f.put("sys/block/sda/device/model", "disk");
    // The memory gauge reads 0.5 from these figures: 500 kB of anonymous pages over 1000 kB in
    // total. MemFree alone would suggest 0.9.
    f.put("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nAnonPages: 500 kB\n");
    counters(0, 0, 0, 0, 0, 0);
  }
  std::unique_ptr<MetricsEngine> engine() {
    return std::make_unique<MetricsEngine>(texts, defaults, f.root, clock.fn());
  }
};

TEST_F(EngineTest, StartMeasuresThenOneTickFillsEveryGauge) {
  auto e = engine();
  QSignalSpy published(e.get(), &MetricsEngine::snapshotChanged);
  // The first reading only sets a baseline, since a rate needs two. One publication covers the six
  // placeholder states.
  e->start();
  EXPECT_EQ(published.count(), 1);
  for (MetricKind k : MetricKinds::all()) {
    EXPECT_EQ(e->state(k).headline, "Measuring…");
    EXPECT_EQ(e->state(k).fraction, 0);
  }
  clock.advance(2);
  // CPU: 8137 busy of 10,000 ticks is 0.8137, which the gauge rounds to the nearest 0.005, giving
  // 0.815, while the headline formats the unrounded figure as 81.4%. Disk: 10,000 sectors of 512
  // bytes over 2 s is 2,560,000 B/s.
  counters(8137, 1863, 2'000'000, 1'000'000, 0, 10'000);  // 1 MB/s in, 0.5 out; 2.56 MB/s written
  e->tick();
  EXPECT_DOUBLE_EQ(e->state(MetricKind::cpu).fraction, 0.815);
  EXPECT_EQ(e->state(MetricKind::cpu).headline, "81.4%");
  EXPECT_EQ(e->state(MetricKind::cpu).detail, "1 cores · 0 processes");
  EXPECT_DOUBLE_EQ(e->state(MetricKind::memory).fraction, 0.5);
  EXPECT_EQ(e->state(MetricKind::memory).history, (QList<double>{0.5}));
  EXPECT_DOUBLE_EQ(e->state(MetricKind::network).fraction, 1.0) << "1.5 MB/s over a 1 MB/s scale";
  EXPECT_EQ(e->state(MetricKind::network).headline, "1.5 MB/s");
  EXPECT_EQ(e->diskIO().write, 2'560'000);
  EXPECT_EQ(e->diskIO().writeHistory, (QList<double>{2'560'000}));
  EXPECT_EQ(e->state(MetricKind::disk).headline, "2.6 MB/s") << "the write rate alone";
  EXPECT_DOUBLE_EQ(e->state(MetricKind::disk).fraction, 0.26);

  // Counters that went backwards read as no traffic, never as a negative rate.
  clock.advance(2);
  // The CPU counters repeat the last reading, so the busy share would be zero over zero; no sample
  // is added. Network and disk do get a sample, of zero.
  counters(8137, 1863, 10, 10, 0, 0);
  e->tick();
  EXPECT_EQ(e->state(MetricKind::network).history.last(), 0.0);
  EXPECT_EQ(e->diskIO().write, 0);
  EXPECT_EQ(e->state(MetricKind::cpu).history.size(), 1) << "a zero CPU delta leaves the CPU state alone";
}

TEST_F(EngineTest, NetworkScaleDecaysToItsFloor) {
  auto e = engine();
  e->start();
  quint64 rx = 0;
  clock.advance(1);
  // A burst of 10 MB in one second lifts the scale far above its floor, so that the later ticks
  // have something to decay from.
  rx += 10'000'000;
  counters(0, 0, rx, 0, 0, 0);
  e->tick();
  EXPECT_EQ(e->state(MetricKind::network).fraction, 1.0);
  // The counter file stays as it is while the clock moves, so each of these ticks measures zero
  // traffic and lets the scale sink.
  for (int i = 0; i < 250; ++i) {
    clock.advance(1);
    e->tick();
  }
  clock.advance(1);
  // 131,072 B/s filling half the gauge puts the floor at about 262,144 B/s. By now 252 ticks have
  // run, yet the history holds just the last 60.
  rx += 131'072;
  counters(0, 0, rx, 0, 0, 0);
  e->tick();
  EXPECT_DOUBLE_EQ(e->state(MetricKind::network).fraction, 0.5);
  EXPECT_EQ(e->state(MetricKind::network).history.size(), 60);
}

TEST_F(EngineTest, TimerFollowsVisibilityActivityAndInterval) {
  auto e = engine();
  EXPECT_FALSE(e->timerInterval()) << "no timer before start";
  e->start();
  EXPECT_EQ(e->timerInterval(), 2000);
  e->setAppActive(false);
  EXPECT_EQ(e->timerInterval(), 10000);
  // The background interval is not a fixed multiple of the chosen one: 2 s gives 10 s, while 0.5 s
  // gives 5 s. The new value takes effect at once and is also stored in the defaults.
  e->setRefreshInterval(0.5);
  EXPECT_EQ(e->timerInterval(), 5000);
  EXPECT_EQ(defaults.refreshInterval(), 0.5);
  e->setAppActive(true);
  EXPECT_EQ(e->timerInterval(), 500);
  e->setBrevaneVisible(false);
  EXPECT_FALSE(e->timerInterval());
  e->setBrevaneVisible(true);
  EXPECT_EQ(e->timerInterval(), 500);
  e->stop();
  EXPECT_FALSE(e->timerInterval());
  // Becoming visible restarts the timer only for an engine that is started, so hiding and showing
  // after stop() must leave it without one.
  e->setBrevaneVisible(false);
  e->setBrevaneVisible(true);
  EXPECT_FALSE(e->timerInterval()) << "stopped engines get no timer back";
}

TEST_F(EngineTest, TheTimerTicks) {
  auto e = engine();
  e->setRefreshInterval(0.05);
  e->start();
  // The timer runs on real time although the hand-moved clock stands still. Memory is the gauge to
  // wait for because it is a level and needs no elapsed seconds.
  EXPECT_TRUE(test::waitUntil([&] { return !e->state(MetricKind::memory).history.isEmpty(); }));
}

TEST_F(EngineTest, ExpandingTicksOnceAndCollapsingEmptiesTheListsOnly) {
  f.put("sys/class/power_supply/BAT0/type", "Battery");
  f.put("sys/class/power_supply/BAT0/capacity", "85");
  f.put("sys/class/power_supply/BAT0/status", "Charging");
  auto e = engine();
  e->start();
  e->setExpanded(MetricKind::memory);
  // Opening the card that is already open is no change, so it adds no second tick and the history
  // stays at one value.
  e->setExpanded(MetricKind::memory);
  EXPECT_EQ(e->state(MetricKind::memory).history.size(), 1);
  const MemorySnapshot refreshed = e->memorySnapshot();
  EXPECT_EQ(refreshed.total, 1000 * 1024);
  f.put("proc/meminfo", "MemTotal: 2000 kB\nMemFree: 100 kB\n");
  e->tick();
  EXPECT_EQ(e->memorySnapshot(), refreshed) << "read when the card opens, not on every tick";
  const MetricState battery = e->state(MetricKind::battery);
  QSignalSpy published(e.get(), &MetricsEngine::snapshotChanged);
  e->setExpanded(std::nullopt);
  for (MetricKind k :
       {MetricKind::cpu, MetricKind::memory, MetricKind::network, MetricKind::disk, MetricKind::power})
    EXPECT_TRUE(e->state(k).topProcesses.isEmpty());
  EXPECT_EQ(e->state(MetricKind::battery), battery);
  // The count is taken after a second collapse, so it covers the sampling switch alone. The switch
  // stores its preference even when there is nothing to publish.
  e->setExpanded(std::nullopt);
  const auto after = published.count();
  e->setProcessNetworkSampling(false);  // nothing to empty: nothing is published
  EXPECT_EQ(published.count(), after);
  EXPECT_FALSE(defaults.processNetworkSampling());
}

TEST_F(EngineTest, BatteryTileAndItsLoss) {
  f.put("sys/class/power_supply/BAT0/type", "Battery");
  f.put("sys/class/power_supply/BAT0/status", "Discharging");
  // With no capacity file the charge comes from the energies: 19 of 20 Wh is 95%. The time left is
  // 19 Wh over 12 W, or 1.583 hours, shown as 1:35.
  f.put("sys/class/power_supply/BAT0/energy_now", "19000000");
  f.put("sys/class/power_supply/BAT0/energy_full", "20000000");
  f.put("sys/class/power_supply/BAT0/power_now", "12000000");
  auto e = engine();
  ASSERT_TRUE(e->hasBattery());
  EXPECT_EQ(e->visibleKinds().size(), 5);
  // A tick works without start() here, because battery figures are levels. The power gauge shows
  // the charge, 0.95, and only its headline carries the watts.
  e->tick();
  EXPECT_EQ(e->state(MetricKind::battery).headline, "95%");
  EXPECT_EQ(e->state(MetricKind::battery).detail, "1:35 left");
  EXPECT_DOUBLE_EQ(e->state(MetricKind::power).fraction, 0.95);
  EXPECT_EQ(e->state(MetricKind::power).headline, "12.0 W");
  EXPECT_EQ(e->state(MetricKind::power).detail, "Battery 95% · 1:35 left");
  f.put("sys/class/power_supply/BAT0/status", "Charging");
  e->tick();
  EXPECT_EQ(e->state(MetricKind::battery).detail, "Charging");

  const MetricState kept = e->state(MetricKind::power);
  // Removing the directory stands for a battery taken out while running. The next tick drops the
  // tile from the visible kinds, but the last power state is kept rather than blanked.
  QDir(f.dir.filePath("sys/class/power_supply/BAT0")).removeRecursively();
  e->tick();
  EXPECT_FALSE(e->hasBattery());
  EXPECT_EQ(e->visibleKinds(),
            (QList<MetricKind>{MetricKind::cpu, MetricKind::memory, MetricKind::network, MetricKind::disk}));
  EXPECT_EQ(e->state(MetricKind::power), kept);
}

TEST_F(EngineTest, SamplersRunAtTheirSpacingsForTheExpandedCardOnly) {
  auto e = engine();
  e->setRefreshInterval(1);
  e->start();
  e->setExpanded(MetricKind::cpu);
  // start() and the opening of the card share one clock reading, and together they amount to a
  // single process pass.
  EXPECT_EQ(e->samplerStarts().processes, 1);
  clock.advance(1);
  e->tick();
  EXPECT_EQ(e->samplerStarts().processes, 1) << "at most every 2 s with a 1 s interval";
  clock.advance(1);
  e->tick();
  EXPECT_EQ(e->samplerStarts().processes, 2);
  EXPECT_EQ(e->samplerStarts().connections, 0);

  e->setProcessNetworkSampling(false);
  e->setExpanded(MetricKind::network);  // starts the connection sampler at once
  EXPECT_EQ(e->samplerStarts().connections, 1);
  EXPECT_EQ(e->samplerStarts().network, 0) << "per-process network sampling is off";
  // The card opened at clock 102, so this tick falls at 105.9, just short of the 4 s spacing; the
  // next, at 106, reaches it.
  clock.advance(3.9);
  e->tick();
  EXPECT_EQ(e->samplerStarts().connections, 1);
  clock.advance(0.1);
  e->tick();
  EXPECT_EQ(e->samplerStarts().connections, 2);
  EXPECT_EQ(e->samplerStarts().processes, 2);

  e->setProcessNetworkSampling(true);
  // Leaving the network card and returning starts its samplers at once, although no time has
  // passed since the last connection pass.
  e->setExpanded(MetricKind::memory);
  e->setExpanded(MetricKind::network);
  EXPECT_EQ(e->samplerStarts().network, 1);
  EXPECT_EQ(e->samplerStarts().connections, 3);
  e->setExpanded(std::nullopt);
  clock.advance(100);
  e->tick();
  EXPECT_EQ(e->samplerStarts().connections, 3);
}

TEST_F(EngineTest, ProcessListsRankTheFixtureTable) {
  // Builds a stat line with the ticks in the user time column and the resident pages in the 24th.
  // The start time is 9 in both passes, as for a process that kept running.
  const auto stat = [](int pid, quint64 ticks, quint64 rss) {
    return QByteArray::number(pid) + " (p" + QByteArray::number(pid) + ") S 1 0 0 0 -1 0 0 0 0 0 " +
           QByteArray::number(ticks) + " 0 0 0 20 0 1 0 9 1000 " + QByteArray::number(rss) + " 0\n";
  };
  f.put("proc/10/stat", stat(10, 0, 300));
  f.put("proc/11/stat", stat(11, 0, 100));
  f.put("proc/12/stat", stat(12, 0, 200));
  f.put("proc/10/io", "write_bytes: 0\n");
  f.put("proc/12/io", "write_bytes: 0\n");
  auto e = engine();
  e->start();  // the baseline pass
  // The baseline pass ends asynchronously. Rewriting the files before it finishes could let it
  // read the new totals, leaving no difference to measure.
  ASSERT_TRUE(test::waitUntil([&] { return e->processCount() == 3; }));
  clock.advance(10);
  const quint64 tck = quint64(::sysconf(_SC_CLK_TCK));
  f.put("proc/11/stat", stat(11, 5 * tck, 100));  // 50 %
  f.put("proc/12/stat", stat(12, 1 * tck, 200));  // 10 %
  f.put("proc/10/io", "write_bytes: 10240\n");    // 1,024 B/s: not above the threshold
  f.put("proc/12/io", "write_bytes: 20480\n");    // 2,048 B/s
  // One pass fills the CPU, memory and disk lists, whichever of these cards is open. Process 10
  // used no CPU time and is left out of that list; process 11 has no io file and so no disk row.
  e->setExpanded(MetricKind::disk);
  ASSERT_TRUE(test::waitUntil([&] { return !e->state(MetricKind::memory).topProcesses.isEmpty(); }));
  auto pids = [&](MetricKind k) {
    QList<qint32> out;
    for (const auto& r : e->state(k).topProcesses) out.append(r.id());
    return out;
  };
  EXPECT_EQ(pids(MetricKind::cpu), (QList<qint32>{11, 12}));
  EXPECT_EQ(pids(MetricKind::memory), (QList<qint32>{10, 12, 11}));
  EXPECT_EQ(pids(MetricKind::disk), (QList<qint32>{12}));
  EXPECT_EQ(e->state(MetricKind::cpu).topProcesses[0].formatted, "50.0%");
  EXPECT_EQ(e->state(MetricKind::disk).topProcesses[0].formatted, "2 KB/s");
}

}  // namespace
}  // namespace navrillo
