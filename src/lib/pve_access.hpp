#pragma once
// What every Proxmox VE command shares in the core: the per-integration operation lock, the
// local-administrator rule and the audit event of power actions.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/app_state.hpp"
#include "logs/host.hpp"
#include "models/user.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

// The lock registered under `key` (an integration id), created untaken on first use and kept.
// The caller takes it and holds it for one operation; it is not re-entrant.
util::Task<std::shared_ptr<util::AsyncMutex>> pve_operation_lock(AppState& state, const std::string& key);

// The signed-in user when an administrator outside any team membership, else the refusal.
util::Task<util::Result<models::User>> require_local_pve_admin(AppState& state);

// The audit event of a power action step ("REBOOT on VMID 101 at node pve1: accepted").
void pve_audit(std::shared_ptr<logs::Host> app, std::string severity, std::string title,
               const std::string& server_id, const std::string& integration_id, const std::string& node,
               std::uint32_t vmid, const std::string& action, const std::string& status,
               const std::optional<std::string>& task_id);

}  // namespace lib
