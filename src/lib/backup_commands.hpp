#pragma once
// The encrypted backup commands, "export_backup" and "import_backup", and the Google Drive
// account and storage commands ("gdrive_*").
#include <memory>

#include "backup/backup.hpp"
#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "util/app_handle.hpp"

namespace lib {

// The application as the backup export and import see it.
std::shared_ptr<backup::Installation> backup_installation(AppState& state, std::shared_ptr<logs::Host> logs);

// Also the Google Drive commands, which open the sign-in page through `app`.
void register_backup_commands(AppState& state, std::shared_ptr<logs::Host> logs,
                              std::shared_ptr<util::AppHandle> app, const AddCommandFn& add);

}  // namespace lib
