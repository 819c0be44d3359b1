#pragma once
// The domain-expiry monitor: one DomainExpiry per zone of the Cloudflare account, refreshed by a
// background pass (20 s after start, then every 6 hours, each zone at most once a day) or on
// request, with warnings 30 and 7 days before a registration ends (a notification, an event-log
// entry) and "domain://expiry" to the page after every lookup. One pass runs at a time, whoever
// started it.
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/domain_expiry.hpp"
#include "rdap/lookup.hpp"
#include "rdap/services.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace rdap {

inline constexpr std::string_view kExpiryEvent = "domain://expiry";
inline constexpr std::string_view kAlreadyRunning =
    "a domain-expiry check is already running — try again in a moment";
inline constexpr std::string_view kZoneNotFound = "zone not found in this Cloudflare account";

// The thresholds' outcome for one new record: its notifiedThreshold and the threshold to announce.
struct ThresholdStep {
  std::optional<std::uint32_t> notified;
  std::optional<std::uint32_t> warn;
};
ThresholdStep threshold_step(std::optional<std::int64_t> days_left, std::optional<std::uint32_t> previous);

struct WarningText {
  std::string title;
  std::string severity;
  std::string body;
};
WarningText warning_text(const models::DomainExpiry& record, std::uint32_t threshold);

// Starts the monitor task and returns at once.
void spawn(std::shared_ptr<Services> sv);

// One scheduled pass: zones due by the 24 h rule only; silent when another pass runs.
util::Task<void> tick(std::shared_ptr<Services> sv);

// The requested pass over every zone, or the one zone with that id: the stored list afterwards.
util::Task<util::Result<std::vector<models::DomainExpiry>>> refresh(std::shared_ptr<Services> sv,
                                                                    std::optional<std::string> zone_id);

// The stored list with daysLeft recomputed for now; the store keeps its values.
util::Task<std::vector<models::DomainExpiry>> list(std::shared_ptr<Services> sv);

// Looks up, stores, warns and reports each zone in order, pausing between zones. Never fails.
util::Task<void> refresh_zones(std::shared_ptr<Services> sv, std::vector<ZonePair> zones);

// True while a pass runs (scheduled or requested). A seam for tests, which wait on it to see a pass
// start or end; no production path asks.
bool pass_running();

}  // namespace rdap
