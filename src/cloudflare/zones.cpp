/*
 * Lists the account's zones and fills each one in with its DNS record count and a few security
 * settings. list_zones walks the pages in order and hands each page's zones to enrich_zone through
 * map_ordered_bounded. A failed page request fails the whole listing, while a failed enrichment
 * request only leaves that zone's fields at their fallbacks.
 */
#include "cloudflare/zones.hpp"

#include <fmt/format.h>

#include "cloudflare/bounded.hpp"
#include "cloudflare/client.hpp"

namespace cloudflare {

namespace {

// The bound given to map_ordered_bounded. Since enrich_zone awaits its two requests in turn, a
// single zone has at most one of them open.
constexpr std::size_t kEnrichLimit = 4;

// The first entry with this id decides, even if it has no value. The pointer refers into settings
// and must not outlive it.
const Json* setting_value(const Json& settings, std::string_view id) {
  if (!settings.is_array()) return nullptr;
  for (const auto& s : settings) {
    if (!s.is_object()) continue;
    auto i = s.find("id");
    if (i == s.end() || !i->is_string() || i->get<std::string>() != id) continue;
    auto v = s.find("value");
    return v == s.end() ? nullptr : &*v;
  }
  return nullptr;
}

// Needed because get_raw replies still carry the envelope; a missing or non-boolean flag counts as
// failure.
bool succeeded(const Json& reply) {
  if (!reply.is_object()) return false;
  auto ok = reply.find("success");
  return ok != reply.end() && ok->is_boolean() && ok->get<bool>();
}

bool is_on(const Json* v) { return v && v->is_string() && v->get<std::string>() == "on"; }

}  // namespace

// Both integer forms of the JSON library are covered; a float such as 3.0 gives nullopt.
std::optional<std::uint64_t> non_negative(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t total_pages(const Json& reply) {
  if (!reply.is_object()) return 1;
  auto info = reply.find("result_info");
  if (info == reply.end() || !info->is_object()) return 1;
  auto t = info->find("total_pages");
  if (t == info->end()) return 1;
  return non_negative(*t).value_or(1);
}

SecuritySummary zone_security_summary(const Result<Json>& settings) {
  SecuritySummary s;
  if (!settings) return s;
  if (const Json* ssl = setting_value(*settings, "ssl"); ssl && ssl->is_string()) s.ssl_mode = ssl->get<std::string>();
  s.waf_enabled = is_on(setting_value(*settings, "waf"));
  s.always_https = is_on(setting_value(*settings, "always_use_https"));
  return s;
}

Task<CfZone> enrich_zone(CfClient client, Json zone) {
  CfZone z;
  z.id = text_or(zone, "id", "");
  z.name = text_or(zone, "name", "");
  auto seg = id_segment(z.id, "zone");
  if (seg) {
    // One record per page is enough, as only total_count is read.
    auto page = co_await client.get_raw(fmt::format("/zones/{}/dns_records?per_page=1", *seg));
    if (page && succeeded(*page))
      if (auto info = page->find("result_info"); info != page->end() && info->is_object())
        if (auto n = info->find("total_count"); n != info->end())
          if (auto count = non_negative(*n)) z.record_count = static_cast<std::uint32_t>(*count);
    auto settings = co_await client.get(fmt::format("/zones/{}/settings", *seg));
    auto summary = zone_security_summary(settings);
    z.ssl_mode = std::move(summary.ssl_mode);
    z.waf_enabled = summary.waf_enabled;
    z.always_https = summary.always_https;
  }
  z.status = text_or(zone, "status", "unknown");
  if (zone.is_object())
    if (auto plan = zone.find("plan"); plan != zone.end()) z.plan = text_or(*plan, "name", "");
  co_return z;
}

Task<Result<std::vector<CfZone>>> CfClient::list_zones() const {
  std::vector<CfZone> out;
  for (std::uint64_t page = 1;; ++page) {
    BV_CO_TRY(reply, co_await get_raw(fmt::format("/zones?per_page=50&page={}", page)));
    BV_CO_TRY_VOID(unwrap_envelope(reply));
    std::vector<Json> zones;
    if (auto r = reply.find("result"); r != reply.end() && r->is_array()) zones.assign(r->begin(), r->end());
    // Taken before zones is moved from in the next step.
    const bool empty = zones.empty();
    BV_CO_TRY(enriched, co_await map_ordered_bounded(*this, std::move(zones), kEnrichLimit, enrich_zone));
    for (auto& z : enriched) out.push_back(std::move(z));
    // An empty page ends the loop even if the reply claims more pages. With 120 zones and 3 pages,
    // it stops after page 3.
    if (total_pages(reply) <= page || empty) break;
  }
  co_return out;
}

}  // namespace cloudflare
