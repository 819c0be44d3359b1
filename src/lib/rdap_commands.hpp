#pragma once
// The domain-expiry commands and the monitor's view of the running core.
#include <memory>

#include "cloudflare/services.hpp"
#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "lib/state_host.hpp"
#include "rdap/monitor.hpp"

namespace lib {

// The monitor over the application state: zones from the stored Cloudflare token, lookups at the
// configured bootstrap service.
class RdapHost final : public StateHost<rdap::Host> {
 public:
  RdapHost(AppState& state, util::Runtime& rt, std::shared_ptr<util::AppHandle> app,
           std::shared_ptr<LogServices> logs);
  util::Task<util::Result<std::vector<rdap::ZonePair>>> cf_zones() override;
  rdap::LookupSettings lookup_settings() override { return rdap::LookupSettings::from(state_.endpoints); }

 private:
  cloudflare::Services services_;
};

// Registers "list_domain_expiry" and "refresh_domain_expiry".
void register_rdap_commands(std::shared_ptr<RdapHost> host, const AddCommandFn& add);

}  // namespace lib
