#pragma once
// What the domain-expiry monitor reaches of the running application, and the pacing of its passes.
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "rdap/lookup.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace rdap {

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

// What the monitor reaches of the running application. The command layer builds it over the
// application state (lib::rdap_services); the background pass and the commands hold it by shared
// pointer.
struct Services {
  util::Executor executor;
  util::AsyncMutex& store_lock;
  std::shared_ptr<Store>& store;  // read and changed only under store_lock
  // The zones of the stored Cloudflare token's account, or the sentence why they cannot be had.
  std::function<util::Task<util::Result<std::vector<ZonePair>>>()> cf_zones;
  // Where and how lookups query, with the clock they read.
  std::function<LookupSettings()> lookup_settings;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<void(std::string_view category, std::string_view severity, std::string title,
                     std::string body, nlohmann::json context)>
      log_event;
  std::function<Timings()> timings = [] { return Timings{}; };
};

}  // namespace rdap
