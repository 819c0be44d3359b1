#pragma once
// What patching reaches of the running core: the store and its lock, a server's SSH target, the
// page's events, the event log and the clock. The command layer builds it over the application
// state (lib::patch_services); background passes and detached scans hold it by shared pointer.
#include <chrono>
#include <functional>
#include <memory>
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

struct Services {
  util::Executor executor;
  util::AsyncMutex& store_lock;
  std::shared_ptr<Store>& store;  // read and changed only under store_lock
  // The server's SSH target and display name, resolved on the blocking pool without the store lock
  // from a store holding copies of the records it needs (it may read the keychain).
  std::function<util::Result<std::pair<ssh::SshTarget, std::string>>(const Store& store,
                                                                     std::string_view server_id)>
      ssh_target;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<void(std::string_view category, std::string_view severity, std::string title,
                     std::string body, nlohmann::json context)>
      log_event;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct Limits {
  std::chrono::steady_clock::duration scan = std::chrono::seconds(120);
  std::chrono::steady_clock::duration apply = std::chrono::seconds(1200);
  std::chrono::steady_clock::duration pass = std::chrono::seconds(60);
};

inline constexpr std::string_view kStatusEvent = "patch://status";

}  // namespace patch
