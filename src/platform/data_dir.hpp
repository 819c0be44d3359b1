#pragma once
// Where the application keeps its state: one folder per operating-system user.
#include <filesystem>

#include "util/result.hpp"

namespace platform {

// The application identifier; the data folder is named after it.
inline constexpr const char* kAppIdentifier = "com.morvenly.brevane";

// BREVANE_DATA_DIR when set and not empty; otherwise $XDG_DATA_HOME (an absolute path, else
// ~/.local/share) joined with the application identifier. Nothing is created.
util::Result<std::filesystem::path> data_dir_path();

// Creates the folder (and missing parents) and makes sure it is readable by its owner only (0700).
util::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// data_dir_path() followed by ensure_private_dir().
util::Result<std::filesystem::path> ensure_data_dir();

}  // namespace platform
