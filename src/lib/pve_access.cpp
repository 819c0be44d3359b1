/*
 * Lets a caller through to Proxmox VE management only if signed in, holding the admin role, and on
 * an installation without a team enrollment, which is read under the store lock.
 */
#include "lib/pve_access.hpp"

#include "security.hpp"

namespace lib {

util::Task<util::Result<models::User>> require_local_pve_admin(AppState& state) {
  BV_CO_TRY(user, co_await signed_user(state));
  bool local = false;
  {
    auto g = co_await state.store_lock.lock();
    const auto& e = state.store->enrollment;
    // Both conditions must hold: an empty host together with an offline team file still counts as
    // a team membership.
    local = e.host.empty() && !e.offline_file;
  }
  if (!security::is_admin(user.role)) co_return util::fail("local administrator permission required");
  if (!local) co_return util::fail("PVE management is available only in the local administrator context");
  co_return std::move(user);
}

}  // namespace lib
