// DNS record mapping, the record commands guarded by the record-zone map, and transfers between
// zones, against the stand-in.
#include <gtest/gtest.h>

#include "cf_world.hpp"

using namespace cftest;
using cloudflare::DnsRecord;
using cloudflare::DnsRecordInput;

namespace {
// The first zone is the source of the listings and transfers; the other two serve as targets.
const std::string kZ1(32, '1'), kZ2(32, '2'), kZ3(32, '3');
// Returns the keys without their values. The JSON library keeps object keys sorted, so the
// expected lists must be alphabetical. The argument has to be an object, since asking for the key
// of an array element throws.
json keys_of(const json& o) {
  json k = json::array();
  for (auto it = o.begin(); it != o.end(); ++it) k.push_back(it.key());
  return k;
}
}  // namespace

TEST(CfRecordTypes, FromJsonFallbacksAndData) {
  const json caa = {{"flags", 0}, {"tag", "issue"}, {"value", "ca.test"}};
  // Data is kept only when the type uses it: the same object survives for CAA but is dropped for
  // MX and for a record without a type, which becomes "A". An empty data object counts as none, as
  // the SRV case shows.
  struct Case {
    json in;
    // Values of the wrong kind fall back instead of failing: a fractional or negative ttl gives 1,
    // a priority given as text gives none, and proxied given as text gives false. A ttl beyond 32
    // bits keeps its low part, so 4294967296 + 7 gives 7. The zone is the caller's "z" even when
    // the reply names another, and an array yields a record made wholly of defaults.
    DnsRecord want;
  } cases[] = {
      {json{{"id", "r1"}, {"data", caa}}, {"r1", "z", "A", "", "", false, 1, {}, {}}},
      {json{{"id", "r1"}, {"type", "CAA"}, {"data", caa}, {"ttl", 300}}, {"r1", "z", "CAA", "", "", false, 300, {}, caa}},
      {json{{"type", "MX"}, {"data", caa}, {"priority", 5}}, {"", "z", "MX", "", "", false, 1, 5u, {}}},
      {json{{"type", "SRV"}, {"data", json::object()}}, {"", "z", "SRV", "", "", false, 1, {}, {}}},
      {json{{"ttl", 3600.5}, {"priority", "10"}}, {"", "z", "A", "", "", false, 1, {}, {}}},
      {json{{"ttl", -5}, {"proxied", "yes"}, {"zone_id", "other"}}, {"", "z", "A", "", "", false, 1, {}, {}}},
      {json{{"ttl", 4294967296ull + 7}, {"proxied", true}, {"name", "a.test"}, {"content", "1.2.3.4"}},
       {"", "z", "A", "a.test", "1.2.3.4", true, 7, {}, {}}},
      {json::array({1, 2}), {"", "z", "A", "", "", false, 1, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cloudflare::record_from_json(c.in, "z"), c.want) << c.in.dump();
}

TEST(CfRecordTypes, CreateAndChangeBodies) {
  using cloudflare::record_body;
  // An MX record without a priority gets 10, and the proxied flag is left out although true was
  // passed.
  EXPECT_EQ(record_body("MX", "m", "mx.test", 300, true, std::nullopt),
            (json{{"type", "MX"}, {"name", "m"}, {"content", "mx.test"}, {"ttl", 300}, {"priority", 10}}));
  // A TXT body carries neither the proxied flag nor the priority of 5 that was given.
  EXPECT_EQ(record_body("TXT", "t", "v", 1, true, 5u), (json{{"type", "TXT"}, {"name", "t"}, {"content", "v"}, {"ttl", 1}}));
  // Types are compared with case: "a" is not "A", so the proxied flag is omitted.
  EXPECT_EQ(record_body("a", "x", "1.1.1.1", 1, true, std::nullopt).count("proxied"), 0u);
  EXPECT_EQ(record_body("AAAA", "x", "::1", 1, true, std::nullopt)["proxied"], true);
  const json data = {{"weight", 5}, {"port", 443}, {"target", "t.test"}};
  // The rows pin which of content and data an update sends. SRV, URI and CAA send data in place of
  // content when there is some, and an SRV or CAA record without usable data falls back to
  // content. MX and A ignore data. The separate priority disappears for SRV with data but stays
  // for URI.
  struct Case {
    DnsRecord r;
    json keys;
  } cases[] = {
      {{"r", "z", "SRV", "s", "c", false, 1, 3u, data}, json{"data", "name", "ttl", "type"}},
      {{"r", "z", "SRV", "s", "c", false, 1, {}, {}}, json{"content", "name", "priority", "ttl", "type"}},
      {{"r", "z", "URI", "u", "c", false, 1, 3u, data}, json{"data", "name", "priority", "ttl", "type"}},
      {{"r", "z", "CAA", "c", "c", false, 1, {}, data}, json{"data", "name", "ttl", "type"}},
      {{"r", "z", "MX", "m", "c", false, 1, {}, data}, json{"content", "name", "priority", "ttl", "type"}},
      {{"r", "z", "A", "a", "c", true, 1, {}, data}, json{"content", "name", "proxied", "ttl", "type"}},
      {{"r", "z", "CAA", "c", "c", false, 1, {}, json::object()}, json{"content", "name", "ttl", "type"}},
  };
  // Only the key sets are compared here, so the default priority needs its own check below: the
  // second row is an SRV record with no priority and must send 10.
  for (const auto& c : cases) EXPECT_EQ(keys_of(cloudflare::record_update_body(c.r)), c.keys) << c.r.type;
  EXPECT_EQ(cloudflare::record_update_body(cases[1].r)["priority"], 10);
}

TEST(CfRecordTypes, ReadingTheArguments) {
  auto in = rec::from_value<DnsRecordInput>(json{{"zoneId", "z"}, {"type", "A"}, {"name", "n"}, {"content", "c"}});
  ASSERT_TRUE(in);
  // The optional fields that were left out become false, 1 and no priority.
  EXPECT_EQ(*in, (DnsRecordInput{"z", "A", "n", "c", false, 1, {}}));
  // The array form needs the four required fields in order and may stop there; three are too few.
  EXPECT_TRUE(rec::from_value<DnsRecordInput>(json::array({"z", "A", "n", "c"})));
  EXPECT_FALSE(rec::from_value<DnsRecordInput>(json::array({"z", "A", "n"})));
  // Everything but proxied is present. A full record must state it, whereas the input type above
  // lets it default.
  const json full = {{"id", "r"}, {"zoneId", "z"}, {"type", "A"}, {"name", "n"}, {"content", "c"}, {"ttl", 1},
                     {"priority", nullptr}, {"data", nullptr}};
  EXPECT_EQ(rec::from_value<DnsRecord>(full).error().message, "missing field `proxied`");
  json with = full;
  with["proxied"] = false;
  auto r = rec::from_value<DnsRecord>(with);
  ASSERT_TRUE(r);
  // The null priority and data were read as absent, and absent fields are left out on writing
  // rather than written as null.
  EXPECT_EQ(rec::to_compact(*r), R"({"id":"r","zoneId":"z","type":"A","name":"n","content":"c","proxied":false,"ttl":1})");
  with["ttl"] = -1;
  // A negative ttl is refused when it comes from the caller, while the same value in a server's
  // record falls back to 1.
  EXPECT_FALSE(rec::from_value<DnsRecord>(with));
  EXPECT_FALSE(rec::from_value<DnsRecord>(json("text")));
}

TEST(CfRecordTypes, RewriteSuffix) {
  // A name changes only if it equals the old zone or ends in a dot followed by it. That is why
  // "xa.test" stays although it ends in "a.test". The match respects case, so the upper-case name
  // stays too. With an empty old zone only the final dot is matched, and "host." becomes
  // "host.b.test".
  struct Case {
    const char *name, *from, *to, *want;
  } cases[] = {{"app.a.test", "a.test", "b.test", "app.b.test"}, {"a.test", "a.test", "b.test", "b.test"},
               {"APP.A.TEST", "a.test", "b.test", "APP.A.TEST"}, {"app.other.test", "a.test", "b.test", "app.other.test"},
               {"xa.test", "a.test", "b.test", "xa.test"},       {"host.", "", "b.test", "host.b.test"}};
  for (const auto& c : cases) EXPECT_EQ(cloudflare::rewrite_suffix(c.name, c.from, c.to), c.want) << c.name;
}

// A server that freezes after the first page of a listing: the listing ends at the client's limit with
// its error, having handed on only that page, and learns no record's zone; the teardown returns.
TEST(CfRecordCommands, AServerFrozenAfterTheFirstPageEndsTheListingWithinItsLimit) {
  // A hundred records fill exactly one page at per_page=100.
  json first = json::array();
  for (int i = 0; i < 100; ++i)
    first.push_back(json{{"id", fmt::format("rec{}", i)}, {"type", "A"}, {"name", "h.a.test"}, {"content", "10.0.0.1"}});
  const std::string recs = "/zones/" + kZ1 + "/dns_records";
  World w({api("GET", recs, ok_envelope(first, {{"total_pages", 2}}), 200, "per_page=100&page=1"),
           api("GET", recs, ok_envelope(json::array(), {{"total_pages", 2}}), 200, "per_page=100&page=2")});
  // A short limit, so that the frozen server is given up on after 1.5 seconds.
  w.host->endpoints_.cloudflare_request_timeout = std::chrono::milliseconds(1500);
  std::size_t handed = 0;
  // The freeze is triggered from inside the page callback, after the first page has arrived and
  // before the second can be answered. Both the counter and the world are captured by reference
  // and must outlive the listing.
  cloudflare::RecordPageFn each = [&](std::span<const DnsRecord> page, std::uint64_t) {
    handed += page.size();
    w.server.freeze();
  };
  // Started through a future instead of w.run, so that the helper below can watch the listing
  // while it is still pending.
  auto f = util::asio::co_spawn(w.rt.executor(), cloudflare::list_records(w.services, kZ1, each), util::asio::use_future);
  expect_ends_at_the_limit(w, f);
  EXPECT_EQ(handed, 100u);
  // This record was on the page already handed over, so the refusal shows that handing on a page
  // does not enter its records in the map.
  DnsRecord r7{"rec7", kZ1, "A", "home", "10.0.0.9", false, 1, {}, {}};
  EXPECT_EQ(w.run(cloudflare::update_record(w.services, r7)).error().message, "record's zone unknown — open its zone first")
      << "a listing that failed teaches no record's zone";
}

TEST(CfRecordCommands, ListingFillsTheMapThatGuardsChanges) {
  // These records carry no zone id, so the zone seen in the listing can come only from the
  // argument of the call.
  auto rec_obj = [](int i) {
    return json{{"id", fmt::format("rec{}", i)}, {"type", "A"}, {"name", fmt::format("h{}.a.test", i)},
                {"content", "10.0.0.1"}, {"ttl", 1}, {"proxied", false}};
  };
  // The range is half open, and each reply announces three pages: 100, 100 and 50 records make the
  // 250 expected below.
  auto page = [&](int from, int to) {
    json a = json::array();
    for (int i = from; i < to; ++i) a.push_back(rec_obj(i));
    return ok_envelope(a, {{"total_pages", 3}});
  };
  const std::string recs = "/zones/" + kZ1 + "/dns_records";
  World w({api("GET", recs, page(0, 100), 200, "per_page=100&page=1"),
           api("GET", recs, page(100, 200), 200, "per_page=100&page=2"),
           api("GET", recs, page(200, 250), 200, "per_page=100&page=3"),
           api("PATCH", recs + "/rec7", ok_envelope(json{{"id", "rec7"}, {"type", "A"}, {"name", "home"}, {"content", "10.0.0.9"}})),
           api("DELETE", recs + "/rec8", error_envelope(1032, "record locked")),
           api("DELETE", recs + "/rec9", ok_envelope(json{{"id", "rec9"}})),
           api("POST", recs, ok_envelope(json{{"id", "new1"}, {"type", "A"}, {"name", "home"}, {"content", "10.0.0.7"}, {"proxied", true}})),
           api("PATCH", recs + "/new1", ok_envelope(json{{"id", "new1"}, {"type", "A"}, {"name", "home"}, {"content", "10.0.0.8"}}))});
  auto& s = w.services;
  // Before any listing: refused without a request, even without a token.
  w.store->auths.clear();
  DnsRecord r7{"rec7", kZ1, "A", "home", "10.0.0.9", false, 1, {}, {}};
  EXPECT_EQ(w.run(cloudflare::update_record(s, r7)).error().message, "record's zone unknown — open its zone first");
  EXPECT_EQ(w.run(cloudflare::delete_record(s, "rec7")).error().message, "record's zone unknown — open its zone first");
  EXPECT_TRUE(w.requests().empty());
  // The credential is put back, because every call that passes the map check needs a token.
  w.store->auths.push_back({"auth-cf", "Cloudflare", "cf-token", "", "", false});

  auto listed = w.run(cloudflare::list_records(s, kZ1));
  ASSERT_TRUE(listed) << listed.error().message;
  EXPECT_EQ(listed->size(), 250u);
  EXPECT_EQ(w.request_lines().size(), 3u);
  // Index 249 is the last record of the third page, so the zone is filled in on later pages as
  // well.
  EXPECT_EQ((*listed)[249].zone_id, kZ1);

  // The map says this record belongs to the first zone. A caller naming the second is refused, so
  // the change cannot go out under the wrong zone's path.
  DnsRecord moved = r7;
  moved.zone_id = kZ2;
  EXPECT_EQ(w.run(cloudflare::update_record(s, moved)).error().message, "record zone does not match the loaded record");
  auto updated = w.run(cloudflare::update_record(s, r7));
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(updated->content, "10.0.0.9");
  // The record and zone ids are not repeated in the body. The server's reply, not the argument,
  // supplies the returned record.
  EXPECT_EQ(w.requests().back().raw_body, R"({"content":"10.0.0.9","name":"home","proxied":false,"ttl":1,"type":"A"})");

  EXPECT_EQ(w.run(cloudflare::delete_record(s, "rec8")).error().message, "cloudflare error [1032]: record locked");
  EXPECT_EQ(w.run(cloudflare::delete_record(s, "rec8")).error().message, "cloudflare error [1032]: record locked")
      << "a refused deletion keeps the entry";
  EXPECT_TRUE(w.run(cloudflare::delete_record(s, "rec9")));
  // A deletion that succeeded removes the entry, so the second try is refused by the map and does
  // not reach the server.
  EXPECT_EQ(w.run(cloudflare::delete_record(s, "rec9")).error().message, "record's zone unknown — open its zone first");

  auto added = w.run(cloudflare::add_record(s, DnsRecordInput{kZ1, "A", "home", "10.0.0.7", true, 1, {}}));
  ASSERT_TRUE(added);
  EXPECT_EQ(w.requests().back().raw_body, R"({"content":"10.0.0.7","name":"home","proxied":true,"ttl":1,"type":"A"})");
  // The copy keeps the id and zone that came back from the creation; the update checks that pair
  // against the map.
  DnsRecord changed = *added;
  changed.content = "10.0.0.8";
  EXPECT_TRUE(w.run(cloudflare::update_record(s, changed))) << "an added record can be changed without a listing";

  std::vector<std::string> bodies;
  for (const auto& e : w.events()) bodies.push_back(e["title"].get<std::string>() + " | " + e["body"].get<std::string>());
  // Sorting makes the check independent of the order of the events. The four lines are one
  // creation, one deletion and two updates; the refused calls leave none.
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"DNS record added | A home → 10.0.0.7", "DNS record deleted | rec9",
                                              "DNS record updated | A home → 10.0.0.8",
                                              "DNS record updated | A home → 10.0.0.9"}));
}

TEST(CfRecordCommands, AFailureOnALaterPageInsertsNothing) {
  const std::string recs = "/zones/" + kZ1 + "/dns_records";
  // The first page is good and holds p1, and only the second one fails.
  World w({api("GET", recs, ok_envelope(json::array({{{"id", "p1"}}}), {{"total_pages", 2}}), 200, "per_page=100&page=1"),
           api("GET", recs, "<html>bad gateway</html>", 502, "per_page=100&page=2")});
  EXPECT_EQ(w.run(cloudflare::list_records(w.services, kZ1)).error().message,
            "cloudflare error [HTTP 502]: reply is not JSON: <html>bad gateway</html>");
  // Since p1 was received and is still unknown, entries are added only once the whole listing has
  // succeeded. A partial listing leaves the map as it was.
  EXPECT_EQ(w.run(cloudflare::delete_record(w.services, "p1")).error().message,
            "record's zone unknown — open its zone first");
}

TEST(CfTransfer, CopyAndCutRewriteNamesAndReportEachZone) {
  const std::string src = "/zones/" + kZ1 + "/dns_records";
  // Both the name and the content lie inside the source zone, so a transfer has to rewrite both.
  const json cname = {{"id", "c1"}, {"type", "CNAME"}, {"name", "app.a.test"}, {"content", "host.a.test"},
                      {"ttl", 300}, {"proxied", true}, {"zone_name", "a.test"}};
  // The third zone refuses the creation and the source refuses the deletion, which gives one
  // failure at each stage. No route exists for "missing-zone", so its name cannot be resolved.
  World w({api("GET", src, ok_envelope(json::array({cname})), 200, "per_page=100&page=1"),
           api("GET", src + "/c1", ok_envelope(cname)), zone_route(kZ1, "a.test"), zone_route(kZ2, "b.test"),
           zone_route(kZ3, "c.test"), api("POST", "/zones/" + kZ2 + "/dns_records", ok_envelope(json{{"id", "n2"}})),
           api("POST", "/zones/" + kZ3 + "/dns_records", error_envelope(81053, "record already exists")),
           api("DELETE", src + "/c1", error_envelope(1000, "delete refused"))});
  auto& s = w.services;
  EXPECT_EQ(w.run(cloudflare::transfer_record(s, "c1", {kZ2}, "copy")).error().message,
            "record's zone unknown — open its zone first");
  // The listing enters c1 in the map; without it each transfer below would be refused like the one
  // above.
  ASSERT_TRUE(w.run(cloudflare::list_records(s, kZ1)));

  using cloudflare::MoveResult;
  auto copy = w.run(cloudflare::transfer_record(s, "c1", {kZ2}, "Cut"));  // any other text copies
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, (std::vector<MoveResult>{{kZ2, "b.test", true, "copied app.b.test"}}));
  // The target "host.a.test" becomes "host.b.test" and would otherwise still point into the old
  // zone. The id and zone_name of the source are not sent. That this creation is the last request
  // also shows that "Cut" deleted nothing.
  EXPECT_EQ(json::parse(w.requests().back().raw_body),
            (json{{"type", "CNAME"}, {"name", "app.b.test"}, {"content", "host.b.test"}, {"ttl", 300}, {"proxied", true}}));

  // Half way: the second creation fails, so the source stays.
  auto half = w.run(cloudflare::transfer_record(s, "c1", {kZ2, kZ3, "missing-zone"}, "cut"));
  ASSERT_TRUE(half);
  // There is one result per target in the order given, and a failure does not stop the targets
  // after it.
  ASSERT_EQ(half->size(), 3u);
  EXPECT_EQ((*half)[0], (MoveResult{kZ2, "b.test", true, "moved app.b.test"}));
  EXPECT_EQ((*half)[1], (MoveResult{kZ3, "c.test", false, "cloudflare error [81053]: record already exists"}));
  EXPECT_FALSE((*half)[2].ok);
  // With no name to show, the id given by the caller stands in for it.
  EXPECT_EQ((*half)[2].zone_name, "missing-zone");
  EXPECT_EQ((*half)[2].message.rfind("resolve zone failed: ", 0), 0u);
  for (const auto& r : w.requests()) EXPECT_NE(r.method, "DELETE") << "no deletion after a failed copy";

  // Every copy made, the deletion refused: a trailing result for the source; the entry stays.
  auto del = w.run(cloudflare::transfer_record(s, "c1", {kZ2}, "cut"));
  ASSERT_TRUE(del);
  // One target yields two results here: the copy that was made and the source that could not be
  // removed. The call as a whole still succeeds, so a caller has to look at each result.
  ASSERT_EQ(del->size(), 2u);
  EXPECT_EQ((*del)[1], (MoveResult{kZ1, "a.test", false, "source delete failed: cloudflare error [1000]: delete refused"}));
  auto empty = w.run(cloudflare::transfer_record(s, "c1", {}, "cut"));
  // An empty target list is not an error. It gives no results but is still logged, as the 0/0 line
  // below shows.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  std::vector<std::string> lines;
  for (const auto& e : w.events())
    if (e["title"] == "DNS record transferred") lines.push_back(e["severity"].get<std::string>() + " " + e["body"].get<std::string>());
  std::sort(lines.begin(), lines.end());
  // The counts are taken over the results, so the refused deletion adds to the total and gives 1/2
  // for a single target. Any shortfall turns the line into a warning, and 0/0 stays at info. The
  // mode is logged as it was given, and "Cut" sorts before "cut" because capitals come first.
  EXPECT_EQ(lines, (std::vector<std::string>{"info Cut: 1/1 target zone(s) succeeded", "info cut: 0/0 target zone(s) succeeded",
                                             "warn cut: 1/2 target zone(s) succeeded",
                                             "warn cut: 1/3 target zone(s) succeeded"}));
}

TEST(CfTransfer, ASuccessfulMoveDeletesTheSourceAndForgetsIt) {
  const std::string src = "/zones/" + kZ1 + "/dns_records";
  // The record sits at the zone's own name, lacks a type and has a ttl that is not a number, so
  // the copy has to rely on the fallbacks.
  const json a = {{"id", "a1"}, {"name", "a.test"}, {"content", "192.0.2.1"}, {"ttl", "x"}};
  World w({api("GET", src, ok_envelope(json::array({a})), 200, "per_page=100&page=1"),
           api("GET", src + "/a1", ok_envelope(a)), zone_route(kZ1, "a.test"), zone_route(kZ2, "b.test"),
           api("POST", "/zones/" + kZ2 + "/dns_records", ok_envelope(json{{"id", "n2"}})),
           api("DELETE", src + "/a1", ok_envelope(json{{"id", "a1"}}))});
  ASSERT_TRUE(w.run(cloudflare::list_records(w.services, kZ1)));
  auto moved = w.run(cloudflare::transfer_record(w.services, "a1", {kZ2}, "cut"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<cloudflare::MoveResult>{{kZ2, "b.test", true, "moved b.test"}}));
  // The apex moved, its address kept, no type: "A" with ttl 1.
  auto reqs = w.requests();
  // The creation is the last request but one and the deletion the last, so the source is removed
  // only after its copy exists.
  EXPECT_EQ(json::parse(reqs[reqs.size() - 2].raw_body),
            (json{{"type", "A"}, {"name", "b.test"}, {"content", "192.0.2.1"}, {"ttl", 1}, {"proxied", false}}));
  EXPECT_EQ(reqs.back().method, "DELETE");
  // The finished move dropped the entry from the map, so a repeat is refused before the record is
  // read again.
  EXPECT_EQ(w.run(cloudflare::transfer_record(w.services, "a1", {kZ2}, "cut")).error().message,
            "record's zone unknown — open its zone first");
}
