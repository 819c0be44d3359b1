#pragma once
// The member workspace: users whose role is not "admin" keep their local file work inside
// "member-files/<user id>" of the data directory. These rules turn a requested path into a checked
// one inside it. They touch only the file system, never a lock.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace sftp::member_paths {

namespace fs = std::filesystem;

// The path split into components: repeated and trailing separators and "." dropped, ".." kept.
std::vector<std::string> components(const fs::path& p);
// True when `base`'s components are a prefix of `p`'s (whole components compared).
bool lies_inside(const fs::path& p, const fs::path& base);

util::Result<> ensure_real_directory(const fs::path& path);
util::Result<fs::path> workspace(const fs::path& data_dir, const std::string& member_id);
util::Result<fs::path> lexical_candidate(const fs::path& workspace, const fs::path& path);
util::Result<> reject_symlink_components(const fs::path& workspace, const fs::path& path, bool allow_missing_leaf);
util::Result<fs::path> existing(const fs::path& workspace, const fs::path& path);
util::Result<fs::path> destination(const fs::path& workspace, const fs::path& path);

// The path relative to the workspace, "." for the workspace itself. `path` must lie inside it.
fs::path relative_to(const fs::path& workspace, const fs::path& path);

}  // namespace sftp::member_paths
