/*
 * Tests the AI key check against a local HTTP server that plays every provider. The first tests
 * call the check with explicit endpoints and inspect both the answer and the request the server
 * recorded. The last one goes through an in-memory host that supplies the integrations, the stored
 * key and the endpoints. Each task runs to its end through run_task before the next assertion, and
 * the runtime is stopped last.
 */
#include "ai/ai.hpp"

#include <gtest/gtest.h>

#include "support/http_fixture.hpp"
#include "support/memory_host.hpp"

using testsupport::HttpRoute;
using testsupport::HttpServer;
using testsupport::run_task;

namespace {

// All four providers share one base address, so a test can tell them apart only by request path
// and headers. The server's own CA file is added so that its certificate is accepted.
util::Endpoints pointing_at(const HttpServer& s) {
  util::Endpoints e;
  e.anthropic_api = e.openai_api = e.gemini_api = e.deepseek_api = s.base_url();
  e.extra_ca_file = s.ca_file();
  return e;
}

}  // namespace

// The number in each answer is the length of the model array: "data" with three entries gives 3,
// "models" with two gives 2, and an empty array is still a success with 0.
TEST(AiKeyTest, EachProviderSendsItsPathAndKeyHeader) {
  HttpServer server({{"GET", "/v1/models", 200, {}, R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"}]})"},
                     {"GET", "/v1beta/models", 200, {}, R"({"models":[{"name":"g1"},{"name":"g2"}]})"},
                     {"GET", "/models", 200, {}, R"({"data":[]})"}});
  util::Runtime rt(2);
  auto e = pointing_at(server);
  struct Case {
    const char* provider;
    const char* answer;
    const char* path;
    const char* header;
    const char* value;
  } cases[] = {
      {"claude", "OK — 3 models available", "/v1/models", "x-api-key", "k-1"},
      {"chatgpt", "OK — 3 models available", "/v1/models", "authorization", "Bearer k-1"},
      {"gemini", "OK — 2 models available", "/v1beta/models", "x-goog-api-key", "k-1"},
      {"deepseek", "OK — 0 models available", "/models", "authorization", "Bearer k-1"},
  };
  for (const auto& c : cases) {
    auto r = run_task(rt, ai::test_connection_at(c.provider, "k-1", e));
    ASSERT_TRUE(r) << c.provider << ": " << r.error().message;
    EXPECT_EQ(*r, c.answer);
    // The cases run one after another on one server, so the last recorded request belongs to this
    // case.
    auto req = server.requests().back();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, c.path);
    // An empty query shows that the key travels in the header and not in the URL, for gemini too.
    EXPECT_EQ(req.query, "");
    EXPECT_EQ(req.headers[c.header], c.value) << c.provider;
  }
  // Request 0 is the claude case, the first in the table; this version header is checked for that
  // provider alone.
  EXPECT_EQ(server.requests()[0].headers["anthropic-version"], "2023-06-01");
  // Provider names are matched exactly, so a capital letter is enough to make one unknown.
  EXPECT_EQ(run_task(rt, ai::test_connection_at("Claude", "k", e)).error().message, "unknown AI provider");
  rt.stop();
}

TEST(AiKeyTest, ErrorAnswersAndLimits) {
  const std::string key = "sk-SECRET";
  // The text before the filler is 16 bytes and the closing quote and brace are 2, hence the 18
  // taken off the limit. The body is valid JSON of exactly the largest accepted size.
  std::string exact = R"({"data":[],"p":")" + std::string(ai::kMaxResponseBytes - 18, 'x') + "\"}";
  ASSERT_EQ(exact.size(), ai::kMaxResponseBytes);
  struct Case {
    HttpRoute route;
    const char* expect;
  };
  // The error text comes from error.message, from error as a string, or from a top-level message;
  // an HTML or empty body gives the general sentence. The size limit is inclusive: exact passes,
  // and one trailing space, which leaves the JSON valid, makes it too large.
  std::vector<Case> cases = {
      {{"GET", "/v1/models", 401, {}, R"({"error":{"message":"invalid x-api-key"}})"},
       "provider error: invalid x-api-key"},
      {{"GET", "/v1/models", 403, {}, "<html>nope</html>"}, "provider error: authentication failed"},
      {{"GET", "/v1/models", 400, {}, R"({"error":"bad key sk-SECRET and sk-SECRET"})"},
       "provider error: bad key [redacted] and [redacted]"},
      {{"GET", "/v1/models", 500, {}, R"({"message":"down"})"}, "provider error: down"},
      {{"GET", "/v1/models", 301, {{"Location", "https://127.0.0.1:1/elsewhere"}}, ""},
       "provider error: authentication failed"},
      {{"GET", "/v1/models", 200, {}, R"({"data":{"x":1}})"}, "provider returned an unexpected response"},
      {{"GET", "/v1/models", 200, {}, exact}, "OK — 0 models available"},
      {{"GET", "/v1/models", 200, {}, exact + " "}, "provider response was too large"},
      {{"GET", "/v1/models", 200, {}, exact + " ", true}, "provider response was too large"},
  };
  util::Runtime rt(2);
  for (const auto& c : cases) {
    // A new server for each case keeps the request count below at 1, which a followed redirect or
    // a retry to it would raise.
    HttpServer server({c.route});
    auto r = run_task(rt, ai::test_connection_at("claude", key, pointing_at(server)));
    // The expected text also decides the outcome: a case starting with OK must succeed, any other
    // must fail with that exact message.
    if (std::string(c.expect).starts_with("OK")) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.expect);
    } else {
      ASSERT_FALSE(r) << c.expect;
      EXPECT_EQ(r.error().message, c.expect);
    }
    EXPECT_EQ(server.requests().size(), 1u) << c.expect;  // a redirect is not followed
  }
  // Nothing is expected to listen on a free port, so the connection itself fails and the answer is
  // a fixed sentence without key or address.
  int dead = testsupport::free_port();
  util::Endpoints e;
  e.anthropic_api = "https://127.0.0.1:" + std::to_string(dead);
  EXPECT_EQ(run_task(rt, ai::test_connection_at("claude", key, e)).error().message,
            "provider request failed or timed out");
  rt.stop();
}

TEST(AiKeyTest, SafeProviderMessageCutsCharactersNotBytes) {
  std::string long_text;
  // Each of these characters takes two bytes in UTF-8. Of 600 characters 512 are kept, so the
  // result is 16 prefix bytes plus 1024; a cut by bytes could split a character.
  for (int i = 0; i < 600; ++i) long_text += "é";
  auto s = ai::safe_provider_message(long_text, "");
  EXPECT_EQ(s.size(), std::string("provider error: ").size() + 512 * 2);
  EXPECT_EQ(ai::safe_provider_message("abcabc", "bc"), "provider error: a[redacted]a[redacted]");
}

// Each step removes one obstacle and expects the next error, which pins the order of the checks:
// integration type, connection status, stored key, provider name. Swapping two checks in the
// command changes a message here.
TEST(AiKeyTest, CommandChecksTheIntegrationFirst) {
  HttpServer server({{"GET", "/v1/models", 200, {}, R"({"data":[1]})"}});
  util::Runtime rt(2);
  auto host = std::make_shared<testsupport::MemoryHost>(rt, std::nullopt);
  host->endpoints_ = pointing_at(server);
  host->integration_list = {{"int-mail", "mail", "connected", {}},
                            {"int-ai", "ai", "disconnected", {{"provider", "Claude"}}}};
  EXPECT_EQ(run_task(rt, ai::test_ai_connection(host, "int-mail")).error().message,
            "AI integration not found");
  EXPECT_EQ(run_task(rt, ai::test_ai_connection(host, "int-ai")).error().message,
            "AI integration is disconnected — connect the provider first");
  host->integration_list[1].status = "connected";
  EXPECT_EQ(run_task(rt, ai::test_ai_connection(host, "int-ai")).error().message,
            "no API key stored — connect the provider first");
  host->secrets["int-ai"] = " key ";
  // The key is now present, so the check gets as far as the configured name, whose capital letter
  // does not match.
  EXPECT_EQ(run_task(rt, ai::test_ai_connection(host, "int-ai")).error().message, "unknown AI provider");
  host->integration_list[1].config["provider"] = "chatgpt";
  auto ok = run_task(rt, ai::test_ai_connection(host, "int-ai"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, "OK — 1 models available");
  // The stored key is sent untrimmed: one space belongs to the Bearer prefix, the next to the key.
  EXPECT_EQ(server.requests().back().headers["authorization"], "Bearer  key ");
  rt.stop();
}
