// The process sampler on fixture process tables (rates, odd names, vanished and malformed entries,
// the identity cache) and on a busy child process of the test.
#include "monitor/process_sampler.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>

#include "fixture.hpp"

namespace navrillo {
namespace {

using test::FixtureRoot;
using test::ManualClock;

QByteArray statLine(int pid, const QByteArray& comm, int ppid, quint64 utime, quint64 stime, int threads = 1,
                    quint64 start = 5000, quint64 rss = 10) {
  return QByteArray::number(pid) + " (" + comm + ") S " + QByteArray::number(ppid) + " 0 0 0 -1 0 0 0 0 0 " +
         QByteArray::number(utime) + ' ' + QByteArray::number(stime) + " 0 0 20 0 " +
         QByteArray::number(threads) + " 0 " + QByteArray::number(start) + " 1000 " +
         QByteArray::number(rss) + " 0 0\n";
}

const double kTick = double(::sysconf(_SC_CLK_TCK));
const double kPage = double(::sysconf(_SC_PAGESIZE));

TEST(ProcessSampler, RatesComeFromTwoPassesOfTheSameSampler) {
  FixtureRoot f;
  ManualClock clock;
  f.put("proc/42/stat", statLine(42, "my (odd) proc", 1, 100, 0, 3, 777, 25));
  f.put("proc/42/io", "rchar: 1\nread_bytes: 1000\nwrite_bytes: 0\n");
  f.put("proc/43/stat", statLine(43, "other", 42, 50, 50));
  f.put("proc/44/stat", "44 (truncated) S 1 2 3\n");      // malformed: skipped
  QDir().mkpath(f.dir.filePath("proc/45"));               // vanished before its stat was read
  f.put("proc/self/stat", statLine(1, "self", 0, 0, 0));  // not a process id
  ProcessSampler sampler(f.root, clock.fn());

  auto first = sampler.sample();
  ASSERT_EQ(first.processCount, 2);
  for (const ProcessRow& r : first.rows) EXPECT_EQ(r.cpu, 0) << "first appearance shows 0";

  clock.advance(2);
  f.put("proc/42/stat", statLine(42, "my (odd) proc", 1, 100 + quint64(2 * kTick), 0, 3, 777, 25));
  f.put("proc/42/io", "read_bytes: 3000\nwrite_bytes: 4096\n");
  f.put("proc/43/stat", statLine(43, "other", 42, 10, 10));  // counters went backwards: id reused
  auto second = sampler.sample();
  ASSERT_EQ(second.processCount, 2);
  const auto row = [&](int pid) {
    for (const ProcessRow& r : second.rows)
      if (r.pid == pid) return r;
    return ProcessRow{};
  };
  const ProcessRow odd = row(42);
  EXPECT_EQ(odd.name, "my (odd) proc");
  EXPECT_EQ(odd.parentPID, 1);
  EXPECT_EQ(odd.threads, 3);
  EXPECT_EQ(odd.startTime, 777u);
  EXPECT_EQ(odd.memory, quint64(25 * kPage));
  EXPECT_NEAR(odd.cpu, 100.0, 1e-6);
  EXPECT_DOUBLE_EQ(odd.diskWriteRate, 2048);
  EXPECT_DOUBLE_EQ(odd.diskReadRate, 1000);
  EXPECT_EQ(row(43).cpu, 0);

  // A tick counter far beyond what a double holds to the tick still gives its exact rate.
  const quint64 huge = quint64(1) << 63;
  f.put("proc/43/stat", statLine(43, "other", 42, huge, 0));
  sampler.sample();
  clock.advance(2);
  f.put("proc/43/stat", statLine(43, "other", 42, huge + quint64(kTick), 0));
  const auto late = sampler.sample();
  const auto other =
      std::find_if(late.rows.begin(), late.rows.end(), [](const ProcessRow& r) { return r.pid == 43; });
  ASSERT_NE(other, late.rows.end());
  EXPECT_NEAR(other->cpu, 50.0, 1e-6);

  clock.advance(0.05);  // not above the shortest spacing
  f.put("proc/42/stat", statLine(42, "my (odd) proc", 1, 100 + quint64(4 * kTick), 0, 3, 777, 25));
  for (const ProcessRow& r : sampler.sample().rows) EXPECT_EQ(r.cpu, 0);
}

// An id the system gives to a new process must name the new process: its row (and so the start
// time a Force Quit checks) and its name and path have to describe one and the same process.
TEST(ProcessSampler, AReusedIdIsNamedAfterTheProcessThatHoldsItNow) {
  FixtureRoot f;
  ManualClock clock;
  f.put("proc/42/stat", statLine(42, "editor", 1, 10, 0, 1, 900));
  f.link("proc/42/exe", "/usr/bin/editor");
  ProcessSampler sampler(f.root, clock.fn());
  ASSERT_EQ(sampler.sample().rows.value(0).name, "editor");

  clock.advance(2);
  f.remove("proc/42/exe");
  f.put("proc/42/stat", statLine(42, "backup-agent", 1, 0, 0, 1, 1200));
  f.link("proc/42/exe", "/usr/libexec/backup-agent");
  const auto rows = sampler.sample().rows;
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].startTime, 1200u);
  EXPECT_EQ(rows[0].name, "backup-agent");
  EXPECT_EQ(rows[0].executablePath, QStringLiteral("/usr/libexec/backup-agent"));

  // The same process on the next pass keeps its cached identity even when its files change.
  clock.advance(2);
  f.put("proc/42/stat", statLine(42, "renamed", 1, 0, 0, 1, 1200));
  EXPECT_EQ(sampler.sample().rows.value(0).name, "backup-agent");
}

TEST(ProcessSampler, IdentityCacheIsPrunedOnlyBeyondItsMargin) {
  FixtureRoot f;
  ProcessSampler sampler(f.root);
  QSet<qint32> live;
  for (int i = 1; i <= 200; ++i) live.insert(i);
  for (int i = 1; i <= 300; ++i) sampler.seedIdentity(i, {"x", {}, false});
  sampler.pruneIdentityCache(live);
  EXPECT_EQ(sampler.identityCacheSize(), 300);
  for (int i = 301; i <= 329; ++i) sampler.seedIdentity(i, {"x", {}, false});
  sampler.pruneIdentityCache(live);
  EXPECT_EQ(sampler.identityCacheSize(), 200);
}

TEST(ProcessSampler, DescribeNamesLiveProcessesOnly) {
  FixtureRoot f;
  f.put("proc/7/stat", statLine(7, "worker", 1, 0, 0));
  const auto named = ProcessSampler::describe(7, 2.5, f.root);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "worker");
  EXPECT_EQ(named->value, 2.5);
  EXPECT_FALSE(named->isApplication);
  EXPECT_FALSE(ProcessSampler::describe(8, 1, f.root));
  EXPECT_FALSE(ProcessSampler::describe(0, 1, f.root));
}

TEST(ProcessSampler, RestrictedPassLeavesOutDiskCountersAndTheFirstIds) {
  FixtureRoot f;
  ManualClock clock;
  f.put("proc/1/stat", statLine(1, "init", 0, 10, 10));
  f.put("proc/42/stat", statLine(42, "editor", 7, 100, 0, 5, 900, 30));
  f.put("proc/42/io", "read_bytes: 1000\nwrite_bytes: 1000\n");
  f.put("proc/43/stat", "43 (cut) S 1 2\n");  // unreadable record: left out
  const struct {
    ProcessTable table;
    QList<qint32> pids;
    double writeRate;
  } cases[] = {{ProcessTable::full, {1, 42}, 4000}, {ProcessTable::restricted, {42}, 0}};
  for (const auto& c : cases) {
    ProcessSampler sampler(f.root, clock.fn(), c.table);
    f.put("proc/42/stat", statLine(42, "editor", 7, 100, 0, 5, 900, 30));
    f.put("proc/42/io", "read_bytes: 1000\nwrite_bytes: 1000\n");
    sampler.sample();
    clock.advance(1);
    f.put("proc/42/stat", statLine(42, "editor", 7, 100 + quint64(kTick / 2), 0, 5, 900, 30));
    f.put("proc/42/io", "read_bytes: 9000\nwrite_bytes: 5000\n");
    const auto result = sampler.sample();
    QList<qint32> pids;
    for (const ProcessRow& r : result.rows) pids << r.pid;
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, c.pids) << int(c.table);
    EXPECT_EQ(result.processCount, c.pids.size());
    for (const ProcessRow& r : result.rows) {
      if (r.pid != 42) continue;
      EXPECT_EQ(r.name, "editor");
      EXPECT_EQ(r.parentPID, 7);
      EXPECT_EQ(r.threads, 5);
      EXPECT_EQ(r.memory, quint64(30 * kPage)) << "resident size";
      EXPECT_NEAR(r.cpu, 50.0, 1e-6);
      EXPECT_DOUBLE_EQ(r.diskWriteRate, c.writeRate);
      EXPECT_DOUBLE_EQ(r.diskReadRate, c.writeRate * 2);
    }
  }
}

// Also run as an unprivileged user (see tests/navrillo/CMakeLists.txt), where other users' processes
// exist and must stay out of the restricted pass.
TEST(ProcessSampler, RestrictedPassLeavesOutWhatTheUserCannotRead) {
  ProcessSampler sampler(SystemRoot::live(), steadyClock(), ProcessTable::restricted);
  const auto result = sampler.sample();
  const uid_t me = ::geteuid();
  bool self = false;
  for (const ProcessRow& r : result.rows) {
    self = self || r.pid == qint32(::getpid());
    EXPECT_GT(r.pid, 1);
    EXPECT_EQ(r.diskWriteRate, 0);
    EXPECT_EQ(r.diskReadRate, 0);
    struct stat owner {};
    if (me != 0 && ::stat(QByteArray("/proc/" + QByteArray::number(r.pid)).constData(), &owner) == 0) {
      EXPECT_EQ(owner.st_uid, me) << "pid " << r.pid << " belongs to another user";
    }
  }
  EXPECT_TRUE(self);
  if (me != 0) {
    // The full pass of the same user does see the others, so the restricted one really filtered.
    ProcessSampler full(SystemRoot::live(), steadyClock(), ProcessTable::full);
    EXPECT_GT(full.sample().processCount, result.processCount);
  }
}

// The child's share is checked against the CPU time the child itself was given between the two
// passes (read from its own stat), not against a share of the machine, which a loaded machine may
// not give it: the sampler's clock says exactly one second passed between them.
quint64 cpuTicks(qint32 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = f.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  return fields.value(11).toULongLong() + fields.value(12).toULongLong();  // utime + stime
}

TEST(ProcessSampler, ABusyChildShowsItsCpuAndParent) {
  QProcess child;
  child.start("/bin/sh", {"-c", "while :; do :; done"});
  ASSERT_TRUE(child.waitForStarted(5000));
  const qint32 pid = qint32(child.processId());
  ManualClock clock;
  ProcessSampler sampler(SystemRoot::live(), clock.fn());
  const quint64 beforeFirst = cpuTicks(pid);
  sampler.sample();
  const quint64 afterFirst = cpuTicks(pid);
  quint64 beforeSecond = afterFirst;
  for (int i = 0; i < 600 && beforeSecond < afterFirst + 20; ++i) {
    QThread::msleep(100);
    beforeSecond = cpuTicks(pid);
  }
  clock.advance(1.0);
  ProcessRow found;
  for (const ProcessRow& r : sampler.sample().rows)
    if (r.pid == pid) found = r;
  const quint64 afterSecond = cpuTicks(pid);
  child.kill();
  child.waitForFinished(5000);
  ASSERT_GE(beforeSecond, afterFirst + 20) << "the child got no CPU time within a minute";
  ASSERT_EQ(found.pid, pid);
  EXPECT_EQ(found.name, "sh") << "the name it was started by, not the link target";
  EXPECT_EQ(found.parentPID, qint32(::getpid()));
  EXPECT_GE(found.cpu, double(beforeSecond - afterFirst) / kTick * 100.0 - 1e-6);
  EXPECT_LE(found.cpu, double(afterSecond - beforeFirst) / kTick * 100.0 + 1e-6);
  EXPECT_GT(found.memory, 0u);
  EXPECT_EQ(found.executablePath, QStringLiteral("/usr/bin/dash"));
}

}  // namespace
}  // namespace navrillo
