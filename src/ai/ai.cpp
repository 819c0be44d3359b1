/*
 * Tests an AI provider key by requesting the provider's model list and counting the entries.
 * test_ai_connection() finds the integration and its stored key, test_connection_at() chooses the
 * URL and headers, and request() runs the curl exchange inside util::blocking. The two curl
 * callbacks share one Exchange with request(), which turns their flags, the curl code and the HTTP
 * status into a success line or an error sentence. Error text sent by the provider goes through
 * safe_provider_message() before it is returned.
 */
#include "ai/ai.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace ai {

namespace {

struct Provider {
  std::string url;
  std::vector<std::string> headers;
};

// Names must match exactly; anything else, including an empty name, gives nullopt. The key travels
// in a header and not in the URL.
std::optional<Provider> provider_request(const std::string& provider, const std::string& key,
                                         const util::Endpoints& e) {
  if (provider == "claude")
    return Provider{e.anthropic_api + "/v1/models", {"x-api-key: " + key, "anthropic-version: 2023-06-01"}};
  if (provider == "chatgpt") return Provider{e.openai_api + "/v1/models", {"Authorization: Bearer " + key}};
  if (provider == "gemini") return Provider{e.gemini_api + "/v1beta/models", {"x-goog-api-key: " + key}};
  if (provider == "deepseek") return Provider{e.deepseek_api + "/models", {"Authorization: Bearer " + key}};
  return std::nullopt;
}

// Filled by the callbacks during the transfer and read after it. headers_done separates a request
// that got no complete answer from one that broke off in the body.
struct Exchange {
  bool headers_done = false;
  bool too_large = false;
  std::string body;
};

// curl calls this once per header line, without a terminating null. Returning less than size * n
// makes curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    x->headers_done = true;
    return size * n;
  }
  // A new status line (after 100 Continue) starts a new header block.
  if (line.starts_with("HTTP/")) x->headers_done = false;
  constexpr std::string_view kLen = "content-length:";
  if (line.size() > kLen.size()) {
    // Header names ignore case, so the prefix is lowered before it is compared.
    std::string lower(line.substr(0, kLen.size()));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == kLen) {
      std::string_view v = line.substr(kLen.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      unsigned long long len = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), len);
      // Refuses an oversized answer before its body arrives: 1048576 passes, 1048577 does not, and
      // a number too big for the type counts as too large as well. An unreadable value is ignored,
      // as on_body() still counts the real bytes.
      if ((ec == std::errc() && len > kMaxResponseBytes) || ec == std::errc::result_out_of_range) {
        x->too_large = true;
        return 0;
      }
    }
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* userp) {
  auto* x = static_cast<Exchange*>(userp);
  x->headers_done = true;
  // Checked before appending, so the body never exceeds the cap even when no length was announced.
  if (x->body.size() + size * n > kMaxResponseBytes) {
    x->too_large = true;
    return 0;
  }
  x->body.append(data, size * n);
  return size * n;
}

util::Result<std::string> request(const Provider& p, const util::Endpoints& e, const std::string& key) {
  CURL* c = curl_easy_init();
  if (!c) return util::fail("could not initialize HTTP client");
  curl_slist* headers = nullptr;
  for (const auto& h : p.headers) headers = curl_slist_append(headers, h.c_str());
  Exchange x;
  curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // A redirect is not followed, so the key header goes to no other address; a 3xx status ends in
  // the error branch below.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (e.extra_ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, e.extra_ca_file->c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  // Comes before the check of rc, because a callback that stops the transfer also makes curl
  // report an error.
  if (x.too_large) return util::fail("provider response was too large");
  if (rc != CURLE_OK) {
    if (x.headers_done) return util::fail("could not read provider response");
    return util::fail("provider request failed or timed out");
  }
  // Parsing does not throw; invalid JSON becomes null, which fails the is_object() tests below.
  auto body = nlohmann::json::parse(x.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  if (status < 200 || status > 299) {
    // Tries {"error":{"message":"..."}}, then {"error":"..."}, then {"message":"..."}. The default
    // stays when none fits, for instance for an HTML page.
    std::string message = "authentication failed";
    if (body.is_object()) {
      auto err = body.find("error");
      auto msg = body.find("message");
      if (err != body.end() && err->is_object() && err->contains("message") && (*err)["message"].is_string())
        message = (*err)["message"].get<std::string>();
      else if (err != body.end() && err->is_string())
        message = err->get<std::string>();
      else if (msg != body.end() && msg->is_string())
        message = msg->get<std::string>();
    }
    return util::fail(safe_provider_message(message, key));
  }
  // An empty array still counts as success and reports 0 models.
  if (body.is_object()) {
    if (auto d = body.find("data"); d != body.end() && d->is_array())
      return fmt::format("OK — {} models available", d->size());
    if (auto m = body.find("models"); m != body.end() && m->is_array())
      return fmt::format("OK — {} models available", m->size());
  }
  return util::fail("provider returned an unexpected response");
}

}  // namespace

std::string safe_provider_message(std::string_view text, std::string_view key) {
  std::string s;
  // An empty key would match at each position without moving pos, and the loop below would never
  // end.
  if (key.empty()) {
    s = text;
  } else {
    // Copies the text between hits: key "abc" in "xabcy" gives "x[redacted]y". This precedes the
    // cut, which could otherwise leave part of a key that no longer matches.
    std::size_t pos = 0;
    while (true) {
      auto hit = text.find(key, pos);
      if (hit == std::string_view::npos) {
        s.append(text.substr(pos));
        break;
      }
      s.append(text.substr(pos, hit - pos));
      s += "[redacted]";
      pos = hit + key.size();
    }
  }
  // The first 512 characters, never a byte inside one.
  std::size_t cut = 0, chars = 0;
  // Each round takes one lead byte and its UTF-8 continuation bytes, so a two-byte "é" moves cut
  // by 2 and chars by 1.
  while (cut < s.size() && chars < 512) {
    ++cut;
    while (cut < s.size() && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) ++cut;
    ++chars;
  }
  s.resize(cut);
  return "provider error: " + s;
}

util::Task<util::Result<std::string>> test_connection_at(std::string provider, std::string key,
                                                         util::Endpoints endpoints) {
  auto p = provider_request(provider, key, endpoints);
  if (!p) co_return util::fail("unknown AI provider");
  const Provider& req = *p;
  // The lambda may hold references because the parameters live in the coroutine frame, which stays
  // in place until the awaited work is done.
  co_return co_await util::blocking([&req, &endpoints, &key] { return request(req, endpoints, key); });
}

util::Task<util::Result<std::string>> test_ai_connection(std::shared_ptr<logs::Host> app,
                                                         std::string integration_id) {
  std::string provider;
  {
    // The lock covers only the lookup; the block ends before the network request, which can take
    // up to 15 seconds.
    auto guard = co_await app->store_lock().lock();
    auto integrations = app->integrations();
    auto it = std::find_if(integrations.begin(), integrations.end(), [&](const logs::IntegrationInfo& i) {
      return i.id == integration_id && i.kind == "ai";
    });
    if (it == integrations.end()) co_return util::fail("AI integration not found");
    if (it->status != "connected")
      co_return util::fail("AI integration is disconnected — connect the provider first");
    // Without this entry the name stays empty, and test_connection_at() answers that the provider
    // is unknown.
    if (auto pv = it->config.find("provider"); pv != it->config.end()) provider = pv->second;
  }
  auto key = app->get_secret(integration_id);
  if (!key) co_return util::fail("no API key stored — connect the provider first");
  co_return co_await test_connection_at(provider, *key, app->endpoints());
}

}  // namespace ai
