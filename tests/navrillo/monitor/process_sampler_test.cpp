// The process sampler on fixture process tables (rates, odd names, vanished and malformed entries,
// the identity cache) and on a busy child process of the test.
#include "monitor/process_sampler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QProcess>
#include <QThread>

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

  clock.advance(0.05);  // not above the shortest spacing
  f.put("proc/42/stat", statLine(42, "my (odd) proc", 1, 100 + quint64(4 * kTick), 0, 3, 777, 25));
  for (const ProcessRow& r : sampler.sample().rows) EXPECT_EQ(r.cpu, 0);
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

TEST(ProcessSampler, ABusyChildShowsItsCpuAndParent) {
  QProcess child;
  child.start("/bin/sh", {"-c", "while :; do :; done"});
  ASSERT_TRUE(child.waitForStarted(5000));
  const qint32 pid = qint32(child.processId());
  ProcessSampler sampler;
  sampler.sample();
  QThread::msleep(600);
  ProcessRow found;
  for (const ProcessRow& r : sampler.sample().rows)
    if (r.pid == pid) found = r;
  child.kill();
  child.waitForFinished(5000);
  ASSERT_EQ(found.pid, pid);
  EXPECT_EQ(found.name, "sh") << "the name it was started by, not the link target";
  EXPECT_EQ(found.parentPID, qint32(::getpid()));
  EXPECT_GT(found.cpu, 20.0);
  EXPECT_GT(found.memory, 0u);
  EXPECT_EQ(found.executablePath, QStringLiteral("/usr/bin/dash"));
}

}  // namespace
}  // namespace navrillo
