/*
 * Finds when a domain expires by asking an RDAP service over HTTP and turning the JSON answer into
 * a DomainExpiry. A lookup checks the name, fetches the answer and parses it; depending on how the
 * first request failed, it makes one more, either for the parent domain or for the same name after
 * a pause. Failures come back as a record with its error text set, so callers always get a
 * DomainExpiry. The wording of the fetch errors is part of the control flow, because the lookup
 * picks its second request by their prefix.
 */
#include "rdap/lookup.hpp"

#include <fmt/format.h>

#include <array>
#include <iostream>
#include <limits>
#include <vector>

#include "util/ids.hpp"
#include "util/records.hpp"
#include "util/text.hpp"

namespace rdap {

namespace {

using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// Second-level suffixes under which a registrable domain has three labels.
constexpr std::array<std::string_view, 17> kTwoLevelSuffixes = {
    "co.uk",  "me.uk",  "org.uk", "co.nz",  "co.jp",  "co.za",  "co.in",  "com.tr", "net.tr",
    "org.tr", "gen.tr", "com.au", "net.au", "org.au", "com.br", "com.mx", "com.cn"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The pointer refers into the given object and is valid only as long as that object lives. A
// member holding JSON null still gives a non-null pointer, so callers test the type before reading
// the value.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An RFC 3339 date-time in the record's UTC form, or none.
std::optional<std::string> utc_form(const std::string& text) {
  auto t = util::parse_rfc3339(text);
  if (!t) return std::nullopt;
  return util::format_iso(*t);
}

// A hostile or broken answer is worth one line for whoever reads the standard error.
void note_unreadable(const std::string& domain, const std::string& what) {
  std::cerr << "rdap: " << util::logged_text(domain) << ": " << util::logged_text(what) << "\n";
}

}  // namespace

// Members not assigned here, among them the clock and the retry pause, keep the defaults of
// LookupSettings.
LookupSettings LookupSettings::from(const util::Endpoints& endpoints) {
  LookupSettings s;
  s.bootstrap = endpoints.rdap_bootstrap;
  s.request_timeout = endpoints.rdap_request_timeout;
  s.ca_file = endpoints.extra_ca_file;
  return s;
}

// Connecting and the whole exchange share one bound, so a slow connect leaves less time for the
// answer.
http::Settings client(const LookupSettings& settings) {
  http::Settings h;
  h.limits.connect = settings.request_timeout;
  h.limits.total = settings.request_timeout;
  h.limits.max_body = kMaxBody;
  h.limits.max_redirects = kMaxRedirects;
  h.ca_file = settings.ca_file;
  h.user_agent = std::string("brevane/") + BREVANE_VERSION;
  return h;
}

// One trailing dot is accepted, so "example.com." passes. The loop runs while start equals the
// size as well, which catches an empty last label: "a.." loses one dot, leaves "a.", and its
// second label is empty.
bool is_ldh_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// Gives the body of a 2xx answer or an error text. Both settings are held by reference across the
// suspension, so the caller must keep them alive until the task finishes.
util::Task<util::Result<std::string>> fetch_once(const LookupSettings& settings, const http::Settings& http,
                                                 std::string name) {
  http::Request req{
      "GET", settings.bootstrap + "/domain/" + name, {"Accept: application/rdap+json"}, std::nullopt};
  auto reply = co_await util::blocking_cancellable(
      [&req, &http](const util::CancelFlag& cancel) { return http::exchange(req, http, &cancel); });
  if (!reply) {
    switch (reply.error().stage) {
      case http::Stage::too_large:
        co_return util::fail("RDAP response too large");
      case http::Stage::read:
        co_return util::fail("RDAP read failed: " + reply.error().message);
      case http::Stage::send:
      case http::Stage::cancelled:
        break;
    }
    co_return util::fail("RDAP request failed: " + reply.error().message);
  }
  std::string text = util::lossy_utf8(reply->body);
  if (reply->status >= 200 && reply->status <= 299) co_return text;
  // Both texts begin with "no RDAP", the prefix by which lookup decides to try the parent domain.
  // Changing the wording here changes that decision.
  if (reply->status == 404)
    co_return util::fail(util::trim_ascii_ws(text).empty() ? "no RDAP server for this TLD"
                                                           : "no RDAP record for this domain");
  co_return util::fail(fmt::format("RDAP lookup failed (HTTP {})", reply->status));
}

models::DomainExpiry failed(const std::string& domain, const std::string& zone_id, TimePoint now,
                            std::string message) {
  models::DomainExpiry r;
  r.domain = domain;
  r.zone_id = zone_id;
  r.checked_at = util::format_iso(now);
  r.error = std::move(message);
  return r;
}

// Takes the first event whose action matches, ignoring ASCII case, and whose date is a string. A
// matching event without such a date is passed over and the search goes on.
std::optional<std::string> event_date(const Json& answer, std::string_view action) {
  const Json* events = member(answer, "events");
  if (!events || !events->is_array()) return std::nullopt;
  for (const auto& e : *events) {
    const Json* a = member(e, "eventAction");
    if (!a || !a->is_string() || !ascii_iequal(a->get_ref<const std::string&>(), action)) continue;
    const Json* d = member(e, "eventDate");
    if (d && d->is_string()) return d->get<std::string>();
  }
  return std::nullopt;
}

// Returns the first non-blank "fn" value found on an entity with the registrar role. An entity's
// own card is tried before its nested entities, and the order of the list decides between several
// registrars.
std::optional<std::string> registrar_name(const Json& entities, bool descend) {
  if (!entities.is_array()) return std::nullopt;
  for (const auto& entity : entities) {
    if (const Json* roles = member(entity, "roles"); roles && roles->is_array()) {
      for (const auto& role : *roles) {
        if (!role.is_string() || role.get_ref<const std::string&>() != "registrar") continue;
        const Json* card = member(entity, "vcardArray");
        // Element 1 of a vcardArray is the property list, and each property is an array of name,
        // parameters, type and value. For ["fn", {}, "text", "Example Registrar"] the name is at
        // index 0 and the result at index 3.
        if (card && card->is_array() && card->size() >= 2 && (*card)[1].is_array()) {
          for (const auto& prop : (*card)[1]) {
            if (!prop.is_array() || prop.size() < 4 || !prop[0].is_string() ||
                prop[0].get_ref<const std::string&>() != "fn" || !prop[3].is_string())
              continue;
            std::string fn = util::trim_ascii_ws(prop[3].get_ref<const std::string&>());
            if (!fn.empty()) return fn;
          }
        }
        break;  // only the first registrar role of an entity counts
      }
    }
    // Passing false stops the search one level down, so recursion depth does not depend on the
    // answer.
    if (descend) {
      const Json* nested = member(entity, "entities");
      if (nested)
        if (auto found = registrar_name(*nested, false)) return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> registrable(std::string_view name) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    // Empty labels are skipped, so a trailing dot does not change the label count.
    if (end > start) labels.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  const std::size_t n = labels.size();
  if (n <= 2) return std::nullopt;
  const std::string last_two = fmt::format("{}.{}", labels[n - 2], labels[n - 1]);
  for (auto suffix : kTwoLevelSuffixes)
    if (last_two == suffix) {
      if (n == 3) return std::nullopt;
      return fmt::format("{}.{}", labels[n - 3], last_two);
    }
  return last_two;
}

// Division truncates toward zero: 36 hours ahead is 129600 seconds and gives 1, 36 hours past
// gives -1, and anything under a day either way gives 0.
std::int64_t days_between(TimePoint now, TimePoint then) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(then - now).count();
  return seconds / 86400;
}

// Checks run from the outside in: blank body, JSON syntax, object shape, then an error code inside
// the answer. Only then are the fields read, and each is optional: a missing expiration leaves the
// date and day count unset without an error.
models::DomainExpiry parse_rdap(std::string_view body, const std::string& domain, const std::string& zone_id,
                                TimePoint now) {
  if (util::trim_ascii_ws(body).empty())
    return failed(domain, zone_id, now, "empty RDAP response (was the bootstrap redirect followed?)");
  // The records layer's reader refuses deep nesting instead of recursing into it.
  auto parsed = rec::parse_value(body);
  if (!parsed) {
    note_unreadable(domain, parsed.error().message);
    return failed(domain, zone_id, now, "unreadable RDAP response: " + parsed.error().message);
  }
  const Json& answer = *parsed;
  if (!answer.is_object()) {
    note_unreadable(domain, "answer is not an object");
    return failed(domain, zone_id, now, "unexpected RDAP response shape");
  }
  // An answer delivered with a success status can still carry an RDAP error object. With title
  // "Not Found" and code 404 the message becomes "Not Found (RDAP 404)".
  if (const Json* code = member(answer, "errorCode"); code && code->is_number_integer()) {
    // Non-negative integers are parsed as unsigned, so the range is checked before the conversion
    // to a signed value. A code beyond that range is ignored and the answer is read as an ordinary
    // one.
    const bool fits =
        !code->is_number_unsigned() ||
        code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (fits) {
      const Json* title = member(answer, "title");
      const std::string what = title && title->is_string() ? title->get<std::string>() : "no RDAP record";
      return failed(domain, zone_id, now, fmt::format("{} (RDAP {})", what, code->get<std::int64_t>()));
    }
  }
  models::DomainExpiry r;
  r.domain = domain;
  r.zone_id = zone_id;
  r.checked_at = util::format_iso(now);
  if (const Json* status = member(answer, "status"); status && status->is_array())
    for (const auto& s : *status)
      if (s.is_string()) r.statuses.push_back(s.get<std::string>());
  if (const Json* entities = member(answer, "entities")) r.registrar = registrar_name(*entities, true);
  if (auto reg = event_date(answer, "registration")) r.registered_on = utc_form(*reg);
  // An unreadable expiration sets the error but keeps the statuses, registrar and registration
  // date already gathered. An unreadable registration date is merely left out.
  if (auto exp = event_date(answer, "expiration")) {
    if (auto t = util::parse_rfc3339(*exp)) {
      r.expires_on = util::format_iso(*t);
      r.days_left = days_between(now, *t);
    } else {
      r.error = fmt::format("unreadable RDAP expiration date \"{}\"", *exp);
    }
  }
  return r;
}

// Sends at most two requests. The result carries the name as asked even when the data came from
// its parent, so callers can match it to their own entry.
util::Task<models::DomainExpiry> lookup(const LookupSettings& settings, std::string zone_id,
                                        std::string name) {
  TimePoint now = settings.now();
  // Only a plain host name may become part of the query's URL.
  if (!is_ldh_name(name))
    co_return failed(name, zone_id, now, fmt::format("\"{}\" is not a valid domain name", name));
  const http::Settings http = client(settings);
  auto first = co_await fetch_once(settings, http, name);
  if (first) co_return parse_rdap(*first, name, zone_id, now);
  const std::string first_error = first.error().message;
  // Only the two 404 texts start this way; timeouts, oversized bodies and other HTTP statuses
  // begin with "RDAP" and go to the delayed retry below. For a 404 the same name is not asked
  // again.
  if (first_error.starts_with("no RDAP")) {
    auto parent = registrable(name);
    if (!parent) co_return failed(name, zone_id, now, first_error);
    auto second = co_await fetch_once(settings, http, *parent);
    // The clock is read again because a request has passed since the first reading; checked_at and
    // the day count follow from it.
    now = settings.now();
    if (second) co_return parse_rdap(*second, name, zone_id, now);
    // The first error is reported, since it concerns the name that was asked for and not the
    // parent.
    co_return failed(name, zone_id, now, first_error);
  }
  // The pause comes before a single retry of the same name. If that fails too, its error is the
  // one reported, whatever the first was.
  co_await util::sleep_for(settings.retry_pause);
  auto again = co_await fetch_once(settings, http, name);
  now = settings.now();
  if (again) co_return parse_rdap(*again, name, zone_id, now);
  co_return failed(name, zone_id, now, again.error().message);
}

}  // namespace rdap
