#pragma once
// The patch commands and patching's view of the running core.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "lib/state_host.hpp"
#include "patch/host.hpp"

namespace lib {

// Patching over the application state: targets from the store and the vault. Background passes
// and detached scans hold it by shared pointer.
class PatchHost final : public StateHost<patch::Host> {
 public:
  using StateHost::StateHost;
  util::Result<std::pair<ssh::SshTarget, std::string>> ssh_target(const Store& store,
                                                                  std::string_view server_id) override;
};

// Registers "list_patch_statuses", "scan_patches", "apply_patches" and "list_patch_history".
void register_patch_commands(AppState& state, std::shared_ptr<patch::Host> host, const AddCommandFn& add);

}  // namespace lib
