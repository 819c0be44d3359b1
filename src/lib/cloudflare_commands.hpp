#pragma once
// The Cloudflare zone, analytics, DNS record, transfer, zone-file, SSL, batch, purge, settings,
// WAF, certificate and firewall commands.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"

namespace lib {

// Registers "list_zones", "zone_analytics", "list_records", "add_record", "update_record",
// "delete_record", "transfer_record", "export_dns", "import_dns", "set_ssl_mode", "batch_operation",
// "list_waf_rulesets", "list_certificates", "purge_cache", "list_zone_settings", "set_zone_setting",
// "list_access_rules", "add_access_rule" and "remove_access_rule".
void register_cloudflare_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
