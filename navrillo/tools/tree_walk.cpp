/*
 * Lists a folder tree depth first with a stack of pending folders instead of recursion, and hands
 * each entry to the visitor as soon as it is read. Each folder is listed to its end, and its
 * subfolders are held back until then, so siblings are reported before the contents of any of
 * them. The walk and the single-path query share one routine for attributes, so both classify an
 * entry alike.
 */
#include "tools/tree_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "foundation/native_path.hpp"

namespace navrillo {
namespace {

// The name is resolved against the open directory, or as a plain path with AT_FDCWD. When statx
// fails the entry keeps its defaults: type unknown, size 0, no date, attributesRead false.
void fill(TreeEntry& entry, int dirfd, const char* name) {
  struct statx sx {};
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &sx) != 0) return;
  const mode_t mode = sx.stx_mode;
  entry.type = S_ISREG(mode)                    ? TreeEntry::Type::file
               : S_ISDIR(mode)                  ? TreeEntry::Type::directory
               : S_ISLNK(mode)                  ? TreeEntry::Type::symlink
               : S_ISFIFO(mode)                 ? TreeEntry::Type::pipe
               : S_ISSOCK(mode)                 ? TreeEntry::Type::socket
               : S_ISCHR(mode) || S_ISBLK(mode) ? TreeEntry::Type::device
                                                : TreeEntry::Type::other;
  entry.size = S_ISDIR(mode) ? 0 : qint64(sx.stx_size);
  entry.attributesRead = true;
  // The date is stored only if the kernel says it supplied one; 2 s and 5 ns become 2000000005.
  if (sx.stx_mask & STATX_MTIME)
    entry.modifiedNs = qint64(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
}

struct Frame {
  QString path;
  QString relative;
};

}  // namespace

TreeEntry statEntry(const QString& path) {
  TreeEntry entry;
  entry.path = path;
  // For "/a/b" the last slash is at 1 + 1 = 2, so the name starts at 3; without a slash, -1 + 1 =
  // 0 keeps the whole text.
  entry.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  fill(entry, AT_FDCWD, NativePath::encode(path).constData());
  return entry;
}

TreeWalkResult walkTree(const QString& root, const TreeWalkOptions& options,
                        const std::function<bool(const TreeEntry&)>& visit) {
  TreeWalkResult result;
  std::vector<Frame> stack{{root, {}}};
  while (!stack.empty()) {
    const Frame frame = std::move(stack.back());
    stack.pop_back();
    DIR* dir = ::opendir(NativePath::encode(frame.path).constData());
    if (!dir) {
      result.unreadable.append(frame.path);
      continue;
    }
    std::vector<Frame> below;
    // A root of "/" already ends in a slash; adding another would give "//etc".
    const QString prefix = frame.path.endsWith(QLatin1Char('/')) ? frame.path : frame.path + QLatin1Char('/');
    while (const dirent* d = ::readdir(dir)) {
      const char* raw = d->d_name;
      if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
      if (options.skipHidden && raw[0] == '.') continue;
      TreeEntry entry;
      entry.name = NativePath::decode(raw);
      entry.path = prefix + entry.name;
      if (options.relativePaths)
        entry.relative =
            frame.relative.isEmpty() ? entry.name : frame.relative + QLatin1Char('/') + entry.name;
      const unsigned char t = d->d_type;
      if (!options.attributes && t != DT_UNKNOWN) {
        entry.type = t == DT_REG                  ? TreeEntry::Type::file
                     : t == DT_DIR                ? TreeEntry::Type::directory
                     : t == DT_LNK                ? TreeEntry::Type::symlink
                     : t == DT_FIFO               ? TreeEntry::Type::pipe
                     : t == DT_SOCK               ? TreeEntry::Type::socket
                     : t == DT_CHR || t == DT_BLK ? TreeEntry::Type::device
                                                  : TreeEntry::Type::other;
      } else {
        // Also reached without `attributes` when the file system reports DT_UNKNOWN, since the
        // type decides whether to descend.
        fill(entry, ::dirfd(dir), raw);
      }
      if (!visit(entry)) {
        ::closedir(dir);
        result.stopped = true;
        return result;
      }
      // Links have the type symlink and failed reads stay unknown, so neither is entered.
      if (options.recursive && entry.type == TreeEntry::Type::directory)
        below.push_back({entry.path, entry.relative});
    }
    ::closedir(dir);
    // Pushed in reverse so the first subfolder listed is walked first.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
  return result;
}

}  // namespace navrillo
