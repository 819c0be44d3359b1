#pragma once
// Reports the organisation profile and the inventory's size, under this installation's own id and
// bearer key, to the maker's service. One run makes one request and forgets the answer.
#include <functional>
#include <string>

#include "store/store.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace organization_cloud {

inline constexpr const char* kAppVersion = "1.1.34";
inline constexpr const char* kDeferredTitle = "Organization metadata sync deferred";

// The bearer key for the trimmed install id, made and kept in the vault on first use (blocking).
util::Result<std::string> install_token(const std::string& install_id);

// What a run needs of the application.
struct Env {
  util::AsyncMutex* store_lock = nullptr;
  std::shared_ptr<Store> store;
  util::Endpoints endpoints;
  // Records the deferral (category "system", severity "warn") with the failure text.
  std::function<void(std::string body)> log_deferred;
};

// One run (steps 1 to 8): quiet when there is nothing to report, a logged deferral on failure.
util::Task<void> sync_once(Env env);

}  // namespace organization_cloud
