/*
 * Decides which paths are off limits, and measures, lists or deletes what lies on the disk. The
 * trash total, the folder size and the largest-files search share one recursive walk by directory
 * descriptors and differ in the visitor they hand it, which does the counting, chooses the folders
 * to enter and ends the walk on a deadline or a cancellation. Listing and emptying the trash start
 * from a one-level listing instead. Sizes are allocated blocks, not file lengths, and paths cross
 * between Qt strings and the system's bytes through NativePath.
 */
#include "monitor/disk_scanner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <climits>
#include <thread>
#include <unordered_set>

#include "foundation/defaults.hpp"
#include "foundation/file_system.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

// The home path is cleaned first, because the prefix tests compare text and a trailing slash or a
// ".." would make them miss.
DiskScanner::Rules::Rules(const QString& h) : home(QDir::cleanPath(h)) {
  for (const char* p : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/opt", "/proc", "/root",
                        "/run", "/sbin", "/snap", "/srv", "/sys", "/tmp", "/usr", "/var"})
    prefixes.append(QString::fromLatin1(p));
  prefixes << home + QStringLiteral("/.cache") << home + QStringLiteral("/.local/share/Trash")
           << home + QStringLiteral("/.local/share/flatpak");
}

namespace {
// Compares by whole components: "/usr/lib" is under "/usr" but "/usrlocal" is not, because the
// character after the prefix must be a slash. The root needs its own case, since its slash is
// already part of the prefix.
bool under(const QString& path, const QString& prefix) {
  return path == prefix ||
         (path.startsWith(prefix) && path.size() > prefix.size() && path[prefix.size()] == '/') ||
         (prefix == QLatin1String("/") && path.startsWith('/'));
}
}  // namespace

bool DiskScanner::Rules::isProtected(const QString& raw) const {
  const QString path = QDir::cleanPath(raw);
  const bool inHome = under(path, home);
  for (const QString& p : prefixes) {
    // With the home at /var/home/u, the file /var/home/u/a.txt skips the /var prefix, while
    // /var/log lies outside the home and still meets it. Prefixes inside the home, such as its
    // .cache, stay in force.
    if (inHome && under(home, p)) continue;  // a system prefix at or above the home folder
    if (under(path, p)) return true;
  }
  // Each component is tested, the last one too, so a ".git" folder is itself protected and not
  // just its contents; the same holds for packages below.
  for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (protectedComponents().contains(piece)) return true;
  return isInsidePackage(path);
}

// Tests the path as written and then the place it resolves to, so a link in the home that points
// into /usr is protected although its own path is not. If realpath fails, the first test alone
// decides.
bool DiskScanner::Rules::isProtectedResolvingLinks(const QString& path) const {
  if (isProtected(path)) return true;
  char buffer[PATH_MAX];
  return ::realpath(NativePath::encode(path).constData(), buffer) && isProtected(NativePath::decode(buffer));
}

const DiskScanner::Rules& DiskScanner::rules() {
  static const Rules r(UserPaths::home());
  return r;
}

const QSet<QString>& DiskScanner::protectedComponents() {
  static const QSet<QString> set{".git",    ".svn",   ".hg",   "node_modules",  "DerivedData",
                                 "Pods",    ".build", ".venv", "site-packages", "Backups.backupdb",
                                 ".Trashes"};
  return set;
}

const QSet<QString>& DiskScanner::packageExtensions() {
  static const QSet<QString> set{"app",           "framework",    "bundle",      "plugin",    "kext",
                                 "photoslibrary", "musiclibrary", "tvlibrary",   "fcpbundle", "logicx",
                                 "pvm",           "xcodeproj",    "xcworkspace", "rtfd",      "sparsebundle"};
  return set;
}

// The text after the last dot is compared in lower case, so "Trip.RTFD" matches "rtfd".
bool DiskScanner::isPackageName(const QString& name) {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 && packageExtensions().contains(name.mid(dot + 1).toLower());
}

bool DiskScanner::isInsidePackage(const QString& path) {
  for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (isPackageName(piece)) return true;
  return false;
}

VolumeFacts DiskScanner::facts(const QString& path) {
  const auto usage = VolumeUsage::of(path);
  if (!usage) return {};
  return VolumeFacts{usage->total, usage->free, usage->available, usage->available};
}

// For 100,000 entries the gentle pace pauses 781 times for 30 ms, about 23 seconds in all, and the
// manual pace 195 times for 13 ms, about 2.5 seconds.
DiskScanner::Pace DiskScanner::Pace::of(DiskPace p) {
  using namespace std::chrono;
  return p == DiskPace::gentle ? Pace{128, milliseconds(30), seconds(600)}
                               : Pace{512, milliseconds(13), seconds(120)};
}

namespace {

// Depth-first walk below an open directory, without following links. `visit` gets each entry's
// parent descriptor, name and lstat; it returns false to stop the whole walk, and tells through
// `enter` whether a directory is walked into.
template <class Visit>
bool walk(int dirfd, const QByteArray& dirPath, Visit& visit) {
  // On success the stream owns the descriptor and closedir closes it. A failure returns true, so
  // the walk passes over this folder and goes on with its siblings.
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return true;
  }
  bool go = true;
  while (go) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool enter = false;
    if (!visit(dirPath, e->d_name, st, enter)) {
      go = false;
      break;
    }
    if (enter && S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW repeats the type check at opening time, in case the entry became a link after
      // fstatat. Each level keeps its descriptor open while its children are walked, so a deeper
      // tree needs more descriptors at once.
      const int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) go = walk(child, dirPath + '/' + e->d_name, visit);
    }
  }
  ::closedir(d);
  return go;
}

// Unlike the walk, this follows a link at the folder itself.
int openFolder(const QString& path) {
  return ::open(NativePath::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

TrashInfo DiskScanner::trashInfo(const QString& trashFolder, double budgetSeconds) {
  TrashInfo info;
  const int fd = openFolder(trashFolder + QStringLiteral("/files"));
  if (fd < 0) return info;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(budgetSeconds);
  auto visit = [&](const QByteArray&, const char*, const struct stat& st, bool& enter) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    enter = true;
    if (S_ISREG(st.st_mode)) {
      // st_blocks counts units of 512 bytes whatever the file system's own block size: 8 blocks
      // are 4096 bytes.
      info.size += qint64(st.st_blocks) * 512;
      ++info.count;
    }
    return true;
  };
  walk(fd, {}, visit);
  return info;
}

// The whole list is read before returning, so callers can delete the entries without disturbing an
// open directory stream. A folder that cannot be opened gives an empty list.
QStringList DiskScanner::entries(const QString& folder) {
  QStringList out;
  const int fd = openFolder(folder);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return out;
  }
  const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
    out.append(prefix + NativePath::decode(e->d_name));
  }
  ::closedir(d);
  return out;
}

bool DiskScanner::emptyTrash(const QString& trashFolder) {
  bool ok = true;
  for (const char* sub : {"/files", "/info"}) {
    const QString folder = trashFolder + QLatin1String(sub);
    for (const QString& entry : entries(folder)) FileSystemService::removeTree(entry);
    // Success is judged by listing the folder again, not by the removals themselves.
    ok = ok && entries(folder).isEmpty();
  }
  return ok;
}

QStringList DiskScanner::removeFromTrash(const QString& trashFolder, const QStringList& items) {
  const QString files = trashFolder + QStringLiteral("/files/");
  QStringList left;
  for (const QString& item : items) {
    const QString name = item.startsWith(files) ? item.mid(files.size()) : QString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) {
      left.append(item);
      continue;
    }
    FileSystemService::removeTree(item);
    struct stat st {};
    // lstat asks about the item itself, so a dangling link that could not be removed still counts
    // as present.
    if (::lstat(NativePath::encode(item).constData(), &st) == 0) {
      left.append(item);
      continue;
    }
    ::unlink(NativePath::encode(trashFolder + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"))
                 .constData());
  }
  return left;
}

QList<DiskScanner::TrashItem> DiskScanner::trashItems(const QString& trashFolder, double budgetSeconds) {
  QList<TrashItem> out;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(qint64(budgetSeconds * 1000));
  const CancelFlag never;
  for (const QString& path : entries(trashFolder + QStringLiteral("/files"))) {
    struct stat st {};
    if (::lstat(NativePath::encode(path).constData(), &st) != 0) continue;
    qint64 size = qint64(st.st_blocks) * 512;
    bool partial = false;
    if (S_ISDIR(st.st_mode)) {
      // The clock is read only at every 512th entry, so a folder with fewer entries is measured to
      // its end even after the deadline and is not marked partial.
      const Sum sum = allocatedSize(path, deadline, never, DiskPace::manual);
      size = sum.bytes;
      partial = !sum.complete;
    }
    std::optional<QString> origin;
    QFile record(trashFolder + QStringLiteral("/info/") + FileSystemService::lastComponent(path) +
                 QStringLiteral(".trashinfo"));
    if (record.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : record.read(64 * 1024).split('\n'))
        if (line.startsWith("Path=")) {
          // "Path=/home/u/a%20b.txt" gives "/home/u/a b.txt". The escapes are turned into bytes
          // before the text is decoded, because one character may span several of them.
          origin = NativePath::decode(QByteArray::fromPercentEncoding(line.mid(5).trimmed()));
          break;
        }
    }
    out.append({path, size, partial, origin});
  }
  return out;
}

DiskScanner::Sum DiskScanner::allocatedSize(const QString& folder,
                                            std::chrono::steady_clock::time_point deadline,
                                            const CancelFlag& flag, DiskPace pace) {
  Sum sum;
  const int fd = openFolder(folder);
  if (fd < 0) return sum;
  const Pace p = Pace::of(pace);
  // Inode numbers are unique only within one file system, so the device belongs to the key.
  struct Key {
    dev_t dev;
    ino_t ino;
    bool operator==(const Key&) const = default;
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      return std::hash<quint64>()(quint64(k.ino) * 31 + quint64(k.dev));
    }
  };
  std::unordered_set<Key, Hash> seen;
  qint64 items = 0;
  auto visit = [&](const QByteArray&, const char* name, const struct stat& st, bool& enter) {
    if (flag.isCancelled()) {
      sum.complete = false;
      return false;
    }
    if (++items % p.pauseEvery == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        sum.complete = false;
        return false;
      }
      const auto before = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(p.pause);
      // Measured rather than added up from the pace, because a sleep can last longer than asked.
      sum.paused += std::chrono::steady_clock::now() - before;
    }
    // A package folder is listed but not entered.
    enter = S_ISDIR(st.st_mode) && !isPackageName(NativePath::decode(name));
    if (!S_ISREG(st.st_mode)) return true;
    // Only files with several names enter the set, which keeps it small.
    if (st.st_nlink > 1 && !seen.insert(Key{st.st_dev, st.st_ino}).second) return true;
    sum.bytes += qint64(st.st_blocks) * 512;
    return true;
  };
  walk(fd, {}, visit);
  return sum;
}

// An empty list means the search ended without a find; nullopt means it was cancelled or the home
// could not be opened.
std::optional<QList<DiskScanner::Largest>> DiskScanner::largestFiles(const Rules& rules, int limit,
                                                                     const CancelFlag& flag,
                                                                     qint64 threshold) {
  QList<Largest> found;
  if (flag.isCancelled()) return std::nullopt;
  const int fd = openFolder(rules.home);
  if (fd < 0) return std::nullopt;
  qint64 items = 0;
  bool cancelled = false;
  auto visit = [&](const QByteArray& dir, const char* raw, const struct stat& st, bool& enter) {
    if (++items % 256 == 0 && flag.isCancelled()) {
      cancelled = true;
      return false;
    }
    const bool isDir = S_ISDIR(st.st_mode);
    // Tested before the path is built, so small files cost no string work. Length decides what
    // takes part and blocks decide the rank: a sparse file 5 GB long with 200 MB allocated passes
    // and is listed as 200 MB.
    if (!isDir && !(S_ISREG(st.st_mode) && st.st_size > threshold && st.st_blocks > 0)) return true;
    const QString path = NativePath::decode(dir + '/' + raw);
    // `enter` is still false here, so a protected folder is left out with all its contents.
    if (rules.isProtected(path)) return true;
    enter = isDir;
    if (!isDir && !isCloudPlaceholder(path)) found.append({path, qint64(st.st_blocks) * 512});
    return true;
  };
  walk(fd, NativePath::encode(rules.home), visit);
  // Asks the flag once more, for a cancellation that came after the last check at a multiple of
  // 256.
  if (cancelled || flag.isCancelled()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(),
                   [](const Largest& a, const Largest& b) { return a.size > b.size; });
  if (found.size() > limit) found.resize(std::max(limit, 0));
  return found;
}

}  // namespace navrillo
