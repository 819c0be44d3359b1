#pragma once
// The Cloudflare zone, analytics, DNS record, transfer and zone-file commands.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"

namespace lib {

// Registers "list_zones", "zone_analytics", "list_records", "add_record", "update_record",
// "delete_record", "transfer_record", "export_dns" and "import_dns".
void register_cloudflare_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
