// Firewall access rules: the checked body with its inferred target, paging of a list, the zone and
// account scopes with their error prefixes, and the account id cached per credential and token.
#include <gtest/gtest.h>

#include "cf_world.hpp"

using namespace cftest;
using cloudflare::AccessRuleInput;

namespace {

const std::string kZf(32, 'f');
// The A1 in this path is the id that the accounts reply gives out, so the route is reached only
// after a lookup or from a cached id.
const std::string kAccountRules = "/accounts/A1/firewall/access_rules/rules";
const std::string kZoneRules = "/zones/" + kZf + "/firewall/access_rules/rules";

// Answers the account lookup with a single account. The query per_page=1 is part of the route and
// shows up again in the expected request lines.
HttpRoute accounts(const std::string& id) {
  return api("GET", "/accounts", ok_envelope(json::array({{{"id", id}, {"name", "Acme"}}})), 200,
             "per_page=1");
}

// Builds a rule as the API returns it, with target and value nested under configuration. The
// client flattens these two to the top level and passes created_on on as addedOn.
json rule(const std::string& id, const std::string& mode, const std::string& target,
          const std::string& value) {
  return {{"id", id},
          {"mode", mode},
          {"configuration", {{"target", target}, {"value", value}}},
          {"notes", ""},
          {"created_on", "2026-01-02T03:04:05Z"}};
}

}  // namespace

TEST(CfFirewall, RuleBodiesInferTheTarget) {
  // Each row is the input, the inferred target and the value sent. Spaces are trimmed, a slash
  // gives ip_range for both address families, and bare digits gain the AS prefix. Two letters mean
  // a country and are put in upper case, so "AS" is a country and not an ASN without digits. The
  // mixed-case "As13335" matches no ASN form and falls through to ip unchanged, as "A1" does.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"  203.0.113.7 ", "ip", "203.0.113.7"},
      {"10.0.0.0/8", "ip_range", "10.0.0.0/8"},
      {"2001:db8::1", "ip6", "2001:db8::1"},
      {"2001:db8::/32", "ip_range", "2001:db8::/32"},
      {"as13335", "asn", "AS13335"},
      {"13335", "asn", "AS13335"},
      {"7", "asn", "AS7"},
      {"de", "country", "DE"},
      {"AS", "country", "AS"},
      {"As13335", "ip", "As13335"},
      {"A1", "ip", "A1"},
  };
  for (const auto& [value, target, sent] : cases) {
    auto body = cloudflare::access_rule_body(AccessRuleInput{"block", value, ""});
    ASSERT_TRUE(body) << value;
    EXPECT_EQ(
        *body,
        (json{{"mode", "block"}, {"notes", ""}, {"configuration", {{"target", target}, {"value", sent}}}}))
        << value;
  }
  // The mode is matched exactly and not trimmed, unlike the value, so one leading space is enough
  // to refuse it.
  EXPECT_EQ(
      cloudflare::access_rule_body(AccessRuleInput{" block", "1.2.3.4", ""}).error().message,
      "\" block\" is not a valid firewall mode (expected one of: block, challenge, whitelist, js_challenge, "
      "managed_challenge)");
  // Both fields are wrong here and the message is about the value, so the value is checked before
  // the mode.
  EXPECT_EQ(cloudflare::access_rule_body(AccessRuleInput{"nope", " \t", ""}).error().message,
            "a firewall rule needs a value (IP, IP range, ASN or country code)");
  // The reader: notes default to empty and must be a text when given; the array form.
  EXPECT_EQ(rec::from_value<AccessRuleInput>(json{{"mode", "block"}, {"value", "x"}})->notes, "");
  EXPECT_FALSE(rec::from_value<AccessRuleInput>(json{{"mode", "block"}, {"value", "x"}, {"notes", nullptr}}));
  EXPECT_EQ(rec::from_value<AccessRuleInput>(json{{"value", "x"}}).error().message, "missing field `mode`");
  // The array form is positional: mode, value, notes. Reading leaves "de" as it is; upper case
  // comes only when the body is built.
  EXPECT_EQ(*rec::from_value<AccessRuleInput>(json::array({"challenge", "de", "n"})),
            (AccessRuleInput{"challenge", "de", "n"}));
}

TEST(CfFirewall, AccountScopeIsLookedUpOncePerCredentialAndToken) {
  // The replies claim three pages, with one rule on the first, one on the second and none on the
  // third. Paging follows total_pages, so neither a short page nor an empty one ends it early.
  World w({accounts("A1"),
           api("GET", kAccountRules,
               ok_envelope(json::array({rule("r1", "block", "ip", "192.0.2.1")}), {{"total_pages", 3}}), 200,
               "per_page=100&page=1"),
           api("GET", kAccountRules, ok_envelope(json::array({{{"id", "r2"}}}), {{"total_pages", 3}}), 200,
               "per_page=100&page=2"),
           api("GET", kAccountRules, ok_envelope(json::array(), {{"total_pages", 3}}), 200,
               "per_page=100&page=3"),
           api("DELETE", kAccountRules + "/abc", ok_envelope({{"id", "abc"}}))});
  auto listed = w.run(cloudflare::list_access_rules(w.services, std::nullopt));
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(
      rec::to_compact((*listed)[0]),
      R"({"id":"r1","mode":"block","target":"ip","value":"192.0.2.1","notes":"","addedOn":"2026-01-02T03:04:05Z","scope":"account"})");
  // A rule with nothing but an id is still listed. Its mode falls back to block and the other
  // texts to empty, while the scope comes from the call and not from the reply.
  EXPECT_EQ(rec::to_compact((*listed)[1]),
            R"({"id":"r2","mode":"block","target":"","value":"","notes":"","addedOn":"","scope":"account"})");
  // An empty zone id means the account too; the cached id spares the lookup.
  ASSERT_TRUE(w.run(cloudflare::remove_access_rule(w.services, "abc", std::string())));
  // Five requests in all: one account lookup, three pages and the deletion. A second lookup before
  // the DELETE would mean that the cached id was not used.
  EXPECT_EQ(w.request_lines(),
            (std::vector<std::string>{
                "GET /accounts?per_page=1", "GET " + kAccountRules + "?per_page=100&page=1",
                "GET " + kAccountRules + "?per_page=100&page=2",
                "GET " + kAccountRules + "?per_page=100&page=3", "DELETE " + kAccountRules + "/abc"}));
  auto events = w.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["title"], "Firewall access rule removed");
  EXPECT_EQ(events[0]["body"], "abc");
  EXPECT_EQ(events[0]["meta"], (json{{"ruleId", "abc"}}));

  // A replaced token is another key: its account is looked up afresh.
  w.host->secrets["auth-cf"] = "another-token";
  ASSERT_TRUE(w.run(cloudflare::remove_access_rule(w.services, "abc", std::nullopt)));
  // Index 5 is the first request after the five checked above, so the lookup runs again before
  // this deletion.
  EXPECT_EQ(w.request_lines()[5], "GET /accounts?per_page=1");
  EXPECT_EQ(w.server.requests()[5].headers.at("authorization"), "Bearer another-token");
}

TEST(CfFirewall, ZoneRulesAndFailuresCarryTheirScope) {
  // The accounts route here returns an account whose id is empty, which the client must treat like
  // no account at all.
  World w({zone_route(kZf, "f.test"),
           api("POST", kZoneRules, ok_envelope(rule("n1", "challenge", "country", "DE"))),
           api("DELETE", kZoneRules + "/gone", error_envelope(10001, "Rule not found"), 404),
           api("GET", "/accounts", ok_envelope(json::array({{{"id", ""}}})), 200, "per_page=1")});
  auto added = w.run(cloudflare::add_access_rule(w.services, AccessRuleInput{"challenge", "de", ""}, kZf));
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ(added->scope, "zone");
  // The creation is the very first request, so a successful change in a zone does not look up the
  // zone's name first. The keys are in alphabetical order because the JSON library sorts them.
  EXPECT_EQ(w.requests()[0].raw_body,
            R"({"configuration":{"target":"country","value":"DE"},"mode":"challenge","notes":""})");
  auto events = w.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["body"], "challenge country DE (zone)");
  // The rule id n1 exists only in the server's reply, so the event has to be written after the
  // reply has been read.
  EXPECT_EQ(events[0]["meta"], (json{{"ruleId", "n1"}, {"scope", "zone"}, {"mode", "challenge"}}));

  // The prefix is the zone's name, not its id.
  EXPECT_EQ(w.run(cloudflare::remove_access_rule(w.services, "gone", kZf)).error().message,
            "f.test: cloudflare error [10001]: Rule not found");
  // No account visible: the finished sentence, nothing cached, nothing sent for the rule.
  EXPECT_EQ(w.run(cloudflare::list_access_rules(w.services, std::nullopt)).error().message,
            "this Cloudflare token can't see any account");
  // A cached empty id would make later calls build a path without an account, so a failed lookup
  // must leave the map empty.
  EXPECT_TRUE(w.accounts.ids.empty());
  // A rule id cannot reach another path.
  World a({accounts("A1")});
  (void)a.run(cloudflare::remove_access_rule(a.services, "../../zones", std::nullopt));
  // Dots and slashes in the id are percent-encoded, which keeps it one path segment below the
  // rules path. The result of the call is dropped because only the request line matters here.
  EXPECT_EQ(a.request_lines().back(), "DELETE " + kAccountRules + "/%2E%2E%2F%2E%2E%2Fzones");
  // An account that refuses: the account prefix.
  World r({accounts("A1"), api("GET", kAccountRules, error_envelope(10000, "Authentication error"), 403,
                               "per_page=100&page=1")});
  // Account scope has no zone name, so a fixed prefix takes its place. A 403 with code 10000 is
  // put as a missing token scope, with the server's code and text kept at the end.
  EXPECT_EQ(r.run(cloudflare::list_access_rules(r.services, std::nullopt)).error().message,
            "account firewall: insufficient token scope (needs the relevant Edit permission) [10000]: "
            "Authentication error");
}
