// The zone list: paging, enrichment with at most four requests in flight and order kept, and what
// a refused or odd settings reply leaves in a zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <random>
#include <thread>

#include "cf_world.hpp"
#include "cloudflare/bounded.hpp"
#include "cloudflare/zones.hpp"

using namespace cftest;
using cloudflare::CfZone;

namespace {

// Writes i + 1 as 32 hex digits, so zone 0 gets a non-zero id and zone 3 ends in 4.
std::string zone_id(int i) { return fmt::format("{:032x}", i + 1); }

// The plan's name is nested one level down, and the expected CfZone holds it as plain text.
json zone_object(int i) {
  return {{"id", zone_id(i)}, {"name", fmt::format("zone{}.test", i)}, {"status", "active"},
          {"plan", {{"name", "Free Website"}}}};
}

// ssl appears twice, so a reader that let the last entry win would report "ignored-second" as the
// mode.
json settings_of(const std::string& ssl, const json& waf, const json& https) {
  return json::array({{{"id", "always_use_https"}, {"value", https}},
                      {{"id", "ssl"}, {"value", ssl}},
                      {{"id", "waf"}, {"value", waf}},
                      {{"id", "ssl"}, {"value", "ignored-second"}}});
}

// Routes for zones [from, to): a one-record page with total_count i and full settings, each
// answered after a delay from the seed so enrichments finish out of order.
void add_zone_routes(std::vector<HttpRoute>& routes, int from, int to, std::mt19937& rng) {
  std::uniform_int_distribution<int> delay(0, 25);
  for (int i = from; i < to; ++i) {
    // Using i as the count gives every zone a different expected number. A count attached to the
    // wrong zone then shows up in the comparison.
    routes.push_back(api("GET", "/zones/" + zone_id(i) + "/dns_records", ok_envelope(json::array(), {{"total_count", i}}),
                         200, "per_page=1", delay(rng)));
    routes.push_back(
        api("GET", "/zones/" + zone_id(i) + "/settings", ok_envelope(settings_of("full", "on", "off")), 200, {}, delay(rng)));
  }
}

std::vector<json> zone_objects(int from, int to) {
  std::vector<json> out;
  for (int i = from; i < to; ++i) out.push_back(zone_object(i));
  return out;
}

}  // namespace

TEST(CfZones, OneHundredTwentyZonesOverThreePagesInOrderFourAtATime) {
  // The fixed seed gives the same sequence of delays on every run.
  std::mt19937 rng(7);
  std::vector<HttpRoute> routes;
  // Pages of 50, 50 and 20 zones make the 120, so the last page is a short one.
  const json info = {{"total_pages", 3}};
  routes.push_back(api("GET", "/zones", ok_envelope(zone_objects(0, 50), info), 200, "per_page=50&page=1"));
  routes.push_back(api("GET", "/zones", ok_envelope(zone_objects(50, 100), info), 200, "per_page=50&page=2"));
  routes.push_back(api("GET", "/zones", ok_envelope(zone_objects(100, 120), info), 200, "per_page=50&page=3"));
  add_zone_routes(routes, 0, 120, rng);
  World w(std::move(routes));
  auto zones = w.run(w.client().list_zones());
  ASSERT_TRUE(zones) << zones.error().message;
  ASSERT_EQ(zones->size(), 120u);
  for (int i = 0; i < 120; ++i) {
    // The expected zone is built from i alone, so comparing at index i checks both the contents
    // and the order, even though the replies arrive out of order.
    const CfZone want{zone_id(i), fmt::format("zone{}.test", i), "active", "Free Website", "full", true, false,
                      static_cast<std::uint32_t>(i)};
    EXPECT_EQ((*zones)[i], want) << i;
  }
  auto reqs = w.requests();
  // Three page requests plus a count and a settings request for each of 120 zones: 3 + 2 × 120 =
  // 243.
  ASSERT_EQ(reqs.size(), 3u + 240u);
  int max_active = 0;
  for (const auto& r : reqs) max_active = std::max(max_active, r.active);
  // Four zones at a time keep within four requests only while a zone's own two go one after the
  // other. Sending both at once could reach eight.
  EXPECT_LE(max_active, 4);
  EXPECT_GE(max_active, 2) << "enrichments run side by side";
  // Pages one after another, each page's zones enriched before the next page is asked for.
  std::vector<std::size_t> page_at;
  for (std::size_t i = 0; i < reqs.size(); ++i)
    if (reqs[i].path == "/zones") page_at.push_back(i);
  // Page 1 is request 0. Its 50 zones take requests 1 to 100, so page 2 is request 101, and after
  // another 100 page 3 is request 202.
  EXPECT_EQ(page_at, (std::vector<std::size_t>{0, 101, 202}));
  // The JSON form: every key, in the record's order.
  EXPECT_EQ(rec::to_compact((*zones)[3]),
            R"({"id":"00000000000000000000000000000004","name":"zone3.test","status":"active","plan":"Free Website",)"
            R"("sslMode":"full","wafEnabled":true,"alwaysHttps":false,"recordCount":3})");
}

// A server that freezes once the zones are listed, while four workers wait on their enrichments:
// every one of those requests ends at the client's limit, the listing ends with the zones it has,
// and the teardown returns.
TEST(CfZones, AServerFrozenDuringTheEnrichmentsEndsEachWithinItsLimit) {
  std::vector<HttpRoute> routes;
  // The page is answered without delay and only the enrichments are slow, so the freeze can land
  // after the listing has its zones.
  routes.push_back(api("GET", "/zones", ok_envelope(zone_objects(0, 6), {{"total_pages", 1}}), 200, "per_page=50&page=1"));
  for (int i = 0; i < 6; ++i) {
    routes.push_back(api("GET", "/zones/" + zone_id(i) + "/dns_records", ok_envelope(json::array()), 200, "per_page=1", 400));
    routes.push_back(api("GET", "/zones/" + zone_id(i) + "/settings", ok_envelope(json::array()), 200, {}, 400));
  }
  World w(std::move(routes));
  // The endpoints are copied and a separate client is built from the copy, which leaves the host's
  // own settings as they were.
  auto e = w.host->endpoints_;
  // With six zones taken four at a time there are two rounds, each of two requests that may run to
  // the limit. That makes 2 × 2 × 1.5 s, about six seconds in all.
  e.cloudflare_request_timeout = std::chrono::milliseconds(1500);
  auto c = cloudflare::CfClient::new_(kToken, e);
  // Started as a future and not through w.run, because this thread has to freeze the server while
  // the listing is still running.
  auto f = util::asio::co_spawn(w.rt.executor(), c.list_zones(), util::asio::use_future);
  while (w.requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Two requests seen means the page and at least one enrichment, so the zones are already known.
  // Freezing any earlier could stall the page itself, and the listing would then fail instead of
  // returning its zones.
  w.server.freeze();
  // A hang guard, far above six zones' two requests at 1.5 s each, four at a time.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The listing has already ended here, so its result can't be owed to a late reply from the
  // thawed server.
  w.server.thaw();
  auto zones = f.get();
  ASSERT_TRUE(zones) << zones.error().message;
  // A zone whose enrichment timed out is still listed.
  EXPECT_EQ(zones->size(), 6u);
}

TEST(CfZones, PagingStopsAtTheFirstEmptyPageOrWithoutResultInfo) {
  std::mt19937 rng(1);
  // page_queries holds the exact queries expected, so one page too many fails a case just as one
  // too few does.
  struct Case {
    const char* what;
    std::vector<HttpRoute> pages;
    std::size_t zones;
    std::vector<std::string> page_queries;
  };
  // A page count counts only when it is a whole number: 2.5 and a missing result_info both end
  // after page 1. An empty page ends the paging whatever the count claims, so 9 announced pages
  // cost two requests. A result that isn't an array acts as an empty page.
  std::vector<Case> cases = {
      {"no zones", {api("GET", "/zones", ok_envelope(json::array(), {{"total_pages", 0}}))}, 0, {"per_page=50&page=1"}},
      {"total_pages larger than the real count",
       {api("GET", "/zones", ok_envelope(zone_objects(0, 2), {{"total_pages", 9}}), 200, "per_page=50&page=1"),
        api("GET", "/zones", ok_envelope(json::array(), {{"total_pages", 9}}), 200, "per_page=50&page=2")},
       2,
       {"per_page=50&page=1", "per_page=50&page=2"}},
      {"no result_info", {api("GET", "/zones", ok_envelope(zone_objects(0, 3)))}, 3, {"per_page=50&page=1"}},
      {"fractional total_pages",
       {api("GET", "/zones", ok_envelope(zone_objects(0, 1), {{"total_pages", 2.5}}))}, 1, {"per_page=50&page=1"}},
      {"result not an array", {api("GET", "/zones", ok_envelope({{"a", 1}}, {{"total_pages", 4}}))}, 0,
       {"per_page=50&page=1"}},
  };
  for (auto& c : cases) {
    auto routes = c.pages;
    // Three zones' routes cover the largest case, and the smaller ones leave some of them unused.
    add_zone_routes(routes, 0, 3, rng);
    World w(routes);
    auto zones = w.run(w.client().list_zones());
    ASSERT_TRUE(zones) << c.what << ": " << zones.error().message;
    EXPECT_EQ(zones->size(), c.zones) << c.what;
    std::vector<std::string> queries;
    // The enrichment requests are left out here, because only the page requests show where the
    // paging stopped.
    for (const auto& r : w.requests())
      if (r.path == "/zones") queries.push_back(r.query);
    EXPECT_EQ(queries, c.page_queries) << c.what;
  }
}

TEST(CfZones, ARecordCountNotGivenIsUnknownNotZero) {
  const std::string id = zone_id(0);
  // The rate-limited reply has a plain text body and not a JSON envelope, so no count can be read
  // from it.
  HttpRoute limited = api("GET", "/zones/" + id + "/dns_records", "error code: 1015", 429, "per_page=1");
  limited.headers["Retry-After"] = "2";
  // want is the expected count in the record and json is its written form. Zero and unknown have
  // to stay apart in both.
  struct Case {
    const char* what;
    HttpRoute count;
    std::optional<std::uint32_t> want;
    const char* json;
  } cases[] = {
      {"empty zone",
       api("GET", "/zones/" + id + "/dns_records", ok_envelope(json::array(), {{"total_count", 0}}), 200,
           "per_page=1"),
       0u, "0"},
      {"rate limited", limited, std::nullopt, "null"},
      {"refused",
       api("GET", "/zones/" + id + "/dns_records", error_envelope(9109, "Unauthorized"), 403, "per_page=1"),
       std::nullopt, "null"},
      // A failure envelope that still carries paging says nothing about the records.
      {"refused with paging",
       api("GET", "/zones/" + id + "/dns_records",
           json({{"success", false}, {"errors", json::array()}, {"result_info", {{"total_count", 0}}}})
               .dump(),
           200, "per_page=1"),
       std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    World w({api("GET", "/zones", ok_envelope(zone_objects(0, 1))), c.count,
             api("GET", "/zones/" + id + "/settings", ok_envelope(json::array()))});
    auto zones = w.run(w.client().list_zones());
    // A failed count must not fail the listing: the zone is kept and only its count is unknown.
    ASSERT_TRUE(zones) << c.what << ": " << zones.error().message;
    ASSERT_EQ(zones->size(), 1u);
    EXPECT_EQ((*zones)[0].record_count, c.want) << c.what;
    // In the format text {} takes the value and }} writes one closing brace, so the empty zone
    // must end in "recordCount":0}. An unknown count is written as null, and the key is not left
    // out.
    EXPECT_TRUE(rec::to_compact((*zones)[0]).ends_with(fmt::format(R"("recordCount":{}}})", c.json)))
        << c.what << ": " << rec::to_compact((*zones)[0]);
  }
}

TEST(CfZones, AFailedPageDropsEveryZone) {
  std::mt19937 rng(2);
  // Page 1 is good and its zones can be enriched, so the error can only come from page 2. The
  // caller gets that error and no partial list.
  std::vector<HttpRoute> routes = {
      api("GET", "/zones", ok_envelope(zone_objects(0, 2), {{"total_pages", 2}}), 200, "per_page=50&page=1"),
      api("GET", "/zones", error_envelope(10000, "Authentication error"), 403, "per_page=50&page=2")};
  add_zone_routes(routes, 0, 2, rng);
  World w(routes);
  EXPECT_EQ(w.run(w.client().list_zones()).error().message,
            "insufficient token scope (needs the relevant Edit permission) [10000]: Authentication error");
  // Without a JSON envelope there is no Cloudflare code to quote, so the message gives the HTTP
  // status and the body instead.
  World html({api("GET", "/zones", "<html>502</html>", 502)});
  EXPECT_EQ(html.run(html.client().list_zones()).error().message,
            "cloudflare error [HTTP 502]: reply is not JSON: <html>502</html>");
}

TEST(CfZones, RefusedOrOddSettingsLeaveTheFallbacks) {
  struct Case {
    const char* what;
    HttpRoute settings;
    std::string ssl;
    bool waf, https;
  };
  const std::string id = zone_id(0);
  // The values are matched exactly: only the text "on" switches a flag on, so "ON" and a boolean
  // true both read as off. In that same row ssl is still read as flexible, which shows that one
  // odd entry doesn't spoil the others.
  std::vector<Case> cases = {
      {"refused", api("GET", "/zones/" + id + "/settings", error_envelope(9109, "Unauthorized"), 403), "unknown",
       false, false},
      {"not JSON", api("GET", "/zones/" + id + "/settings", "<html/>", 502), "unknown", false, false},
      {"strict and on", api("GET", "/zones/" + id + "/settings", ok_envelope(settings_of("strict", "on", "on"))),
       "strict", true, true},
      {"case and type differ", api("GET", "/zones/" + id + "/settings", ok_envelope(settings_of("flexible", "ON", true))),
       "flexible", false, false},
      {"not an array", api("GET", "/zones/" + id + "/settings", ok_envelope({{"ssl", "full"}})), "unknown", false,
       false},
      {"ssl not a text",
       api("GET", "/zones/" + id + "/settings", ok_envelope(json::array({{{"id", "ssl"}, {"value", 1}}}))), "unknown",
       false, false},
  };
  for (const auto& c : cases) {
    // The count route always answers 42, so the check below proves that a failed settings request
    // leaves the record count alone.
    World w({api("GET", "/zones", ok_envelope(zone_objects(0, 1))),
             api("GET", "/zones/" + id + "/dns_records", ok_envelope(json::array(), {{"total_count", 42}}), 200,
                 "per_page=1"),
             c.settings});
    auto zones = w.run(w.client().list_zones());
    ASSERT_TRUE(zones) << c.what;
    ASSERT_EQ(zones->size(), 1u);
    EXPECT_EQ((*zones)[0].ssl_mode, c.ssl) << c.what;
    EXPECT_EQ((*zones)[0].waf_enabled, c.waf) << c.what;
    EXPECT_EQ((*zones)[0].always_https, c.https) << c.what;
    EXPECT_EQ((*zones)[0].record_count, 42u) << c.what;
  }
  // A zone object with nothing usable, and a count request that fails.
  World bare({api("GET", "/zones", ok_envelope(json::array({{{"id", 5}, {"plan", "free"}}})))});
  auto zones = bare.run(bare.client().list_zones());
  ASSERT_TRUE(zones);
  EXPECT_EQ((*zones)[0], (CfZone{"", "", "unknown", "", "unknown", false, false, std::nullopt}));
  EXPECT_EQ(bare.requests().size(), 1u) << "no request for a zone without an id";
}

TEST(CfBoundedMap, OrderKeptLimitHeldAndAbnormalEndsReported) {
  util::Runtime rt(2);
  // Items finish in the order 3, 1, 0, 2.
  const std::vector<int> delays_ms = {60, 30, 90, 0};
  // running counts the items now inside f, and peak keeps the highest value it reached. The tasks
  // may run on either of the two threads, so both are changed only under the mutex.
  int running = 0, peak = 0;
  std::mutex m;
  auto f = [&](int ctx, int i) -> util::Task<std::string> {
    {
      // The block ends the lock before the sleep. A task can resume on another thread, and a
      // std::mutex has to be unlocked by the thread that locked it.
      std::lock_guard l(m);
      peak = std::max(peak, ++running);
    }
    co_await util::sleep_for(std::chrono::milliseconds(delays_ms[i]));
    {
      std::lock_guard l(m);
      --running;
    }
    co_return fmt::format("{}:{}", ctx, i);
  };
  // The context 7 is handed to every call and appears in each result, next to the item's own
  // number.
  auto out = run_task(rt, cloudflare::map_ordered_bounded(7, std::vector<int>{0, 1, 2, 3}, 4, f));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::string>{"7:0", "7:1", "7:2", "7:3"}));
  // The run before may have left the peak at up to 4. After the reset, exactly 2 means that the
  // limit was reached and never passed.
  peak = 0;
  auto two = run_task(rt, cloudflare::map_ordered_bounded(7, std::vector<int>{0, 1, 2, 3}, 2, f));
  ASSERT_TRUE(two);
  EXPECT_EQ(peak, 2);
  // With a limit of zero no item could ever start, so the call reports an error instead.
  EXPECT_EQ(run_task(rt, cloudflare::map_ordered_bounded(7, std::vector<int>{0}, 0, f)).error().message,
            "concurrency limit must be greater than zero");
  auto empty = run_task(rt, cloudflare::map_ordered_bounded(7, std::vector<int>{}, 4, f));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // One task ends abnormally: the call fails and the task still sleeping is cancelled, not awaited.
  auto boom = [](int, int i) -> util::Task<int> {
    // With a limit of 2, items 0 and 1 go first: one throws while the other has a minute to sleep.
    // Waiting for the sleeper would hold the call up for that minute.
    if (i == 1) throw std::runtime_error("boom");
    co_await util::sleep_for(std::chrono::seconds(i == 0 ? 60 : 0));
    co_return i;
  };
  auto failed = run_task(rt, cloudflare::map_ordered_bounded(0, std::vector<int>{0, 1, 2}, 2, boom));
  // The exception doesn't escape to the caller. Its text comes back in the error, behind a fixed
  // prefix.
  EXPECT_EQ(failed.error().message, "zone enrichment task failed: boom");
  rt.stop();
}

// The runtime resumes each task on whichever of its threads is free, so tasks that finish together
// go on at the same moment: each item must still be taken by exactly one task.
TEST(CfBoundedMap, TasksResumedOnSeveralThreadsAtOnceTakeEachItemOnce) {
  util::Runtime rt(8);
  constexpr int kItems = 20000;
  std::vector<int> items(kItems);
  std::iota(items.begin(), items.end(), 0);
  // Atomic counters, since several threads may count at the same moment. The vector gets its full
  // size at once because atomics can't be moved or copied when it grows.
  std::vector<std::atomic<int>> taken(kItems);
  auto f = [&](int, int i) -> util::Task<int> {
    taken[static_cast<std::size_t>(i)].fetch_add(1);
    // The blocking call does no work. It only makes each task suspend and resume, so that many
    // tasks come back for their next item at nearly the same time.
    co_await util::blocking([] { return 0; });
    co_return i;
  };
  // One limit is below the eight threads and one is above them.
  for (std::size_t limit : {4u, 16u}) {
    // The counts start again for each limit, or the second run would find 2 everywhere.
    for (auto& t : taken) t = 0;
    auto out = run_task(rt, cloudflare::map_ordered_bounded(0, items, limit, f));
    ASSERT_TRUE(out) << out.error().message;
    // f returns its own item, so equal lists prove the order. They might not reveal an item taken
    // twice, since both takers would give the same value, which is why the counters are checked as
    // well.
    EXPECT_EQ(*out, items) << "limit " << limit;
    EXPECT_TRUE(std::ranges::all_of(taken, [](const std::atomic<int>& t) { return t.load() == 1; }))
        << "limit " << limit;
  }
  rt.stop();
}
