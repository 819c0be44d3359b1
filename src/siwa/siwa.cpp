#include "siwa/siwa.hpp"

#include <nlohmann/json.hpp>

#include "applejwt/applejwt.hpp"
#include "http/http.hpp"
#include "util/ids.hpp"

namespace siwa {
namespace {

using nlohmann::json;
using util::Task;

// 64 lowercase hex digits: two random UUIDs without their hyphens.
std::string attempt_value() {
  std::string out;
  for (int i = 0; i < 2; ++i)
    for (char c : util::new_uuid())
      if (c != '-') out.push_back(c);
  return out;
}

std::string percent_encode(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

http::Settings settings(const util::Endpoints& e) {
  http::Settings s;
  s.limits.connect = std::chrono::milliseconds(15000);
  s.limits.total = std::chrono::milliseconds(15000);
  s.limits.max_body = std::size_t{1} << 20;
  s.ca_file = e.extra_ca_file;
  return s;
}

Task<util::Result<http::Response>> get(const std::string& url, const http::Settings& s) {
  http::Request r;
  r.url = url;
  co_return co_await util::blocking_cancellable(
      [&](const util::CancelFlag& c) { return http::perform(r, s, &c); });
}

std::string string_member(const json& j, const char* key) {
  if (j.is_object() && j.contains(key) && j[key].is_string()) return j[key].get<std::string>();
  return {};
}

}  // namespace

std::string authorize_url(const util::Endpoints& e, const std::string& state, const std::string& nonce) {
  return e.apple_id + "/auth/authorize?client_id=" + applejwt::kClientId +
         "&redirect_uri=" + percent_encode(e.maker_service + "/api/account/apple-return") +
         "&response_type=code%20id_token&scope=name%20email&response_mode=form_post&state=" + state +
         "&nonce=" + nonce;
}

Task<util::Result<std::optional<std::string>>> apple_web_request(std::shared_ptr<util::AppHandle> app,
                                                                 util::Endpoints endpoints) {
  const std::string state = attempt_value();
  const std::string nonce = attempt_value();
  const std::string url = authorize_url(endpoints, state, nonce);
  if (auto opened = app->open_url(url); !opened)
    co_return util::fail("could not open your browser: " + opened.error().message);
  const auto deadline = std::chrono::steady_clock::now() + endpoints.apple_poll_deadline;
  const std::string poll = endpoints.maker_service + "/api/account/apple-session/" + state;
  const http::Settings hs = settings(endpoints);
  json answer;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) co_return util::fail("Apple sign-in timed out.");
    co_await util::sleep_for(endpoints.apple_poll_interval);
    // Arguments are named: GCC 12 mishandles temporaries inside co_await.
    auto r = co_await get(poll, hs);
    if (!r) co_return util::fail("could not reach the membership service: " + r.error().message);
    if (r->status == 404) continue;
    if (r->status >= 200 && r->status <= 299) {
      answer = json::parse(r->body, nullptr, false);
      if (answer.is_discarded())
        co_return util::fail("unexpected answer from the membership service: the body is not JSON");
      break;
    }
    const std::string err = string_member(json::parse(r->body, nullptr, false), "error");
    if (!err.empty()) co_return util::fail(err);
    co_return util::fail("membership service returned HTTP " + http::status_text(r->status));
  }
  if (!string_member(answer, "error").empty()) co_return std::optional<std::string>{};
  applejwt::KeyFetch fetch = [endpoints]() -> Task<util::Result<std::string>> {
    const std::string keys = endpoints.apple_id + "/auth/keys";
    const http::Settings ks = settings(endpoints);
    BV_CO_TRY(r, co_await get(keys, ks));
    co_return std::move(r.body);
  };
  std::string id_token = string_member(answer, "idToken");
  BV_CO_TRY(claims, co_await applejwt::verify(std::move(id_token), nonce, std::move(fetch)));
  co_return std::optional<std::string>(claims.sub);
}

}  // namespace siwa
