#pragma once
// The domain-expiry commands and the monitor's view of the running core.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "lib/log_commands.hpp"
#include "rdap/services.hpp"
#include "util/app_handle.hpp"
#include "util/runtime.hpp"

namespace lib {

// The monitor's Services over the application state: zones from the stored Cloudflare token,
// lookups at the configured bootstrap service.
std::shared_ptr<rdap::Services> rdap_services(AppState& state, util::Runtime& rt,
                                              std::shared_ptr<util::AppHandle> app,
                                              std::shared_ptr<LogServices> logs);

// Registers "list_domain_expiry" and "refresh_domain_expiry".
void register_rdap_commands(std::shared_ptr<rdap::Services> monitor, const AddCommandFn& add);

}  // namespace lib
