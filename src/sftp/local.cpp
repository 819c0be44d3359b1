/*
 * Lists, creates, deletes and renames local files relative to open directory handles instead of
 * full paths. The change functions split the target into a parent folder and a last name, open the
 * parent through open_in_scope, and then run one *at system call on that pair. Listing opens the
 * folder itself by the same route. Failures come back as text built from errno, prefixed with the
 * path in lossy UTF-8, while the system calls receive the raw bytes.
 */
#include "sftp/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

#include "sftp/member_paths.hpp"
#include "util/text.hpp"

namespace sftp {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// The old descriptor is closed before the new one is taken over, and the source is left at -1 so
// that its destructor closes nothing. Without the self-check, a self-move would close the
// descriptor and then keep its stale number.
UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// A variable that is unset or not valid UTF-8 is passed over for the next one, so the result can
// be used as text.
std::string home() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(var);
    if (v && util::is_valid_utf8(v)) return v;
  }
  return "/";
}

namespace {

// openat2 beneath `root` with no symbolic link anywhere on the way. ENOSYS on kernels without it.
int open_beneath(int root, const std::string& rel, int flags, bool no_symlinks = true) {
  // Value-initialised because openat2 rejects a nonzero mode when nothing is being created.
  open_how how{};
  how.flags = std::uint64_t(flags | O_CLOEXEC);
  // With RESOLVE_BENEATH the kernel reports EXDEV when the path would leave `root`; with
  // RESOLVE_NO_SYMLINKS it reports ELOOP on any link. The callers turn these two codes into their
  // own messages.
  how.resolve = RESOLVE_BENEATH | (no_symlinks ? RESOLVE_NO_SYMLINKS : 0);
  return int(::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how));
}

// Without a workspace the folder is opened as given, an empty path meaning the current directory.
// With one, the workspace is opened first and the rest is resolved below that handle: for
// workspace /d/u and folder /d/u/a/b the kernel is asked for "a/b", and for the workspace itself
// ".".
util::Result<UniqueFd> open_in_scope(const std::optional<fs::path>& ws, const fs::path& dir, int flags) {
  if (!ws) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), flags | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return util::fail(errno_text(errno));
    return UniqueFd(fd);
  }
  // O_NOFOLLOW covers the last component of the workspace path, which the lookup beneath the
  // handle would not check.
  int root = ::open(ws->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (root < 0) return util::fail(errno_text(errno));
  UniqueFd r(root);
  if (!member_paths::lies_inside(dir, *ws)) return util::fail("file path is outside the member workspace");
  int fd = open_beneath(r.get(), member_paths::relative_to(*ws, dir).string(), flags | O_DIRECTORY);
  if (fd < 0) {
    if (errno == ENOSYS) return util::fail("confined file access is not supported on this platform");
    if (errno == ELOOP) return util::fail("symbolic links are not available in member workspaces");
    if (errno == EXDEV) return util::fail("file path is outside the member workspace");
    return util::fail(errno_text(errno));
  }
  return UniqueFd(fd);
}

// Times before 1970 become 0, since a negative value would wrap to a huge unsigned one.
std::uint64_t mtime_of(const struct stat& st) { return st.st_mtim.tv_sec > 0 ? std::uint64_t(st.st_mtim.tv_sec) : 0; }

// Deletes `name` below `parent`, folders with everything in them; links are removed, never followed.
int remove_tree(int parent, const std::string& name) {
  // O_DIRECTORY with O_NOFOLLOW makes the open itself tell folders from the rest: a plain file or
  // a link fails with ENOTDIR or ELOOP and is then unlinked by name.
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
    return errno;
  }
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // Saved first because close may overwrite errno. On success the DIR owns `fd`, and closedir
    // closes it.
    int e = errno;
    ::close(fd);
    return e;
  }
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      if (errno) err = errno;
      break;
    }
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
      break;
    }
    // The first failure stops the walk at every level, so entries deleted before it stay deleted
    // and the enclosing folders remain.
    if (S_ISDIR(st.st_mode)) {
      if ((err = remove_tree(::dirfd(d), n))) break;
    } else if (::unlinkat(::dirfd(d), n.c_str(), 0) != 0) {
      err = errno;
      break;
    }
  }
  ::closedir(d);
  if (err) return err;
  // The folder goes last because AT_REMOVEDIR works on an empty one. An entry added meanwhile
  // makes this fail.
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

}  // namespace

// "/w/a/b" gives a handle on "/w/a" and the name "b"; a bare "b" gives the current directory. An
// empty path or "/" has no last name and fails with EINVAL. An O_PATH handle is enough, as it
// serves just as the base for *at calls.
util::Result<ParentHandle> open_parent(const std::optional<fs::path>& ws, const fs::path& target) {
  auto comps = member_paths::components(target);
  if (comps.empty() || comps.back() == "/") return util::fail(errno_text(EINVAL));
  ParentHandle out;
  out.name = comps.back();
  fs::path parent;
  for (std::size_t i = 0; i + 1 < comps.size(); ++i) parent /= comps[i];
  auto fd = open_in_scope(ws, parent.empty() ? fs::path(".") : parent, O_PATH);
  if (!fd) return util::fail(fd.error());
  out.dir = std::move(*fd);
  return out;
}

// For folder /h/u and target /h/u/a/b.txt, "a" is opened beneath /h/u and the name is "b.txt". A
// target equal to the folder is refused, because it has no name below it.
util::Result<ParentHandle> open_parent_within(const fs::path& folder, const fs::path& target, bool no_symlinks) {
  const std::string shown = util::lossy_utf8(target.native());
  auto outside = [&] { return util::fail(fmt::format("{} is outside the chosen folder", shown)); };
  auto fc = member_paths::components(folder), tc = member_paths::components(target);
  if (fc.empty() || tc.size() <= fc.size() || !member_paths::lies_inside(target, folder)) return outside();
  for (std::size_t i = fc.size(); i < tc.size(); ++i)
    if (tc[i] == "..") return outside();
  for (auto& c : fc)
    if (c == "..") return outside();
  // The chosen folder may itself be reached through a link, as O_NOFOLLOW is not set; the
  // confinement starts at the directory this resolves to.
  int root = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return util::fail(errno_text(errno));
  UniqueFd r(root);
  fs::path rel;
  for (std::size_t i = fc.size(); i + 1 < tc.size(); ++i) rel /= tc[i];
  ParentHandle out;
  out.name = tc.back();
  // A target directly in the folder leaves `rel` empty, and openat2 fails on an empty path, hence
  // ".".
  int fd = open_beneath(r.get(), rel.empty() ? std::string(".") : rel.string(), O_PATH | O_DIRECTORY, no_symlinks);
  if (fd < 0) {
    if (errno == ENOSYS) return util::fail("confined file access is not supported on this platform");
    if (errno == EXDEV) return outside();
    // When links are allowed, ELOOP means a chain too long or circular, so it falls through to the
    // system's text.
    if (errno == ELOOP && no_symlinks) return util::fail("symbolic links are not available in member workspaces");
    return util::fail(errno_text(errno));
  }
  out.dir = UniqueFd(fd);
  return out;
}

util::Result<UniqueFd> open_dir(const std::optional<fs::path>& ws, const fs::path& dir) {
  // O_RDONLY rather than O_PATH, because entries cannot be read through an O_PATH descriptor.
  return open_in_scope(ws, dir, O_RDONLY);
}

util::Result<std::vector<models::FsEntry>> list_folder(const std::optional<fs::path>& ws, const fs::path& dir) {
  const std::string shown = util::lossy_utf8(dir.native());
  auto fd = open_dir(ws, dir);
  if (!fd) return util::fail(fmt::format("could not read {}: {}", shown, fd.error().message));
  DIR* d = ::fdopendir(fd->get());
  if (!d) return util::fail(fmt::format("could not read {}: {}", shown, errno_text(errno)));
  // The DIR owns the descriptor from here. Releasing it any earlier would leak it when fdopendir
  // fails; not releasing it would close it twice.
  fd->release();
  std::vector<models::FsEntry> rows;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* de = ::readdir(d);
    if (!de) {
      err = errno;
      break;
    }
    std::string n = de->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    // Links are described as themselves, so a link to a folder has is_dir false and is_symlink
    // true, and its size is that of the link.
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished meanwhile
    models::FsEntry e;
    e.name = util::lossy_utf8(n);
    e.path = util::lossy_utf8((dir / n).native());
    e.is_dir = S_ISDIR(st.st_mode);
    e.is_symlink = S_ISLNK(st.st_mode);
    e.size = e.is_dir ? 0 : std::uint64_t(st.st_size);
    e.modified = mtime_of(st);
    rows.push_back(std::move(e));
  }
  ::closedir(d);
  // A walk that broke off is an error, not a shorter listing.
  if (err) return util::fail(fmt::format("could not read {}: {}", shown, errno_text(err)));
  return rows;
}

util::Result<> make_folder(const std::optional<fs::path>& ws, const fs::path& target) {
  const std::string shown = util::lossy_utf8(target.native());
  auto p = open_parent(ws, target);
  if (!p) return util::fail(fmt::format("could not prepare {}: {}", shown, p.error().message));
  // One level is created: a missing parent has already failed in open_parent, and an existing name
  // fails with EEXIST. The process umask narrows 0777.
  if (::mkdirat(p->dir.get(), p->name.c_str(), 0777) != 0)
    return util::fail(fmt::format("could not prepare {}: {}", shown, errno_text(errno)));
  return {};
}

util::Result<> remove_entry(const std::optional<fs::path>& ws, const fs::path& target, bool is_dir) {
  const std::string shown = util::lossy_utf8(target.native());
  auto p = open_parent(ws, target);
  if (!p) return util::fail(fmt::format("could not inspect {}: {}", shown, p.error().message));
  struct stat st;
  if (::fstatat(p->dir.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return util::fail(fmt::format("could not inspect {}: {}", shown, errno_text(errno)));
  int err = 0;
  // The tree is deleted when both the caller and the disk say folder. If the caller said file but
  // a folder is there now, the plain unlink below fails and the contents stay.
  if (S_ISDIR(st.st_mode) && is_dir) {
    err = remove_tree(p->dir.get(), p->name);
  } else if (::unlinkat(p->dir.get(), p->name.c_str(), 0) != 0) {
    err = errno;
  }
  if (err) return util::fail(fmt::format("could not delete {}: {}", shown, errno_text(err)));
  return {};
}

util::Result<> rename_entry(const std::optional<fs::path>& ws, const fs::path& from, const fs::path& to) {
  const std::string shown = util::lossy_utf8(from.native());
  auto src = open_parent(ws, from);
  if (!src) return util::fail(fmt::format("could not rename {}: {}", shown, src.error().message));
  auto dst = open_parent(ws, to);
  if (!dst) return util::fail(fmt::format("could not rename {}: {}", shown, dst.error().message));
  struct stat st;
  // Gives the friendly message early, also for a dangling link, since links are not followed.
  // RENAME_NOREPLACE below is what decides, because a name can appear between this check and the
  // rename.
  if (::fstatat(dst->dir.get(), dst->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return util::fail("The destination already exists; choose a new name.");
  if (::syscall(SYS_renameat2, src->dir.get(), src->name.c_str(), dst->dir.get(), dst->name.c_str(),
                RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EEXIST) return util::fail("The destination already exists; choose a new name.");
    return util::fail(fmt::format("could not rename {}: {}", shown, errno_text(e)));
  }
  return {};
}

}  // namespace sftp
