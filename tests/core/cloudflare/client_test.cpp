// The client against the stand-in: the envelope check and its sentences, what every request
// carries, where ids may send it, failures of the peer, and the zone prefix of errors.
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "cf_world.hpp"
#include "cloudflare/client.hpp"

using namespace cftest;
using cloudflare::unwrap_envelope;

namespace {

// Returns the refusal's sentence. An unexpected success is recorded with the reply's text and
// gives an empty string, so error() is not read on a success and the caller's loop goes on to its
// next case.
std::string envelope_error(const std::string& reply) {
  auto r = unwrap_envelope(json::parse(reply));
  EXPECT_FALSE(r) << reply;
  return r ? "" : r.error().message;
}

}  // namespace

TEST(CfEnvelope, SuccessOnlyForTheBooleanTrue) {
  EXPECT_EQ(*unwrap_envelope(json::parse(R"({"success":true,"result":{"a":1}})")), json::parse(R"({"a":1})"));
  // A missing result under a true success is a null value, not a failure; operations that answer
  // with nothing depend on that.
  EXPECT_TRUE(unwrap_envelope(json::parse(R"({"success":true})"))->is_null());
  // The first rows have no usable error entry and fall back to code 0 and the unknown sentence. A
  // code that is text, a fraction or 18446744073709551615, which is above the signed 64-bit range,
  // also reads as 0, while -1 is kept. With several entries the first one speaks. The last three
  // rows carry codes 1, 2 and 3, so there the scope sentence comes from the message's words,
  // matched in any letter case.
  struct Case {
    const char* reply;
    const char* sentence;
  } cases[] = {
      {R"({"success":"true","result":1})", "cloudflare error [0]: unknown Cloudflare error"},
      {R"({"result":1})", "cloudflare error [0]: unknown Cloudflare error"},
      {R"({"success":false})", "cloudflare error [0]: unknown Cloudflare error"},
      {R"({"success":false,"errors":[]})", "cloudflare error [0]: unknown Cloudflare error"},
      {R"({"success":false,"errors":{"code":1}})", "cloudflare error [0]: unknown Cloudflare error"},
      {R"([1,2])", "cloudflare error [0]: unknown Cloudflare error"},
      {R"(7)", "cloudflare error [0]: unknown Cloudflare error"},
      {R"({"success":false,"errors":[{"code":"7003","message":"bad"}]})", "cloudflare error [0]: bad"},
      {R"({"success":false,"errors":[{"code":7.5,"message":"bad"}]})", "cloudflare error [0]: bad"},
      {R"({"success":false,"errors":[{"code":-1,"message":"bad"}]})", "cloudflare error [-1]: bad"},
      {R"({"success":false,"errors":[{"code":18446744073709551615,"message":"big"}]})", "cloudflare error [0]: big"},
      {R"({"success":false,"errors":[{"code":7003,"message":5}]})", "cloudflare error [7003]: unknown Cloudflare error"},
      {R"({"success":false,"errors":[{"code":7003,"message":"Could not route"},{"code":1,"message":"x"}]})",
       "cloudflare error [7003]: Could not route"},
      {R"({"success":false,"errors":[{"code":10000,"message":"Authentication error"}]})",
       "insufficient token scope (needs the relevant Edit permission) [10000]: Authentication error"},
      {R"({"success":false,"errors":[{"code":9109,"message":"UNAUTHORIZED to access"}]})",
       "insufficient token scope (needs the relevant Edit permission) [9109]: UNAUTHORIZED to access"},
      {R"({"success":false,"errors":[{"code":1,"message":"Missing PERMISSION Ünïcode"}]})",
       "insufficient token scope (needs the relevant Edit permission) [1]: Missing PERMISSION Ünïcode"},
      {R"({"success":false,"errors":[{"code":2,"message":"Access Denied"}]})",
       "insufficient token scope (needs the relevant Edit permission) [2]: Access Denied"},
      {R"({"success":false,"errors":[{"code":3,"message":"you are Not Authorized"}]})",
       "insufficient token scope (needs the relevant Edit permission) [3]: you are Not Authorized"},
  };
  for (const auto& c : cases) EXPECT_EQ(envelope_error(c.reply), c.sentence) << c.reply;
}

TEST(CfText, TailAndMessageTexts) {
  const std::string s250(250, 'x');
  EXPECT_EQ(cloudflare::tail(s250, 200), std::string(200, 'x'));
  EXPECT_EQ(cloudflare::tail("  ten chars ", 200), "ten chars");
  // The limit counts characters, not bytes: two of these take four bytes, and a cut after two
  // bytes would leave a single é.
  EXPECT_EQ(cloudflare::tail("ééé", 2), "éé");
  EXPECT_EQ(cloudflare::tail("", 200), "");
  // This row also shows which end is kept: the first three characters are "ab" and a blank,
  // whereas the last three would have given "cd".
  EXPECT_EQ(cloudflare::tail("ab  cd", 3), "ab");  // trimmed after the cut
  // Plain strings and message members are both taken, in order. Empty texts, numbers and entries
  // without a text message are skipped, so two of the seven remain.
  auto texts = cloudflare::message_texts(
      json::parse(R"(["first", {"message":"second"}, {"code":1}, "", {"message":""}, 5, {"message":7}])"));
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "second"}));
  // Anything that is not an array, here an object, gives an empty list instead of an error.
  EXPECT_TRUE(cloudflare::message_texts(json::object()).empty());
}

// Dots are encoded too, although a URL permits them as they are, because a bare ".." segment could
// be resolved as a step up the path. An id of hexadecimal digits passes unchanged.
TEST(CfText, IdsBecomeOnePathSegment) {
  struct Case {
    const char* id;
    const char* segment;
  } cases[] = {
      {"023e105f4ecef8ad9ca31a8372d0c353", "023e105f4ecef8ad9ca31a8372d0c353"},
      {"../../accounts", "%2E%2E%2F%2E%2E%2Faccounts"},
      {"a?b#c", "a%3Fb%23c"},
      {"z 1/%", "z%201%2F%25"},
      {"..", "%2E%2E"},
  };
  for (const auto& c : cases) EXPECT_EQ(*cloudflare::id_segment(c.id, "zone"), c.segment) << c.id;
  // The second argument is just the noun for the error sentence; an empty id must fail because it
  // would leave the path without its segment.
  EXPECT_EQ(cloudflare::id_segment("", "record").error().message, "record id is empty");
  EXPECT_TRUE(cloudflare::check_token("abc-DEF_123"));
  // The explicit length 3 keeps the NUL inside the last string; built from the literal alone, it
  // would end after "a" and be a valid token.
  for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)})
    EXPECT_EQ(cloudflare::check_token(bad).error().message,
              "a Cloudflare token cannot contain line breaks or NUL characters");
}

TEST(CfClientRequests, EachOperationSendsItsMethodBodyAndToken) {
  const std::string ok = ok_envelope({{"done", true}});
  // The last route answers with a failure envelope and status 200, which get would turn into an
  // error, so it tells get_raw apart from get.
  World w({api("GET", "/user/tokens/verify", ok), api("POST", "/zones/z1/things", ok),
           api("PATCH", "/zones/z1/settings/ssl", ok), api("DELETE", "/zones/z1/things/t1", ok),
           api("GET", "/zones/z1/raw", R"({"success":false,"result_info":{"page":1}})")});
  auto c = w.client();
  EXPECT_EQ(*w.run(c.get("/user/tokens/verify")), json::parse(R"({"done":true})"));
  // The keys are given as b, a but go out as a, b, since json sorts them; the body check below
  // relies on that order and on é being sent as UTF-8, not escaped.
  EXPECT_EQ(*w.run(c.post("/zones/z1/things", json{{"b", 1}, {"a", "é"}})), json::parse(R"({"done":true})"));
  EXPECT_TRUE(w.run(c.patch("/zones/z1/settings/ssl", json{{"value", "strict"}})));
  EXPECT_TRUE(w.run(c.delete_("/zones/z1/things/t1")));
  // get_raw hands back the reply as it is, failure envelope included.
  EXPECT_EQ(*w.run(c.get_raw("/zones/z1/raw")), json::parse(R"({"success":false,"result_info":{"page":1}})"));
  auto reqs = w.requests();
  // Stops the test on a wrong count, because the fixed indexes and the methods array below need
  // exactly five requests in call order.
  ASSERT_EQ(reqs.size(), 5u);
  const char* methods[] = {"GET", "POST", "PATCH", "DELETE", "GET"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i].method, methods[i]);
    EXPECT_EQ(reqs[i].headers["authorization"], "Bearer " + kToken);
    // Uses count, since looking the name up with [] would itself add an empty entry to the map.
    EXPECT_EQ(reqs[i].headers.count("user-agent"), 0u) << "no User-Agent of our own";
  }
  EXPECT_EQ(reqs[1].raw_body, R"({"a":"é","b":1})");
  EXPECT_EQ(reqs[1].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[2].raw_body, R"({"value":"strict"})");
  EXPECT_EQ(reqs[3].raw_body, "");
}

TEST(CfClientRequests, PeerFailuresAnswerOneSentence) {
  // The text alone is 16 x 1048576 = 16777216 bytes, exactly the limit, so the envelope around it
  // is what takes the body over.
  std::string huge = ok_envelope(std::string(16u << 20, 'x'));
  World w({api("GET", "/denied", error_envelope(9109, "Unauthorized to access requested resource"), 403),
           api("GET", "/html", "<html><body>502 Bad Gateway</body></html>", 502),
           api("GET", "/empty", "", 200), api("GET", "/refused", error_envelope(1003, "Invalid zone"), 200),
           api("GET", "/huge", huge)});
  auto c = w.client();
  // When the body is an envelope its own error decides the sentence, whatever the status: this one
  // comes with 403 and /refused with 200, and neither sentence names the HTTP status.
  EXPECT_EQ(w.run(c.get("/denied")).error().message,
            "insufficient token scope (needs the relevant Edit permission) [9109]: Unauthorized to access requested "
            "resource");
  EXPECT_EQ(w.run(c.get("/refused")).error().message, "cloudflare error [1003]: Invalid zone");
  // A body that is not JSON has no code to report, so the HTTP status takes its place and the text
  // is quoted.
  EXPECT_EQ(w.run(c.get("/html")).error().message,
            "cloudflare error [HTTP 502]: reply is not JSON: <html><body>502 Bad Gateway</body></html>");
  EXPECT_EQ(w.run(c.get_raw("/empty")).error().message, "cloudflare error [HTTP 200]: empty reply");
  EXPECT_EQ(w.run(c.get("/huge")).error().message, "reply body is larger than 16777216 bytes");
  EXPECT_EQ(w.run(c.get("/missing")).error().message, "cloudflare error [HTTP 404]: empty reply")
      << "a 404 with an empty body is not JSON";
  // A client whose request failed stays usable.
  EXPECT_EQ(w.run(c.get("/refused")).error().message, "cloudflare error [1003]: Invalid zone");
}

TEST(CfClientRequests, PlainTextRepliesNameTheirStatusAndRetryAfter) {
  // Without a retry_after the header is left out altogether, which is different from sending it
  // empty.
  auto route = [](std::string path, std::string body, int status, std::optional<std::string> retry_after) {
    HttpRoute r = api("GET", std::move(path), std::move(body), status);
    if (retry_after) r.headers["Retry-After"] = *retry_after;
    return r;
  };
  // The rate limit's own body is plain text, "error code: 1015".
  World w({route("/limited", "error code: 1015", 429, "2"),
           route("/limited-bare", "error code: 1015", 429, {}),
           route("/down", "upstream unavailable", 503, "Wed, 21 Oct 2026 07:28:00 GMT"),
           route("/zones/z1/dns_records/export", "error code: 1015", 429, "30")});
  auto c = w.client();
  // A 429 drops the body's text in favour of "rate limited", while a 503 still quotes it. A
  // Retry-After in digits gets the unit s; the date form is repeated as received.
  struct Case {
    const char* path;
    const char* sentence;
  } cases[] = {
      {"/limited", "cloudflare error [HTTP 429]: rate limited, retry after 2 s"},
      {"/limited-bare", "cloudflare error [HTTP 429]: rate limited"},
      {"/down",
       "cloudflare error [HTTP 503]: reply is not JSON: upstream unavailable, retry after Wed, 21 Oct 2026 "
       "07:28:00 GMT"},
  };
  // Both calls must give the same sentence, because the reply fails as JSON before get would look
  // at an envelope.
  for (const auto& k : cases) {
    EXPECT_EQ(w.run(c.get(k.path)).error().message, k.sentence) << k.path;
    EXPECT_EQ(w.run(c.get_raw(k.path)).error().message, k.sentence) << k.path;
  }
  // get_text expects plain text on success, so without its status check the rate limit's body
  // would pass for an exported file.
  EXPECT_EQ(w.run(c.get_text("/zones/z1/dns_records/export")).error().message,
            "cloudflare error [HTTP 429]: rate limited, retry after 30 s");
}

TEST(CfClientRequests, IdsNeverLeaveTheirSegment) {
  // z1 is the one zone served, so an id that slipped out of its segment could reach it: sent raw,
  // "z1?x=1" would ask for /zones/z1 with a query, and "z1#frag" would lose its fragment and ask
  // for z1 itself.
  World w({zone_route("z1", "example.com")});
  auto c = w.client();
  for (const char* id : {"../../user/tokens", "z1?x=1", "z1#frag", "z1/dns_records"}) {
    auto r = w.run(c.zone_name(id));
    EXPECT_FALSE(r) << id;  // none of them is the zone z1
  }
  EXPECT_EQ(w.run(c.zone_name("")).error().message, "zone id is empty");
  auto reqs = w.requests();
  ASSERT_EQ(reqs.size(), 4u);  // the empty id sent nothing
  EXPECT_EQ(reqs[0].path, "/zones/%2E%2E%2F%2E%2E%2Fuser%2Ftokens");
  EXPECT_EQ(reqs[1].path, "/zones/z1%3Fx%3D1");
  // The empty query shows that the question mark travelled inside the path and did not split it.
  EXPECT_EQ(reqs[1].query, "");
  EXPECT_EQ(reqs[2].path, "/zones/z1%23frag");
  EXPECT_EQ(reqs[3].path, "/zones/z1%2Fdns_records");
}

TEST(CfClientRequests, ZoneLabelAndPrefixCostALookupOnlyOnFailure) {
  // z2 answers without a name and z3 refuses the lookup, the two ways in which a label has to fall
  // back to the id.
  World w({zone_route("z1", "example.com"), api("GET", "/zones/z2", ok_envelope({{"id", "z2"}})),
           api("GET", "/zones/z3", error_envelope(1001, "no access"), 403)});
  auto c = w.client();
  // A missing name is an empty string here, not an error; zone_label is the one that replaces it
  // with the id.
  EXPECT_EQ(*w.run(c.zone_name("z2")), "");
  EXPECT_EQ(w.run(c.zone_label("z1")), "example.com");
  EXPECT_EQ(w.run(c.zone_label("z2")), "z2");  // empty name
  EXPECT_EQ(w.run(c.zone_label("z3")), "z3");  // lookup refused
  const std::size_t before = w.requests().size();
  // zone_ctx takes a finished result: a value passes through untouched, and an error gets the
  // zone's label in front, which is when the lookup is made.
  EXPECT_EQ(*w.run(c.zone_ctx(util::Result<int>(5), "z1")), 5);
  EXPECT_EQ(w.requests().size(), before) << "a success costs nothing";
  EXPECT_EQ(w.run(c.zone_ctx(util::Result<int>(util::fail("boom")), "z1")).error().message, "example.com: boom");
  EXPECT_EQ(w.run(c.zone_ctx(util::Result<int>(util::fail("boom")), "z3")).error().message, "z3: boom");
  // One lookup for each of the two failures. z1 was already looked up by zone_label above and is
  // asked for again, so the client does not remember names.
  EXPECT_EQ(w.requests().size(), before + 2);
}

TEST(CfClientRequests, FrozenPeerEndsInTheRequestTimeLimit) {
  World w({zone_route("z1", "example.com")});
  auto e = w.host->endpoints_;
  // Changes a copy of the endpoints, so the client built from it gets the short limit while the
  // host's own settings stay as they were.
  e.cloudflare_request_timeout = std::chrono::milliseconds(1500);
  auto c = cloudflare::CfClient::new_(kToken, e);
  w.server.freeze();
  // Spawned with a future instead of w.run, so that the helper can bound its wait and report a
  // hang as a failure.
  auto f = util::asio::co_spawn(w.rt.executor(), c.zone_name("z1"), util::asio::use_future);
  expect_ends_at_the_limit(w, f);
}

TEST(CfClientRequests, WrongCaIsRefused) {
  World w({zone_route("z1", "example.com")});
  auto e = w.host->endpoints_;
  e.extra_ca_file = testsupport::make_test_ca(w.dir / "other-ca").ca_cert.string();
  auto c = cloudflare::CfClient::new_(kToken, e);
  auto r = w.run(c.zone_name("z1"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(w.requests().empty()) << "nothing reaches a peer the CA does not vouch for";
}

TEST(CfClientToken, FirstCfTokenCredentialOnly) {
  World w({zone_route("z1", "example.com")});
  // Builds the client from the store as the commands do, then asks for one zone's name.
  auto attempt = [&]() -> util::Task<util::Result<std::string>> {
    // The coroutine reaches w through the lambda object, so the lambda has to outlive each run;
    // being a named local, it does.
    auto c = co_await cloudflare::cf_client(w.services);
    if (!c) co_return util::fail(std::move(c).error());
    co_return co_await c->zone_name("z1");
  };
  // No credential of that kind.
  w.store->auths = {{"auth-ssh", "key", "ssh-key", "root", "", false}};
  // The store does hold a credential, but an SSH key does not count.
  EXPECT_EQ(w.run(attempt()).error().message, "No Cloudflare token configured — add one under Authentications");
  // The first "cf-token" counts even when its secret is missing; the second is not tried.
  w.store->auths = {{"auth-ssh", "key", "ssh-key", "root", "", false},
                    {"auth-gone", "old", "cf-token", "", "", false},
                    {"auth-cf", "new", "cf-token", "", "", false}};
  // auth-cf still has its secret from World, so going on to the second entry would have succeeded;
  // the error proves that it stops at the first.
  EXPECT_EQ(w.run(attempt()).error().message, "no secret stored for this entry — re-enter it to continue");
  // A stored token that would break the header is refused before any request.
  w.store->auths = {{"auth-cf", "new", "cf-token", "", "", false}};
  // Placed in the Authorization header, the line break would end it and turn the rest into a
  // header of its own.
  w.host->secrets["auth-cf"] = "tok\r\nX-Injected: 1";
  EXPECT_EQ(w.run(attempt()).error().message, "a Cloudflare token cannot contain line breaks or NUL characters");
  EXPECT_TRUE(w.requests().empty());
  // The secret is used exactly as stored, blanks and all.
  w.host->secrets["auth-cf"] = " spa ced";
  EXPECT_EQ(*w.run(attempt()), "example.com");
  // Two blanks follow Bearer: the one that separates it from the token and the token's own first
  // character.
  EXPECT_EQ(w.requests().back().headers["authorization"], "Bearer  spa ced");
}
