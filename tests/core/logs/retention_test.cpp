/*
 * Checks which monthly log files a purge deletes, first on a plain directory with a given date,
 * then through the commands and the background task, which take the window and data directory from
 * a host. A file's age comes from the month in its name, not from its timestamp or content. The
 * host keeps the window in memory and counts its saves, so a refused value can be told from a
 * failed save.
 */
#include "logs/retention.hpp"

#include <gtest/gtest.h>

#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"

using testsupport::TempDir;
using testsupport::write_file;

namespace {
// Returns a set because directory iteration has no fixed order.
std::set<std::string> names(const std::filesystem::path& d) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(d)) out.insert(e.path().filename().string());
  return out;
}
}  // namespace

TEST(LogRetention, PurgeDirByFileNameAge) {
  struct Case {
    const char* name;
    int year;
    unsigned month;
    std::uint32_t window;
    std::set<std::string> keep;
  };
  const std::vector<std::string> files = {
      "events-2026-03.jsonl", "events-2026-02.jsonl",     "events-2024-04.jsonl", "events-2024-03.jsonl",
      "events-2027-01.jsonl", "events-2026-3.txt",        "events-2025-13.jsonl", "events-xyz.jsonl",
      "notes-2020-01.jsonl",  "events-2020-01.jsonl.bak", "events-2020-01"};
  // A file goes once its age in months reaches the window. Seen from 2026-03, 2024-04 is 23 months
  // old and survives a window of 24, while 2024-03 is exactly 24 and is removed. A month in the
  // future is kept.
  std::vector<Case> cases = {
      {"window 1",
       2026,
       3,
       1,
       {"events-2026-03.jsonl", "events-2027-01.jsonl", "events-2026-3.txt", "events-xyz.jsonl",
        "notes-2020-01.jsonl", "events-2020-01.jsonl.bak"}},
      // 2025-13 is month 13 of 2025, i.e. 2026-01: age 2.
      {"window 24",
       2026,
       3,
       24,
       {"events-2026-03.jsonl", "events-2026-02.jsonl", "events-2024-04.jsonl", "events-2027-01.jsonl",
        "events-2026-3.txt", "events-2025-13.jsonl", "events-xyz.jsonl", "notes-2020-01.jsonl",
        "events-2020-01.jsonl.bak"}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    for (const auto& f : files) write_file(tmp / f, "x\n");
    auto removed = logs::purge_dir(tmp.path(), c.year, c.month, c.window);
    EXPECT_EQ(names(tmp.path()), c.keep) << c.name;
    EXPECT_EQ(removed, files.size() - c.keep.size()) << c.name;
    // A second pass over the same directory finds nothing left to remove.
    EXPECT_EQ(logs::purge_dir(tmp.path(), c.year, c.month, c.window), 0u) << c.name;
  }
  EXPECT_EQ(logs::purge_dir("/nonexistent/bv-logs", 2026, 3, 1), 0u);
}

TEST(LogRetention, CommandsUseTheStoredWindow) {
  TempDir tmp;
  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, tmp.path());
  write_file(tmp / "logs" / "events-2001-01.jsonl", "x\n");
  write_file(tmp / "logs" / "events-2999-01.jsonl", "x\n");
  // Both values lie just outside the range, and they are refused before the host is changed or
  // saved.
  for (std::uint32_t bad : {0u, 25u}) {
    auto r = testsupport::run_task(rt, logs::set_log_retention(host, bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "retention must be between 1 and 24 months");
  }
  EXPECT_EQ(host->retention, 6u);
  EXPECT_EQ(host->saves, 0);
  ASSERT_TRUE(testsupport::run_task(rt, logs::set_log_retention(host, 24)));
  EXPECT_EQ(host->retention, 24u);
  EXPECT_EQ(host->saves, 1);
  host->save_error = "store writes are blocked for recovery";
  auto failed = testsupport::run_task(rt, logs::set_log_retention(host, 3));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "store writes are blocked for recovery");
  EXPECT_EQ(host->retention, 3u);  // kept in memory for this run

  // This purge runs with the window of 3 that could not be saved. It depends on today's date, so
  // the two file years lie far in the past and far in the future.
  auto n = testsupport::run_task(rt, logs::purge_log_events(host));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(*testsupport::run_task(rt, logs::purge_log_events(host)), 0u);
  EXPECT_TRUE(std::filesystem::exists(tmp / "logs" / "events-2999-01.jsonl"));
  auto nodir = std::make_shared<testsupport::MemoryHost>(rt, std::nullopt);
  // Without a data directory the purge succeeds and reports 0.
  EXPECT_EQ(*testsupport::run_task(rt, logs::purge_log_events(nodir)), 0u);
  rt.stop();
}

TEST(LogRetention, MaintenanceTaskRunsAPassAtOnce) {
  TempDir tmp;
  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, tmp.path());
  write_file(tmp / "logs" / "events-2001-01.jsonl", "x\n");
  logs::spawn(host);
  // Polls for at most 1000 x 10 ms, about 10 s, and stops as soon as the file is gone.
  for (int i = 0; i < 1000 && std::filesystem::exists(tmp / "logs" / "events-2001-01.jsonl"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(tmp / "logs" / "events-2001-01.jsonl"));
  rt.stop();
}
