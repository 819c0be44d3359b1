/*
 * Works out the application's data folder from the environment and makes it accessible to its
 * owner only. Finding the path changes nothing on disk; ensure_data_dir joins that step with the
 * creation and the mode check.
 */
#include "platform/data_dir.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {
namespace {

// Unset and empty variables look the same to the callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

util::Result<std::filesystem::path> home_dir() {
  std::string home = env("HOME");
  if (!home.empty()) return std::filesystem::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return util::fail("cannot find the home folder of this user");
}

}  // namespace

util::Result<std::filesystem::path> data_dir_path() {
  // The override is the whole path, without kAppIdentifier added. A relative "data" started from
  // /srv becomes /srv/data.
  if (std::string over = env("BREVANE_DATA_DIR"); !over.empty()) {
    std::filesystem::path p(over);
    if (p.is_relative()) {
      std::error_code ec;
      p = std::filesystem::absolute(p, ec);
      if (ec) return util::fail("cannot resolve the data directory", ec.message());
    }
    return p.lexically_normal();
  }
  std::filesystem::path base;
  // XDG base directory rules: a relative value is ignored.
  if (std::string xdg = env("XDG_DATA_HOME"); !xdg.empty() && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    auto home = home_dir();
    if (!home) return util::fail(home.error());
    base = *home / ".local" / "share";
  }
  return (base / kAppIdentifier).lexically_normal();
}

util::Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) {
    // Only the parents are made here, with default permissions; the last folder gets 0700 from its
    // own mkdir, so it never exists with a wider mode first.
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return util::fail("cannot create the data directory " + dir.string(), ec.message());
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return util::fail("cannot create the data directory " + dir.string(), std::strerror(errno));
  struct stat st {};
  // EEXIST was accepted above, so the path may be a plain file. stat follows links, so a link to a
  // folder passes.
  if (::stat(dir.c_str(), &st) != 0)
    return util::fail("cannot read the data directory " + dir.string(), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return util::fail("the data directory " + dir.string() + " is not a folder");
  // The mask includes the setuid, setgid and sticky bits, so 0755 and 02700 are both reset to
  // 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return util::fail("cannot restrict the data directory " + dir.string(), std::strerror(errno));
  return {};
}

util::Result<std::filesystem::path> ensure_data_dir() {
  auto dir = data_dir_path();
  if (!dir) return dir;
  BV_TRY_VOID(ensure_private_dir(*dir));
  return dir;
}

}  // namespace platform
