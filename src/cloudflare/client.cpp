/*
 * Carries Cloudflare API calls from a path and optional body to a JSON value or a one-sentence
 * error. The verb methods go through send_json, which adds the content type, has send attach the
 * base address and token, and parses the body. get, post, patch and delete_ then strip
 * Cloudflare's success/result envelope, while get_raw, post_multipart and graphql hand back the
 * parsed reply untouched. get_text bypasses the JSON path and looks at the HTTP status itself. The
 * free functions check or encode input and read loosely typed replies without throwing on a wrong
 * type.
 */
#include "cloudflare/client.hpp"

#include <fmt/format.h>
#include <unicode/unistr.h>

#include <array>
#include <limits>

#include "models/unicode_text.hpp"
#include "util/records.hpp"

namespace cloudflare {

namespace {

constexpr const char* kJson = "application/json";

std::string unicode_lower(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

// Gives 0 for a missing, non-integer or too large code, so 0 in a message means no usable code was
// found.
std::int64_t error_code(const Json& first) {
  if (!first.is_object()) return 0;
  auto it = first.find("code");
  if (it == first.end()) return 0;
  // Tested first because nlohmann's is_number_integer is also true for unsigned values, and
  // reading one above the int64 maximum as signed would change its value.
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// A reply that is no JSON envelope: its status, what it means, and when Cloudflare asked to be
// called again. A rate limit answers "error code: 1015" as plain text, an edge error an HTML page.
Error plain_reply_error(const http::Response& r, bool json_expected) {
  // The 429 test comes first, so a rate limit reads the same whatever its body holds. With a
  // retry_after of 30 the result is "cloudflare error [HTTP 429]: rate limited, retry after 30 s";
  // a value that is not all digits, such as a date, is quoted without the unit.
  std::string what = r.status == 429  ? std::string("rate limited")
                     : r.body.empty() ? std::string("empty reply")
                     : json_expected  ? fmt::format("reply is not JSON: {}", tail(r.body, 200))
                                      : tail(r.body, 200);
  if (r.retry_after)
    what += all_digits(*r.retry_after) ? fmt::format(", retry after {} s", *r.retry_after)
                                       : fmt::format(", retry after {}", *r.retry_after);
  return Error(fmt::format("cloudflare error [HTTP {}]: {}", r.status, what));
}

// The HTTP status plays no part here: an error status with a JSON body passes, and its envelope
// tells the caller what went wrong.
Result<Json> parse_reply(const http::Response& r) {
  auto v = rec::parse_value(r.body);
  if (!v) return util::fail(plain_reply_error(r, true));
  return v;
}

}  // namespace

// Success needs the boolean true; a string "true" or a missing field counts as failure. A
// successful reply without a result gives null, which callers must expect.
Result<Json> unwrap_envelope(Json reply) {
  if (reply.is_object()) {
    auto ok = reply.find("success");
    if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
      auto res = reply.find("result");
      if (res == reply.end()) return Json(nullptr);
      return std::move(*res);
    }
  }
  // Stays null when there is no error entry, which ends as "cloudflare error [0]: unknown
  // Cloudflare error". Later entries in the list are not reported.
  Json first;
  if (reply.is_object())
    if (auto errs = reply.find("errors"); errs != reply.end() && errs->is_array() && !errs->empty()) first = (*errs)[0];
  const std::int64_t code = error_code(first);
  std::string message = "unknown Cloudflare error";
  if (first.is_object())
    if (auto m = first.find("message"); m != first.end() && m->is_string()) message = m->get<std::string>();
  // Lowercased for matching only, so "Unauthorized" is recognised while the user still sees the
  // message as sent.
  const std::string lower = unicode_lower(message);
  static constexpr std::array<std::string_view, 5> kScopeWords = {"unauthorized", "not authorized", "permission",
                                                                  "access denied", "authentication error"};
  for (auto w : kScopeWords)
    if (lower.find(w) != std::string::npos) return util::fail(fmt::format("{} [{}]: {}", kScopeMessage, code, message));
  return util::fail(fmt::format("cloudflare error [{}]: {}", code, message));
}

// Accepts plain strings and objects with a message, mixed in one array. Other entries and empty
// texts are dropped, so the output can be shorter than the input.
std::vector<std::string> message_texts(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& e : array) {
    std::string text;
    if (e.is_string()) {
      text = e.get<std::string>();
    } else if (e.is_object()) {
      if (auto m = e.find("message"); m != e.end() && m->is_string()) text = m->get<std::string>();
    }
    if (!text.empty()) out.push_back(std::move(text));
  }
  return out;
}

// The fallback covers a missing key or a non-string value; an empty string that is present is
// returned as it is.
std::string text_or(const Json& object, std::string_view key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

// The cut comes before the trim, so whitespace at the edges counts towards n and the result may be
// shorter.
std::string tail(std::string_view text, std::size_t n) { return models::trim_unicode_ws(models::first_chars(text, n)); }

// Percent-encodes every byte outside letters, digits, "-", "_" and "~", so an id stays one path
// segment: "a/b" becomes "a%2Fb", and dots are encoded too. An empty id is refused because it
// would change which path is addressed.
Result<std::string> id_segment(std::string_view id, std::string_view what) {
  if (id.empty()) return util::fail(fmt::format("{} id is empty", what));
  std::string out;
  // Unsigned, so that bytes above 0x7F format as two hex digits instead of a negative number.
  for (unsigned char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '~';
    if (plain) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

Result<void> check_token(std::string_view token) {
  // The explicit length 3 keeps the NUL in the search set; without it the literal would end there.
  // send places the token in a header line, which a line break would cut short.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return util::fail("a Cloudflare token cannot contain line breaks or NUL characters");
  return {};
}

CfClient CfClient::new_(std::string token, const util::Endpoints& endpoints) {
  CfClient c;
  c.token_ = std::move(token);
  c.base_ = endpoints.cloudflare_api;
  auto settings = std::make_shared<http::Settings>();
  settings->limits.connect = endpoints.cloudflare_connect_timeout;
  settings->limits.total = endpoints.cloudflare_request_timeout;
  settings->ca_file = endpoints.extra_ca_file;
  // The pool hangs off the shared settings, so copies of the client, such as those made for
  // parallel tasks, use the same one.
  settings->pool = std::make_shared<http::Pool>();
  c.http_ = std::move(settings);
  return c;
}

Task<Result<http::Response>> CfClient::send(http::Request request) const {
  // Callers pass a path starting with "/" in url; the base is put in front here, once per request.
  request.url = base_ + request.url;
  request.headers.push_back("Authorization: Bearer " + token_);
  const http::Settings& settings = *http_;
  co_return co_await util::blocking_cancellable(
      [&request, &settings](const util::CancelFlag& cancel) { return http::perform(request, settings, &cancel); });
}

Task<Result<Json>> CfClient::send_json(std::string method, std::string path, std::optional<std::string> body,
                                       std::string content_type) const {
  http::Request req{std::move(method), std::move(path), {}, std::move(body)};
  // An empty content type means no header at all, as the calls without a body need.
  if (!content_type.empty()) req.headers.push_back("Content-Type: " + content_type);
  BV_CO_TRY(reply, co_await send(std::move(req)));
  co_return parse_reply(reply);
}

Task<Result<Json>> CfClient::get_raw(std::string path) const {
  co_return co_await send_json("GET", std::move(path), std::nullopt, "");
}

Task<Result<Json>> CfClient::get(std::string path) const {
  BV_CO_TRY(reply, co_await get_raw(std::move(path)));
  co_return unwrap_envelope(std::move(reply));
}

Task<Result<Json>> CfClient::post(std::string path, Json body) const {
  BV_CO_TRY(reply, co_await send_json("POST", std::move(path), rec::dump_compact(body), kJson));
  co_return unwrap_envelope(std::move(reply));
}

Task<Result<Json>> CfClient::patch(std::string path, Json body) const {
  BV_CO_TRY(reply, co_await send_json("PATCH", std::move(path), rec::dump_compact(body), kJson));
  co_return unwrap_envelope(std::move(reply));
}

Task<Result<Json>> CfClient::delete_(std::string path) const {
  BV_CO_TRY(reply, co_await send_json("DELETE", std::move(path), std::nullopt, ""));
  co_return unwrap_envelope(std::move(reply));
}

Task<Result<std::string>> CfClient::get_text(std::string path) const {
  http::Request req{"GET", std::move(path), {}, std::nullopt};
  BV_CO_TRY(reply, co_await send(std::move(req)));
  if (reply.status >= 200 && reply.status <= 299) co_return std::move(reply.body);
  // On an error status a JSON envelope gives the better message. If it claims success anyway,
  // nothing is returned from it and the plain status error below applies.
  if (auto v = rec::parse_value(reply.body)) {
    BV_CO_TRY_VOID(unwrap_envelope(std::move(*v)));
  }
  co_return util::fail(plain_reply_error(reply, false));
}

// The boundary must be the one already used inside body, since the header tells the server where
// to split it.
Task<Result<Json>> CfClient::post_multipart(std::string path, std::string boundary, std::string body) const {
  co_return co_await send_json("POST", std::move(path), std::move(body),
                               "multipart/form-data; boundary=" + boundary);
}

Task<Result<Json>> CfClient::graphql(Json body) const {
  // Not unwrapped: a GraphQL reply has data and errors but no success flag, so unwrap_envelope
  // would reject it. The caller checks errors.
  co_return co_await send_json("POST", "/graphql", rec::dump_compact(body), kJson);
}

Task<Result<std::string>> CfClient::zone_name(std::string zone_id) const {
  BV_CO_TRY(seg, id_segment(zone_id, "zone"));
  BV_CO_TRY(zone, co_await get("/zones/" + seg));
  if (zone.is_object())
    if (auto n = zone.find("name"); n != zone.end() && n->is_string()) co_return n->get<std::string>();
  // A zone without a string name is an empty string, not a failure; zone_label relies on testing
  // for both.
  co_return std::string();
}

// Cannot report an error: a failed lookup or an empty name falls back to the id, so a label for
// display is still available.
Task<std::string> CfClient::zone_label(std::string zone_id) const {
  auto name = co_await zone_name(zone_id);
  if (name && !name->empty()) co_return std::move(*name);
  co_return zone_id;
}

}  // namespace cloudflare
