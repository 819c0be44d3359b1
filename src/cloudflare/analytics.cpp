/*
 * Builds a GraphQL query for one zone's traffic, sends it through CfClient and folds the reply
 * into totals plus a time series. analytics_window first turns the requested hours into a dataset,
 * a dimension and a start time. The same dataset and dimension names must then reach both
 * analytics_query and analytics_from_graphql, because the reply is keyed by them. Missing or
 * mistyped parts of a reply count as zero, while a non-empty error list fails the call.
 */
#include "cloudflare/analytics.hpp"

#include <fmt/format.h>

#include <ctime>

#include "cloudflare/client.hpp"
#include "util/text.hpp"

namespace cloudflare {

namespace {

constexpr std::uint32_t kMaxHours = 2160;  // 90 days

std::uint64_t count_or_zero(const Json& obj, const char* key) {
  if (!obj.is_object()) return 0;
  auto it = obj.find(key);
  return it == obj.end() ? 0 : non_negative(*it).value_or(0);
}

// The member of an object, or null for anything missing on the way.
const Json& member(const Json& obj, const char* key) {
  // Static, so the returned reference stays valid after the call and lookups can be chained: a
  // missing "data" gives null, and looking up "viewer" in null gives null again.
  static const Json kNull;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

}  // namespace

AnalyticsWindow analytics_window(std::uint32_t since_hours, std::chrono::system_clock::time_point now) {
  AnalyticsWindow w;
  w.hours = since_hours == 0 ? 1 : std::min(since_hours, kMaxHours);
  // 72 hours still use hourly groups and 73 switch to daily ones. A request for 0 hours becomes 1,
  // and 5000 becomes 2160.
  w.hourly = w.hours < 73;
  w.dataset = w.hourly ? "httpRequests1hGroups" : "httpRequests1dGroups";
  w.dimension = w.hourly ? "datetime" : "date";
  const std::time_t start = std::chrono::system_clock::to_time_t(now - std::chrono::hours(w.hours));
  std::tm tm{};
  gmtime_r(&start, &tm);
  char buf[32];
  // The start is cut down to the full hour or day in UTC: at 10:30, a 2-hour window starts at
  // 08:00:00Z and so spans two and a half hours.
  std::strftime(buf, sizeof buf, w.hourly ? "%Y-%m-%dT%H:00:00Z" : "%Y-%m-%d", &tm);
  w.since = buf;
  return w;
}

Json analytics_query(const std::string& zone_id, const std::string& dataset, const std::string& dimension,
                     const std::string& since, bool hourly) {
  // The declared variable type has to agree with the text analytics_window wrote into since: a
  // full timestamp for Time, a bare date for Date.
  const char* since_type = hourly ? "Time!" : "Date!";
  const std::string filter = dimension + "_geq";
  const std::string order = dimension + "_ASC";
  // Doubled braces are fmt's escape for literal ones. Dataset and dimension names are spliced into
  // the text, while the zone id and start time travel as variables and need no quoting here.
  std::string query = fmt::format(
      "query BvZoneAnalytics($zoneTag: string!, $since: {}) {{ viewer {{ zones(filter: {{zoneTag: $zoneTag}}) {{ "
      "{}(limit: 1000, filter: {{{}: $since}}, orderBy: [{}]) {{ dimensions {{ {} }} sum {{ requests bytes threats "
      "pageViews cachedRequests cachedBytes }} }} }} }} }}",
      since_type, dataset, filter, order, dimension);
  Json vars = Json::object();
  vars["since"] = since;
  vars["zoneTag"] = zone_id;
  Json body = Json::object();
  body["query"] = std::move(query);
  body["variables"] = std::move(vars);
  return body;
}

std::string graphql_error_text(const Json& error) {
  if (error.is_object())
    if (auto m = error.find("message"); m != error.end() && m->is_string()) return m->get<std::string>();
  return "unknown GraphQL error";
}

Result<ZoneAnalytics> analytics_from_graphql(const std::string& zone_id, std::uint32_t since_hours, const Json& reply,
                                             const std::string& dataset, const std::string& dimension) {
  // Errors win over data: a reply carrying both is rejected, with the messages joined by "; ". An
  // absent, null or empty list passes.
  if (reply.is_object())
    if (auto errs = reply.find("errors"); errs != reply.end() && errs->is_array() && !errs->empty()) {
      std::vector<std::string> texts;
      for (const auto& e : *errs) texts.push_back(graphql_error_text(e));
      return util::fail("analytics query rejected: " + util::join(texts, "; "));
    }
  ZoneAnalytics a;
  a.zone_id = zone_id;
  a.since_hours = since_hours;
  const Json* groups = nullptr;
  const Json& zones = member(member(member(reply, "data"), "viewer"), "zones");
  if (zones.is_array() && !zones.empty() && zones[0].is_object())
    if (auto g = zones[0].find(dataset); g != zones[0].end()) groups = &*g;
  // No groups means no traffic to report: the totals stay zero and the series empty, and the call
  // still succeeds.
  if (!groups || !groups->is_array()) return a;
  for (const auto& g : *groups) {
    const Json& sum = member(g, "sum");
    const std::uint64_t requests = count_or_zero(sum, "requests");
    const std::uint64_t threats = count_or_zero(sum, "threats");
    a.requests += requests;
    a.bytes += count_or_zero(sum, "bytes");
    a.threats += threats;
    a.page_views += count_or_zero(sum, "pageViews");
    a.cached_requests += count_or_zero(sum, "cachedRequests");
    a.cached_bytes += count_or_zero(sum, "cachedBytes");
    std::string ts;
    const Json& dims = member(g, "dimensions");
    if (dims.is_object())
      if (auto t = dims.find(dimension); t != dims.end() && t->is_string() && !t->get<std::string>().empty()) {
        ts = t->get<std::string>();
        // Daily groups carry a bare date, so 2024-05-01 becomes 2024-05-01T00:00:00Z and both
        // datasets yield one timestamp form. A group without a usable dimension keeps an empty ts
        // but still counts.
        if (ts.find('T') == std::string::npos) ts += "T00:00:00Z";
      }
    a.series.push_back({std::move(ts), requests, threats});
  }
  return a;
}

Task<Result<ZoneAnalytics>> CfClient::zone_analytics(std::string zone_id, std::uint32_t since_hours) const {
  const AnalyticsWindow w = analytics_window(since_hours, std::chrono::system_clock::now());
  auto reply = co_await graphql(analytics_query(zone_id, w.dataset, w.dimension, w.since, w.hourly));
  // Transport and parse failures join the same Result as a rejected query, so zone_ctx sees either
  // outcome. The id is moved away only after this line has used it.
  Result<ZoneAnalytics> out = reply ? analytics_from_graphql(zone_id, since_hours, *reply, w.dataset, w.dimension)
                                    : Result<ZoneAnalytics>(util::fail(std::move(reply).error()));
  co_return co_await zone_ctx(std::move(out), std::move(zone_id));
}

}  // namespace cloudflare
