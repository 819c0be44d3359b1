// The RDAP lookup against a bootstrap and a registry stand-in: the redirect, the parent-domain
// fallback, the one retry, the 1 MiB cap, the redirect limit and https-only redirects, a silent
// server, and how answers of every shape are read.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "rdap_world.hpp"
#include "support/test_names.hpp"
#include "util/records.hpp"

using namespace rdaptest;

namespace {

// Comparing the compact text checks values, field order and left-out fields at once; a field that
// should be absent would change the string.
std::string record_text(const models::DomainExpiry& r) {
  return rec::to_compact(r);
}

}  // namespace

TEST(RdapLookup, FollowsTheBootstrapToTheRegistryAndReadsTheDomainObject) {
  RdapWorld w({registry_route("example.com", domain_answer("2026-04-01T00:00:00Z").dump())});
  w.set_now(at("2026-03-01T12:00:00Z"));
  auto r = w.lookup("z1", "example.com");
  // From noon on 1 March to midnight on 1 April is 30.5 days, and daysLeft counts whole days,
  // hence 30.
  EXPECT_EQ(
      record_text(r),
      R"({"domain":"example.com","zoneId":"z1","checkedAt":"2026-03-01T12:00:00+00:00",)"
      R"("expiresOn":"2026-04-01T00:00:00+00:00","daysLeft":30,"registrar":"Example Registrar, Inc.",)"
      R"("statuses":["client transfer prohibited","active"],"registeredOn":"2015-03-01T08:00:00+00:00"})");
  // This has to be an ASSERT, because the next line indexes the first request.
  ASSERT_EQ(w.registry.requests().size(), 1u);
  const auto req = w.registry.requests()[0];
  EXPECT_EQ(req.headers.at("accept"), "application/rdap+json");
  EXPECT_EQ(req.headers.at("user-agent"), std::string("brevane/") + BREVANE_VERSION);
  // The bootstrap is asked under /domain/, while the registry serves the same name under
  // /rdap/domain/. The two paths tell the tests which server got a query.
  EXPECT_EQ(w.bootstrap_paths(), (std::vector<std::string>{"/domain/example.com"}));
}

namespace {

struct Case {
  const char* what;
  std::string name;
  std::vector<HttpRoute> registry;
  std::vector<HttpRoute> bootstrap_extra;
  std::string error;  // empty: a record without error
  // The expected requests at the registry in order. A retry shows as the same path twice, a
  // fallback as the parent's path after the first one.
  std::vector<std::string> registry_paths;
};

// One lookup against its own registry and bootstrap per case, each a test of its own so the cases
// spread over the cores: every case starts two TLS servers.
const std::vector<Case>& failure_cases() {
  // The list is built on the first call, whether that comes from test registration or from a test
  // body. It is const and lives until the program ends, so indices and references into it stay
  // valid.
  static const std::vector<Case> all = [] {
    const std::string ok = domain_answer("2027-01-01T00:00:00Z").dump();
    // A valid answer padded to exactly 1 MiB.
    std::string exact = R"({"objectClassName":"domain","pad":")";
    // The 2 taken off leaves room for the closing quote and brace, so the text ends at 1048576
    // bytes. One byte more would test the refusal instead of the limit itself.
    exact += std::string((std::size_t{1} << 20) - exact.size() - 2, 'x') + "\"}";
    if (exact.size() != std::size_t{1} << 20) throw std::logic_error("the padded answer is not 1 MiB");
    // Ten bytes past the cap. A chunked answer announces no length, so the limit has to be applied
    // to the bytes as they arrive, while the "big.test" row can be refused by its announced
    // length.
    HttpRoute chunked = registry_route("chunked.test", std::string((std::size_t{1} << 20) + 10, ' '));
    chunked.chunked = true;

    // A 404 is final and gets no retry, but its body picks the text: empty or blank reads as no
    // server for the TLD, "{}" as no record. A 500, a 503 and an oversized body are tried twice.
    // The last argument of a route limits how often it answers, so "500, 1" fails once and then
    // gives way to the next route for that name. In the row where the parent fails too, the
    // parent's empty 404 would give the other text, which proves that the first one is kept.
    return std::vector<Case>{
        {"404 with an empty body at the bootstrap", "example.com", {}, {}, "no RDAP server for this TLD", {}},
        {"404 with {} from the registry",
         "example.com",
         {registry_route("example.com", "{}", 404)},
         {},
         "no RDAP record for this domain",
         {"/rdap/domain/example.com"}},
        {"404 with white space only",
         "example.com",
         {registry_route("example.com", " \n ", 404)},
         {},
         "no RDAP server for this TLD",
         {"/rdap/domain/example.com"}},
        {"subdomain falls back to its parent",
         "shop.example.com",
         {registry_route("shop.example.com", "{}", 404), registry_route("example.com", ok)},
         {},
         "",
         {"/rdap/domain/shop.example.com", "/rdap/domain/example.com"}},
        {"parent fails too: the first text stays",
         "shop.example.co.uk",
         {registry_route("shop.example.co.uk", "{}", 404), registry_route("example.co.uk", "", 404)},
         {},
         "no RDAP record for this domain",
         {"/rdap/domain/shop.example.co.uk", "/rdap/domain/example.co.uk"}},
        {"500, then 200 on the retry",
         "example.com",
         {registry_route("example.com", "oops", 500, 1), registry_route("example.com", ok)},
         {},
         "",
         {"/rdap/domain/example.com", "/rdap/domain/example.com"}},
        {"500, then 503: the second text",
         "example.com",
         {registry_route("example.com", "oops", 500, 1), registry_route("example.com", "busy", 503)},
         {},
         "RDAP lookup failed (HTTP 503)",
         {"/rdap/domain/example.com", "/rdap/domain/example.com"}},
        {"announced length one byte past 1 MiB",
         "big.test",
         {registry_route("big.test", std::string((std::size_t{1} << 20) + 1, ' '))},
         {},
         "RDAP response too large",
         {"/rdap/domain/big.test", "/rdap/domain/big.test"}},
        {"exactly 1 MiB is read",
         "exact.test",
         {registry_route("exact.test", exact)},
         {},
         "",
         {"/rdap/domain/exact.test"}},
        {"chunked body past 1 MiB",
         "chunked.test",
         {chunked},
         {},
         "RDAP response too large",
         {"/rdap/domain/chunked.test", "/rdap/domain/chunked.test"}},
        {"200 with an empty body",
         "empty.test",
         {registry_route("empty.test", "")},
         {},
         "empty RDAP response (was the bootstrap redirect followed?)",
         {"/rdap/domain/empty.test"}},
        {"not a valid host name: no query",
         "bad name/../x",
         {},
         {},
         "\"bad name/../x\" is not a valid domain name",
         {}},
    };
  }();
  return all;
}

// The parameter is an index into failure_cases(), so gtest carries a small number and not a Case
// with bodies of a megabyte.
class RdapLookupCase : public ::testing::TestWithParam<std::size_t> {};

}  // namespace

TEST_P(RdapLookupCase, FailuresRetriesAndTheParentDomain) {
  const Case& c = failure_cases()[GetParam()];
  RdapWorld w(c.registry, c.bootstrap_extra);
  auto r = w.lookup("zone-1", c.name);
  // A missing error and an empty text compare equal here, which fits the table, where an empty
  // error means success.
  EXPECT_EQ(r.error.value_or(""), c.error) << c.what;
  // The record keeps the name that was asked for, even when the parent's answer filled it: the
  // "shop.example.com" row expects that name and not "example.com".
  EXPECT_EQ(r.domain, c.name) << c.what;
  EXPECT_EQ(r.zone_id, "zone-1") << c.what;
  // Comparing the whole list checks the number of attempts and their order as well as the paths.
  EXPECT_EQ(w.registry_paths(), c.registry_paths) << c.what;
  // The padded 1 MiB answer has neither events nor entities, so it is read without error but gives
  // no expiry date or registrar to compare.
  if (c.error.empty() && c.name != "exact.test") {
    EXPECT_EQ(r.expires_on.value_or(""), "2027-01-01T00:00:00+00:00") << c.what;
    EXPECT_EQ(r.registrar.value_or(""), "Example Registrar, Inc.") << c.what;
  }
  if (!c.error.empty()) {
    // A failure record carries nothing but its identity, the time and the error.
    if (c.error.rfind("empty", 0) != 0) {
      EXPECT_TRUE(r.statuses.empty()) << c.what;
    }
    // One field that is set is enough to fail this, so a failed lookup cannot keep half of an
    // answer.
    EXPECT_FALSE(r.expires_on || r.days_left || r.registrar || r.registered_on) << c.what;
  }
}

// Range leaves out its end, so the indices run from 0 to size minus 1, one for each row. A new row
// in the table becomes a test without a change here.
INSTANTIATE_TEST_SUITE_P(RdapLookup, RdapLookupCase, ::testing::Range<std::size_t>(0, failure_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           // The descriptions hold spaces and punctuation, which gtest does not
                           // accept in test names. The names also have to be unique within the
                           // suite, so two rows must not share a description.
                           return testsupport::test_name(failure_cases()[info.param].what);
                         });

TEST(RdapLookup, RedirectsAreLimitedToTenAndToHttps) {
  const std::string ok = domain_answer("2027-01-01T00:00:00Z").dump();
  // n redirects in all, relative ones inside the bootstrap, the last landing on the domain object.
  auto chain = [&](const std::string& name, int n) {
    std::vector<HttpRoute> routes;
    // With n = 2 and the name "a.test" this gives /domain/a.test to /hop/a.test/1, and from there
    // to /rdap/domain/a.test.
    for (int i = 0; i < n; ++i)
      routes.push_back(redirect(i == 0 ? "/domain/" + name : fmt::format("/hop/{}/{}", name, i),
                                i + 1 < n ? fmt::format("/hop/{}/{}", name, i + 1) : "/rdap/domain/" + name));
    // The final object is served by the bootstrap itself, as these routes are passed as its
    // extras. The whole chain can therefore be counted on one server.
    routes.push_back(registry_route(name, ok));
    return routes;
  };
  {
    RdapWorld w({}, chain("ten.test", 10));
    auto r = w.lookup("z", "ten.test");
    EXPECT_FALSE(r.error) << r.error.value_or("");
    EXPECT_EQ(r.expires_on.value_or(""), "2027-01-01T00:00:00+00:00");
    // Ten redirects and the final answer make eleven requests, the longest chain that is still
    // followed.
    EXPECT_EQ(w.bootstrap_paths().size(), 11u);
  }
  {
    RdapWorld w({}, chain("eleven.test", 11));
    auto r = w.lookup("z", "eleven.test");
    // rfind with position 0 can match just at the start, so a result of 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(r.error.value_or("").rfind("RDAP request failed: ", 0), 0u) << r.error.value_or("");
    // The first request and ten followed redirects make 11. The eleventh redirect is refused,
    // which counts as a failed request and starts the second attempt: 2 times 11 is 22.
    EXPECT_EQ(w.bootstrap_paths().size(), 22u) << "eleven requests per attempt, two attempts";
  }
  // A redirect to plain http is not followed: the plain server is never asked.
  testsupport::HttpServer plain({registry_route("plain.test", ok)}, false);
  // The registry list is empty, so nothing but the plain server could give an answer, and the
  // empty request log below is meaningful.
  RdapWorld w({}, {redirect("/domain/plain.test", plain.base_url() + "/rdap/domain/plain.test")});
  auto r = w.lookup("z", "plain.test");
  EXPECT_EQ(r.error.value_or("").rfind("RDAP request failed: ", 0), 0u) << r.error.value_or("");
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(w.bootstrap_paths().size(), 2u) << "one query and its retry";
}

// A registry that sends its headers and part of the body, then drops the connection: the answer
// is a read failure, not a request failure, and the retry runs as for any other failure.
TEST(RdapLookup, AConnectionDroppedInTheBodyIsAReadFailure) {
  const std::string ok = domain_answer("2027-01-01T00:00:00Z").dump();
  struct Case {
    const char* cut;
    int cut_times;  // 0: every answer is cut
    std::string error_start;
    std::string curl_words;  // what libcurl says about the connection
  } cases[] = {
      {"close", 0, "RDAP read failed: ", "transfer closed"},
      {"reset", 0, "RDAP read failed: ", "reset"},
      {"reset", 1, "", ""},  // the retry gets the whole answer
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(fmt::format("{} x{}", k.cut, k.cut_times));
    // The cut count becomes the limit on how often this route answers, with 0 for no limit.
    HttpRoute cut = registry_route("example.com", ok, 200, k.cut_times);
    cut.cut = k.cut;
    // The whole answer stands second for the same name, so it is reached just when the cut route
    // is used up. With a count of 0 that does not happen, and both attempts are cut.
    RdapWorld w({cut, registry_route("example.com", ok)});
    auto r = w.lookup("z", "example.com");
    if (k.error_start.empty()) {
      EXPECT_FALSE(r.error) << r.error.value_or("");
      EXPECT_EQ(r.expires_on.value_or(""), "2027-01-01T00:00:00+00:00");
    } else {
      const std::string error = r.error.value_or("");
      EXPECT_EQ(error.rfind(k.error_start, 0), 0u) << error;
      // The words of libcurl have to survive in the message: a closed connection and a reset one
      // share the prefix and differ only here.
      EXPECT_NE(error.find(k.curl_words), std::string::npos) << error;
      EXPECT_FALSE(r.expires_on);
    }
    // This holds for all three rows: two attempts when both are cut, and also two when the second
    // one succeeds.
    EXPECT_EQ(w.registry_paths(),
              (std::vector<std::string>{"/rdap/domain/example.com", "/rdap/domain/example.com"}))
        << "one query and its retry";
  }
}

TEST(RdapLookup, ASilentServerEndsWithinTheTimeLimit) {
  RdapWorld w({registry_route("example.com", domain_answer("2027-01-01T00:00:00Z").dump())});
  // The settings are changed in a local variable and handed to lookup_with, so the short timeout
  // applies to this lookup.
  rdap::LookupSettings s = w.settings();
  s.request_timeout = std::chrono::milliseconds(500);
  // A frozen bootstrap sends no headers either, so the error is a request failure and not the read
  // failure of a connection dropped in the body.
  w.bootstrap.freeze();
  const auto started = std::chrono::steady_clock::now();
  auto r = w.lookup_with(s, "z", "example.com");
  // The time is taken before the thaw, so waking the server is not part of the measurement.
  const auto took = std::chrono::steady_clock::now() - started;
  w.bootstrap.thaw();
  EXPECT_EQ(r.error.value_or("").rfind("RDAP request failed: ", 0), 0u) << r.error.value_or("");
  // Two queries of 0.5 s and the pause: far below the bound, however slow the machine.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(RdapParse, AnswersOfEveryShape) {
  const auto now = at("2026-01-01T00:00:00Z");
  auto parse = [&](const std::string& body) { return rdap::parse_rdap(body, "example.com", "z", now); };
  // Wraps a list of events into an answer that has no other member, so the records below show what
  // the events alone lead to.
  auto with_events = [](json events) { return json{{"events", std::move(events)}}.dump(); };
  struct Case {
    const char* what;
    std::string body;
    // The raw strings carry the delimiter x because some texts contain a bracket followed by a
    // quote, as in "(RDAP 404)", which would end a plain raw string too early.
    std::string want;  // the record's compact text after the common prefix
  };
  const std::string head =
      R"x({"domain":"example.com","zoneId":"z","checkedAt":"2026-01-01T00:00:00+00:00",)x";
  // Days are cut towards zero. Four years with the leap day of 2028 give 1461; 36 hours give 1; 23
  // hours left and 23 hours past both give 0; 25 hours past gives -1, where rounding down would
  // give -2. An unreadable expiration date becomes an error, an unreadable registration date just
  // vanishes. The status list is written even when it is empty, while other fields without a value
  // are left out.
  std::vector<Case> cases = {
      {"empty JSON array", "[]", R"x("statuses":[],"error":"unexpected RDAP response shape"})x"},
      {"error answer with title", R"x({"errorCode":404,"title":"Not Found"})x",
       R"x("statuses":[],"error":"Not Found (RDAP 404)"})x"},
      {"error answer without title", R"x({"errorCode":404})x",
       R"x("statuses":[],"error":"no RDAP record (RDAP 404)"})x"},
      {"fractional errorCode is no error", R"x({"errorCode":4.5,"status":["active"]})x",
       R"x("statuses":["active"]})x"},
      {"EXPIRATION in capitals, Z offset",
       with_events({{{"eventAction", "EXPIRATION"}, {"eventDate", "2030-01-01T00:00:00Z"}}}),
       R"x("expiresOn":"2030-01-01T00:00:00+00:00","daysLeft":1461,"statuses":[]})x"},
      {"date only", with_events({{{"eventAction", "expiration"}, {"eventDate", "2030-01-01"}}}),
       R"x("statuses":[],"error":"unreadable RDAP expiration date \"2030-01-01\""})x"},
      {"first expiration without a date",
       with_events({{{"eventAction", "expiration"}},
                    {{"eventAction", "expiration"}, {"eventDate", "2026-01-02T12:00:00Z"}}}),
       R"x("expiresOn":"2026-01-02T12:00:00+00:00","daysLeft":1,"statuses":[]})x"},
      {"23 hours left", with_events({{{"eventAction", "expiration"}, {"eventDate", "2026-01-01T23:00:00Z"}}}),
       R"x("expiresOn":"2026-01-01T23:00:00+00:00","daysLeft":0,"statuses":[]})x"},
      {"expired 23 hours ago",
       with_events({{{"eventAction", "expiration"}, {"eventDate", "2025-12-31T01:00:00Z"}}}),
       R"x("expiresOn":"2025-12-31T01:00:00+00:00","daysLeft":0,"statuses":[]})x"},
      {"expired 25 hours ago",
       with_events({{{"eventAction", "expiration"}, {"eventDate", "2025-12-30T23:00:00Z"}}}),
       R"x("expiresOn":"2025-12-30T23:00:00+00:00","daysLeft":-1,"statuses":[]})x"},
      {"unreadable registration date is dropped silently",
       with_events({{{"eventAction", "registration"}, {"eventDate", "yesterday"}}}), R"x("statuses":[]})x"},
      {"mixed status array", R"x({"status":["a",5,"b",null]})x", R"x("statuses":["a","b"]})x"},
      {"members of the wrong types",
       R"x({"status":"active","events":{"eventAction":"expiration"},"entities":{"roles":["registrar"]}})x",
       R"x("statuses":[]})x"},
  };
  for (const auto& c : cases) EXPECT_EQ(rec::to_compact(parse(c.body)), head + c.want) << c.what;

  // Not JSON, trailing bytes, and nesting deep enough to exhaust a recursive reader.
  for (const std::string& body : {std::string("<html>"), std::string("{} x"), std::string(200000, '[')}) {
    auto r = parse(body);
    // The message shows ten characters at most, since one of these bodies is 200000 brackets long.
    EXPECT_EQ(r.error.value_or("").rfind("unreadable RDAP response: ", 0), 0u) << body.substr(0, 10);
  }
}

TEST(RdapParse, RegistrarSearchOrder) {
  // Builds an entity whose vcardArray is "vcard" followed by a list of properties, where each
  // property has four parts: name, parameters, type and value. The braces turn into JSON arrays
  // here because their elements are not key and value pairs.
  auto entity = [](json roles, std::string fn, json nested = nullptr) {
    json e = {{"roles", std::move(roles)},
              {"vcardArray",
               {"vcard", {{"version", json::object(), "text", "4.0"}, {"fn", json::object(), "text", fn}}}}};
    // Without nested entities the member is left out altogether, and not written as null.
    if (!nested.is_null()) e["entities"] = std::move(nested);
    return e;
  };
  struct Case {
    const char* what;
    json entities;
    std::optional<std::string> want;
  };
  // The search goes down before it goes on: a registrar with a blank name yields to its own nested
  // entities first and to the next entity after that. In the first nested row "Nested Inc"
  // therefore wins over "Second". "Deep" sits on the third level and is not found. Role names are
  // compared with their case.
  std::vector<Case> cases = {
      {"blanks around the name", json::array({entity({"registrar"}, "  Acme Names  ")}), "Acme Names"},
      {"blank fn: nested, then the next entity",
       json::array({entity({"registrar"}, "   ", json::array({entity({"registrar"}, "Nested Inc")})),
                    entity({"registrar"}, "Second")}),
       "Nested Inc"},
      {"blank fn and no nested: the next entity",
       json::array(
           {entity({"registrar"}, " "), entity({"technical"}, "Tech"), entity({"registrar"}, "Second")}),
       "Second"},
      {"only two levels are searched",
       json::array(
           {entity({"abuse"}, "x",
                   json::array({entity({"abuse"}, "y", json::array({entity({"registrar"}, "Deep")}))}))}),
       std::nullopt},
      {"role in other case does not count", json::array({entity({"Registrar"}, "Nope")}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rdap::registrar_name(c.entities, true), c.want) << c.what;
}

TEST(RdapParse, RegistrableParent) {
  // Nothing is returned when the name has no registrable domain above it, either because it is one
  // itself, like "example.co.uk", or because it is a bare suffix, like "com". The suffix may have
  // two labels, so "shop.example.co.uk" leads to "example.co.uk" and not to "co.uk". Empty labels
  // from extra or trailing dots are skipped.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"example.com", std::nullopt},
      {"a.example.com", "example.com"},
      {"a.b.example.com", "example.com"},
      {"example.co.uk", std::nullopt},
      {"shop.example.co.uk", "example.co.uk"},
      {"a.example.com.", "example.com"},
      {"x.shop.example.com.au", "example.com.au"},
      {"com", std::nullopt},
      {"..a..example.com", "example.com"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(rdap::registrable(name), want) << name;
  // Stricter than the function above: an empty label inside a name is refused, and a hyphen may
  // not begin or end a label. One trailing dot and a single label are accepted, and a name with
  // other letters passes just in its xn-- form.
  for (const char* bad : {"", "a b.com", "-a.com", "a-.com", "a..com", "a.com/x", "a.com?q", "ü.com"})
    EXPECT_FALSE(rdap::is_ldh_name(bad)) << bad;
  for (const char* good : {"example.com", "xn--bcher-kva.example", "a-b.c0m.", "localhost"})
    EXPECT_TRUE(rdap::is_ldh_name(good)) << good;
}
