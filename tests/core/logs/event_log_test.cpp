/*
 * Follows events from the append to the list a viewer gets: one JSON line each in a file per UTC
 * month, read back newest first, then filtered and paged. The writer tests look at the raw files,
 * because the reader passes over broken lines without a word. The filter tests need no disk, as
 * apply_filter works on a vector in the order it is given. Tests that go through a host build a
 * MemoryHost on a Runtime, wait for its tasks with run_task or drain, and stop the runtime at the
 * end.
 */
#include "logs/event_log.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "support/memory_host.hpp"
#include "support/temp_dir.hpp"

using testsupport::MemoryHost;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

AppEvent ev(std::string id, std::string ts, std::string category = "server", std::string severity = "info",
            std::string title = "t", std::string body = "b", std::optional<logs::Meta> meta = std::nullopt) {
  return AppEvent{std::move(id),    std::move(ts),   std::move(category), std::move(severity),
                  std::move(title), std::move(body), std::move(meta)};
}

// Splits on the line feed alone, so a carriage return stays in the line. A closing line feed adds
// no extra entry: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

std::vector<std::string> ids(const std::vector<AppEvent>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(EventLogWriter, MonthComesFromTheEventsOwnUtcTimestamp) {
  struct Case {
    const char* ts;
    const char* file;
  } cases[] = {
      {"2026-03-31T23:59:59+00:00", "events-2026-03.jsonl"},
      {"2026-04-01T00:30:00+02:00", "events-2026-03.jsonl"},  // ahead of UTC: still March in UTC
      {"2026-12-31T22:00:00-05:00", "events-2027-01.jsonl"},
      {"2026-02-10T10:00:00.123456789Z", "events-2026-02.jsonl"},
  };
  // The offset is applied before the month is taken. 00:30 on 1 April at +02:00 is 22:30 on 31
  // March in UTC, and 22:00 on 31 December at -05:00 is 03:00 on 1 January, which moves the year
  // as well.
  for (const auto& c : cases) EXPECT_EQ(logs::month_file_name(ev("e", c.ts)), c.file) << c.ts;
  // A timestamp that cannot be read still gives a dated file name, so the event has somewhere to
  // go.
  auto bad = logs::month_file_name(ev("e", "yesterday"));
  EXPECT_TRUE(bad.starts_with("events-20")) << bad;
  // The text has the right shape but names no real day. The result is empty, not a date rolled
  // over into March.
  EXPECT_FALSE(logs::utc_year_month("2026-02-30T00:00:00+00:00"));
}

TEST(EventLogWriter, OneEscapedLinePerEventWithPrivatePermissions) {
  TempDir tmp;
  // Neither data nor logs exists yet, so the append has to make both levels.
  auto dir = tmp / "data" / "logs";
  auto e = ev("evt-1", "2026-03-05T14:07:09+00:00", "server", "info", "say \"hi\"", "line one\nline two");
  ASSERT_TRUE(logs::append_event(dir, e));
  auto text = read_file(dir / "events-2026-03.jsonl");
  ASSERT_EQ(lines_of(text).size(), 1u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The raw string looks for a backslash followed by n, two characters. A real line feed here
  // would split the event over two lines and break the reader's rule of one event per line.
  EXPECT_NE(text.find(R"(line one\nline two)"), std::string::npos);
  // An event without meta is written with no such field at all, not with a null.
  EXPECT_EQ(text.find("meta"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask drops the file type bits that stat also returns. What is left must give the owner
  // access and nobody else: 0700 for the folder, 0600 for the file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir / "events-2026-03.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A deleted folder is made again by the next append.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(logs::append_event(dir, e));
  EXPECT_TRUE(std::filesystem::exists(dir / "events-2026-03.jsonl"));
}

TEST(EventLogWriter, AFileInTheWayIsReportedAsTheError) {
  TempDir tmp;
  write_file(tmp / "logs", "not a folder");
  // The folder cannot be made because a plain file has its name. The failure comes back in the
  // result, with a message.
  auto r = logs::append_event(tmp / "logs", ev("e", "2026-03-05T14:07:09+00:00"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

TEST(EventLogWriter, ConcurrentWritersNeverLoseOrInterleaveLines) {
  TempDir tmp;
  util::Runtime rt(8);
  auto host = std::make_shared<MemoryHost>(rt, tmp.path());
  constexpr int kEvents = 2000;
  std::string big(3000, 'x');  // longer than a pipe buffer page, so a split write would show
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t)
    callers.emplace_back([&, t] {
      // Each of the 8 threads logs 2000 / 8 = 250 events. Keep kEvents a multiple of 8, or the
      // counts below will not add up.
      for (int i = 0; i < kEvents / 8; ++i)
        logs::log_event(host, "server", "info", fmt::format("w{}-{}", t, i), big, logs::Meta{{"n", i}});
    });
  for (auto& c : callers) c.join();
  // Draining comes after the joins, when no caller can add more events, and before the files are
  // read.
  ASSERT_TRUE(host->drain());
  auto events = logs::read_all_events_newest_first(tmp / "logs");
  // Every title is unique, so 2000 different ones show that no event was lost. A set hides events
  // written twice; the count of raw lines below would show those.
  std::set<std::string> titles;
  for (const auto& e : events) {
    titles.insert(e.title);
    EXPECT_EQ(e.body, big);
    EXPECT_TRUE(e.id.starts_with("evt-"));
    EXPECT_TRUE(e.ts.ends_with("+00:00"));
  }
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kEvents));
  // Every raw line parses (the reader would skip broken ones silently).
  std::size_t raw_lines = 0;
  // log_event is given no timestamp, so the month is not known here and every file in the folder
  // is read.
  for (const auto& f : std::filesystem::directory_iterator(tmp / "logs"))
    for (const auto& l : lines_of(read_file(f.path()))) {
      ++raw_lines;
      EXPECT_TRUE(rec::from_text<AppEvent>(l)) << l.substr(0, 80);
    }
  EXPECT_EQ(raw_lines, static_cast<std::size_t>(kEvents));
  rt.stop();
}

TEST(EventLogReader, NewestMonthFirstThenLaterLinesFirst) {
  TempDir tmp;
  auto d = tmp / "logs";
  ASSERT_TRUE(logs::append_event(d, ev("a", "2026-03-05T10:00:00+00:00")));
  ASSERT_TRUE(logs::append_event(d, ev("b", "2026-03-01T10:00:00+00:00")));  // older ts, later line
  ASSERT_TRUE(logs::append_event(d, ev("c", "2026-04-01T10:00:00+00:00")));
  // Both copies hold event "c". If the reader took a name with a wrong ending or a wrong
  // beginning, "c" would turn up more than once.
  write_file(d / "events-2026-03.jsonl.bak", read_file(d / "events-2026-04.jsonl"));
  write_file(d / "old-events-2026-03.jsonl", read_file(d / "events-2026-04.jsonl"));
  // "events-backup.jsonl" sorts after every dated name ('b' > '2'), so it is read first.
  write_file(d / "events-backup.jsonl", "not json\n" + rec::to_compact(ev("z", "2020-01-01T00:00:00+00:00")) +
                                            "\r\n{\"id\":\"trunc\n\n");
  // A file that is not valid UTF-8 gives no events, and the files after it are still read.
  write_file(d / "events-2026-05.jsonl", std::string("\xff\xfe bad utf8\n"));
  // Place in the file decides, not the timestamp: "b" is four days older than "a" but was appended
  // later, so it comes first.
  EXPECT_EQ(ids(logs::read_all_events_newest_first(d)), (std::vector<std::string>{"z", "c", "b", "a"}));
  EXPECT_TRUE(logs::read_all_events_newest_first(tmp / "missing").empty());
}

TEST(EventLogFilter, TableOfFilters) {
  using M = logs::Meta;
  // Events 3 and 4 are odd on purpose: 3 has a capital in its category and a number as serverId,
  // and 4 spells its severity with a capital.
  std::vector<AppEvent> all = {
      ev("1", "t", "server", "info", "Disk almost full", "on web-1", M{{"serverId", "srv-1"}}),
      ev("2", "t", "server", "warn", "cpu", "HIGH LOAD", M{{"serverId", "srv-2"}, {"user", "u-1"}}),
      ev("3", "t", "Server", "error", "crash", "", M{{"serverId", 7}}),
      ev("4", "t", "team", "Error", "Sign-in", "straße", M{{"user", "u-2"}}),
      ev("5", "t", "cloudflare", "error", "ZONE", "x"),
  };
  struct Case {
    const char* name;
    EventFilter f;
    std::vector<std::string> expect;
  };
  auto f = [](auto fn) {
    EventFilter x;
    fn(x);
    return x;
  };
  // Categories and severities are matched exactly, so "Error" in event 4 fails a minimum of
  // "warn", while an unknown minimum lets everything through. Search ignores case but does not
  // turn ß into ss. The user "local" picks the events that carry no user, and a numeric serverId
  // never equals text.
  std::vector<Case> cases = {
      {"empty", {}, {"1", "2", "3", "4", "5"}},
      {"warn", f([](auto& x) { x.min_severity = "warn"; }), {"2", "3", "5"}},
      {"error", f([](auto& x) { x.min_severity = "error"; }), {"3", "5"}},
      {"unknown severity", f([](auto& x) { x.min_severity = "bogus"; }), {"1", "2", "3", "4", "5"}},
      {"category exact", f([](auto& x) { x.categories = {"server"}; }), {"1", "2"}},
      {"search upper", f([](auto& x) { x.search = "DISK"; }), {"1"}},
      {"search body", f([](auto& x) { x.search = "high load"; }), {"2"}},
      {"search unicode", f([](auto& x) { x.search = "STRASSE"; }), {}},
      {"search unicode lower", f([](auto& x) { x.search = "STRAßE"; }), {"4"}},
      {"empty search", f([](auto& x) { x.search = ""; }), {"1", "2", "3", "4", "5"}},
      {"user local", f([](auto& x) { x.user = "local"; }), {"1", "3", "5"}},
      {"user id", f([](auto& x) { x.user = "u-2"; }), {"4"}},
      {"empty user", f([](auto& x) { x.user = ""; }), {"1", "2", "3", "4", "5"}},
      {"server", f([](auto& x) { x.server_id = "srv-1"; }), {"1"}},
      {"non-string server", f([](auto& x) { x.server_id = "7"; }), {}},
  };
  for (const auto& c : cases) {
    auto page = logs::apply_filter(all, c.f);
    EXPECT_EQ(ids(page.events), c.expect) << c.name;
    EXPECT_EQ(page.total, c.expect.size()) << c.name;
  }
}

TEST(EventLogFilter, PagingKeepsTheTrueTotal) {
  std::vector<AppEvent> all;
  for (int i = 0; i < 30; ++i) all.push_back(ev(std::to_string(i), "t"));
  EventFilter f;
  f.offset = 25;
  f.limit = 10;
  auto p = logs::apply_filter(all, f);
  // An offset of 25 in 30 events leaves five, so the page is shorter than its limit of 10.
  EXPECT_EQ(ids(p.events), (std::vector<std::string>{"25", "26", "27", "28", "29"}));
  EXPECT_EQ(p.total, 30u);
  f.offset = 40;
  EXPECT_TRUE(logs::apply_filter(all, f).events.empty());
  // An offset past the end is not an error, and the total still counts every match.
  EXPECT_EQ(logs::apply_filter(all, f).total, 30u);
  f.offset.reset();
  // A limit of 0 means an empty page, not an unlimited one.
  f.limit = 0;
  EXPECT_TRUE(logs::apply_filter(all, f).events.empty());
  EXPECT_EQ(logs::apply_filter(all, f).total, 30u);
  EXPECT_EQ(logs::apply_filter(all, EventFilter{}).events.size(), 30u);
}

TEST(EventLogList, MemberNarrowingHappensBeforePaging) {
  TempDir tmp;
  util::Runtime rt(2);
  auto host = std::make_shared<MemoryHost>(rt, tmp.path());
  host->retention = 9;
  // The odd numbers belong to "granted", which makes 10 of the 20. The event "plain" added after
  // the loop names no server.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(logs::append_event(
        tmp / "logs", ev(std::to_string(i), "2026-03-05T10:00:00+00:00", "server", "info", "t", "b",
                         logs::Meta{{"serverId", i % 2 ? "granted" : "other"}})));
  ASSERT_TRUE(logs::append_event(tmp / "logs", ev("plain", "2026-03-05T10:00:00+00:00")));
  // This viewer sees events of the listed servers and nothing else, so "plain" is hidden too.
  logs::Viewer member{false, [](logs::Host&) { return std::vector<std::string>{"granted"}; }};
  EventFilter f;
  f.limit = 3;
  auto page = testsupport::run_task(rt, logs::list_log_events(host, f, member));
  ASSERT_TRUE(page);
  // Newest first the log runs plain, 19, 18, 17. Cutting a page of three before narrowing would
  // leave just 19; narrowing first fills the page and gives the true total of 10.
  EXPECT_EQ(ids(page->events), (std::vector<std::string>{"19", "17", "15"}));
  EXPECT_EQ(page->total, 10u);
  EXPECT_EQ(page->retention_months, 9u);

  f.server_id = "other";
  // Naming a server outside the grant is refused with an error, so the caller can tell it from a
  // server with no events.
  auto refused = testsupport::run_task(rt, logs::list_log_events(host, f, member));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Log access has not been granted for this server");

  // A viewer with no servers who names none gets an empty page and no error.
  logs::Viewer nobody{false, [](logs::Host&) { return std::vector<std::string>{}; }};
  auto empty = testsupport::run_task(rt, logs::list_log_events(host, EventFilter{}, nobody));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->events.empty());
  EXPECT_EQ(empty->total, 0u);

  auto admin = testsupport::run_task(rt, logs::list_log_events(host, EventFilter{}, logs::Viewer{}));
  ASSERT_TRUE(admin);
  // The default viewer is not narrowed: 20 numbered events and "plain".
  EXPECT_EQ(admin->total, 21u);
  EXPECT_EQ(rec::to_compact(*admin).substr(0, 11), R"({"events":[)");

  auto nodir = std::make_shared<MemoryHost>(rt, std::nullopt);
  auto r = testsupport::run_task(rt, logs::list_log_events(nodir, EventFilter{}, logs::Viewer{}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "could not resolve app data dir");
  rt.stop();
}

TEST(EventLogSince, CursorAndLimit) {
  TempDir tmp;
  util::Runtime rt(2);
  MemoryHost host(rt, tmp.path());
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(logs::append_event(tmp / "logs",
                                   ev(std::to_string(i), fmt::format("2026-03-0{}T10:00:00+00:00", i))));
  // The cursor is exclusive. An event with exactly that timestamp has been seen already and is not
  // returned again.
  EXPECT_TRUE(logs::events_since(host, "2026-03-06T10:00:00+00:00", 10).empty());
  // Runs oldest first, the reverse of the listing, and the limit keeps the events closest to the
  // cursor. A caller can go on from the timestamp of "3" and miss nothing.
  EXPECT_EQ(ids(logs::events_since(host, "2026-03-01T10:00:00+00:00", 2)),
            (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(logs::events_since(host, "", 100).size(), 6u);
  MemoryHost nodir(rt, std::nullopt);
  // Without a data folder this gives an empty list, where list_log_events gives an error.
  EXPECT_TRUE(logs::events_since(nodir, "", 10).empty());
  rt.stop();
}
