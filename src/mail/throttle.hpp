#pragma once
// The in-memory throttle of the alert mail rules: one window per rule id, never saved.
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "util/runtime.hpp"

namespace mail {

struct ThrottleState {
  std::chrono::steady_clock::time_point last_sent;  // start of the current window
  std::uint32_t suppressed = 0;                     // events held back since last_sent
  bool operator==(const ThrottleState&) const = default;
};

using ThrottleMap = std::map<std::string, ThrottleState>;

// Owned by the application state; starts empty at every start.
struct MailThrottle {
  util::AsyncMutex lock;
  ThrottleMap map;
};

}  // namespace mail
