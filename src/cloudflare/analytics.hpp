#pragma once
// One zone's HTTP traffic over a recent window, from Cloudflare's GraphQL analytics API: the query,
// and the reading of its reply into totals and a time series.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace cloudflare {

struct AnalyticsPoint {
  std::string ts;
  std::uint64_t requests = 0;
  std::uint64_t threats = 0;
  bool operator==(const AnalyticsPoint&) const = default;
};

struct ZoneAnalytics {
  std::string zone_id;
  std::uint32_t since_hours = 0;
  std::uint64_t requests = 0;
  std::uint64_t bytes = 0;
  std::uint64_t threats = 0;
  std::uint64_t page_views = 0;
  std::uint64_t cached_requests = 0;
  std::uint64_t cached_bytes = 0;
  std::vector<AnalyticsPoint> series;
  bool operator==(const ZoneAnalytics&) const = default;
};

// The window and the dataset chosen for the requested hours at `now`.
struct AnalyticsWindow {
  std::uint32_t hours = 1;  // the effective window
  bool hourly = true;
  std::string dataset;    // "httpRequests1hGroups" or "httpRequests1dGroups"
  std::string dimension;  // "datetime" or "date"
  std::string since;      // the window's start in the dataset's pattern
};
AnalyticsWindow analytics_window(std::uint32_t since_hours, std::chrono::system_clock::time_point now);

nlohmann::json analytics_query(const std::string& zone_id, const std::string& dataset, const std::string& dimension,
                               const std::string& since, bool hourly);
std::string graphql_error_text(const nlohmann::json& error);
util::Result<ZoneAnalytics> analytics_from_graphql(const std::string& zone_id, std::uint32_t since_hours,
                                                   const nlohmann::json& reply, const std::string& dataset,
                                                   const std::string& dimension);

}  // namespace cloudflare

template <>
struct rec::Describe<cloudflare::AnalyticsPoint> {
  using T = cloudflare::AnalyticsPoint;
  static constexpr std::string_view name = "AnalyticsPoint";
  static constexpr auto fields =
      rec::fields(rec::field("ts", &T::ts), rec::field("requests", &T::requests), rec::field("threats", &T::threats));
};

template <>
struct rec::Describe<cloudflare::ZoneAnalytics> {
  using T = cloudflare::ZoneAnalytics;
  static constexpr std::string_view name = "ZoneAnalytics";
  static constexpr auto fields = rec::fields(
      rec::field("zoneId", &T::zone_id), rec::field("sinceHours", &T::since_hours),
      rec::field("requests", &T::requests), rec::field("bytes", &T::bytes), rec::field("threats", &T::threats),
      rec::field("pageViews", &T::page_views), rec::field("cachedRequests", &T::cached_requests),
      rec::field("cachedBytes", &T::cached_bytes), rec::field("series", &T::series));
};
