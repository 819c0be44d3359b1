// The Cloudflare commands through a started core: the token saved as a "cf-token" credential, the
// endpoints pointed at an HTTPS stand-in, and what reached the stand-in.
#include <fmt/format.h>

#include "../rdap/rdap_world.hpp"
#include "support/core_fixture.hpp"
#include "support/http_fixture.hpp"

using namespace core_test;
using testsupport::HttpRoute;

namespace {

const std::string kApi = "/client/v4";
const std::string kToken = "cf-core-token-42";
// The parentheses matter: braces would select the initializer-list constructor and give a
// two-character string instead of 32 repeated characters.
const std::string kZ1(32, 'a'), kZ2(32, 'b');
const std::string kRec1(32, 'c'), kRec2(32, 'd');

// Wraps a result in the response form of the Cloudflare API. result_info is added only when given,
// so a route can also answer a list without page counts, as the domain expiry test does.
std::string envelope(const json& result, const json& info = nullptr) {
  json e = {{"success", true}, {"errors", json::array()}, {"messages", json::array()}, {"result", result}};
  if (!info.is_null()) e["result_info"] = info;
  return e.dump();
}

// Builds a 200 answer below kApi. The query tells routes with the same path apart: the record list
// of kZ1 answers per_page=1 with a count and per_page=100&page=1 with the records.
HttpRoute route(std::string method, const std::string& path, std::string body,
                std::optional<std::string> query = {}) {
  HttpRoute r(std::move(method), kApi + path, 200, {}, std::move(body));
  r.query = std::move(query);
  return r;
}

// A record as the API sends it, without a zone id; a zoneId in a command's answer has therefore
// been added by the core.
json record(const std::string& id, const std::string& name, const std::string& content) {
  return {{"id", id}, {"type", "A"}, {"name", name}, {"content", content}, {"ttl", 1}, {"proxied", false}};
}

json cf_auth(const std::string& secret) {
  return {{"name", "Cloudflare"}, {"kind", "cf-token"}, {"hint", ""}, {"secret", secret}};
}

void point_at(Core& c, const testsupport::HttpServer& s) {
  c.endpoints.cloudflare_api = s.base_url() + kApi;
  c.endpoints.extra_ca_file = s.ca_file();
  c.restart();
}

}  // namespace

TEST(CloudflareCore, ZonesAndRecordChangesReachTheStandIn) {
  const std::string recs = "/zones/" + kZ1 + "/dns_records";
  // Covers a text value and an on/off value; the setting for always using HTTPS is left out on
  // purpose of the expected alwaysHttps false below.
  const json settings = json::array({{{"id", "ssl"}, {"value", "strict"}}, {{"id", "waf"}, {"value", "on"}}});
  // Listing the zones takes one request for the list and two for each zone, a record count and the
  // settings. The count is read from total_count of a one-record page, so that answer can have an
  // empty result and still report 7 records.
  testsupport::HttpServer cf({
      route("GET", "/zones",
            envelope(
                json::array(
                    {{{"id", kZ1}, {"name", "one.test"}, {"status", "active"}, {"plan", {{"name", "Pro"}}}},
                     {{"id", kZ2}, {"name", "two.test"}, {"status", "pending"}}}),
                {{"total_pages", 1}}),
            "per_page=50&page=1"),
      route("GET", recs, envelope(json::array(), {{"total_count", 7}}), "per_page=1"),
      route("GET", "/zones/" + kZ1 + "/settings", envelope(settings)),
      route("GET", "/zones/" + kZ2 + "/dns_records", envelope(json::array(), {{"total_count", 0}}),
            "per_page=1"),
      route("GET", "/zones/" + kZ2 + "/settings", envelope(json::array())),
      route("GET", recs,
            envelope(json::array({record(kRec1, "www.one.test", "10.0.0.1")}), {{"total_pages", 1}}),
            "per_page=100&page=1"),
      route("POST", recs, envelope(record(kRec2, "new.one.test", "10.0.0.2"))),
      route("PATCH", recs + "/" + kRec1, envelope(record(kRec1, "www.one.test", "10.0.0.9"))),
      route("DELETE", recs + "/" + kRec2, envelope({{"id", kRec2}})),
  });
  Core c;
  point_at(c, cf);
  c.register_admin();
  EXPECT_EQ(c.err("list_zones"), "No Cloudflare token configured — add one under Authentications");
  // The missing token is noticed before anything is sent.
  EXPECT_TRUE(cf.requests().empty());

  c.ok("add_auth", {{"input", cf_auth(kToken)}});
  EXPECT_EQ(c.store_text().find(kToken), std::string::npos) << "the token lives only in the vault";

  // The first zone takes its values from the answers: strict from "ssl", true from "waf" being
  // "on", 7 from total_count. The second has no plan and no settings and shows the fallbacks: an
  // empty plan, "unknown" and false.
  const json zones = c.ok("list_zones");
  EXPECT_EQ(zones, json::parse(fmt::format(
                       R"([{{"id":"{}","name":"one.test","status":"active","plan":"Pro","sslMode":"strict",
                            "wafEnabled":true,"alwaysHttps":false,"recordCount":7}},
                          {{"id":"{}","name":"two.test","status":"pending","plan":"","sslMode":"unknown",
                            "wafEnabled":false,"alwaysHttps":false,"recordCount":0}}])",
                       kZ1, kZ2)));

  EXPECT_EQ(c.ok("list_records", {{"zoneId", kZ1}}).size(), 1u);
  // ttl and proxied are not given here; the request body checked below shows the values the core
  // fills in, 1 and false.
  const json added = c.ok(
      "add_record", {{"rec", {{"zoneId", kZ1}, {"type", "A"}, {"name", "new"}, {"content", "10.0.0.2"}}}});
  EXPECT_EQ(added["id"], kRec2);
  EXPECT_EQ(added["zoneId"], kZ1);
  json changed = {{"id", kRec1},           {"zoneId", kZ1},    {"type", "A"}, {"name", "www.one.test"},
                  {"content", "10.0.0.9"}, {"proxied", false}, {"ttl", 1}};
  EXPECT_EQ(c.ok("update_record", {{"record", changed}})["content"], "10.0.0.9");
  // Only the record id is passed, so the core has to remember the zone of each record. The listing
  // returned kRec1 alone, so the zone of kRec2 is known from the add_record answer.
  c.ok("delete_record", {{"recordId", kRec2}});
  EXPECT_EQ(c.err("delete_record", {{"recordId", kRec2}}), "record's zone unknown — open its zone first")
      << "a deleted record leaves the map";

  // The stand-in's log: every request in order (the enrichment of the two zones may interleave),
  // the bearer token on each, and the exact bodies of the changes.
  auto reqs = cf.requests();
  std::vector<std::string> lines;
  for (const auto& r : reqs) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + kToken) << r.path;
    // Drops the kApi prefix, so the expected lines hold just the method, the path below it and the
    // query.
    lines.push_back(r.method + " " + r.path.substr(kApi.size()) + (r.query.empty() ? "" : "?" + r.query));
  }
  // One zone list, four requests for the details of two zones, one record list and three changes
  // make 9. The refused list_zones and the second delete_record add nothing, which shows that both
  // are turned down without a request.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "GET /zones?per_page=50&page=1");
  // Sorting removes the effect of interleaving. The expected list is written in sorted order: the
  // zone of 'a's before the one of 'b's, and dns_records before settings.
  std::vector<std::string> enrich(lines.begin() + 1, lines.begin() + 5);
  std::sort(enrich.begin(), enrich.end());
  EXPECT_EQ(enrich, (std::vector<std::string>{
                        "GET " + recs + "?per_page=1", "GET /zones/" + kZ1 + "/settings",
                        "GET /zones/" + kZ2 + "/dns_records?per_page=1", "GET /zones/" + kZ2 + "/settings"}));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
            (std::vector<std::string>{"GET " + recs + "?per_page=100&page=1", "POST " + recs,
                                      "PATCH " + recs + "/" + kRec1, "DELETE " + recs + "/" + kRec2}));
  // Index 6 is the POST and 7 the PATCH. The comparison is on exact text with the keys in
  // alphabetical order, and neither id nor zoneId is in the body, since the path already carries
  // them.
  EXPECT_EQ(reqs[6].raw_body, R"({"content":"10.0.0.2","name":"new","proxied":false,"ttl":1,"type":"A"})");
  EXPECT_EQ(reqs[7].raw_body,
            R"({"content":"10.0.0.9","name":"www.one.test","proxied":false,"ttl":1,"type":"A"})");
  EXPECT_TRUE(reqs[8].raw_body.empty());

  EXPECT_TRUE(c.log_has("DNS record added"));
  EXPECT_TRUE(c.log_has("DNS record deleted"));
}

// A token that could break the Authorization header is refused when it is saved, by either
// command, and nothing of it is kept; other kinds may hold line breaks (a private key does).
TEST(CloudflareCore, TokenWithLineBreakOrNulIsRefusedAtSave) {
  Core c;
  c.register_admin();
  const std::string refused = "a Cloudflare token cannot contain line breaks or NUL characters";
  // This entry is the target of every update_auth below, and its name and secret must survive each
  // refused change.
  const auto base = c.ok("add_auth", {{"input", cf_auth(kToken)}});
  const std::string id = base["id"];
  // A break at the very start or end is refused rather than trimmed away. The NUL case passes its
  // length, 6, because a plain literal would stop at the NUL and leave the harmless "tok".
  struct Case {
    std::string kind, secret;
    bool ok;
  } cases[] = {
      {"cf-token", "tok\r\nX-Injected: 1", false},
      {"cf-token", "tok\n", false},
      {"cf-token", "\rtok", false},
      {"cf-token", std::string("tok\0en", 6), false},
      {"cf-token", "tok en\twith-tab", true},
      {"ssh-key", "-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n", true},
  };
  for (const auto& k : cases) {
    const std::size_t before = c.ok("list_auths").size();
    json input = {{"name", "n"}, {"kind", k.kind}, {"hint", ""}, {"secret", k.secret}};
    // Both commands run before either result is checked, so one loop body serves the accepted and
    // the refused cases.
    auto added = c.call("add_auth", {{"input", input}});
    auto updated = c.call("update_auth", {{"id", id}, {"patch", input}});
    if (k.ok) {
      ASSERT_TRUE(added && updated) << k.kind << " " << json(k.secret).dump();
      // The secret comes back unchanged, including the tab in the token and the final line break
      // of the key.
      EXPECT_EQ(secret((*added)["id"]), k.secret);
      EXPECT_EQ(secret(id), k.secret);
      // Puts the shared entry back and removes the added one, so that the next case again starts
      // from a single entry holding kToken.
      c.ok("update_auth", {{"id", id}, {"patch", cf_auth(kToken)}});
      c.ok("remove_auth", {{"id", (*added)["id"]}});
      continue;
    }
    ASSERT_FALSE(added) << json(k.secret).dump();
    ASSERT_FALSE(updated) << json(k.secret).dump();
    EXPECT_EQ(added.error().message, refused);
    EXPECT_EQ(updated.error().message, refused);
    EXPECT_EQ(c.ok("list_auths").size(), before);
    EXPECT_EQ(secret(id), kToken) << "the stored token is untouched";
    EXPECT_EQ(c.ok("list_auths")[0]["name"], "Cloudflare") << "a refused change changes nothing";
  }
}

// The domain-expiry commands through a started core: zones from the Cloudflare stand-in, lookups
// through the RDAP bootstrap and registry stand-ins, a warning for a domain 20 days from expiry,
// and the "domain://expiry" event after each lookup.
TEST(CloudflareCore, DomainExpiryRefreshStoresWarnsAndEmits) {
  // 20 days plus two hours. The lookup happens a little later than this line, and with exactly 480
  // hours the time left would already be short of 20 full days.
  const auto expires = util::format_iso(std::chrono::time_point_cast<std::chrono::seconds>(
      std::chrono::system_clock::now() + std::chrono::hours(24 * 20 + 2)));
  // The registry answers 404 for shop.example.com, so the lookup has to go on to example.com,
  // whose date is then reported for the zone.
  rdaptest::RdapWorld rdap_world(
      {rdaptest::registry_route("one.test", rdaptest::domain_answer(expires).dump()),
       rdaptest::registry_route("shop.example.com", "{}", 404),
       rdaptest::registry_route("example.com", rdaptest::domain_answer("2030-01-01T00:00:00Z").dump())});
  testsupport::HttpServer cf({route("GET", "/zones",
                                    envelope(json::array({{{"id", kZ1}, {"name", "one.test"}},
                                                          {{"id", kZ2}, {"name", "shop.example.com"}}})),
                                    "per_page=50&page=1")});
  Core c;
  // Three HTTPS servers take part, each with its own CA file, but the endpoint setting names a
  // single file. The certificates are therefore joined into one bundle, which is why point_at is
  // not used here.
  testsupport::write_file(c.dir / "cas.pem", testsupport::read_file(cf.ca_file()) +
                                                 testsupport::read_file(rdap_world.registry.ca_file()) +
                                                 testsupport::read_file(rdap_world.bootstrap.ca_file()));
  c.endpoints.cloudflare_api = cf.base_url() + kApi;
  c.endpoints.rdap_bootstrap = rdap_world.bootstrap.base_url();
  c.endpoints.extra_ca_file = (c.dir / "cas.pem").string();
  c.restart();
  c.register_admin();
  EXPECT_EQ(c.err("refresh_domain_expiry"), "No Cloudflare token configured — add one under Authentications");
  // Reading the stored list works without a token and is empty before the first refresh; only the
  // refresh asks for the token.
  EXPECT_EQ(c.ok("list_domain_expiry"), json::array());
  c.ok("add_auth", {{"input", cf_auth(kToken)}});

  const json list = c.ok("refresh_domain_expiry", json{{"zoneId", nullptr}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["domain"], "one.test");
  EXPECT_EQ(list[0]["daysLeft"], 20);
  // 20 days left is inside the 30-day threshold, and the entry records the threshold it was warned
  // for.
  EXPECT_EQ(list[0]["notifiedThreshold"], 30);
  EXPECT_EQ(list[1]["domain"], "shop.example.com");
  // The entry keeps the zone's own name while the date is the parent's, rewritten from the "Z"
  // ending to "+00:00".
  EXPECT_EQ(list[1]["expiresOn"], "2030-01-01T00:00:00+00:00") << "the registrable parent's dates";
  EXPECT_EQ(c.ok("list_domain_expiry"), list);
  const auto events = c.app.events_named("domain://expiry");
  ASSERT_EQ(events.size(), 2u);
  // The event carries the same object that the command returns, and the store below holds the same
  // list, so all three have to change together.
  EXPECT_EQ(events[0].payload, list[0]);
  const json stored = c.store_file();
  EXPECT_EQ(stored["domain_expiry"], list);
  EXPECT_EQ(stored["notifications"][0]["title"], "Domain \"one.test\" expires in 20 days");
  // The log text holds the title with its quotes escaped, hence the backslashes in the expected
  // string.
  EXPECT_TRUE(c.log_has("Domain \\\"one.test\\\" expires in 20 days"));

  EXPECT_EQ(c.err("refresh_domain_expiry", {{"zoneId", "nope"}}),
            "zone not found in this Cloudflare account");
  // The Cloudflare commands of this release answer through their readers, not as missing.
  EXPECT_EQ(
      c.err("purge_cache", {{"zoneIds", {kZ1}}, {"scope", {{"kind", "URLS"}}}}),
      "invalid args `scope` for command `purge_cache`: unknown variant `URLS`, expected one of `everything`, "
      "`urls`, `prefixes`, `tags`");
  EXPECT_EQ(c.err("purge_cache", {{"zoneIds", json::array()}, {"scope", {{"kind", "everything"}}}}),
            "select at least one zone to purge");
  // An empty zone list is a valid batch with an empty result, unlike the purge above, which
  // refuses it.
  EXPECT_EQ(c.ok("batch_operation", {{"op", "waf-on"}, {"zoneIds", json::array()}}), json::array());
  // The setting id is what is refused here, not the value: the next test sets the SSL mode to
  // "full" through a scheduled action.
  EXPECT_EQ(c.err("set_zone_setting", {{"zoneId", kZ1}, {"settingId", "ssl"}, {"value", "full"}}),
            "\"ssl\" is not one of the zone settings Brevane manages");
}

// A scheduled "ssl" action and the firewall commands through a started core: the schedule's run
// carries one result per zone, and an account rule goes to the account the token sees.
TEST(CloudflareCore, ScheduledSslActionAndAccountRules) {
  // Only kZ1 is in the zone list and has a route for the SSL change, so the action on kZ2 has to
  // fail.
  testsupport::HttpServer cf({
      route("GET", "/zones", envelope(json::array({{{"id", kZ1}, {"name", "one.test"}}})),
            "per_page=50&page=1"),
      route("PATCH", "/zones/" + kZ1 + "/settings/ssl", envelope({{"id", "ssl"}, {"value", "full"}})),
      route("GET", "/accounts", envelope(json::array({{{"id", "acc1"}}})), "per_page=1"),
      route("POST", "/accounts/acc1/firewall/access_rules/rules",
            envelope({{"id", "rule1"},
                      {"mode", "block"},
                      {"configuration", {{"target", "ip"}, {"value", "192.0.2.1"}}}})),
  });
  Core c;
  point_at(c, cf);
  c.register_admin();
  c.ok("add_auth", {{"input", cf_auth(kToken)}});
  // The schedule is disabled, and run_schedule_now runs it all the same; the 60-minute interval
  // plays no part in the test.
  json in = {{"name", "tls"},
             {"kind", "cloudflare"},
             {"enabled", false},
             {"cadence", {{"kind", "interval"}, {"everyMin", 60}}},
             {"cfAction", {{"kind", "ssl"}, {"mode", "full"}, {"zoneIds", {kZ1, kZ2}}}}};
  const json run = c.ok("run_schedule_now", {{"id", c.ok("add_schedule", {{"input", in}})["id"]}});
  ASSERT_EQ(run["results"].size(), 2u) << run.dump();
  EXPECT_EQ(run["results"][0], (json{{"target", "one.test"}, {"ok", true}, {"detail", "SSL set to full"}}));
  // A zone that is not in the account's list is reported by its id, as no name is known. Its
  // failure stays in its own result: the command still succeeds and kZ1 keeps its "ok".
  EXPECT_EQ(run["results"][1]["target"], kZ2);
  EXPECT_EQ(run["results"][1]["ok"], false);

  // The input names no zone, so the rule goes to the account. Its id, acc1, comes from the
  // /accounts request and forms part of the path that the rule is posted to.
  const json rule = c.ok("add_access_rule", {{"input", {{"mode", "block"}, {"value", " 192.0.2.1 "}}}});
  EXPECT_EQ(rule["scope"], "account");
  EXPECT_TRUE(c.log_has("block ip 192.0.2.1 (account)"));
  EXPECT_EQ(c.err("add_access_rule", {{"input", {{"value", "x"}}}}),
            "invalid args `input` for command `add_access_rule`: missing field `mode`");
}

// The read-only zone views through a started core: WAF rulesets (rule counts from each ruleset's
// detail), certificate packs flattened to certificates, and the curated zone settings, each in its
// wire form; a refusal names the zone, and an id cannot step out of its zone's path.
TEST(CloudflareCore, RulesetsCertificatesAndSettingsOfAZone) {
  const std::string z = "/zones/" + kZ1;
  // Builds a refusal in the API's error form; route() sets status 200, so the status is replaced
  // by 403 afterwards.
  auto refused = [](std::string method, const std::string& path, std::optional<std::string> query = {}) {
    HttpRoute r = route(std::move(method), path,
                        json{{"success", false},
                             {"errors", {{{"code", 10000}, {"message", "Authentication error"}}}},
                             {"result", nullptr}}
                            .dump(),
                        std::move(query));
    r.status = 403;
    return r;
  };
  // The ruleset list has no rules in it; they come from the detail of rs1. For kZ2 the certificate
  // request is refused, while the plain zone request still answers with its name.
  testsupport::HttpServer cf({
      route("GET", z + "/rulesets",
            envelope(json::array({{{"id", "rs1"},
                                   {"name", "Cloudflare Managed Ruleset"},
                                   {"phase", "http_request_firewall_managed"},
                                   {"kind", "managed"},
                                   {"last_updated", "2026-05-01T10:00:00Z"}}}))),
      route("GET", z + "/rulesets/rs1", envelope({{"rules", {{{"id", "r1"}}, {{"id", "r2"}}}}})),
      route("GET", z + "/ssl/certificate_packs",
            envelope(json::array({{{"id", "pack1"},
                                   {"type", "universal"},
                                   {"hosts", {"one.test", "*.one.test"}},
                                   {"status", "active"},
                                   {"certificates",
                                    {{{"id", "cert1"},
                                      {"hosts", {"one.test", "*.one.test"}},
                                      {"issuer", "LetsEncrypt"},
                                      {"status", "active"},
                                      {"expires_on", "2026-09-01T00:00:00Z"}}}}}})),
            "per_page=50"),
      route("GET", z + "/settings",
            envelope(json::array({{{"id", "ssl"}, {"value", "full"}},
                                  {{"id", "brotli"}, {"value", "on"}, {"editable", true}}}))),
      route("GET", "/zones/" + kZ2, envelope({{"id", kZ2}, {"name", "two.test"}})),
      refused("GET", "/zones/" + kZ2 + "/ssl/certificate_packs", "per_page=50"),
  });
  Core c;
  point_at(c, cf);
  c.register_admin();
  EXPECT_EQ(c.err("list_certificates", {{"zoneId", kZ1}}),
            "No Cloudflare token configured — add one under Authentications");
  c.ok("add_auth", {{"input", cf_auth(kToken)}});

  // The count of 2 is the number of entries, r1 and r2, in the detail answer.
  EXPECT_EQ(
      c.ok("list_waf_rulesets", {{"zoneId", kZ1}}),
      json::parse(R"([{"id":"rs1","name":"Cloudflare Managed Ruleset","phase":"http_request_firewall_managed",
                             "kind":"managed","rules":2,"lastUpdated":"2026-05-01T10:00:00Z"}])"));
  // The id is the certificate's, cert1 and not pack1, while "type" exists only on the pack and is
  // carried over to the certificate.
  EXPECT_EQ(c.ok("list_certificates", {{"zoneId", kZ1}}),
            json::parse(R"([{"id":"cert1","hosts":["one.test","*.one.test"],"issuer":"LetsEncrypt",
                             "status":"active","expiresOn":"2026-09-01T00:00:00Z","type":"universal"}])"));
  EXPECT_EQ(c.ok("list_zone_settings", {{"zoneId", kZ1}}),
            json::parse(R"([{"id":"brotli","label":"Brotli Compression","value":"on","editable":true,
                             "kind":"toggle"}])"))
      << "settings Brevane does not manage are left out";
  std::vector<std::string> lines;
  for (const auto& r : cf.requests()) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer " + kToken) << r.path;
    lines.push_back(r.method + " " + r.path.substr(kApi.size()) + (r.query.empty() ? "" : "?" + r.query));
  }
  // No sorting is needed here: the commands run one after another, and the ruleset list must
  // arrive before its detail can be requested. The call made without a token left no line.
  EXPECT_EQ(lines, (std::vector<std::string>{"GET " + z + "/rulesets", "GET " + z + "/rulesets/rs1",
                                             "GET " + z + "/ssl/certificate_packs?per_page=50",
                                             "GET " + z + "/settings"}));

  // A refusal looks the zone up by id so that the sentence can name it.
  EXPECT_EQ(c.err("list_certificates", {{"zoneId", kZ2}}),
            "two.test: insufficient token scope (needs the relevant Edit permission) [10000]: Authentication "
            "error");
  // Marks the end of the log so far, so that the loop at the end looks only at requests made with
  // the odd zone id.
  const std::size_t before = cf.requests().size();
  for (const std::string command : {"list_waf_rulesets", "list_certificates", "list_zone_settings"}) {
    // The error text is not compared here; what counts is the path each command requested, checked
    // after the loop.
    c.err(command, {{"zoneId", "../../accounts"}});
    EXPECT_EQ(c.err(command, json::object()),
              fmt::format("invalid args `zoneId` for command `{0}`: command {0} missing required key zoneId",
                          command));
  }
  const auto reqs = cf.requests();
  // Without a new request the loop below would check nothing and still pass.
  ASSERT_GT(reqs.size(), before);
  // Dots and slashes arrive percent-encoded, so "../../accounts" stays one path segment below
  // /zones/. rfind with position 0 matches only at the start, which leaves the rest of the path
  // free to differ between commands.
  for (std::size_t i = before; i < reqs.size(); ++i)
    EXPECT_EQ(reqs[i].path.rfind(kApi + "/zones/%2E%2E%2F%2E%2E%2Faccounts", 0), 0u) << reqs[i].path;
}
