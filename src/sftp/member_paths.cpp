/*
 * Turns a requested path into a checked one inside a member's workspace, by comparing text first
 * and asking the file system second. `workspace` builds and resolves the member's folder;
 * `existing` and `destination` then take a path through lexical_candidate,
 * reject_symlink_components and a final canonical lookup that must still lie inside. All
 * comparisons go through `components`, so different spellings of one path compare equal. The
 * answer holds for the moment of the check and keeps no handle open.
 */
#include "sftp/member_paths.hpp"

#include <sys/stat.h>

#include <system_error>

namespace sftp::member_paths {

// A leading "/" becomes a component of its own, which keeps absolute and relative paths apart.
// "/a//./b/" gives "/", "a", "b", and "a/b" gives "a", "b".
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  const std::string& s = p.native();
  std::size_t i = 0;
  if (!s.empty() && s[0] == '/') out.push_back("/");
  while (i < s.size()) {
    while (i < s.size() && s[i] == '/') ++i;
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string c = s.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(std::move(c));
    i = j;
  }
  return out;
}

// Comparing whole components keeps "/w/ab" out of "/w/a", which a string prefix test would let in.
// Nothing is resolved here: "/w/../x" counts as inside "/w", so a caller with unresolved input has
// to deal with ".." itself.
bool lies_inside(const fs::path& p, const fs::path& base) {
  auto pc = components(p), bc = components(base);
  if (bc.size() > pc.size()) return false;
  for (std::size_t i = 0; i < bc.size(); ++i)
    if (pc[i] != bc[i]) return false;
  return true;
}

fs::path relative_to(const fs::path& workspace, const fs::path& path) {
  auto pc = components(path), wc = components(workspace);
  fs::path rel;
  // Skips as many components as the workspace has without comparing them, which is why the path
  // must already be known to lie inside.
  for (std::size_t i = wc.size(); i < pc.size(); ++i) rel /= pc[i];
  return rel.empty() ? fs::path(".") : rel;
}

util::Result<> ensure_real_directory(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the entry itself; following a link here would let one pass as the
  // directory it points to.
  auto st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) {
    if (st.type() != fs::file_type::not_found) return util::fail("could not inspect member workspace", ec.message());
    // A false return without an error means the directory appeared in the meantime, and that is
    // accepted.
    if (!fs::create_directory(path, ec) && ec) return util::fail("could not prepare member workspace", ec.message());
    if (::chmod(path.c_str(), 0700) != 0)
      return util::fail("could not protect member workspace", std::error_code(errno, std::system_category()).message());
    return {};
  }
  if (st.type() == fs::file_type::symlink) return util::fail("member workspace cannot be a symbolic link");
  if (st.type() != fs::file_type::directory) return util::fail("member workspace path is not a directory");
  // Applied on every call, so a directory that already existed with wider permissions is narrowed
  // to its owner too.
  if (::chmod(path.c_str(), 0700) != 0)
    return util::fail("could not protect member workspace", std::error_code(errno, std::system_category()).message());
  return {};
}

namespace {
// Allows ASCII letters, digits, "-" and "_". With no "/" and no ".", an id is always exactly one
// component and can never be "..".
bool safe_member_id(const std::string& id) {
  if (id.empty()) return false;
  for (unsigned char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}
}  // namespace

// Each level is made, resolved and compared with its resolved parent before the next one is built
// on it. Resolving the data directory first matters: if it is reached through a link, the
// children's canonical paths would otherwise not start with it.
util::Result<fs::path> workspace(const fs::path& data_dir, const std::string& member_id) {
  if (!safe_member_id(member_id)) return util::fail("signed-in account id is not a safe workspace name");
  std::error_code ec;
  auto data = fs::canonical(data_dir, ec);
  if (ec) return util::fail("could not resolve the application data directory", ec.message());
  BV_TRY_VOID(ensure_real_directory(data / "member-files"));
  auto files = fs::canonical(data / "member-files", ec);
  if (ec) return util::fail("could not resolve the member workspace directory", ec.message());
  if (!lies_inside(files, data)) return util::fail("member workspace directory escapes application data");
  BV_TRY_VOID(ensure_real_directory(files / member_id));
  auto mine = fs::canonical(files / member_id, ec);
  if (ec) return util::fail("could not resolve the member workspace", ec.message());
  if (!lies_inside(mine, files)) return util::fail("member workspace escapes its parent directory");
  return mine;
}

// Works on text alone and returns the path unchanged. The ".." check is needed after lies_inside,
// because "/w/u/../x" passes that prefix test.
util::Result<fs::path> lexical_candidate(const fs::path& ws, const fs::path& path) {
  if (!path.is_absolute() || !lies_inside(path, ws)) return util::fail("file path is outside the member workspace");
  for (auto& c : components(path))
    if (c == "..") return util::fail("file path contains an unsafe component");
  return path;
}

// Walks down from the workspace one component at a time: for /d/u and /d/u/a/b it inspects /d/u/a,
// then /d/u/a/b. The workspace itself is not inspected.
util::Result<> reject_symlink_components(const fs::path& ws, const fs::path& path, bool allow_missing_leaf) {
  if (!lies_inside(path, ws)) return util::fail("file path is outside the member workspace");
  auto pc = components(path);
  auto wc = components(ws);
  fs::path running = ws;
  for (std::size_t i = wc.size(); i < pc.size(); ++i) {
    const auto& c = pc[i];
    if (c == "." || c == ".." || c == "/" || c.empty()) return util::fail("file path contains an unsafe component");
    running /= c;
    std::error_code ec;
    auto st = fs::symlink_status(running, ec);
    if (ec || st.type() == fs::file_type::not_found) {
      bool missing = st.type() == fs::file_type::not_found;
      // Just the last component may be missing, so a new file is allowed but a new file in a
      // missing folder is not. A dangling link is no missing leaf: it exists as a link and is
      // refused below.
      if (allow_missing_leaf && missing && i + 1 == pc.size()) return {};
      if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      return util::fail("could not inspect member file path", ec.message());
    }
    if (st.type() == fs::file_type::symlink) return util::fail("symbolic links are not available in member workspaces");
  }
  return {};
}

util::Result<fs::path> existing(const fs::path& workspace, const fs::path& path) {
  std::error_code ec;
  auto ws = fs::canonical(workspace, ec);
  if (ec) return util::fail("could not resolve member workspace", ec.message());
  auto cand = lexical_candidate(ws, path);
  if (!cand) return util::fail(cand.error());
  BV_TRY_VOID(reject_symlink_components(ws, *cand, false));
  // Resolve the component form, so "//a/./b/" means "/a/b" even when b is a file.
  fs::path normal;
  for (auto& c : components(*cand)) normal /= c;
  // canonical needs the whole path to exist. Its result is compared again because the disk may
  // have changed since the link walk.
  auto canon = fs::canonical(normal, ec);
  if (ec) return util::fail("could not resolve member file path", ec.message());
  if (!lies_inside(canon, ws)) return util::fail("file path is outside the member workspace");
  return canon;
}

// The last name need not exist, so the parent is resolved and the name put back on. A name that
// does exist is accepted here; refusing to overwrite is left to the caller.
util::Result<fs::path> destination(const fs::path& workspace, const fs::path& path) {
  std::error_code ec;
  auto ws = fs::canonical(workspace, ec);
  if (ec) return util::fail("could not resolve member workspace", ec.message());
  auto cand = lexical_candidate(ws, path);
  if (!cand) return util::fail(cand.error());
  BV_TRY_VOID(reject_symlink_components(ws, *cand, true));
  auto pc = components(*cand);
  if (pc.size() < 2) return util::fail("file path has no parent directory");
  fs::path parent;
  for (std::size_t i = 0; i + 1 < pc.size(); ++i) parent /= pc[i];
  auto cparent = fs::canonical(parent, ec);
  if (ec) return util::fail("could not resolve destination directory", ec.message());
  // This also refuses the workspace itself as a destination: for /d/u the parent is /d, which lies
  // outside.
  if (!lies_inside(cparent, ws))
    return util::fail("destination is outside the member workspace");
  const std::string& name = pc.back();
  if (name.empty()) return util::fail("file path has no file name");
  if (name == "." || name == "..") return util::fail("file path has no safe file name");
  return cparent / name;
}

}  // namespace sftp::member_paths
