// The block-parallel listing gives exactly what the plain whole-file read and filter give, on a
// folder of month files with every kind of line the reader meets.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "logs/event_log.hpp"
#include "support/temp_dir.hpp"
#include "support/test_names.hpp"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

using M = logs::Meta;

// Month files of varied lines: escapes, non-ASCII text that lowers into ASCII, CRLF endings, empty
// and broken lines, duplicate fields, values of the wrong type, and one file that is not UTF-8.
void write_fixture(const std::filesystem::path& dir) {
  // The fixed seed gives every test the same files, so a failure can be repeated. The draws use
  // rng() with a remainder, because the standard fixes the output of mt19937 but not that of its
  // distributions.
  std::mt19937 rng(20260305);
  auto pick = [&](std::initializer_list<const char*> xs) { return std::string(*(xs.begin() + rng() % xs.size())); };
  for (int month = 1; month <= 3; ++month) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
      // The seconds run over i % 60, so each timestamp comes up 50 times in a month of 3000 lines.
      // Events with equal times can be told apart by their place in the file, which is what the
      // order check relies on.
      AppEvent e{fmt::format("e{}-{}", month, i),
                 fmt::format("2026-0{}-05T10:00:{:02}+00:00", month, i % 60),
                 pick({"server", "team", "mail", "Server", "say \"x\"", ""}),
                 pick({"info", "warn", "error", "Error", "debug"}),
                 pick({"Disk nearly full", "DISK NEARLY FULL", "disk\tnearly full", "Backup done", "Straße",
                       "\xE2\x84\xAA" "elvin disk", "K\xC3\xA4se", "say \"hi\"", "back\\slash", "Disk n\xC3\xA9" "arly"}),
                 pick({"", "body with disk nearly in it", "line one\nline two", "caf\xC3\xA9", "plain body"}),
                 std::nullopt};
      // Draws 4 and 5 leave the event without meta. Case 2 puts a number and a null where the
      // filters look for text.
      switch (rng() % 6) {
        case 0: e.meta = M{{"serverId", pick({"srv-1", "srv-2", "srv \"q\""})}}; break;
        case 1: e.meta = M{{"user", pick({"alice", "bob"})}, {"serverId", "srv-1"}}; break;
        case 2: e.meta = M{{"serverId", 7}, {"user", nullptr}}; break;
        case 3: e.meta = M{{"user", "alice"}, {"n", i}}; break;
        default: break;
      }
      std::string line = rec::to_compact(e);
      // Seven of the forty draws spoil or replace the line, and the other 33 leave it as written.
      switch (rng() % 40) {
        case 0: line = "not json at all"; break;
        case 1: line = ""; break;
        case 2: line += "\r"; break;
        case 3: line = line.substr(0, line.size() / 2); break;  // cut short
        case 4: line.insert(1, R"("id":"dup",)"); break;       // duplicate field
        case 5: line = R"({"id":"u)" + std::to_string(i) + R"(","ts":"t","category":"server","severity":"error",)"
                       R"("title":"\u0044isk nearly full","body":"escaped \u0041"})"; break;
        case 6: line = R"({"id":5,"ts":"t","category":"server","severity":"info","title":"Disk","body":""})"; break;
        default: break;
      }
      text += line + "\n";
    }
    // Month 2 then ends without a line feed, so its last line is closed by the end of the file
    // alone.
    if (month == 2) text.pop_back();  // a last line without its line feed
    write_file(dir / fmt::format("events-2026-0{}.jsonl", month), text);
  }
  // The byte C3 opens a two-byte UTF-8 character and must be followed by a byte from 80 to BF. The
  // "(" after it is 28, which makes the file invalid.
  write_file(dir / "events-2026-04.jsonl", "{\"id\":\"bad\"}\n\xC3(\n");
  write_file(dir / "events-2026-05.jsonl", "");
}

std::vector<std::string> event_ids(const std::vector<AppEvent>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.id);
  return out;
}

}  // namespace

namespace {

// The filters every read is compared under, each a test of its own so that the suite spreads
// over the cores: one filter's reads at every block split cost seconds of CPU.
const std::vector<std::pair<const char*, EventFilter>>& filters() {
  // The limit of 100000 is far above the 9000 or so lines written, so a filter is compared on all
  // its matches and not on one page. It is set before fn runs, which lets the paging entries put
  // in their own limit.
  auto f = [](auto fn) {
    EventFilter x;
    x.limit = 100000;
    fn(x);
    return x;
  };
  // A static inside the function is built on first use. The test registration below runs before
  // main and needs the list by then, whatever the order of other globals.
  static const std::vector<std::pair<const char*, EventFilter>> all = {
      {"everything", f([](auto&) {})},
      {"default page", EventFilter{}},
      {"search", f([](auto& x) { x.search = "DISK NEARLY"; })},
      {"search k (Kelvin sign lowers to k)", f([](auto& x) { x.search = "kelvin"; })},
      {"search quote", f([](auto& x) { x.search = "say \"hi"; })},
      {"search backslash", f([](auto& x) { x.search = "k\\s"; })},
      {"search tab", f([](auto& x) { x.search = "disk\tnear"; })},
      {"search non-ASCII", f([](auto& x) { x.search = "STRAßE"; })},
      {"search accented", f([](auto& x) { x.search = "CAFÉ"; })},
      {"search escaped letters", f([](auto& x) { x.search = "escaped a"; })},
      {"categories", f([](auto& x) { x.categories = {"server", "mail"}; })},
      {"category with quote", f([](auto& x) { x.categories = {"say \"x\""}; })},
      {"empty category", f([](auto& x) { x.categories = {""}; })},
      {"warn", f([](auto& x) { x.min_severity = "warn"; })},
      {"error and search", f([](auto& x) {
         x.min_severity = "error";
         x.search = "disk";
       })},
      {"user", f([](auto& x) { x.user = "alice"; })},
      {"local user", f([](auto& x) { x.user = "local"; })},
      {"server", f([](auto& x) { x.server_id = "srv-1"; })},
      {"server with quote", f([](auto& x) { x.server_id = "srv \"q\""; })},
      {"everything at once", f([](auto& x) {
         x.categories = {"server", "team"};
         x.min_severity = "warn";
         x.search = "disk";
         x.server_id = "srv-1";
       })},
      {"page in the second file", f([](auto& x) {
         // The month 3 file holds at most 3000 events, so an offset of 3500 passes over it and the
         // page starts inside month 2.
         x.offset = 3500;
         x.limit = 700;
       })},
      {"page past the end", f([](auto& x) { x.offset = 1000000; })},
      {"empty page", f([](auto& x) { x.limit = 0; })},
  };
  return all;
}

// The parameter is an index into filters(), which serves for both the filter and the test's name.
class EventLogFastReadFilter : public ::testing::TestWithParam<std::size_t> {};

}  // namespace

TEST_P(EventLogFastReadFilter, SameEventsOrderAndTotalAsThePlainRead) {
  TempDir tmp;
  write_fixture(tmp.path());
  const auto all = logs::read_all_events_newest_first(tmp.path());
  // Guards against a comparison of nearly empty lists. Even if every spoiled line were dropped,
  // about 9000 * 33 / 40 = 7425 events would be left.
  ASSERT_GT(all.size(), 7000u);
  const auto& [name, filter] = filters()[GetParam()];
  const std::function<bool(const AppEvent&)> member = [](const AppEvent& e) {
    return logs::event_server(e) == std::optional<std::string>("srv-1");
  };
  // Many small blocks put block edges inside lines, on line feeds and inside multi-byte characters.
  const std::vector<std::pair<std::uint64_t, unsigned>> splits = {{4u << 20, 0}, {1, 1}, {1, 37}, {4096, 64}};
  for (bool narrowed : {false, true}) {
    // The conditional makes a temporary function, and binding it to a const reference keeps it
    // alive to the end of the loop body. The empty function is the run without narrowing.
    const auto& narrow = narrowed ? member : std::function<bool(const AppEvent&)>{};
    // Worked out once for all splits, because the way a file is cut into blocks must not change
    // the answer.
    const auto want = logs::apply_filter(all, filter, narrow);
    for (const auto& [min_block, blocks] : splits) {
      auto got = logs::read_filtered(tmp.path(), filter, narrow, min_block, blocks);
      EXPECT_EQ(got.total, want.total) << name << " narrowed " << narrowed << " blocks " << blocks;
      // Comparing ids first makes a failure print a readable list. The full comparison below then
      // covers the remaining fields.
      EXPECT_EQ(event_ids(got.events), event_ids(want.events)) << name << " narrowed " << narrowed << " blocks " << blocks;
      EXPECT_TRUE(got.events == want.events) << name;
    }
  }
}

// The range ends at filters().size(), so a new entry in the list becomes a test without a change
// here.
INSTANTIATE_TEST_SUITE_P(EventLogFastRead, EventLogFastReadFilter, ::testing::Range<std::size_t>(0, filters().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, so entries must still differ once
                           // test_name has converted them.
                           return testsupport::test_name(filters()[info.param].first);
                         });

TEST(EventLogFastRead, FolderWithoutMonthFiles) {
  TempDir tmp;
  EXPECT_EQ(logs::read_filtered(tmp / "missing", EventFilter{}).total, 0u);
  // The byte FF never occurs in UTF-8. Such a file counts as holding no events and raises no
  // error, the same as a missing folder.
  write_file(tmp / "events-2026-01.jsonl", "\xff\n");
  auto page = logs::read_filtered(tmp.path(), EventFilter{});
  EXPECT_EQ(page.total, 0u);
  EXPECT_TRUE(page.events.empty());
}
