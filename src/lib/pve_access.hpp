#pragma once
// What every Proxmox VE command shares in the core: the local-administrator rule.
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

// The signed-in user when an administrator outside any team membership, else the refusal.
util::Task<util::Result<models::User>> require_local_pve_admin(AppState& state);

}  // namespace lib
