// A schedule's Cloudflare action against the stand-in: one result per zone in the order given,
// labelled by name (or id), failures kept per zone, and the run failing only without an action or
// a token.
#include <gtest/gtest.h>

#include "cf_world.hpp"

using namespace cftest;
using models::CfScheduleAction;
using models::ScheduleRunTargetResult;

namespace {
// Two distinct ids of 32 characters each, long enough to stand in for zone ids and easy to tell
// apart in a failed comparison.
const std::string kZs1(32, '5'), kZs2(32, '6');
}  // namespace

TEST(CfScheduleAction, BatchAndSslRunEveryZoneInOrder) {
  // The two sources of names disagree on purpose: the single-zone lookup knows only kZs2 and the
  // zone list knows only kZs1. A batch run therefore labels its rows id, six.test, while an SSL
  // run labels them five.test, id.
  World w({zone_route(kZs2, "six.test"),
           api("GET", "/zones", ok_envelope(json::array({{{"id", kZs1}, {"name", "five.test"}}})), 200,
               "per_page=50&page=1"),
           api("PATCH", "/zones/" + kZs1 + "/settings/always_use_https",
               error_envelope(7003, "Could not route"), 400),
           api("PATCH", "/zones/" + kZs2 + "/settings/always_use_https", ok_envelope(json::object())),
           api("PATCH", "/zones/" + kZs1 + "/settings/ssl", ok_envelope(json::object())),
           api("PATCH", "/zones/" + kZs2 + "/settings/ssl", error_envelope(9109, "Unauthorized"), 403)});
  auto batch = w.run(cloudflare::run_schedule_action(
      w.services, CfScheduleAction{CfScheduleAction::Batch{"always-https-on", {kZs1, kZs2}}}));
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(*batch,
            (std::vector<ScheduleRunTargetResult>{{kZs1, false, "cloudflare error [7003]: Could not route"},
                                                  {"six.test", true, "Always Use HTTPS on"}}));
  // Operation names are compared exactly, so a trailing space makes this one unknown. The run
  // itself still succeeds and the zone's row carries the failure.
  auto odd = w.run(cloudflare::run_schedule_action(
      w.services, CfScheduleAction{CfScheduleAction::Batch{"ssl-strict ", {kZs2}}}));
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)[0], (ScheduleRunTargetResult{"six.test", false, "unknown batch op: ssl-strict "}));

  // The number of requests so far is also the index of the first request of the SSL run, which has
  // to be the listing.
  const std::size_t before = w.requests().size();
  auto ssl = w.run(cloudflare::run_schedule_action(
      w.services, CfScheduleAction{CfScheduleAction::Ssl{"strict", {kZs1, kZs2}}}));
  ASSERT_TRUE(ssl) << ssl.error().message;
  EXPECT_EQ(*ssl,
            (std::vector<ScheduleRunTargetResult>{
                {"five.test", true, "SSL set to strict"},
                {kZs2, false,
                 "insufficient token scope (needs the relevant Edit permission) [9109]: Unauthorized"}}));
  const auto lines = w.request_lines();
  EXPECT_EQ(lines[before], "GET /zones?per_page=50&page=1") << "the account's zones label the results";
  EXPECT_EQ(w.requests().back().raw_body, R"({"value":"strict"})");
  // An empty list still lists the zones first.
  auto listings = [&] {
    const auto all = w.request_lines();
    return std::count(all.begin(), all.end(), "GET /zones?per_page=50&page=1");
  };
  // The SSL run above has already listed the zones, so the check is on the increase and not on the
  // total.
  const auto listed_before = listings();
  auto none =
      w.run(cloudflare::run_schedule_action(w.services, CfScheduleAction{CfScheduleAction::Ssl{"full", {}}}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(listings(), listed_before + 1);
  EXPECT_TRUE(w.events().empty()) << "the scheduler records runs, not this";

  EXPECT_EQ(w.run(cloudflare::run_schedule_action(w.services, std::nullopt)).error().message,
            "schedule has no Cloudflare action");
  // This has to come last, since the earlier runs need the stored token. Having no token fails the
  // run as a whole instead of giving one failed row per zone.
  w.store->auths.clear();
  EXPECT_EQ(w.run(cloudflare::run_schedule_action(w.services,
                                                  CfScheduleAction{CfScheduleAction::Ssl{"full", {kZs1}}}))
                .error()
                .message,
            "No Cloudflare token configured — add one under Authentications");
}
