#pragma once
// Where an export puts its files and what it calls them, how a typed path is read, the owner-only
// write of bundles and key files, and the keychain entries a bundle carries.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.hpp"
#include "util/result.hpp"

namespace backup {

// The desktop's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, as xdg-user-dir reads it),
// else $HOME/Downloads when it is a folder, else the home folder. Never a folder inside the data
// directory: a user who wipes that folder to restore would delete the backup with it, so with no
// other folder the export is refused.
util::Result<std::filesystem::path> export_dir(const std::optional<std::filesystem::path>& data_dir);
// "brevane-{slug}-{time}" or "brevane-{time}", the time in UTC as %Y%m%d-%H%M%S.
std::string bundle_stem(const std::optional<std::string>& label);
std::string bundle_slug(std::string_view label);
std::filesystem::path expand_tilde(std::string_view text);
// Creates (0600) or truncates, writes, flushes to disk and narrows the bits to 0600; in place.
util::Result<void> write_private(const std::filesystem::path& path, std::string_view bytes);
// Writes a new bundle "{stem}.bvbundle" like write_private, never over an existing file: when that
// name (or its key file's) is taken, "{stem}-2", "{stem}-3", ...; answers the path written.
util::Result<std::filesystem::path> write_new_bundle(const std::filesystem::path& folder, const std::string& stem,
                                                     std::string_view bytes);
// Every keychain entry the store refers to, each once, in ascending byte order.
std::vector<std::string> vault_keys(const Store& store);

}  // namespace backup
