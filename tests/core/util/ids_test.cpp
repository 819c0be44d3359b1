/*
 * Pins the exact output of helpers that make ids, format times, shorten text, choose a host name
 * and repair UTF-8. The host-name test changes the process environment, so its steps depend on
 * their order. The stream test feeds one decoder throughout, so bytes held back by one call shape
 * the next result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

#include "util/ids.hpp"
#include "util/text.hpp"

using namespace std::chrono;

TEST(Ids, NewIdIsPrefixAndLowercaseV4Uuid) {
  std::regex form("srv-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = util::new_id("srv");
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_EQ(util::new_id("").front(), '-');
}

TEST(Ids, IsoTimeFractionRules) {
  auto base = sys_days{year{2026} / 3 / 4} + 5h + 6min + 7s;
  // The fraction takes 0, 3, 6 or 9 digits, the shortest that loses nothing: 1500us is 1.5 ms, so
  // it needs six.
  struct Case { nanoseconds extra; const char* want; } cases[] = {
      {0ns, "2026-03-04T05:06:07+00:00"},
      {120ms, "2026-03-04T05:06:07.120+00:00"},
      {1500us, "2026-03-04T05:06:07.001500+00:00"},
      {7ns, "2026-03-04T05:06:07.000000007+00:00"},
  };
  for (auto& c : cases)
    EXPECT_EQ(util::format_iso(time_point_cast<system_clock::duration>(base + c.extra)), c.want);
  EXPECT_NE(util::now_iso().find("+00:00"), std::string::npos);
}

TEST(Ids, TailStrKeepsWholeCharacters) {
  // The limit excludes the ellipsis. The literal is split because \xA6 would otherwise absorb the
  // hex digits "cdef".
  EXPECT_EQ(util::tail_str("abcdef", 4), "\xE2\x80\xA6" "cdef");
  EXPECT_EQ(util::tail_str("abcdef", 6), "abcdef");
  EXPECT_EQ(util::tail_str("abcdef", 0), "\xE2\x80\xA6");
  EXPECT_EQ(util::tail_str("", 0), "");
  EXPECT_EQ(util::tail_str("ab\xC3\xA9", 1), "\xE2\x80\xA6");  // never starts inside é
}

TEST(Ids, HostnameForDisplay) {
  setenv("HOSTNAME", "  build-box \t", 1);
  EXPECT_EQ(util::hostname_for_display(), "build-box");
  // This name yields the generic phrase without falling through to COMPUTERNAME.
  setenv("HOSTNAME", "localhost", 1);
  setenv("COMPUTERNAME", "other", 1);
  EXPECT_EQ(util::hostname_for_display(), "a teammate's machine");
  unsetenv("HOSTNAME");
  EXPECT_EQ(util::hostname_for_display(), "other");
  unsetenv("COMPUTERNAME");
}

TEST(Text, Utf8StreamCarriesSplitCharacters) {
  util::Utf8Stream s;
  std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(s.feed("a" + euro.substr(0, 1)), "a");
  EXPECT_EQ(s.feed(euro.substr(1)), euro);
  EXPECT_EQ(s.feed("\xFF" "b"), "\xEF\xBF\xBD" "b");
  // An incomplete character yields nothing until finish replaces it.
  EXPECT_EQ(s.feed("\xC3"), "");
  EXPECT_EQ(s.finish(), "\xEF\xBF\xBD");
  EXPECT_EQ(util::lossy_utf8("x\xC3"), "x\xEF\xBF\xBD");
  EXPECT_FALSE(util::is_valid_utf8("\xED\xA0\x80"));  // surrogate
}
