#pragma once
// The encrypted backup commands: "export_backup" and "import_backup".
#include <memory>

#include "backup/backup.hpp"
#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"

namespace lib {

// The application as the backup export and import see it.
std::shared_ptr<backup::Installation> backup_installation(AppState& state, std::shared_ptr<logs::Host> logs);

void register_backup_commands(AppState& state, std::shared_ptr<logs::Host> logs, const AddCommandFn& add);

}  // namespace lib
