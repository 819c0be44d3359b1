// Zone analytics: the window and dataset, the exact GraphQL text, and the reading of replies.
#include <gtest/gtest.h>

#include "cf_world.hpp"

using namespace cftest;

namespace {
// Builds the instant from UTC fields. tm counts years from 1900 and months from 0, so March 2026
// is tm_year 126 and tm_mon 2. timegm ignores the machine's time zone; mktime would shift the
// expected starts with it.
std::chrono::system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = static_cast<int>(mo) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}
// Compared character by character, so the blank before a literal's closing quote is part of the
// query. The start is a Time here because hourly groups filter on datetime; the daily text takes a
// Date and filters on date.
const char* kHourly =
    "query BvZoneAnalytics($zoneTag: string!, $since: Time!) { viewer { zones(filter: {zoneTag: $zoneTag}) { "
    "httpRequests1hGroups(limit: 1000, filter: {datetime_geq: $since}, orderBy: [datetime_ASC]) { dimensions { "
    "datetime } sum { requests bytes threats pageViews cachedRequests cachedBytes } } } } }";
const char* kDaily =
    "query BvZoneAnalytics($zoneTag: string!, $since: Date!) { viewer { zones(filter: {zoneTag: $zoneTag}) { "
    "httpRequests1dGroups(limit: 1000, filter: {date_geq: $since}, orderBy: [date_ASC]) { dimensions { date } sum { "
    "requests bytes threats pageViews cachedRequests cachedBytes } } } } }";
}  // namespace

TEST(CfAnalytics, WindowAndQueryText) {
  const auto now = at(2026, 3, 10, 14, 37, 12);
  struct Case {
    std::uint32_t hours;
    std::uint32_t effective;
    bool hourly;
    const char* since;
  } cases[] = {{0, 1, true, "2026-03-10T13:00:00Z"},  {24, 24, true, "2026-03-09T14:00:00Z"},
               {72, 72, true, "2026-03-07T14:00:00Z"}, {73, 73, false, "2026-03-07"},
               {5000, 2160, false, "2025-12-10"}};
  // 24 hours before 14:37:12 is 14:37:12 on 9 March, cut down to 14:00. Zero is raised to 1 hour.
  // 72 is still hourly, while 73 turns to daily groups with a bare date as start. 5000 is capped
  // at 2160 hours, 90 days, which lands on 10 December.
  for (const auto& c : cases) {
    auto w = cloudflare::analytics_window(c.hours, now);
    EXPECT_EQ(w.hours, c.effective) << c.hours;
    EXPECT_EQ(w.hourly, c.hourly) << c.hours;
    EXPECT_EQ(w.since, c.since) << c.hours;
  }
  auto q = cloudflare::analytics_query("zid", "httpRequests1hGroups", "datetime", "S", true);
  EXPECT_EQ(rec::dump_compact(q), json({{"query", kHourly}, {"variables", {{"since", "S"}, {"zoneTag", "zid"}}}}).dump());
  EXPECT_EQ(cloudflare::analytics_query("zid", "httpRequests1dGroups", "date", "S", false)["query"], kDaily);
}

TEST(CfAnalytics, RepliesAreSummedOrRejected) {
  // The second row's negative bytes and fractional threats both read as 0, so bytes stay at 100
  // while requests add up to 10 + 5 = 15. The third row has a number for its date and no sum, yet
  // still makes a series entry, with an empty time and zeros.
  const json reply = json::parse(R"({"errors":[],"data":{"viewer":{"zones":[{"httpRequests1dGroups":[
      {"dimensions":{"date":"2026-03-01"},"sum":{"requests":10,"bytes":100,"threats":1,"pageViews":4,
       "cachedRequests":3,"cachedBytes":30}},
      {"dimensions":{"date":"2026-03-02T00:00:00Z"},"sum":{"requests":5,"bytes":-7,"threats":2.5}},
      {"dimensions":{"date":7}}]}]}}})");
  // The hours are echoed as given; the cap of 2160 is not applied here.
  auto a = cloudflare::analytics_from_graphql("z", 5000, reply, "httpRequests1dGroups", "date");
  ASSERT_TRUE(a);
  EXPECT_EQ(rec::to_compact(*a),
            R"({"zoneId":"z","sinceHours":5000,"requests":15,"bytes":100,"threats":1,"pageViews":4,"cachedRequests":3,)"
            R"("cachedBytes":30,"series":[{"ts":"2026-03-01T00:00:00Z","requests":10,"threats":1},)"
            R"({"ts":"2026-03-02T00:00:00Z","requests":5,"threats":0},{"ts":"","requests":0,"threats":0}]})");
  // A reply without zones is a valid answer with zero totals, not an error.
  auto none = cloudflare::analytics_from_graphql("z", 1, json{{"data", {{"viewer", {{"zones", json::array()}}}}}},
                                                 "httpRequests1hGroups", "datetime");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->series.empty());
  EXPECT_EQ(none->requests, 0u);
  // The errors reject the reply although a data member is present, and the entry without a message
  // still adds its part to the sentence.
  EXPECT_EQ(cloudflare::analytics_from_graphql(
                "z", 1, json::parse(R"({"errors":[{"message":"zone not found"},{"path":1}],"data":{}})"),
                "httpRequests1dGroups", "date")
                .error()
                .message,
            "analytics query rejected: zone not found; unknown GraphQL error");
}

TEST(CfAnalytics, TheCommandPostsTheQueryAndPrefixesFailures) {
  const std::string zid(32, 'c');
  World w({zone_route(zid, "c.test"),
           api("POST", "/graphql", R"({"data":{"viewer":{"zones":[{"httpRequests1hGroups":[{"dimensions":{"datetime":"2026-03-10T13:00:00Z"},"sum":{"requests":9}}]}]}}})")});
  // The start sent depends on the current time, so the checks below leave the since variable out.
  auto a = w.run(cloudflare::zone_analytics(w.services, zid, 24));
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->requests, 9u);
  auto sent = json::parse(w.requests().back().raw_body);
  EXPECT_EQ(sent["query"], kHourly);
  EXPECT_EQ(sent["variables"]["zoneTag"], zid);
  EXPECT_EQ(w.requests().back().headers.at("authorization"), "Bearer " + kToken);
  // The GraphQL errors are read from the body despite status 400, and the zone route supplies the
  // name in front of the sentence.
  World bad({zone_route(zid, "c.test"), api("POST", "/graphql", R"({"errors":[{"message":"limit exceeded"}]})", 400)});
  EXPECT_EQ(bad.run(cloudflare::zone_analytics(bad.services, zid, 24)).error().message,
            "c.test: analytics query rejected: limit exceeded");
}
