#pragma once
// The wrappers of the file commands: SFTP on managed servers, local files, the native view, and
// the terminal upload. Registering them also sets up the file bridge and ties the SFTP connection
// cache and the bridge to the connection teardown.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "util/app_handle.hpp"

namespace lib {

void register_file_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add);

}  // namespace lib
