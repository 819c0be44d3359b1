#pragma once
// One zone as the zone list shows it, and what the listing reads of a zone's settings.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace cloudflare {

class CfClient;

struct CfZone {
  std::string id;
  std::string name;
  std::string status = "unknown";
  std::string plan;
  std::string ssl_mode = "unknown";
  bool waf_enabled = false;
  bool always_https = false;
  // None when the count could not be had (refused, rate limited): unknown, not an empty zone.
  std::optional<std::uint32_t> record_count;
  bool operator==(const CfZone&) const = default;
};

struct SecuritySummary {
  std::string ssl_mode = "unknown";
  bool waf_enabled = false;
  bool always_https = false;
};

// From the outcome of the settings request: "unknown", false, false when it failed.
SecuritySummary zone_security_summary(const util::Result<nlohmann::json>& settings);

// The zone object of a list page with its record count and settings, the two requests one after
// the other. Never fails: a failed request leaves its fields at their fallbacks.
util::Task<CfZone> enrich_zone(CfClient client, nlohmann::json zone);

// A non-negative integer member as a count; nullopt for anything else.
std::optional<std::uint64_t> non_negative(const nlohmann::json& v);
// result_info.total_pages of a list reply; 1 when absent or not a non-negative integer.
std::uint64_t total_pages(const nlohmann::json& reply);

}  // namespace cloudflare

template <>
struct rec::Describe<cloudflare::CfZone> {
  using T = cloudflare::CfZone;
  static constexpr std::string_view name = "CfZone";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("name", &T::name), rec::field("status", &T::status),
      rec::field("plan", &T::plan), rec::field("sslMode", &T::ssl_mode), rec::field("wafEnabled", &T::waf_enabled),
      rec::field("alwaysHttps", &T::always_https), rec::field("recordCount", &T::record_count));
};
