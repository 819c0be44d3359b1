#include "lib/rdap_commands.hpp"

#include <string>
#include <vector>

namespace lib {

namespace {
using util::Task;
}  // namespace

RdapHost::RdapHost(AppState& state, util::Runtime& rt, std::shared_ptr<util::AppHandle> app,
                   std::shared_ptr<LogServices> logs)
    : StateHost(state, rt, std::move(app), logs),
      services_{state.store_lock, state.store, state.record_zones, state.cf_accounts, std::move(logs)} {}

Task<util::Result<std::vector<rdap::ZonePair>>> RdapHost::cf_zones() {
  BV_CO_TRY(zones, co_await cloudflare::list_zones(services_));
  std::vector<rdap::ZonePair> pairs;
  pairs.reserve(zones.size());
  for (auto& z : zones) pairs.push_back({std::move(z.id), std::move(z.name)});
  co_return pairs;
}

void register_rdap_commands(std::shared_ptr<RdapHost> host, const AddCommandFn& add) {
  add("list_domain_expiry",
      [host](Args) -> Task<CommandResult> { co_return rec::to_value(co_await rdap::list(host)); });
  add("refresh_domain_expiry", [host](Args a) -> Task<CommandResult> {
    BV_OPT_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await rdap::refresh(host, std::move(zone_id)));
  });
}

}  // namespace lib
