// The host counters, memory breakdown, battery and machine description, from fixture trees and once
// from this machine's own /proc and /sys.
#include "monitor/probes.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "monitor/proc_reader.hpp"

namespace navrillo {
namespace {

using test::FixtureRoot;

// Number parsing is strict: the whole text must be digits of the base, so a sign, a trailing space
// or an empty string gives no value at all, and a number that does not fit 64 bits is refused
// rather than wrapped.
TEST(Probes, KernelNumbersAndFieldsParseWithoutSurprises) {
  const struct {
    const char* text;
    // No value here means the text must be refused in that base. The largest 64-bit decimal has
    // twenty digits, which read as hex would need about 80 bits, so its hex column is empty.
    std::optional<quint64> decimal, hex;
  } cases[] = {
      {"0", 0, 0},
      {"18446744073709551615", 18446744073709551615ull, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},  // one past the largest
      {"FFFFFFFFFFFFFFFF", std::nullopt, 18446744073709551615ull},
      {"1F90", std::nullopt, 0x1F90},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"12 ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(procfs::toUnsigned(c.text), c.decimal) << c.text;
    EXPECT_EQ(procfs::hexToUnsigned(c.text), c.hex) << c.text;
  }
  // Spaces and tabs separate fields, and a run of them counts as one separator, so the two spaces
  // before the 7 must not yield an empty field.
  procfs::Fields f("  cpu\t 12  7\n");
  EXPECT_EQ(f.next(), "cpu");
  EXPECT_EQ(f.next(), "12");
  EXPECT_EQ(f.next(), "7") << "the line feed is no part of the last field";
  // Past the end an empty field comes back, and skipping then reports failure. Since runs of
  // separators never produce empty fields here, an empty result can be taken as the end of the
  // line.
  EXPECT_EQ(f.next(), "");
  EXPECT_FALSE(f.skip(1));
}

TEST(Probes, CpuTicksFoldKernelColumnsIntoBusyAndIdle) {
  FixtureRoot f;
  f.put("proc/stat",
        "cpu  100 20 30 400 50 6 7 8 0 0\ncpu0 50 10 15 200 25 3 3 4 0 0\ncpu1 50 10 15 200 25 3 4 4 0 0\n"
        "intr 1 2 3\n");
  const auto t = SystemProbe::cpuTicks(f.root);
  ASSERT_TRUE(t);
  // The columns are user, nice, system, idle, iowait, irq, softirq and steal. Interrupt and steal
  // time are folded into system (30 + 6 + 7 + 8 = 51), and waiting for I/O counts as idle (400 +
  // 50 = 450). Busy is then 100 + 20 + 51 = 171.
  EXPECT_EQ(t->user, 100u);
  EXPECT_EQ(t->nice, 20u);
  EXPECT_EQ(t->system, 30u + 6 + 7 + 8);
  EXPECT_EQ(t->idle, 450u);
  EXPECT_EQ(t->busy(), 171u);
  // The count comes to 2 for the cpu0 and cpu1 lines; the summary line that starts with plain
  // "cpu" must not be counted as a third processor.
  EXPECT_EQ(SystemProbe::activeProcessorCount(f.root), 2);

  // Too few columns, a column that is no number, and no cpu line at all: each must give no
  // reading, not one with zeros in the gaps, which would distort a difference between two
  // readings.
  for (const char* bad : {"cpu 1 2\n", "cpu 1 x 3 4\n", "intr 1\n"}) {
    f.put("proc/stat", bad);
    EXPECT_FALSE(SystemProbe::cpuTicks(f.root)) << bad;
  }
  f.remove("proc/stat");
  EXPECT_FALSE(SystemProbe::cpuTicks(f.root));
}

TEST(Probes, MemoryReadingAndBreakdown) {
  FixtureRoot f;
  f.put("proc/meminfo",
        "MemTotal:       1000 kB\nMemFree:         100 kB\nMemAvailable:    450 kB\nBuffers:          10 kB\n"
        "Cached:          200 kB\nSwapTotal:       500 kB\nSwapFree:        300 kB\nAnonPages:       400 kB\n"
        "Shmem:             5 kB\nKernelStack:      10 kB\nPageTables:       20 kB\nSReclaimable:     30 kB\n"
        "SUnreclaim:       40 kB\nUnevictable:      30 kB\nZswap:            50 kB\ngarbage line\n");
  const auto m = SystemProbe::memory(f.root);
  ASSERT_TRUE(m);
  // The file states kB, the reading holds bytes, hence the factor of 1024 in each expected value.
  EXPECT_EQ(m->total, 1000u * 1024);
  EXPECT_EQ(m->app, 400u * 1024);
  // Wired is the sum of KernelStack, PageTables, SUnreclaim and Unevictable: 10 + 20 + 40 + 30 =
  // 100 kB.
  EXPECT_EQ(m->wired, 100u * 1024);
  EXPECT_EQ(m->compressed, 50u * 1024);
  // Cached is Buffers, Cached and SReclaimable: 10 + 200 + 30 = 240 kB. Shmem is not taken off,
  // which would give 235.
  EXPECT_EQ(m->cached, 240u * 1024);
  // The used share is worked out from MemAvailable, not MemFree: (1000 - 450) / 1000 = 0.55. With
  // MemFree it would be 0.9.
  EXPECT_DOUBLE_EQ(m->fraction(), 0.55);

  auto b = MemoryProbe::read(f.root);
  EXPECT_EQ(b.swapTotal, 500 * 1024);
  EXPECT_EQ(b.swapUsed, 200 * 1024);
  EXPECT_EQ(b.freePercent, 45);
  EXPECT_EQ(b.used(), 550 * 1024);
  EXPECT_EQ(b.pressure, MemorySnapshot::Pressure::normal);  // no pressure file

  // The "some" and "full" averages rise together from row to row, so these rows fix the resulting
  // level but neither the exact thresholds nor which of the two lines decides.
  const struct {
    const char* psi;
    MemorySnapshot::Pressure level;
  } levels[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
       MemorySnapshot::Pressure::normal},
      {"some avg10=12.50 avg60=1 avg300=0 total=9\nfull avg10=1.00 avg60=0 avg300=0 total=1\n",
       MemorySnapshot::Pressure::warning},
      {"some avg10=40.00 avg60=1 avg300=0 total=9\nfull avg10=7.00 avg60=0 avg300=0 total=1\n",
       MemorySnapshot::Pressure::critical},
  };
  for (const auto& l : levels) {
    f.put("proc/pressure/memory", l.psi);
    EXPECT_EQ(MemoryProbe::read(f.root).pressure, l.level) << l.psi;
  }

  // Available memory beyond what a hundred times a 64-bit count holds still reads as all free.
  f.put("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 10 kB\nMemAvailable: 9000000000000000 kB\n");
  // 9000000000000000 kB is about 9.216e18 bytes, which just fits a signed 64-bit count (about
  // 9.223e18), but multiplying it by 100 for the percentage would not. Available also exceeds the
  // total here, so the result has to stop at 100.
  EXPECT_EQ(MemoryProbe::read(f.root).freePercent, 100);
  f.put("proc/meminfo", "MemTotal: 0 kB\nMemFree: 0 kB\n");
  // A total of zero still counts as a reading, and its fraction is 0 instead of the NaN that 0 / 0
  // would give.
  EXPECT_EQ(SystemProbe::memory(f.root)->fraction(), 0.0);
  f.remove("proc/meminfo");
  EXPECT_FALSE(SystemProbe::memory(f.root));
  // The two probes report a missing meminfo differently: SystemProbe gives no value, MemoryProbe a
  // default snapshot. The last pressure text from the loop above is still in place, and the
  // snapshot must equal the default one all the same.
  const MemorySnapshot empty = MemoryProbe::read(f.root);
  EXPECT_EQ(empty, MemorySnapshot{});
  EXPECT_EQ(empty.pressureFraction(), 0.0);
  EXPECT_FALSE(MemorySnapshot::pressureFromRaw(3));
}

TEST(Probes, NetworkCountersSkipLoopbackAndMalformedLines) {
  FixtureRoot f;
  f.put("proc/net/dev",
        "Inter-|   Receive                                                |  Transmit\n"
        " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
        "colls "
        "carrier compressed\n"
        "    lo: 9999 1 0 0 0 0 0 0 9999 1 0 0 0 0 0 0\n"
        "  eth0: 18446744073709551000 10 0 0 0 0 0 0 2000 5 0 0 0 0 0 0\n"
        " wlan0: 500 1 0 0 0 0 0 0 300 1 0 0 0 0 0 0\n"
        " bad0: 12 x\n");
  const auto c = SystemProbe::networkCounters(f.root);
  // The sum is 18446744073709551500, only 115 below the 64-bit limit. Counting the 9999 bytes of
  // lo would wrap it, and counting the 12 of the cut-off bad0 line would show as well.
  EXPECT_EQ(c.received, 18446744073709551000ull + 500);
  // Sent bytes are the ninth number after the interface name: 2000 + 300.
  EXPECT_EQ(c.sent, 2300u);
  f.remove("proc/net/dev");
  // Without the file the counters are zero; there is no separate "no reading" result to test for,
  // unlike with the CPU ticks.
  EXPECT_EQ(SystemProbe::networkCounters(f.root).received, 0u);
}

TEST(Probes, DiskCountersCountWholeDisksWithADeviceOnly) {
  FixtureRoot f;
  f.put("proc/diskstats",
        "   8       0 sda 100 0 2000 0 50 0 4000 0 0 0 0\n"
        "   8       1 sda1 90 0 1900 0 40 0 3900 0 0 0 0\n"
        " 259       0 nvme0n1 1 0 10 0 1 0 20 0 0 0 0\n"
        "   7       0 loop0 5 0 500 0 0 0 0 0 0 0 0\n"
        " 253       0 dm-0 5 0 700 0 5 0 800 0 0 0 0\n"
        "   8      16 sdb truncated\n");
  // A device entry under sys/block marks a disk that counts. loop0 and dm-0 get a folder without
  // one, and the partition sda1 gets no folder here; its sectors are already part of sda's, so
  // adding them would count them twice.
  f.put("sys/block/sda/device/model", "x");
  f.put("sys/block/nvme0n1/device/model", "x");
  f.put("sys/block/loop0/size", "0");
  f.put("sys/block/dm-0/size", "0");
  const auto c = SystemProbe::diskCounters(f.root);
  // Sectors read are the third number after the name and sectors written the seventh, in units of
  // 512 bytes whatever the disk's own sector size. Read is therefore 2010 * 512 = 1029120 bytes.
  EXPECT_EQ(c.read, (2000u + 10) * 512);
  EXPECT_EQ(c.written, (4000u + 20) * 512);
}

// One set of power supply files and the reading expected from it. With present false the remaining
// expectations are not checked. Health and minutes are empty where the files give no usable
// figure, which is different from zero.
struct BatteryCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;
  bool present;
  int percent;
  bool charging, ac, discharging;
  double watts;
  std::optional<int> health, minutes;
};

TEST(Probes, BatteriesFromPowerSupplyClass) {
  // The kernel gives these figures in millionths (µWh, µW, µAh, µA, µV). Discharging: 45 of 50 Wh
  // is 90 percent, 50 / 54.35 gives 92 percent health, and 45 Wh at 12 W lasts 3.75 hours or 225
  // minutes. Charging: the time is to full, 3 Ah missing at 1 A or 180 minutes; the sign of the
  // current is dropped, as the status tells the direction. Two batteries: 30 of 40 Wh at 3 W gives
  // 600 minutes.
  const BatteryCase cases[] = {
      {"no battery, only mains",
       {{"AC/type", "Mains"}, {"AC/online", "1"}},
       false,
       0,
       false,
       false,
       false,
       0,
       {},
       {}},
      {"discharging with energy figures",
       {{"BAT0/type", "Battery"},
        {"BAT0/status", "Discharging"},
        {"BAT0/energy_now", "45000000"},
        {"BAT0/energy_full", "50000000"},
        {"BAT0/energy_full_design", "54347826"},
        {"BAT0/power_now", "12000000"},
        {"BAT0/cycle_count", "321"},
        {"AC/type", "Mains"},
        {"AC/online", "0"}},
       true,
       90,
       false,
       false,
       true,
       12.0,
       92,
       225},
      {"charging from current and voltage, health above design ignored",
       {{"BAT0/type", "Battery"},
        {"BAT0/status", "Charging"},
        {"BAT0/charge_now", "1000000"},
        {"BAT0/charge_full", "4000000"},
        {"BAT0/charge_full_design", "1000000"},
        {"BAT0/current_now", "-1000000"},
        {"BAT0/voltage_now", "12000000"},
        {"AC/type", "Mains"},
        {"AC/online", "1"}},
       true,
       25,
       true,
       true,
       false,
       12.0,
       {},
       180},
      {"capacity only",
       {{"BAT0/type", "Battery"}, {"BAT0/capacity", "150"}, {"BAT0/status", "Full"}},
       true,
       100,
       false,
       false,
       false,
       0,
       {},
       {}},
      {"two batteries summed by energy",
       {{"BAT0/type", "Battery"},
        {"BAT0/energy_now", "10000000"},
        {"BAT0/energy_full", "20000000"},
        {"BAT0/power_now", "3000000"},
        {"BAT0/status", "Discharging"},
        {"BAT1/type", "Battery"},
        {"BAT1/energy_now", "20000000"},
        {"BAT1/energy_full", "20000000"},
        {"BAT1/power_now", "0"},
        {"BAT1/status", "Unknown"}},
       true,
       75,
       false,
       false,
       true,
       3.0,
       {},
       600},
      {"figures past any battery are held within bounds, never overflowing",
       {{"BAT0/type", "Battery"},
        {"BAT0/status", "Charging"},
        {"BAT0/charge_now", "9223372036854775807"},
        {"BAT0/charge_full", "9223372036854775807"},
        {"BAT0/current_now", "-9223372036854775808"},
        {"BAT0/voltage_now", "9223372036854775807"},
        {"BAT0/cycle_count", "9223372036854775807"}},
       true,
       100,
       true,
       false,
       false,
       1e9,
       {},
       {}},
      {"a battery that is not present",
       {{"BAT0/type", "Battery"}, {"BAT0/present", "0"}, {"BAT0/capacity", "50"}},
       false,
       0,
       false,
       false,
       false,
       0,
       {},
       {}},
  };
  for (const auto& c : cases) {
    test::FixtureRoot f;
    QDir().mkpath(f.dir.filePath("sys/class/power_supply"));
    for (const auto& [file, text] : c.files) f.put(QStringLiteral("sys/class/power_supply/") + file, text);
    const auto b = BatteryProbe::read(f.root);
    // The reader gives the same on its first read and on a later one, from what it remembers.
    BatteryReader reader(f.root);
    EXPECT_EQ(reader.read(0), b) << c.name;
    EXPECT_EQ(reader.read(2), b) << c.name;
    // Stops the test on a mismatch, so that the dereferences below are reached only with a
    // reading. The reader comparisons come first and so cover the cases without a battery too.
    ASSERT_EQ(b.has_value(), c.present) << c.name;
    if (!b) continue;
    EXPECT_EQ(b->percent, c.percent) << c.name;
    EXPECT_EQ(b->isCharging, c.charging) << c.name;
    EXPECT_EQ(b->onACPower, c.ac) << c.name;
    EXPECT_EQ(b->isDischarging, c.discharging) << c.name;
    EXPECT_DOUBLE_EQ(b->watts, c.watts) << c.name;
    EXPECT_EQ(b->healthPercent, c.health) << c.name;
    EXPECT_EQ(b->minutesRemaining, c.minutes) << c.name;
  }
}

// The reader opens only the files it found, so it must still see the folder change: a battery put
// in within the rescan interval, one taken out (or a file of it gone) at the next read, new readings
// of the files it knows at every read.
TEST(Probes, TheBatteryReaderSeesBatteriesComeAndGo) {
  FixtureRoot f;
  f.put("sys/class/power_supply/AC/type", "Mains");
  f.put("sys/class/power_supply/AC/online", "1");
  BatteryReader reader(f.root, 10);
  // The numbers passed to read are the caller's clock. This first read lists the folder at 0, so
  // with an interval of 10 the next regular listing is due at 10.
  EXPECT_FALSE(reader.read(0));

  f.put("sys/class/power_supply/BAT0/type", "Battery");
  f.put("sys/class/power_supply/BAT0/energy_now", "5000000");
  f.put("sys/class/power_supply/BAT0/energy_full", "20000000");
  // Exactly 10 after the first listing: the interval counts as passed when it is reached, not only
  // once exceeded.
  auto b = reader.read(10);
  ASSERT_TRUE(b) << "a battery put in is seen once the interval has passed";
  EXPECT_EQ(b->percent, 25);
  EXPECT_TRUE(b->onACPower);
  // No power_now file exists yet, so the draw reads as 0 while the battery still counts as
  // present.
  EXPECT_DOUBLE_EQ(b->watts, 0);

  f.put("sys/class/power_supply/BAT0/energy_now", "10000000");
  f.put("sys/class/power_supply/AC/online", "0");
  // Only 2 after the last listing, so the new values, 10 of 20 Wh and mains off, must come from
  // rereading known files.
  b = reader.read(12);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->percent, 50) << "the files it knows are read again every time";
  EXPECT_FALSE(b->onACPower);

  // A file that appears later (the draw, once the battery reports it) counts from the next listing.
  f.put("sys/class/power_supply/BAT0/power_now", "4000000");
  b = reader.read(20);
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->watts, 4.0);

  // Taken out: its files are gone, and the very next read says so without waiting for the interval.
  QDir(f.dir.filePath("sys/class/power_supply/BAT0")).removeRecursively();
  EXPECT_FALSE(reader.read(21));

  // A second battery of the capacity kind in its place, and a remembered file of it that vanishes
  // while the folder stays: the reader lists again and reads what is left.
  f.put("sys/class/power_supply/BAT1/type", "Battery");
  f.put("sys/class/power_supply/BAT1/capacity", "80");
  f.put("sys/class/power_supply/BAT1/energy_now", "1000000");
  f.put("sys/class/power_supply/BAT1/energy_full", "2000000");
  // This is 10 after the read at 21, so the new folder is due for discovery even if that read
  // listed the folder again.
  b = reader.read(31);
  ASSERT_TRUE(b);
  // Energy wins over the capacity file when both are there: 1 of 2 Wh is 50, not 80.
  EXPECT_EQ(b->percent, 50);
  f.remove("sys/class/power_supply/BAT1/energy_now");
  b = reader.read(32);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->percent, 80) << "with the energy file gone the capacity counts, as a fresh probe reads it";
  EXPECT_EQ(b->percent, BatteryProbe::read(f.root)->percent);
}

TEST(Probes, SystemInfoNamesHybridCoreClassesInOrder) {
  FixtureRoot f;
  f.put("proc/cpuinfo",
        "processor\t: 0\nmodel name\t: Test CPU 9000\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000\n\n"
        "processor\t: 2\n\nprocessor\t: 3\n\nprocessor\t: 4\n");
  f.put("proc/meminfo", "MemTotal: 2048 kB\nMemFree: 1 kB\n");
  f.put("sys/devices/cpu_core/cpus", "0-3");
  f.put("sys/devices/cpu_atom/cpus", "4");
  // Two hyper-threaded performance cores and one efficiency core.
  const int cores[] = {0, 0, 1, 1, 8};
  // Core ids repeat between packages, so a physical core is known by package and core id together.
  // The ids 0, 0, 1, 1 on processors 0 to 3 make two cores, and the 8 on processor 4 makes one.
  for (int cpu = 0; cpu < 5; ++cpu) {
    const QString topo = QStringLiteral("sys/devices/system/cpu/cpu%1/topology/").arg(cpu);
    f.put(topo + "core_id", QByteArray::number(cores[cpu]));
    f.put(topo + "physical_package_id", "0");
  }
  SystemInfo info = SystemInfoProbe::read(f.root);
  EXPECT_EQ(info.chip, "Test CPU 9000");
  // This counts logical processors, 5, while the core classes below count physical cores, 2 + 1.
  EXPECT_EQ(info.totalCores, 5);
  EXPECT_EQ(info.coreClasses, (QList<std::pair<QString, int>>{{"Performance", 2}, {"Efficiency", 1}}));
  EXPECT_EQ(info.memory, 2048 * 1024);
  EXPECT_TRUE(info.gpuName.isEmpty());

  f.remove("sys/devices/cpu_core/cpus");
  f.remove("sys/devices/cpu_atom/cpus");
  f.put("sys/devices/system/cpu/online", "0-4");
  // Without the two hybrid lists all cores fall into a single class named CPU, still counted as
  // physical cores: the distinct ids 0, 1 and 8 give 3.
  EXPECT_EQ(SystemInfoProbe::read(f.root).coreClasses, (QList<std::pair<QString, int>>{{"CPU", 3}}));
}

TEST(Probes, ThisMachinesOwnFilesRead) {
  const SystemRoot live = SystemRoot::live();
  const auto t = SystemProbe::cpuTicks(live);
  ASSERT_TRUE(t);
  EXPECT_GT(t->total(), 0u);
  const auto m = SystemProbe::memory(live);
  ASSERT_TRUE(m);
  EXPECT_GT(m->total, 0u);
  // The real values are unknown, so only bounds are checked. A fraction of exactly 0 or 1 would
  // mean that MemAvailable was misread.
  EXPECT_GT(m->fraction(), 0.0);
  EXPECT_LT(m->fraction(), 1.0);
  EXPECT_GT(MemoryProbe::read(live).total, 0);
  EXPECT_GE(SystemProbe::activeProcessorCount(live), 1);
  const SystemInfo& info = SystemInfoProbe::current();
  EXPECT_GE(info.totalCores, 1);
  // Comparing addresses shows that both calls hand out one shared object, not a fresh reading
  // each.
  EXPECT_EQ(&info, &SystemInfoProbe::current());
}

}  // namespace
}  // namespace navrillo
