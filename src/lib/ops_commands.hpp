#pragma once
// Server operations: live metrics ("poll_metrics") and one script on many servers ("bulk_run", stopped
// by "cancel_bulk_run").
#include <functional>
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "models/server.hpp"
#include "util/app_handle.hpp"

namespace lib {

// The reading of a server whose metrics come from its Proxmox VE host ("metricSource" "pve"). The
// hypervisor commands provide it; until they do, such servers answer that plainly.
using PveMetricsBranch = std::function<util::Task<CommandResult>(AppState&, models::Server)>;

// Registers "poll_metrics", "bulk_run" and "cancel_bulk_run".
void register_ops_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add,
                           PveMetricsBranch pve_metrics = {});

}  // namespace lib
