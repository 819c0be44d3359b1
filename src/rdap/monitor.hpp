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
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace rdap {

inline constexpr std::string_view kExpiryEvent = "domain://expiry";
inline constexpr std::string_view kAlreadyRunning =
    "a domain-expiry check is already running — try again in a moment";
inline constexpr std::string_view kZoneNotFound = "zone not found in this Cloudflare account";

struct Timings {
  std::chrono::steady_clock::duration first_delay = std::chrono::seconds(20);
  std::chrono::steady_clock::duration period = std::chrono::hours(6);
  // Between the end of one zone's lookup and the start of the next.
  std::chrono::steady_clock::duration zone_pause = std::chrono::milliseconds(1200);
  // A zone checked this long ago is due again at a scheduled pass.
  std::chrono::seconds due_after{86400};
};

// The id and name of one Cloudflare zone, in the order of the zone list.
struct ZonePair {
  std::string id;
  std::string name;
};

// What the monitor reaches of the running application.
class Host {
 public:
  virtual ~Host() = default;
  virtual util::Executor executor() = 0;
  virtual util::AsyncMutex& store_lock() = 0;
  // Read and changed only while store_lock is held.
  virtual Store& store() = 0;
  // The zones of the stored Cloudflare token's account, or the sentence why they cannot be had.
  virtual util::Task<util::Result<std::vector<ZonePair>>> cf_zones() = 0;
  // Where and how lookups query, with the clock they read.
  virtual LookupSettings lookup_settings() = 0;
  virtual Timings timings() { return {}; }
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void log_event(std::string_view category, std::string_view severity, std::string title,
                         std::string body, nlohmann::json context) = 0;
};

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
void spawn(std::shared_ptr<Host> host);

// One scheduled pass: zones due by the 24 h rule only; silent when another pass runs.
util::Task<void> tick(std::shared_ptr<Host> host);

// The requested pass over every zone, or the one zone with that id: the stored list afterwards.
util::Task<util::Result<std::vector<models::DomainExpiry>>> refresh(std::shared_ptr<Host> host,
                                                                    std::optional<std::string> zone_id);

// The stored list with daysLeft recomputed for now; the store keeps its values.
util::Task<std::vector<models::DomainExpiry>> list(std::shared_ptr<Host> host);

// Looks up, stores, warns and reports each zone in order, pausing between zones. Never fails.
util::Task<void> refresh_zones(std::shared_ptr<Host> host, std::vector<ZonePair> zones);

// True while a pass runs (scheduled or requested).
bool pass_running();

}  // namespace rdap
