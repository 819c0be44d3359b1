/*
 * Holds picked paths as a mutex-guarded multiset of normalised absolute paths; grant adds entries
 * and take uses up one, so a path granted twice can be taken twice.
 */
#include "platform/picked_paths.hpp"

#include <filesystem>

namespace platform {

PickedPaths& PickedPaths::shared() {
  static PickedPaths set;
  return set;
}

std::string PickedPaths::normal(std::string_view path) {
  // Works on the text alone: "/a/b/../c" becomes "/a/c", with no symbolic link resolved.
  return std::filesystem::path(path).lexically_normal().string();
}

void PickedPaths::grant(const std::vector<std::string>& paths) {
  std::lock_guard lock(m_);
  for (const auto& p : paths)
    if (!p.empty() && std::filesystem::path(p).is_absolute()) granted_.insert(normal(p));
}

bool PickedPaths::take(std::string_view path) {
  std::lock_guard lock(m_);
  auto it = granted_.find(normal(path));
  if (it == granted_.end()) return false;
  granted_.erase(it);
  return true;
}

void PickedPaths::clear() {
  std::lock_guard lock(m_);
  granted_.clear();
}

}  // namespace platform
