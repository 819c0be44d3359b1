/*
 * Turns zone-level requests into Cloudflare API calls and shapes the JSON replies into plain
 * records. The client methods pass the zone id through id_segment before it goes into a path,
 * build any body as a named local, await the request and, where there is something to return, hand
 * the reply to a converter such as certificates_from_packs or setting_from_json. Two fixed tables,
 * kBatchOps and the list inside setting_specs, decide which operations and settings can be asked
 * for by name. Errors travel as Result, except in batch_zone_result and purge_cache, which fold a
 * failure into the record they return.
 */
#include "cloudflare/zone_ops.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "cloudflare/client.hpp"
#include "models/unicode_text.hpp"

namespace cloudflare {

namespace {

// One row of the batch table. The views point at string literals, so a pointer to a row stays
// usable across a co_await.
struct BatchOp {
  std::string_view op;
  std::string_view method;
  std::string_view setting;  // "" for the purge
  std::string_view value;
  std::string_view message;
};

// Looked up by op in batch_operation, so the keys have to stay distinct. The ssl-strict row, for
// instance, sends {"value":"strict"} to the zone's settings/ssl path and reports its message on
// success. An empty setting selects the purge request instead.
constexpr std::array<BatchOp, 5> kBatchOps = {{
    {"waf-on", "PATCH", "waf", "on", "WAF enabled"},
    {"ssl-full", "PATCH", "ssl", "full", "SSL set to Full"},
    {"ssl-strict", "PATCH", "ssl", "strict", "SSL set to Full (strict)"},
    {"cache-purge", "POST", "", "", "Cache purged"},
    {"always-https-on", "PATCH", "always_use_https", "on", "Always Use HTTPS on"},
}};

// Reads a list of strings leniently: a non-object, a missing key or a non-array gives an empty
// list, and elements that aren't strings are skipped.
std::vector<std::string> texts_of(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& e : *it)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// Counts the elements without looking at them, with 0 for anything that isn't an array. The size
// is capped at UINT32_MAX before the cast so that it can't wrap.
std::uint32_t array_size(const Json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return 0;
  return static_cast<std::uint32_t>(std::min<std::size_t>(it->size(), UINT32_MAX));
}

// What the three list scopes differ in, so that purge_body and purge_scope_label need no branch
// per scope. The pointer borrows from the PurgeScope, which must outlive this value.
struct ListKind {
  const std::vector<std::string>* values;
  std::string_view body_key;
  std::string_view list_name;  // in the refusal
  std::string_view counted;    // "{} URL(s)"
};

// nullopt stands for PurgeScope::Everything, the alternative without a list. A new list
// alternative has to be added here, or it would be treated as a purge of everything.
std::optional<ListKind> list_kind(const PurgeScope& scope) {
  if (auto* u = std::get_if<PurgeScope::Urls>(&scope.value))
    return ListKind{&u->values, "files", "URLs", "URL(s)"};
  if (auto* p = std::get_if<PurgeScope::Prefixes>(&scope.value))
    return ListKind{&p->values, "prefixes", "prefixes", "prefix(es)"};
  if (auto* t = std::get_if<PurgeScope::Tags>(&scope.value))
    return ListKind{&t->values, "tags", "cache-tags", "cache-tag(s)"};
  return std::nullopt;
}

// Flattens a setting's JSON value to the text form used in ZoneSetting. Booleans become "on" or
// "off" like the API's own toggles, a number such as 14400 becomes "14400" so that it can match a
// select option, and a missing or null value becomes "".
std::string value_text(const Json& setting) {
  if (!setting.is_object()) return {};
  auto it = setting.find("value");
  if (it == setting.end() || it->is_null()) return {};
  if (it->is_boolean()) return it->get<bool>() ? "on" : "off";
  if (it->is_string()) return it->get<std::string>();
  return rec::dump_compact(*it);
}

}  // namespace

// SSL and batch operations ------------------------------------------------------------------------

Task<Result<void>> CfClient::set_ssl_mode(std::string zone_id, std::string mode) const {
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  // Bodies are built outside the co_await: GCC 12 miscompiles braced lists inside one.
  Json body = Json::object();
  body["value"] = std::move(mode);
  BV_CO_TRY_VOID(co_await patch(fmt::format("/zones/{}/settings/ssl", zone), std::move(body)));
  co_return Result<void>{};
}

Task<Result<std::string>> CfClient::batch_operation(std::string zone_id, std::string op) const {
  // Stays null when no row matches, which ends the call before the zone id is looked at or a
  // request is sent.
  const BatchOp* row = nullptr;
  for (const auto& r : kBatchOps)
    if (r.op == op) row = &r;
  if (!row) co_return util::fail(fmt::format("unknown batch op: {}", op));
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  Json body = Json::object();
  if (row->setting.empty()) {
    body["purge_everything"] = true;
    BV_CO_TRY_VOID(co_await post(fmt::format("/zones/{}/purge_cache", zone), std::move(body)));
  } else {
    // The body owns its text, hence the copy out of the table's string_view.
    body["value"] = std::string(row->value);
    BV_CO_TRY_VOID(co_await patch(fmt::format("/zones/{}/settings/{}", zone, row->setting), std::move(body)));
  }
  co_return std::string(row->message);
}

Task<BatchResult> batch_zone_result(const CfClient& client, std::string zone_id, std::string op) {
  // The name lookup is cosmetic: when it fails the id takes its place and the operation still
  // runs. zone_id is passed by copy because it is needed again below.
  auto looked_up = co_await client.zone_name(zone_id);
  BatchResult r;
  r.zone_id = zone_id;
  r.zone_name = looked_up ? std::move(*looked_up) : zone_id;
  auto outcome = co_await client.batch_operation(zone_id, op);
  if (outcome) {
    r.ok = true;
    r.message = std::move(*outcome);
  } else {
    r.message = std::move(outcome.error().message);
    // The cause is recognised by its wording, so this phrase has to match the text of the client's
    // scope error. If that text changes, such failures show up as ordinary ones with skipped left
    // false.
    r.skipped = r.message.find("insufficient token scope") != std::string::npos;
  }
  co_return r;
}

// WAF rulesets and certificate packs --------------------------------------------------------------

WafRuleset ruleset_from_json(const Json& v) {
  return WafRuleset{text_or(v, "id"),   text_or(v, "name"),     text_or(v, "phase"),
                    text_or(v, "kind"), array_size(v, "rules"), text_or(v, "last_updated")};
}

// Fetches the list, then awaits one detail request per ruleset in turn, so the time taken grows
// with the number of rulesets. Only a failure of the list itself fails the call.
Task<Result<std::vector<WafRuleset>>> CfClient::list_waf_rulesets(std::string zone_id) const {
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  BV_CO_TRY(result, co_await zone_ctx(co_await get(fmt::format("/zones/{}/rulesets", zone)), zone_id));
  std::vector<WafRuleset> out;
  if (!result.is_array()) co_return out;
  for (const auto& element : result) {
    WafRuleset r = ruleset_from_json(element);
    if (!r.id.empty()) {
      // An id that id_segment refuses is not looked up, but its row is still kept.
      auto seg = id_segment(r.id, "ruleset");
      if (seg) {
        auto detail = co_await get(fmt::format("/zones/{}/rulesets/{}", zone, *seg));
        // The detail reply replaces the count taken from the list entry; when the request fails
        // the earlier count stands.
        if (detail) r.rules = array_size(*detail, "rules");
      }
    }
    out.push_back(std::move(r));
  }
  co_return out;
}

// Flattens packs to rows. A pack with two certificates gives two rows that share the pack's type;
// a pack with none gives a single row built from the pack's own fields, so it doesn't vanish from
// the result.
std::vector<CertificateInfo> certificates_from_packs(const Json& value) {
  std::vector<CertificateInfo> out;
  if (!value.is_array()) return out;
  for (const auto& pack : value) {
    const std::string type = text_or(pack, "type", "universal");
    const std::vector<std::string> hosts = texts_of(pack, "hosts");
    const std::string status = text_or(pack, "status");
    // Points into value, so nothing may modify that document while the rows are built. It stays
    // null for a missing or non-array member.
    const Json* certs = nullptr;
    if (pack.is_object())
      if (auto it = pack.find("certificates"); it != pack.end() && it->is_array()) certs = &*it;
    if (certs && !certs->empty()) {
      for (const auto& c : *certs) {
        // A certificate's own hosts win; without them it inherits the pack's. Status falls back to
        // the pack's in the same way.
        auto own = texts_of(c, "hosts");
        out.push_back({text_or(c, "id"), own.empty() ? hosts : std::move(own), text_or(c, "issuer"),
                       text_or(c, "status", status), text_or(c, "expires_on"), type});
      }
    } else {
      out.push_back({text_or(pack, "id"), hosts, text_or(pack, "certificate_authority"), status, "", type});
    }
  }
  return out;
}

Task<Result<std::vector<CertificateInfo>>> CfClient::list_certificates(std::string zone_id) const {
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  BV_CO_TRY(result,
            co_await zone_ctx(co_await get(fmt::format("/zones/{}/ssl/certificate_packs?per_page=50", zone)),
                              zone_id));
  co_return certificates_from_packs(result);
}

// Cache purge --------------------------------------------------------------------------------------

Result<Json> purge_body(const PurgeScope& scope) {
  auto kind = list_kind(scope);
  // This is reached only for the Everything scope. A list scope whose entries are all blank fails
  // further down and can't widen into a full purge.
  if (!kind) return Json{{"purge_everything", true}};
  Json entries = Json::array();
  // Entries are trimmed and blank ones dropped, while order and duplicates are kept. Tags {" a ",
  // ""} give {"tags":["a"]}.
  for (const auto& v : *kind->values) {
    std::string t = models::trim_unicode_ws(v);
    if (!t.empty()) entries.push_back(std::move(t));
  }
  if (entries.empty())
    return util::fail(fmt::format("no {} given — add at least one, or purge everything", kind->list_name));
  return Json{{std::string(kind->body_key), std::move(entries)}};
}

std::string purge_scope_label(const PurgeScope& scope) {
  auto kind = list_kind(scope);
  if (!kind) return "everything";
  return fmt::format("{} {}", kind->values->size(), kind->counted);
}

std::string purge_summary(const PurgeScope& scope) {
  return "Purged " + purge_scope_label(scope);
}

// Reports through PurgeResult and not through an error. The body is built before the zone id is
// checked, so an empty list is refused without a purge request being sent.
Task<PurgeResult> CfClient::purge_cache(std::string zone_id, PurgeScope scope) const {
  PurgeResult r;
  r.zone_id = zone_id;
  r.zone_name = co_await zone_label(zone_id);
  auto body = purge_body(scope);
  if (!body) {
    r.message = std::move(body.error().message);
    co_return r;
  }
  // No co_await inside a conditional expression: GCC 12 destroys the wrong temporary there.
  Result<Json> done = util::fail(std::string());
  // Both branches below overwrite the placeholder failure in done, so its empty message isn't
  // shown.
  auto seg = id_segment(zone_id, "zone");
  if (seg) done = co_await post(fmt::format("/zones/{}/purge_cache", *seg), std::move(*body));
  else done = util::fail(seg.error());
  if (done) {
    r.ok = true;
    r.message = purge_summary(scope);
  } else {
    // Request and id failures are prefixed with the zone's label; the empty-list refusal above
    // isn't, as it concerns the input and not the zone.
    r.message = fmt::format("{}: {}", r.zone_name, done.error().message);
  }
  co_return r;
}

// Zone settings -----------------------------------------------------------------------------------

const std::vector<SettingSpec>& setting_specs() {
  // Built once on the first call and not changed afterwards, so references and pointers into it
  // stay valid until the program exits. Row order is also the order of curated_settings.
  static const std::vector<SettingSpec> specs = {
      {"development_mode", "Development Mode", "toggle", {}, false},
      {"always_use_https", "Always Use HTTPS", "toggle", {}, false},
      {"automatic_https_rewrites", "Automatic HTTPS Rewrites", "toggle", {}, false},
      {"min_tls_version", "Minimum TLS Version", "select", {"1.0", "1.1", "1.2", "1.3"}, false},
      {"tls_1_3", "TLS 1.3", "toggle", {}, false},
      {"opportunistic_encryption", "Opportunistic Encryption", "toggle", {}, false},
      {"brotli", "Brotli Compression", "toggle", {}, false},
      {"http3", "HTTP/3 (QUIC)", "toggle", {}, false},
      {"0rtt", "0-RTT Connection Resumption", "toggle", {}, false},
      {"ipv6", "IPv6 Compatibility", "toggle", {}, false},
      {"websockets", "WebSockets", "toggle", {}, false},
      {"security_level",
       "Security Level",
       "select",
       {"off", "essentially_off", "low", "medium", "high", "under_attack"},
       false},
      {"browser_cache_ttl",
       "Browser Cache TTL",
       "select",
       {"0",      "30",     "60",     "120",    "300",     "1200",    "1800",    "3600",    "7200",
        "10800",  "14400",  "18000",  "28800",  "43200",   "57600",   "72000",   "86400",   "172800",
        "259200", "345600", "432000", "691200", "1382400", "2073600", "2419200", "4838400", "31536000"},
       true},
      {"always_online", "Always Online", "toggle", {}, false},
  };
  return specs;
}

// The pointer refers to the static list; callers don't own it. An unknown id gives nullptr.
const SettingSpec* setting_spec(std::string_view id) {
  for (const auto& s : setting_specs())
    if (s.id == id) return &s;
  return nullptr;
}

ZoneSetting setting_from_json(const SettingSpec& spec, const Json& setting) {
  ZoneSetting z;
  z.id = spec.id;
  z.label = spec.label;
  z.kind = spec.kind;
  // An empty value means the reply had none, or had null or an empty string.
  z.value = value_text(setting);
  if (setting.is_object())
    if (auto it = setting.find("editable"); it != setting.end() && it->is_boolean())
      z.editable = it->get<bool>();
  if (spec.kind == "select") {
    std::vector<std::string> options(spec.options.begin(), spec.options.end());
    // A current value outside the known options is appended, so a select can still show it. A
    // browser_cache_ttl of 90 adds "90" after "31536000"; an empty value adds nothing.
    if (!z.value.empty() && std::find(options.begin(), options.end(), z.value) == options.end())
      options.push_back(z.value);
    z.options = std::move(options);
  }
  return z;
}

std::vector<ZoneSetting> curated_settings(const Json& result) {
  std::vector<ZoneSetting> out;
  if (!result.is_array()) return out;
  // Specs form the outer loop, so the rows follow the table's order whatever the reply's order is.
  // The first element with a matching id is used, and a spec with no match gives no row.
  for (const auto& spec : setting_specs()) {
    for (const auto& element : result) {
      if (!element.is_object()) continue;
      auto it = element.find("id");
      if (it == element.end() || !it->is_string() || it->get_ref<const std::string&>() != spec.id) continue;
      out.push_back(setting_from_json(spec, element));
      break;
    }
  }
  return out;
}

// Chooses the JSON type to send. For a numeric spec " +300 " gives the number 300 and "-1" gives
// -1, while "1.5", "abc" or a value beyond 64 bits is sent as the string exactly as typed. Other
// specs send the text untouched.
Json setting_value_from_string(const SettingSpec& spec, const std::string& text) {
  if (spec.numeric) {
    const std::string t = models::trim_unicode_ws(text);
    std::string_view digits = t;
    const bool negative = !digits.empty() && digits.front() == '-';
    // The sign is taken off so that the rest can be checked for digits only. A minus is put back
    // before from_chars, which doesn't accept a leading plus.
    if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
    const bool whole = !digits.empty() &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (whole) {
      const std::string number = (negative ? "-" : "") + std::string(digits);
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
      if (ec == std::errc() && end == number.data() + number.size()) return Json(n);
    }
  }
  return Json(text);
}

Task<Result<ZoneSetting>> CfClient::set_zone_setting(std::string zone_id, std::string setting_id,
                                                     std::string text) const {
  // Looking the id up first limits writes to the listed settings, and the path below is built from
  // the table's id, not from the caller's text.
  const SettingSpec* spec = setting_spec(setting_id);
  if (!spec)
    co_return util::fail(fmt::format("\"{}\" is not one of the zone settings Brevane manages", setting_id));
  BV_CO_TRY(zone, id_segment(zone_id, "zone"));
  Json body = Json::object();
  body["value"] = setting_value_from_string(*spec, text);
  BV_CO_TRY(result, co_await zone_ctx(
                        co_await patch(fmt::format("/zones/{}/settings/{}", zone, spec->id), std::move(body)),
                        zone_id));
  // The returned setting is read from the API's reply, so it shows what was reported back and not
  // merely what was sent.
  co_return setting_from_json(*spec, result);
}

}  // namespace cloudflare
