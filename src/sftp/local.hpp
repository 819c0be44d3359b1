#pragma once
// Local file work on this computer. With a workspace (a member), every change acts through a
// directory handle of the workspace opened beneath it with no symbolic link allowed on the way,
// so a link swapped in after the path checks cannot redirect a delete, a rename or a new folder.
// Without one (an admin), paths are used as passed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/fs_entry.hpp"
#include "util/result.hpp"

namespace sftp {

namespace fs = std::filesystem;

// $HOME, else $USERPROFILE, else "/".
std::string home();

// A file descriptor closed on scope exit.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// The folder holding `target`'s last name, opened as a handle, and that name. With a workspace
// the folder is opened beneath it (no "..", no symbolic link, no escape); `target` must be a
// checked path inside it. The error is the system's text.
struct ParentHandle {
  UniqueFd dir;
  std::string name;
};
util::Result<ParentHandle> open_parent(const std::optional<fs::path>& ws, const fs::path& target);
// As open_parent, for a target that must lie beneath `folder` (the folder the user chose): the
// path is checked after joining (no ".." on the way, `folder` a leading part of it) and the
// parent is opened with openat2 beneath `folder`, so neither a name nor a symbolic link leads
// out of it. `no_symlinks` refuses every link on the way (member workspaces).
util::Result<ParentHandle> open_parent_within(const fs::path& folder, const fs::path& target, bool no_symlinks);
// A folder opened for reading its entries, beneath the workspace when there is one.
util::Result<UniqueFd> open_dir(const std::optional<fs::path>& ws, const fs::path& dir);

// The rows of one folder. `display` is the folder's path as rows and messages show it.
util::Result<std::vector<models::FsEntry>> list_folder(const std::optional<fs::path>& ws, const fs::path& dir);

// The one change of each command, on checked paths ("could not prepare/delete/rename {}: {}").
util::Result<> make_folder(const std::optional<fs::path>& ws, const fs::path& target);
util::Result<> remove_entry(const std::optional<fs::path>& ws, const fs::path& target, bool is_dir);
// Never replaces: a name that exists, or appears meanwhile, is refused with
// "The destination already exists; choose a new name.".
util::Result<> rename_entry(const std::optional<fs::path>& ws, const fs::path& from, const fs::path& to);

// The system's text for an errno value.
std::string errno_text(int err);

}  // namespace sftp
