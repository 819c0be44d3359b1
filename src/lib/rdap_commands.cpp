/*
 * Connects the domain-expiry monitor to the running application. One function bundles the store, a
 * source of zones, the lookup settings and the event and log callbacks into a shared Services
 * object; the other registers the commands that list and refresh through that object. The settings
 * callback refers to the application state, so the state must outlive the Services.
 */
#include "lib/rdap_commands.hpp"

#include <string>
#include <vector>

#include "cloudflare/services.hpp"
#include "lib/event_logging.hpp"
#include "rdap/monitor.hpp"

namespace lib {

namespace {
using util::Task;
}  // namespace

std::shared_ptr<rdap::Services> rdap_services(AppState& state, util::Runtime& rt,
                                              std::shared_ptr<util::AppHandle> app,
                                              std::shared_ptr<LogServices> logs) {
  // The zone list runs over Cloudflare's Services, kept in the function for as long as the monitor.
  auto zones = [cf =
                    cloudflare::Services{state.store_lock, state.store, state.record_zones, state.cf_accounts,
                                         logs}]() mutable -> Task<util::Result<std::vector<rdap::ZonePair>>> {
    // A failed zone listing is passed on as an error, so the monitor can tell it from an account
    // that has no zones.
    BV_CO_TRY(zones, co_await cloudflare::list_zones(cf));
    std::vector<rdap::ZonePair> pairs;
    pairs.reserve(zones.size());
    // The listing is local to this call, so its strings are moved out instead of copied.
    for (auto& z : zones) pairs.push_back({std::move(z.id), std::move(z.name)});
    co_return pairs;
  };
  // The endpoints are read each time the settings are asked for, not once here, so a later change
  // to them reaches the next request for settings.
  return std::make_shared<rdap::Services>(rdap::Services{
      rt.executor(), state.store_lock, state.store, std::move(zones),
      [&state] { return rdap::LookupSettings::from(state.endpoints); },
      [app = std::move(app)](std::string_view event, const nlohmann::json& payload) {
        app->emit(event, payload);
      },
      [logs = std::move(logs)](std::string_view category, std::string_view severity, std::string title,
                               std::string body, nlohmann::json context) {
        log_to(logs, category, severity, std::move(title), std::move(body), std::move(context));
      }});
}

void register_rdap_commands(std::shared_ptr<rdap::Services> monitor, const AddCommandFn& add) {
  add("list_domain_expiry",
      [monitor](Args) -> Task<CommandResult> { co_return rec::to_value(co_await rdap::list(monitor)); });
  add("refresh_domain_expiry", [monitor](Args a) -> Task<CommandResult> {
    // The zone may be left out; the empty optional goes on to rdap::refresh as it is.
    BV_OPT_ARG(zone_id, std::string, "zoneId");
    co_return answer(co_await rdap::refresh(monitor, std::move(zone_id)));
  });
}

}  // namespace lib
