// SSL mode, the batch operations and their skip detection, the scoped purge with its reader's
// sentences, the curated zone settings, and the read-only WAF rulesets and certificate packs,
// against the stand-in.
#include <gtest/gtest.h>

#include "cf_world.hpp"

using namespace cftest;
using cloudflare::BatchResult;
using cloudflare::PurgeScope;

namespace {

// Most tests give kZa a lookup route and leave kZb without one, so kZb shows what happens when a
// zone's name can't be found.
const std::string kZa(32, 'a'), kZb(32, 'b'), kZc(32, 'c');

// Returns a null value when nothing was logged, because back() on an empty list is undefined.
json latest_event(World& w) {
  auto events = w.events();
  return events.empty() ? json() : events.back();
}

}  // namespace

TEST(CfBatch, EachZoneInOrderWithPermissionFailuresMarkedSkipped) {
  // kZb has no lookup route, so its name falls back to its id. The failed lookup doesn't stop the
  // change from being sent.
  World w(
      {zone_route(kZa, "one.test"), zone_route(kZc, "three.test"),
       api("PATCH", "/zones/" + kZa + "/settings/ssl", ok_envelope({{"id", "ssl"}, {"value", "strict"}})),
       api("PATCH", "/zones/" + kZb + "/settings/ssl",
           error_envelope(9109, "Unauthorized to access requested resource"), 403),
       api("PATCH", "/zones/" + kZc + "/settings/ssl", ok_envelope({{"id", "ssl"}, {"value", "strict"}}))});
  // kZa is given twice to show that repeated ids are not merged: it gets two rows, two lookups and
  // two changes.
  auto results = w.run(cloudflare::batch_operation(w.services, "ssl-strict", {kZa, kZb, kZc, kZa}));
  ASSERT_TRUE(results) << results.error().message;
  // The 9109 refusal is worded as a missing token permission, and the same refusal sets the
  // skipped flag on the row. An unknown operation, tested below, fails with that flag left false.
  const std::string refused =
      "insufficient token scope (needs the relevant Edit permission) [9109]: Unauthorized to access "
      "requested resource";
  EXPECT_EQ(*results, (std::vector<BatchResult>{{kZa, "one.test", true, false, "SSL set to Full (strict)"},
                                                {kZb, kZb, false, true, refused},
                                                {kZc, "three.test", true, false, "SSL set to Full (strict)"},
                                                {kZa, "one.test", true, false, "SSL set to Full (strict)"}}));
  // The zones are handled strictly one after another, each with its lookup and then its change.
  // Running them side by side could break this exact order.
  EXPECT_EQ(w.request_lines(),
            (std::vector<std::string>{"GET /zones/" + kZa, "PATCH /zones/" + kZa + "/settings/ssl",
                                      "GET /zones/" + kZb, "PATCH /zones/" + kZb + "/settings/ssl",
                                      "GET /zones/" + kZc, "PATCH /zones/" + kZc + "/settings/ssl",
                                      "GET /zones/" + kZa, "PATCH /zones/" + kZa + "/settings/ssl"}));
  EXPECT_EQ(w.requests()[1].raw_body, R"({"value":"strict"})");
  // The skipped zone counts as not succeeded, so four rows with one refusal give 3/4 and a
  // warning.
  const json ev = latest_event(w);
  EXPECT_EQ(ev["title"], "Cloudflare batch \"ssl-strict\" ran");
  EXPECT_EQ(ev["body"], "3/4 zone(s) succeeded");
  EXPECT_EQ(ev["severity"], "warn");
  EXPECT_EQ(ev["meta"], (json{{"op", "ssl-strict"}}));
  // Finding the text at position 0 proves that zoneId is the first key of the written record.
  EXPECT_EQ(rec::to_compact((*results)[1]).substr(0, 60).find(R"({"zoneId":")"), 0u);
}

TEST(CfBatch, EveryOperationSendsItsOneRequest) {
  struct Case {
    std::string op, method, path, body, message;
  };
  const std::vector<Case> cases = {
      {"waf-on", "PATCH", "/settings/waf", R"({"value":"on"})", "WAF enabled"},
      {"ssl-full", "PATCH", "/settings/ssl", R"({"value":"full"})", "SSL set to Full"},
      {"cache-purge", "POST", "/purge_cache", R"({"purge_everything":true})", "Cache purged"},
      {"always-https-on", "PATCH", "/settings/always_use_https", R"({"value":"on"})", "Always Use HTTPS on"},
  };
  // Each case gets a fresh World, so request 0 is the name lookup and request 1 is the operation,
  // whatever ran before.
  for (const auto& c : cases) {
    World w(
        {zone_route(kZa, "one.test"), api(c.method, "/zones/" + kZa + c.path, ok_envelope(json::object()))});
    auto r = w.run(cloudflare::batch_zone_result(w.client(), kZa, c.op));
    EXPECT_EQ(r, (BatchResult{kZa, "one.test", true, false, c.message})) << c.op;
    ASSERT_EQ(w.requests().size(), 2u) << c.op;
    EXPECT_EQ(w.requests()[1].method, c.method) << c.op;
    EXPECT_EQ(w.requests()[1].raw_body, c.body) << c.op;
  }
  // Unknown ops fail every zone after its name lookup; an empty list still logs.
  World w({zone_route(kZa, "one.test")});
  // Wrong case, a bare prefix and a trailing space are all refused, so names are neither folded,
  // completed nor trimmed.
  for (const std::string op : {"WAF-ON", "ssl", "waf-on "}) {
    auto r = w.run(cloudflare::batch_operation(w.services, op, {kZa}));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], (BatchResult{kZa, "one.test", false, false, "unknown batch op: " + op}));
    EXPECT_EQ(latest_event(w)["severity"], "warn");
  }
  // Three runs made three lookups and nothing else: an unknown operation never reaches a change
  // request.
  EXPECT_EQ(w.request_lines(), std::vector<std::string>(3, "GET /zones/" + kZa));
  // With no zones there is no failure either, so 0/0 is logged as info and not as a warning.
  auto none = w.run(cloudflare::batch_operation(w.services, "waf-on", {}));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  const json ev = latest_event(w);
  EXPECT_EQ(ev["title"], "Cloudflare batch \"waf-on\" ran");
  EXPECT_EQ(ev["body"], "0/0 zone(s) succeeded");
  EXPECT_EQ(ev["severity"], "info");
}

TEST(CfSslMode, SendsTheModeAndLogsOnlyASuccess) {
  // No lookup route is needed: the mode change goes out as the first request, and neither its
  // event nor its error uses the zone's name.
  World w({api("PATCH", "/zones/" + kZa + "/settings/ssl", ok_envelope({{"value", "flexible"}})),
           api("PATCH", "/zones/" + kZb + "/settings/ssl",
               error_envelope(1007, "Invalid value for zone setting ssl"), 400)});
  ASSERT_TRUE(w.run(cloudflare::set_ssl_mode(w.services, kZa, "flexible")));
  EXPECT_EQ(w.requests()[0].raw_body, R"({"value":"flexible"})");
  const json ev = latest_event(w);
  EXPECT_EQ(ev["title"], "SSL mode changed");
  EXPECT_EQ(ev["body"], "zone " + kZa + " → flexible");
  EXPECT_EQ(ev["meta"], (json{{"zoneId", kZa}}));
  // The mode isn't checked locally. "bogus" is sent as it is, and Cloudflare's refusal comes back
  // as the error.
  EXPECT_EQ(w.run(cloudflare::set_ssl_mode(w.services, kZb, "bogus")).error().message,
            "cloudflare error [1007]: Invalid value for zone setting ssl");
  // The one event is from the first call, so the refused change added none.
  EXPECT_EQ(w.events().size(), 1u);
  // Without a token nothing is sent.
  World empty({});
  empty.store->auths.clear();
  EXPECT_EQ(empty.run(cloudflare::set_ssl_mode(empty.services, kZa, "full")).error().message,
            "No Cloudflare token configured — add one under Authentications");
  EXPECT_TRUE(empty.requests().empty());
}

TEST(CfPurge, ScopeReaderSentences) {
  struct Case {
    json in;
    std::string error;  // empty: reads
  };
  // A scope is read from an object with kind and values, or from an array with the kind first and
  // the values second. In the array form the length in the error counts what follows the kind,
  // hence 0 for ["urls"]. The last three rows are accepted: key order doesn't matter, an unknown
  // key is ignored, "everything" tolerates values, and an empty list reads without error because
  // emptiness is judged later, by purge_body.
  const std::vector<Case> cases = {
      {"abc", "invalid type: string \"abc\", expected internally tagged enum PurgeScope"},
      {json::object(), "missing field `kind`"},
      {{{"kind", 5}}, "invalid type: integer `5`, expected variant identifier"},
      {{{"kind", "URLS"}},
       "unknown variant `URLS`, expected one of `everything`, `urls`, `prefixes`, `tags`"},
      {{{"kind", "urls"}}, "missing field `values`"},
      {{{"kind", "tags"}, {"values", "a"}}, "invalid type: string \"a\", expected a sequence"},
      {{{"kind", "tags"}, {"values", {"a", 1}}}, "invalid type: integer `1`, expected a string"},
      {json::array({"urls"}), "invalid length 0, expected struct variant PurgeScope::Urls with 1 element"},
      {json::array({"prefixes"}),
       "invalid length 0, expected struct variant PurgeScope::Prefixes with 1 element"},
      {{{"values", {"x"}}, {"kind", "everything"}, {"other", 1}}, ""},
      {{{"kind", "prefixes"}, {"values", json::array()}}, ""},
      {json::array({"tags", {"a"}}), ""},
  };
  for (const auto& c : cases) {
    // A successful read is turned into an empty string, so accepted and refused inputs share one
    // comparison.
    auto r = rec::from_value<PurgeScope>(c.in);
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.in.dump();
  }
  // From text, a repeated key is refused as well.
  EXPECT_EQ(rec::from_text<PurgeScope>(R"({"kind":"urls","kind":"tags","values":[]})")
                .error()
                .message.rfind("duplicate field `kind`", 0),
            0u);
  EXPECT_EQ(rec::from_text<PurgeScope>(R"({"kind":"urls","values":[],"values":["a"]})")
                .error()
                .message.rfind("duplicate field `values`", 0),
            0u);
}

TEST(CfPurge, BodiesLabelsAndPerZoneOutcomes) {
  // Three entries are given but only two are usable. The body trims them and drops the blank one,
  // giving a and b, while the summary and the label count the entries as given and say 3.
  const PurgeScope urls{PurgeScope::Urls{{"  a  ", "", " b"}}};
  EXPECT_EQ(*cloudflare::purge_body(urls), (json{{"files", {"a", "b"}}}));
  EXPECT_EQ(cloudflare::purge_summary(urls), "Purged 3 URL(s)");
  EXPECT_EQ(cloudflare::purge_scope_label(PurgeScope{PurgeScope::Prefixes{{"x"}}}), "1 prefix(es)");
  // U+3000 is the ideographic space. Trimming must know Unicode blanks, or this entry would be
  // sent as a prefix instead of leaving the list empty.
  EXPECT_EQ(cloudflare::purge_body(PurgeScope{PurgeScope::Prefixes{{"\u3000"}}}).error().message,
            "no prefixes given — add at least one, or purge everything");

  // Only kZa can be looked up. kZb's id therefore serves as its name, both in the row and in front
  // of its error message.
  World w({zone_route(kZa, "one.test"),
           api("POST", "/zones/" + kZa + "/purge_cache", ok_envelope({{"id", kZa}})),
           api("POST", "/zones/" + kZb + "/purge_cache", error_envelope(1015, "Too many files"), 400)});
  auto r = w.run(cloudflare::purge_cache(w.services, {kZa, kZb}, urls));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  // The written record has exactly these four keys in this order, and unlike a batch row it has no
  // skipped flag.
  EXPECT_EQ(rec::to_compact((*r)[0]),
            R"({"zoneId":")" + kZa + R"x(","zoneName":"one.test","ok":true,"message":"Purged 3 URL(s)"})x");
  EXPECT_FALSE((*r)[1].ok);
  EXPECT_EQ((*r)[1].zone_name, kZb);
  EXPECT_EQ((*r)[1].message, kZb + ": cloudflare error [1015]: Too many files");
  // Request 0 is kZa's name lookup, so request 1 is its purge.
  EXPECT_EQ(w.requests()[1].raw_body, R"({"files":["a","b"]})");
  json ev = latest_event(w);
  EXPECT_EQ(ev["title"], "Cache purged");
  // The event takes its count of URLs from the label, so it says 3 although two were sent. One
  // failed zone of two is enough for a warning.
  EXPECT_EQ(ev["body"], "3 URL(s): 1/2 zone(s) succeeded");
  EXPECT_EQ(ev["severity"], "warn");
  EXPECT_EQ(ev["meta"], (json{{"scope", "3 URL(s)"}, {"zones", {kZa, kZb}}}));

  // Blank tags purge nothing anywhere, though every name is still looked up.
  const std::size_t before = w.requests().size();
  // One blank tag given for the same zone twice: each row fails with the plain sentence, without
  // the zone's name that a Cloudflare refusal gets.
  auto tags = w.run(cloudflare::purge_cache(w.services, {kZa, kZa}, PurgeScope{PurgeScope::Tags{{" "}}}));
  ASSERT_TRUE(tags);
  for (const auto& t : *tags) {
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.message, "no cache-tags given — add at least one, or purge everything");
  }
  const auto lines = w.request_lines();
  // Looking only at the requests made since the count was taken shows two lookups and no purge.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
            std::vector<std::string>(2, "GET /zones/" + kZa));
  EXPECT_EQ(latest_event(w)["body"], "1 cache-tag(s): 0/2 zone(s) succeeded");
  auto all = w.run(cloudflare::purge_cache(w.services, {kZa}, PurgeScope{PurgeScope::Everything{}}));
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[0].message, "Purged everything");
  EXPECT_EQ(w.requests().back().raw_body, R"({"purge_everything":true})");
  EXPECT_EQ(latest_event(w)["body"], "everything: 1/1 zone(s) succeeded");
  // The severity is info here because no zone failed.
  EXPECT_EQ(latest_event(w)["severity"], "info");

  // An empty zone list is an error for the whole call, raised before any request. batch_operation
  // differs: it accepts an empty list and logs 0/0.
  const std::size_t n = w.requests().size();
  EXPECT_EQ(w.run(cloudflare::purge_cache(w.services, {}, urls)).error().message,
            "select at least one zone to purge");
  EXPECT_EQ(w.requests().size(), n);
}

TEST(CfSettings, TypedTextsAndTheCuratedList) {
  const auto* ttl = cloudflare::setting_spec("browser_cache_ttl");
  const auto* tls = cloudflare::setting_spec("min_tls_version");
  // Both pointers are dereferenced below, so the test must stop here if either setting is unknown.
  ASSERT_TRUE(ttl && tls);
  // Settings are found by their exact id. Another case gives a null pointer.
  EXPECT_FALSE(cloudflare::setting_spec("Brotli"));
  EXPECT_EQ(cloudflare::setting_specs().size(), 14u);
  EXPECT_EQ(ttl->options.size(), 27u);
  // For this setting, text that is a whole number is sent as a number, with blanks around it and a
  // sign allowed. Everything else stays a string. The last two rows mark the limit: the largest
  // signed 64-bit value still converts, and the longer number doesn't fit and is kept as text.
  const std::vector<std::pair<std::string, json>> ttl_cases = {
      {" 14400 ", 14400},
      {"+60", 60},
      {"-5", -5},
      {"abc", "abc"},
      {"+", "+"},
      {"1 2", "1 2"},
      {"99999999999999999999", "99999999999999999999"},
      {"9223372036854775807", 9223372036854775807ll}};
  for (const auto& [text, want] : ttl_cases)
    EXPECT_EQ(cloudflare::setting_value_from_string(*ttl, text), want) << text;
  // A setting that isn't numeric keeps its text untouched, leading blank included, so 1.2 never
  // turns into a number.
  EXPECT_EQ(cloudflare::setting_value_from_string(*tls, " 1.2"), " 1.2");

  // Seven entries give five rows. ssl is not a curated setting and is dropped, and the second
  // brotli is ignored in favour of the first. The rows follow the curated order and not the
  // reply's, so brotli comes before ipv6.
  const json cf = json::array({{{"id", "ipv6"}, {"value", "on"}, {"editable", true}},
                               {{"id", "ssl"}, {"value", "full"}},
                               {{"id", "browser_cache_ttl"}, {"value", 5}, {"editable", "yes"}},
                               {{"id", "brotli"}, {"value", false}},
                               {{"id", "brotli"}, {"value", true}},
                               {{"id", "security_level"}, {"value", nullptr}},
                               {{"id", "0rtt"}, {"value", {{"a", 1}}}}});
  auto list = cloudflare::curated_settings(cf);
  std::vector<std::string> texts;
  for (const auto& s : list) texts.push_back(rec::to_compact(s));
  ASSERT_EQ(texts.size(), 5u);
  // A false value is written as "off", and an entry that doesn't say whether it is editable counts
  // as not editable.
  EXPECT_EQ(texts[0],
            R"({"id":"brotli","label":"Brotli Compression","value":"off","editable":false,"kind":"toggle"})");
  // A value that is an object is kept as its compact JSON text, so the row still has something to
  // show.
  EXPECT_EQ(
      texts[1],
      R"({"id":"0rtt","label":"0-RTT Connection Resumption","value":"{\"a\":1}","editable":false,"kind":"toggle"})");
  EXPECT_EQ(texts[2],
            R"({"id":"ipv6","label":"IPv6 Compatibility","value":"on","editable":true,"kind":"toggle"})");
  // This row is security_level, whose null value reads as empty.
  EXPECT_EQ(list[3].options->size(), 6u) << "an empty value adds no choice";
  EXPECT_EQ(list[4].value, "5");
  // 5 is not among the 27 offered lifetimes, so it is appended as the 28th choice. Without that
  // the list would lack the value now in force.
  EXPECT_EQ(list[4].options->back(), "5");
  EXPECT_EQ(list[4].options->size(), 28u);
  // A reply that isn't an array gives no rows and no error.
  EXPECT_TRUE(cloudflare::curated_settings(json::object()).empty());
}

TEST(CfSettings, ChangesAreLoggedWithCloudflaresValue) {
  World w({zone_route(kZa, "one.test"),
           api("GET", "/zones/" + kZa + "/settings",
               ok_envelope(json::array({{{"id", "brotli"}, {"value", "on"}}}))),
           api("PATCH", "/zones/" + kZa + "/settings/browser_cache_ttl",
               ok_envelope({{"id", "browser_cache_ttl"}, {"value", 14400}, {"editable", true}})),
           api("PATCH", "/zones/" + kZa + "/settings/always_online", error_envelope(1006, "Invalid value"),
               400)});
  auto listed = w.run(cloudflare::list_zone_settings(w.services, kZa));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 1u);
  auto changed = w.run(cloudflare::set_zone_setting(w.services, kZa, "browser_cache_ttl", "14000"));
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->value, "14400");
  // The listing was request 0, so the change is request 1: no name lookup goes before it.
  EXPECT_EQ(w.requests()[1].raw_body, R"({"value":14000})");
  const json ev = latest_event(w);
  EXPECT_EQ(ev["title"], "Zone setting changed");
  EXPECT_EQ(ev["body"], "Browser Cache TTL → 14400");
  // The value is logged as text, although Cloudflare replied with a number.
  EXPECT_EQ(ev["meta"], (json{{"zoneId", kZa}, {"settingId", "browser_cache_ttl"}, {"value", "14400"}}));

  // A refused change does carry the zone's name in front of Cloudflare's message, which is why
  // this World has a lookup route.
  EXPECT_EQ(w.run(cloudflare::set_zone_setting(w.services, kZa, "always_online", "maybe")).error().message,
            "one.test: cloudflare error [1006]: Invalid value");
  const std::size_t n = w.requests().size();
  // ssl is a real Cloudflare setting but not a curated one, so it is refused by name before
  // anything is sent. The request count stays at n.
  EXPECT_EQ(w.run(cloudflare::set_zone_setting(w.services, kZa, "ssl", "full")).error().message,
            "\"ssl\" is not one of the zone settings Brevane manages");
  EXPECT_EQ(w.requests().size(), n);
  EXPECT_EQ(w.events().size(), 1u);
}

TEST(CfWafAndCertificates, RulesetCountsFromTheDetailAndCertificateRows) {
  // The list and the detail disagree on purpose. rs1 lists one rule but its detail has three,
  // rs2's detail is refused, and the third ruleset has no id to ask with.
  World w({api("GET", "/zones/" + kZa + "/rulesets",
               ok_envelope(json::array({{{"id", "rs1"},
                                         {"name", "Managed"},
                                         {"phase", "http_request_firewall_managed"},
                                         {"kind", "managed"},
                                         {"rules", {1}},
                                         {"last_updated", "2026-01-01T00:00:00Z"}},
                                        {{"id", "rs2"}, {"name", 7}, {"rules", {1, 2}}},
                                        {{"name", "no id"}, {"rules", {1, 2, 3, 4}}}}))),
           api("GET", "/zones/" + kZa + "/rulesets/rs1", ok_envelope({{"rules", {1, 2, 3}}})),
           api("GET", "/zones/" + kZa + "/rulesets/rs2", error_envelope(10000, "Authentication error"), 403),
           api("GET", "/zones/" + kZb + "/rulesets", ok_envelope({{"not", "an array"}}))});
  auto rulesets = w.run(cloudflare::list_waf_rulesets(w.services, kZa));
  ASSERT_TRUE(rulesets) << rulesets.error().message;
  // The detail's count wins for rs1, giving 3. The others fall back to the rules in the list, 2
  // and 4. A missing field or a name that isn't text becomes an empty string, and a refused detail
  // doesn't fail the call.
  EXPECT_EQ(*rulesets,
            (std::vector<cloudflare::WafRuleset>{
                {"rs1", "Managed", "http_request_firewall_managed", "managed", 3, "2026-01-01T00:00:00Z"},
                {"rs2", "", "", "", 2, ""},
                {"", "no id", "", "", 4, ""}}));
  // One list request and two detail requests make three.
  EXPECT_EQ(w.requests().size(), 3u) << "no detail request without an id";
  // A successful reply whose result is not an array is read as no rulesets.
  EXPECT_TRUE(w.run(cloudflare::list_waf_rulesets(w.services, kZb))->empty());

  // The first pack has two certificates with gaps to be filled from the pack, and the second has
  // no certificates at all.
  const json packs =
      json::array({{{"id", "p1"},
                    {"type", "advanced"},
                    {"hosts", {"a.test", 5, "*.a.test"}},
                    {"status", "active"},
                    {"certificates",
                     {{{"id", "c1"}, {"hosts", {"a.test"}}, {"issuer", "LE"}, {"expires_on", "2026-09-01"}},
                      {{"id", "c2"}, {"status", "pending"}}}}},
                   {{"id", "p2"}, {"certificate_authority", "google"}, {"status", "initializing"}}});
  // c1 has its own hosts and takes its status from the pack. c2 has its own status and takes the
  // pack's hosts, without the 5 that isn't text. p2 still gets one row, built from the pack
  // itself: its authority serves as issuer, and its missing type becomes "universal".
  EXPECT_EQ(
      cloudflare::certificates_from_packs(packs),
      (std::vector<cloudflare::CertificateInfo>{{"c1", {"a.test"}, "LE", "active", "2026-09-01", "advanced"},
                                                {"c2", {"a.test", "*.a.test"}, "", "pending", "", "advanced"},
                                                {"p2", {}, "google", "initializing", "", "universal"}}));
  EXPECT_TRUE(cloudflare::certificates_from_packs(json::object()).empty());
  // Error 10000 gets the same permission hint as 9109, and the zone's name goes in front, which is
  // what the lookup route is for.
  World refused(
      {zone_route(kZa, "one.test"), api("GET", "/zones/" + kZa + "/ssl/certificate_packs",
                                        error_envelope(10000, "Authentication error"), 403, "per_page=50")});
  EXPECT_EQ(refused.run(cloudflare::list_certificates(refused.services, kZa)).error().message,
            "one.test: insufficient token scope (needs the relevant Edit permission) [10000]: Authentication "
            "error");
}
