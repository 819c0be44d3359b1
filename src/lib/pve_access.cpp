#include "lib/pve_access.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "logs/event_log.hpp"
#include "security.hpp"

namespace lib {

util::Task<std::shared_ptr<util::AsyncMutex>> pve_operation_lock(AppState& state, const std::string& key) {
  auto g = co_await state.operation_locks.lock.lock();
  auto& slot = state.operation_locks.value[key];
  if (!slot) slot = std::make_shared<util::AsyncMutex>();
  co_return slot;
}

util::Task<util::Result<models::User>> require_local_pve_admin(AppState& state) {
  BV_CO_TRY(user, co_await signed_user(state));
  bool local = false;
  {
    auto g = co_await state.store_lock.lock();
    const auto& e = state.store->enrollment;
    local = e.host.empty() && !e.offline_file;
  }
  if (!security::is_admin(user.role)) co_return util::fail("local administrator permission required");
  if (!local) co_return util::fail("PVE management is available only in the local administrator context");
  co_return std::move(user);
}

void pve_audit(std::shared_ptr<logs::Host> app, std::string severity, std::string title,
               const std::string& server_id, const std::string& integration_id, const std::string& node,
               std::uint32_t vmid, const std::string& action, const std::string& status,
               const std::optional<std::string>& task_id) {
  std::string upper = action;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
  logs::Meta meta{{"serverId", server_id}, {"integrationId", integration_id},
                  {"node", node},          {"vmid", vmid},
                  {"action", action},      {"status", status}};
  if (task_id) meta["taskId"] = *task_id;
  logs::log_event(std::move(app), "server", std::move(severity), std::move(title),
                  fmt::format("{} on VMID {} at node {}: {}", upper, vmid, node, status), std::move(meta));
}

}  // namespace lib
