#pragma once
// What patching reaches of the running core: the store and its lock, a server's SSH target, the
// page's events and the event log. The command layer implements it over the application state.
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "ssh/target.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace patch {

using Clock = std::chrono::system_clock;

class Host {
 public:
  virtual ~Host() = default;
  virtual util::Executor executor() = 0;
  virtual util::AsyncMutex& store_lock() = 0;
  // Read and changed only while store_lock is held.
  virtual Store& store() = 0;
  // The server's SSH target and display name, resolved on the blocking pool without the store lock
  // from a store holding copies of the records it needs (it may read the keychain).
  virtual util::Result<std::pair<ssh::SshTarget, std::string>> ssh_target(const Store& store,
                                                                          std::string_view server_id) = 0;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void log_event(std::string_view category, std::string_view severity, std::string title,
                         std::string body, nlohmann::json context) = 0;
  virtual Clock::time_point now() { return Clock::now(); }
};

struct Limits {
  std::chrono::steady_clock::duration scan = std::chrono::seconds(120);
  std::chrono::steady_clock::duration apply = std::chrono::seconds(1200);
  std::chrono::steady_clock::duration pass = std::chrono::seconds(60);
};

inline constexpr std::string_view kStatusEvent = "patch://status";

}  // namespace patch
