#pragma once
// The integration commands: list, connect (with the mail and Proxmox VE connection checks and the
// secret kept in the vault) and disconnect.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "models/integration.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

// How long the mail server may take to accept a connection check.
inline constexpr std::chrono::seconds kMailCheckLimit{15};

util::Task<util::Result<std::vector<models::Integration>>> list_integrations(AppState& state);
util::Task<util::Result<models::Integration>> connect_integration(AppState& state,
                                                                  std::shared_ptr<logs::Host> logs,
                                                                  std::string kind,
                                                                  std::map<std::string, std::string> config);
util::Task<util::Result<void>> disconnect_integration(AppState& state, std::shared_ptr<logs::Host> logs,
                                                      std::string id);

// Registers "list_integrations", "connect_integration" and "disconnect_integration".
void register_integration_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                                   const AddCommandFn& add);

}  // namespace lib
