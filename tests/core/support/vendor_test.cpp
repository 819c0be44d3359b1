// The maker's services against a local HTTPS stand-in: Sign in with Apple (the relay and Apple's
// key set, tokens signed by python3-cryptography), support tickets and the organisation sync.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "applejwt/applejwt.hpp"
#include "support/core_fixture.hpp"
#include "support/http_fixture.hpp"
#include "shell_out.hpp"
#include "support/paths.hpp"

using namespace core_test;
using testsupport::HttpRoute;
using testsupport::HttpServer;

namespace {

// Drops every trailing newline, since the script's output goes straight into a token comparison or
// a JSON body. Newlines inside the text stay, and a command that prints nothing gives an empty
// string.
std::string sh_out(const std::string& cmd) {
  std::string out = supporttest::shell_out(cmd);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Makes one shell argument of any text, which JSON needs for its double quotes and spaces. A
// single quote can't be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An RSA key from openssl genrsa, its key set, and tokens signed with it.
struct AppleKeys {
  // Declared before `key`, whose initializer reads the directory's path; members are initialized
  // in the order they are declared. The constructor body then finds both ready.
  testsupport::TempDir dir;
  std::string key = (dir.path() / "apple.pem").string();
  AppleKeys() { sh_out("openssl genrsa -out " + key + " 2048 2>/dev/null"); }
  std::string script() const {
    return "/usr/bin/python3 " + testsupport::source_dir() + "/tests/core/support/apple_tokens.py ";
  }
  // The default `kid` has to match the one in token()'s default header, or the lookup by name
  // fails. Another `kid` publishes the same key under a different name.
  std::string jwks(const std::string& kid = "k1") const {
    return sh_out(script() + "jwks " + key + " " + kid);
  }
  // The header goes to the script as given, so a test can name another algorithm, name an
  // unpublished key or leave out `kid` while the claims stay valid.
  std::string token(const json& claims, const json& header = {{"alg", "RS256"}, {"kid", "k1"}}) const {
    return sh_out(script() + "sign " + key + " " + quoted(header.dump()) + " " + quoted(claims.dump()));
  }
};

double now_s() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// `exp` is `exp_offset` seconds after `base` (by default the moment the claims are made).
json claims(const std::string& nonce, double exp_offset = 600, double base = now_s()) {
  // These values are the ones the check accepts, so a test starts here and changes a single claim.
  // The default `base` is worked out anew at each call, so `exp` lies 600 seconds after that call
  // unless told otherwise.
  return {{"iss", "https://appleid.apple.com"},
          {"aud", "com.morvenly.brevane.web"},
          {"sub", "apple-user-1"},
          {"nonce", nonce},
          {"exp", base + exp_offset}};
}

// Works on strings alone, with no server or core: one key set and one fixed `now` serve every
// check, so a result depends only on the token and the nonce.
TEST(AppleToken, VerificationPolicyNamesEachFault) {
  AppleKeys keys;
  const std::string jwks = keys.jwks();
  const auto now = std::chrono::system_clock::now();
  // Folds success and failure into one string. The "sub:" prefix keeps an accepted user identifier
  // from being mistaken for an error message.
  auto check = [&](const std::string& token, const std::string& nonce = "n1") {
    auto r = applejwt::verify_with_keys(token, nonce, jwks, now);
    return r ? "sub:" + r->sub : r.error().message;
  };
  EXPECT_EQ(check(keys.token(claims("n1"))), "sub:apple-user-1");
  // Expiry against the same moment the check uses: signing tokens takes a while on a busy machine.
  const double at = std::chrono::duration<double>(now.time_since_epoch()).count();
  // An expiry 30 seconds in the past is still accepted and one 61 seconds in the past is not, so
  // the allowance for clock differences lies between the two.
  EXPECT_EQ(check(keys.token(claims("n1", -30, at))), "sub:apple-user-1");
  EXPECT_EQ(check(keys.token(claims("n1", -61, at))), "Apple token failed verification: the token has expired");
  json aud_list = claims("n1");
  // The audience may also be a list; one matching entry among others is enough.
  aud_list["aud"] = json::array({"other", "com.morvenly.brevane.web"});
  EXPECT_EQ(check(keys.token(aud_list)), "sub:apple-user-1");

  struct Case {
    std::string token, want;
  };
  // Each copy will differ from valid claims in one place, so the message it brings can only come
  // from the check for that claim.
  json wrong_aud = claims("n1"), wrong_iss = claims("n1"), no_nonce = claims("n1"), empty_sub = claims("n1"),
       no_exp = claims("n1");
  wrong_aud["aud"] = "com.example.other";
  wrong_iss["iss"] = "https://appleid.apple.com/";
  no_nonce.erase("nonce");
  empty_sub["sub"] = "";
  no_exp.erase("exp");
  const std::string good = keys.token(claims("n1"));
  // Expected texts are compared whole, which also pins the order of the checks: the altered
  // algorithm is reported although the key name is valid, and the overlong token is turned down
  // for its length before its filler is looked at.
  const std::vector<Case> cases = {
      {keys.token(claims("n1"), {{"alg", "HS256"}, {"kid", "k1"}}),
       "Apple token failed verification: the token is not signed with RS256"},
      {keys.token(claims("n1"), {{"alg", "none"}, {"kid", "k1"}}),
       "Apple token failed verification: the token is not signed with RS256"},
      {keys.token(claims("n1"), {{"alg", "RS256"}, {"kid", "k9"}}),
       "Apple's key set does not contain the token's key"},
      {keys.token(claims("n1"), {{"alg", "RS256"}}), "Apple token names no key id"},
      {keys.token(wrong_aud), "Apple token failed verification: the token is meant for another audience"},
      {keys.token(wrong_iss), "Apple token failed verification: the token comes from another issuer"},
      {keys.token(no_exp), "Apple token failed verification: missing field `exp`"},
      {keys.token(claims("other")), "Apple token does not belong to this sign-in attempt"},
      {keys.token(no_nonce), "Apple token does not belong to this sign-in attempt"},
      {keys.token(empty_sub), "Apple token carries no user identifier"},
      {good.substr(0, good.size() - 4) + "AAAA",
       "Apple token failed verification: the signature does not match"},
      {good + ".x", "that is not a signed Apple token: it does not have three parts"},
      {"", "that is not a signed Apple token: it does not have three parts"},
      {"e30." + std::string(20000, 'A') + ".sig",
       "that is not a signed Apple token: it is longer than any Apple token"},
      {"!!." + good.substr(good.find('.') + 1),
       "that is not a signed Apple token: its header is not base64url"},
  };
  // Only the first 80 characters are printed on a mismatch, because one of the tokens is over
  // 20000 characters long.
  for (const auto& c : cases) EXPECT_EQ(check(c.token), c.want) << c.token.substr(0, 80);
  // A token whose key would verify but is not the one it names still fails on the name.
  EXPECT_EQ(applejwt::verify_with_keys(good, "n1", keys.jwks("other"), now).error().message,
            "Apple's key set does not contain the token's key");
  EXPECT_EQ(applejwt::verify_with_keys(good, "n1", "<html>", now).error().message,
            "unexpected answer for Apple's signing keys: it is not a key set");
  // The entry is named k1 like the key in `good`, so the lookup finds it and the unreadable
  // modulus is what stops the check.
  EXPECT_EQ(applejwt::verify_with_keys(good, "n1", R"({"keys":[{"kid":"k1","n":"!","e":"AQAB"}]})", now)
                .error()
                .message,
            "bad Apple signing key: the modulus or exponent is not base64url");
}

// A core whose maker's service and Apple's identity service are one stand-in.
struct Vendor : ::testing::Test {
  // Declared before `c`, so it is destroyed after it: the core shuts down while its server still
  // exists.
  HttpServer http{{}};
  std::unique_ptr<Core> c;
  void SetUp() override { start(); }
  // The old Core goes before a new one is made. The endpoints are filled in before restart(),
  // which brings up a core that uses them. Polling every 50 ms with a limit of 3000 ms leaves room
  // for about 60 polls at most.
  void start() {
    c.reset();
    c = std::make_unique<Core>();
    c->endpoints.apple_id = http.base_url();
    c->endpoints.maker_service = http.base_url();
    c->endpoints.extra_ca_file = http.ca_file();
    c->endpoints.apple_poll_interval = std::chrono::milliseconds(50);
    c->endpoints.apple_poll_deadline = std::chrono::milliseconds(3000);
    c->restart();
  }
};

// Parts of the authorisation address the test's URL opener saw.
std::string query_value(const std::string& url, const std::string& key) {
  // Looks for "&key=", so the first parameter, which follows "?", is not found. In
  // "&state=ab&nonce=cd" the key "state" is found at 0, the value starts at 0 + 5 + 2 = 7 and the
  // next "&" is at 9, giving "ab". For the last parameter find() returns npos and substr() stops
  // at the end. Nothing is percent-decoded.
  const auto at = url.find("&" + key + "=");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 2;
  return url.substr(from, url.find('&', from) - from);
}

struct AppleFlow : Vendor {
  AppleKeys keys;
  // How many opened addresses earlier attempts account for; sign_in() takes one more as the sign
  // of its own attempt.
  std::size_t opened = 0;
  // Starts apple_sign_in, waits for the browser address, then lets the relay answer as given
  // (after two 404s); `answer` gets the nonce of this attempt.
  util::Result<json> sign_in(
      const std::function<HttpRoute(const std::string& state, const std::string& nonce)>& answer) {
    // The relay's answer can't be prepared beforehand, because the core makes up the state and
    // nonce during the call. So the call runs on while this thread reads them from the address,
    // and the promise hands back its result at the end.
    std::promise<util::Result<json>> p;
    auto f = p.get_future();
    c->core->invoke("apple_sign_in", json::object(),
                    [&p](util::Result<json> r) { p.set_value(std::move(r)); });
    const std::size_t seen = opened;
    // Waits up to 500 x 20 ms = 10 seconds for the address to appear.
    for (int i = 0; i < 500 && c->app.opened_urls().size() == seen; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto urls = c->app.opened_urls();
    if (urls.size() == seen) return util::fail("the browser was never opened");
    ++opened;
    const std::string url = urls.back();
    const std::string state = query_value(url, "state"), nonce = query_value(url, "nonce");
    EXPECT_EQ(state.size(), 64u);
    EXPECT_EQ(url.rfind(http.base_url() + "/auth/authorize?client_id=com.morvenly.brevane.web&redirect_uri=" +
                            "https%3A%2F%2F127.0.0.1%3A" + std::to_string(http.port()) +
                            "%2Fapi%2Faccount%2Fapple-return&response_type=code%20id_token&scope=name%20email"
                            "&response_mode=form_post&state=",
                        0),
              0u)
        << url;
    HttpRoute pending{"GET", "/api/account/apple-session/" + state, 404};
    pending.times = 2;
    // Order matters: `pending` and the answer share a path, and the 404 comes first until its two
    // uses are spent. The key set is served as well, for checking the token's signature.
    http.set_routes({pending, answer(state, nonce), HttpRoute{"GET", "/auth/keys", 200, {}, keys.jwks()}});
    return f.get();
  }
  // With the core stopped: a running core's next save (the organisation sync after the
  // registration, say, late on a busy machine) would write its own store over the link.
  void link(const std::string& apple_id) {
    c->settle();
    c->core.reset();
    json store = c->store_file();
    // The first user is the admin registered by the test. The value must equal the token's `sub`
    // for the sign-in to find this account.
    store["users"][0]["appleUserId"] = apple_id;
    testsupport::write_file(c->store_path(), store.dump(2));
    c->start();
  }
};

TEST_F(AppleFlow, RelayAnswersDecideTheSignIn) {
  // Every answer comes after a few polls of the stand-in over TLS: on a busy machine they can take
  // longer than the fixture's short limit, which only the time-out test needs.
  c->endpoints.apple_poll_deadline = std::chrono::seconds(30);
  // SetUp() has already started a core with the short limit, so the new one takes effect only
  // through a restart.
  c->restart();
  c->register_admin();
  link("apple-user-1");
  // Starts the count from whatever has been opened so far, so that sign_in() waits for a new
  // address and not an old one.
  opened = c->app.opened_urls().size();
  auto ok = sign_in([&](const std::string& s, const std::string& n) {
    return HttpRoute{
        "GET", "/api/account/apple-session/" + s, 200, {}, json{{"idToken", keys.token(claims(n))}}.dump()};
  });
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ((*ok)["username"], "admin");
  EXPECT_TRUE(c->log_has("Signed in with Apple"));
  EXPECT_EQ(c->ok("get_current_user")["username"], "admin");

  struct Case {
    int status;
    std::string body, want;
  };
  // A cancelled sign-in is a success with a null result, not an error. An error text in a JSON
  // body is passed on as it is, while a body that isn't JSON falls back to the HTTP status.
  const std::vector<Case> cases = {
      {200, R"({"error":"user_cancelled_authorize"})", "null"},
      {500, R"({"error":"the relay lost it"})", "the relay lost it"},
      {502, "<html>bad gateway</html>", "membership service returned HTTP 502 Bad Gateway"},
      {200, "not json", "unexpected answer from the membership service: the body is not JSON"},
  };
  for (const auto& cs : cases) {
    auto r = sign_in([&](const std::string& s, const std::string&) {
      return HttpRoute{"GET", "/api/account/apple-session/" + s, cs.status, {}, cs.body};
    });
    EXPECT_EQ(r ? r->dump() : r.error().message, cs.want);
  }
  // Nobody was signed out by those attempts.
  EXPECT_EQ(c->ok("get_current_user")["username"], "admin");

  // This token is valid in every respect and differs only in its user, so the refusal comes from
  // the missing link to an account.
  auto stranger = sign_in([&](const std::string& s, const std::string& n) {
    json other = claims(n);
    other["sub"] = "apple-user-2";
    return HttpRoute{
        "GET", "/api/account/apple-session/" + s, 200, {}, json{{"idToken", keys.token(other)}}.dump()};
  });
  EXPECT_EQ(stranger.error().message, "No local account is linked to that Apple identity.");
  EXPECT_EQ(c->ok("get_current_user")["username"], "admin");
  EXPECT_EQ(c->ok("apple_sign_in_available"), json(true));
}

TEST_F(AppleFlow, SilentRelayTimesOut) {
  // The answer route sits under another path, so after the two 404s the session still has no
  // result and polling runs until the fixture's 3000 ms limit.
  auto r = sign_in([&](const std::string& s, const std::string&) {
    return HttpRoute{"GET", "/elsewhere/" + s, 200};
  });
  EXPECT_EQ(r.error().message, "Apple sign-in timed out.");
}

TEST_F(Vendor, TicketsAreStoredThenDelivered) {
  c->register_admin();
  http.set_routes({HttpRoute{"POST", "/api/tickets", 201, {}, R"({"id":"R-1"})"}});
  // Subject and description are trimmed, but the category keeps its spaces, as the request body
  // below shows.
  json t = c->ok("submit_ticket", {{"subject", "  Disk full  "}, {"body", " help "}, {"category", " ops "}});
  EXPECT_EQ(t["status"], "sent");
  EXPECT_EQ(t["remoteId"], "R-1");
  EXPECT_EQ(t["subject"], "Disk full");
  auto tickets_sent = [&] {
    std::vector<testsupport::HttpRequestRecord> out;
    for (auto& r : http.requests())
      if (r.path == "/api/tickets") out.push_back(r);
    return out;
  };
  auto reqs = tickets_sent();
  ASSERT_EQ(reqs.size(), 1u);
  // Compared as text, so key order and spacing count too. The id and time come from the command's
  // answer, which ties the stored ticket to the one sent.
  EXPECT_EQ(reqs[0].raw_body, json({{"addedAt", t["addedAt"]},
                                    {"app", "brevane/1.1.34"},
                                    {"body", "help"},
                                    {"category", " ops "},
                                    {"clientId", t["id"]},
                                    {"org", "Acme Ops"},
                                    {"subject", "Disk full"}})
                                  .dump());

  struct Case {
    int status;
    std::string body;
    json status_want, remote_want, error_want;
  };
  // The status code alone decides whether a ticket counts as sent: an empty body is fine. A remote
  // id is kept only if it is a string, so the number 7 leaves it null.
  const std::vector<Case> cases = {
      {200, "", "sent", nullptr, nullptr},
      {200, R"({"id":7})", "sent", nullptr, nullptr},
      {500, "", "queued", nullptr, "support returned HTTP 500 Internal Server Error"},
  };
  for (const auto& cs : cases) {
    http.set_routes({HttpRoute{"POST", "/api/tickets", cs.status, {}, cs.body}});
    json r = c->ok("submit_ticket", {{"subject", "s"}, {"body", "b"}, {"category", "c"}});
    EXPECT_EQ(r["status"], cs.status_want);
    EXPECT_EQ(r["remoteId"], cs.remote_want);
    EXPECT_EQ(r["lastError"], cs.error_want);
  }
  // The queued one goes out on retry; a sent one is answered as it is, with nothing sent.
  const std::string queued = c->ok("support_summary")["tickets"][0]["id"];
  http.set_routes({HttpRoute{"POST", "/api/tickets", 201, {}, R"({"id":"R-9"})"}});
  EXPECT_EQ(c->ok("retry_ticket", {{"ticketId", queued}})["remoteId"], "R-9");
  const auto before = tickets_sent().size();
  EXPECT_EQ(c->ok("retry_ticket", {{"ticketId", queued}})["remoteId"], "R-9");
  EXPECT_EQ(tickets_sent().size(), before);
  EXPECT_EQ(c->err("retry_ticket", {{"ticketId", "tkt-none"}}), "No such ticket.");

  // Each of these characters takes two bytes in UTF-8, so the subject is 240 bytes long and still
  // accepted: the limit counts characters. Exactly 120 pass and 121 are refused.
  std::string subject120;
  for (int i = 0; i < 120; ++i) subject120 += "\u00e9";
  EXPECT_EQ(c->ok("submit_ticket", {{"subject", subject120}, {"body", "b"}, {"category", ""}})["subject"],
            subject120);
  EXPECT_EQ(c->err("submit_ticket", {{"subject", subject120 + "x"}, {"body", "b"}, {"category", ""}}),
            "Keep the subject under 120 characters.");
  EXPECT_EQ(c->err("submit_ticket", {{"subject", "s"}, {"body", std::string(4001, 'b')}, {"category", ""}}),
            "Keep the description under 4000 characters.");
  // Whitespace alone counts as empty after trimming; the unchanged count shows that a refused
  // ticket isn't stored.
  const auto stored = c->ok("support_summary")["tickets"].size();
  EXPECT_EQ(c->err("submit_ticket", {{"subject", " \t "}, {"body", "b"}, {"category", ""}}),
            "A ticket needs a subject and a description.");
  EXPECT_EQ(c->ok("support_summary")["tickets"].size(), stored);
}

TEST_F(Vendor, UnreachableOrFrozenSupportLeavesTheTicketQueued) {
  c->register_admin();
  http.set_routes({HttpRoute{"POST", "/api/tickets", 201}});
  http.freeze();
  json t = c->ok("submit_ticket", {{"subject", "s"}, {"body", "b"}, {"category", "c"}});
  http.thaw();
  EXPECT_EQ(t["status"], "queued");
  EXPECT_EQ(t["lastError"].get<std::string>().rfind("could not reach support: ", 0), 0u);
}

TEST_F(Vendor, OrganisationSyncSendsTheProfileWithTheInstallKey) {
  // Set before the registration, because that is what sets off the first sync.
  http.set_routes({HttpRoute{"POST", "/api/organization", 204}});
  c->register_admin();
  ASSERT_TRUE(c->log_has("Brevane started"));
  auto wait_requests = [&](std::size_t n) {
    for (int i = 0; i < 500 && http.requests().size() < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return http.requests();
  };
  auto reqs = wait_requests(1);
  ASSERT_EQ(reqs.size(), 1u);
  const std::string install = c->store_file()["install_id"];
  EXPECT_EQ(install.size(), 32u);
  // The key is kept in the secret store under a name that contains the install id, not in the
  // store file's `install_id` field.
  const auto token = secret("organization-cloud." + install);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 43u);
  EXPECT_EQ(reqs[0].headers["authorization"], "Bearer " + *token);
  EXPECT_EQ(
      reqs[0].raw_body,
      R"({"installId":")" + install +
          R"(","organization":{"name":"Acme Ops","contactEmail":"ops@acme.test","website":"","phone":""},)"
          R"("usage":{"serverCount":0,"authenticationCount":0},"appVersion":"1.1.34"})");
  // A profile change syncs again with the same key; a 404 is logged as a deferral.
  http.set_routes({HttpRoute{"POST", "/api/organization", 404}});
  c->ok("update_org_profile", {{"patch", {{"website", " acme.test "}}}});
  reqs = wait_requests(2);
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].headers["authorization"], "Bearer " + *token);
  // The website goes out exactly as entered, spaces included.
  EXPECT_NE(reqs[1].raw_body.find(R"("website":" acme.test ")"), std::string::npos);
  EXPECT_TRUE(c->log_has("organization sync returned HTTP 404 Not Found"));
}

TEST_F(Vendor, NoUserOrNoOrganisationNameSendsNothing) {
  http.set_routes({HttpRoute{"POST", "/api/organization", 204}});
  c->restart();  // a fresh installation without a user
  ASSERT_TRUE(c->log_has("Brevane started"));
  // Lets outstanding work finish first; otherwise an empty request list could just mean that a
  // sync hadn't started yet.
  c->settle();
  EXPECT_TRUE(http.requests().empty());
  // Either there is no store file or it holds no install id. The existence test comes first so
  // that a missing file is never read.
  EXPECT_FALSE(std::filesystem::exists(c->store_path()) && !c->store_file().value("install_id", "").empty());
}

}  // namespace
