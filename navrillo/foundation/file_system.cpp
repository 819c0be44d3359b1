#include "foundation/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPixmap>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/background.hpp"
#include "foundation/defaults.hpp"
#include "foundation/desktop_services.hpp"
#include "foundation/localization.hpp"
#include "foundation/native_path.hpp"
#include "foundation/type_by_name.hpp"
#include "foundation/volume_usage.hpp"

namespace navrillo {
namespace {

QByteArray enc(const QString& path) {
  return NativePath::encode(path);
}

QString quoted(const QString& name) {
  return QStringLiteral("“") + NativePath::display(name) + QStringLiteral("”");
}

FileSystemError platformError(int code, const QString& path, const char* verb) {
  return FileSystemError::platform(code, quoted(FileSystemService::lastComponent(path)) +
                                             QStringLiteral(" could not be ") + QLatin1String(verb));
}

std::optional<QDateTime> fromTimespec(const timespec& ts) {
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, Qt::UTC);
}

const QMimeDatabase& mimeDatabase() {
  static const QMimeDatabase db;
  return db;
}

// Fills an item from one statx of the entry, and a second only for a link, whose target's facts it
// shows when the target exists (so a link to a folder opens as that folder). The listing asks for
// the fields the item needs and lets network file systems answer from their cache.
FileItem itemFrom(const QString& path, const QString& name, int dirfd, const char* entry,
                  TypeLookup& typeOf) {
  FileItem item;
  item.url = path;
  item.name = NativePath::display(name);
  item.isHidden = name.startsWith(QLatin1Char('.'));
  constexpr unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  struct statx sx {};
  if (::statx(dirfd, entry, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, mask, &sx) != 0) return item;
  item.isSymbolicLink = S_ISLNK(sx.stx_mode);
  if (item.isSymbolicLink) {
    struct statx target {};
    if (::statx(dirfd, entry, AT_STATX_DONT_SYNC, mask, &target) == 0) sx = target;
  }
  item.isDirectory = S_ISDIR(sx.stx_mode);
  item.size = item.isDirectory ? 0 : qint64(sx.stx_size);
  item.posixPermissions = int(sx.stx_mode & 0777);
  item.modified = fromTimespec(timespec{sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec});
  if (sx.stx_mask & STATX_BTIME)
    item.addedOn = fromTimespec(timespec{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec});
  if (item.isDirectory) {
    item.contentType = QStringLiteral("inode/directory");
  } else {
    item.contentType = typeOf(name);
  }
  return item;
}

// Removes a tree this process created (after a failed copy); errors are ignored on purpose: the
// caller reports the copy's own failure.
// Entries listed in `keep` stay, and with them the folders that hold them (their rmdir fails).
void removeTree(const QByteArray& path, const QList<QByteArray>& keep = {}) {
  if (keep.contains(path)) return;
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.constData())) {
      while (dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        removeTree(path + '/' + e->d_name, keep);
      }
      ::closedir(d);
    }
    ::rmdir(path.constData());
  } else {
    ::unlink(path.constData());
  }
}

std::mutex chunkHookLock;
std::function<void()> chunkHook;

void afterChunk() {
  std::function<void()> hook;
  {
    const std::lock_guard held(chunkHookLock);
    hook = chunkHook;
  }
  if (hook) hook();
}

bool stopped(const CopyControl* control) {
  return control && control->isCancelled && control->isCancelled();
}

void advance(const CopyControl* control, qint64 bytes) {
  if (control && control->advanced && bytes > 0) control->advanced(bytes);
}

// Pieces of at most 8 MiB: a cancellation and the progress are seen between them.
constexpr off_t kPiece = off_t(8) << 20;

// Copies the bytes [from, to) of `in` to the same offsets of `out`, in the kernel while the file
// systems allow it (no trip through user memory), else by reading and writing. Sets `*end` to
// where the data stopped: `to`, or less when the source shrank meanwhile.
int copyRange(int in, int out, off_t from, off_t to, bool* inKernel, off_t* end, const CopyControl* control) {
  std::vector<char> buffer;
  off_t at = from;
  while (at < to) {
    if (stopped(control)) return ECANCELED;
    const size_t want = size_t(std::min(kPiece, to - at));
    ssize_t n = -1;
    if (*inKernel) {
      loff_t inOff = at, outOff = at;
      n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                    errno == ETXTBSY || errno == EPERM)) {
        *inKernel = false;
        continue;
      }
      if (n < 0) return errno;
    } else {
      if (buffer.empty()) buffer.resize(size_t(1) << 20);
      n = ::pread(in, buffer.data(), std::min(want, buffer.size()), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      for (ssize_t off = 0; off < n;) {
        const ssize_t w = ::pwrite(out, buffer.data() + off, size_t(n - off), at + off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        off += w;
      }
    }
    if (n == 0) break;  // the source shrank while it was copied
    at += n;
    advance(control, n);
    afterChunk();
  }
  *end = at;
  return 0;
}

// Copies the file's data: as a reflink where the file system shares blocks between files (the copy
// then takes no room until one of them changes), else each data region in turn, leaving the holes
// between them holes, as the source has them; a sparse file would otherwise fill the disk with
// zeros. A file that turns out longer than it was when measured is finished after its measured end.
int copyFileData(int in, int out, off_t size, const CopyControl* control) {
  if (stopped(control)) return ECANCELED;
  if (size > 0 && ::ioctl(out, FICLONE, in) == 0) {
    advance(control, size);
    afterChunk();
    return 0;
  }
  bool inKernel = true;
  off_t at = 0;
  while (at < size) {
    off_t data = ::lseek(in, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = size;  // only a hole is left
    if (data < 0) data = at;                      // no hole support: all of it is data
    data = std::min(data, size);
    off_t hole = data < size ? ::lseek(in, data, SEEK_HOLE) : size;
    if (hole < 0 || hole > size) hole = size;
    advance(control, data - at);
    off_t end = hole;
    if (const int err = copyRange(in, out, data, hole, &inKernel, &end, control)) return err;
    if (end < hole) {
      size = end;  // the source shrank: the copy ends where its data did
      break;
    }
    at = hole;
  }
  // The length, also when the file ends in a hole, which no write reaches.
  if (::ftruncate(out, size) != 0) return errno;
  // Whatever was appended after the file was measured.
  for (off_t end = size;;) {
    struct stat now {};
    if (::fstat(in, &now) != 0) return errno;
    if (now.st_size <= end) return 0;
    off_t reached = end;
    if (const int err = copyRange(in, out, end, now.st_size, &inKernel, &reached, control)) return err;
    if (reached == end) return 0;
    end = reached;
  }
}

// Copies the regular file `src` (relative to the folder open as `srcDir`, or AT_FDCWD), whose
// lstat is `st`, to `dst` under `dstDir`, which must not exist (O_EXCL); the mode and times follow.
// The file is made with the source's permission bits, so a change of mode is needed only where the
// umask took some away or special bits are set: a copy of many small files otherwise spends a
// write of each new inode (and an event to every watcher of the folder) on it.
int copyFileAt(int srcDir, const char* src, const struct stat& st, int dstDir, const char* dst, bool* created,
               const CopyControl* control) {
  const int in = ::openat(srcDir, src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = ::openat(dstDir, dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  *created = true;
  int err = copyFileData(in, out, st.st_size, control);
  if (!err) {
    struct stat made {};
    if (::fstat(out, &made) != 0 || (made.st_mode & 07777) != (st.st_mode & 07777))
      ::fchmod(out, st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  if (::close(out) != 0 && !err) err = errno;
  return err;
}

// Copies one entry to `dst`, which must not exist (O_EXCL, mkdir, symlink, mknod all refuse an
// existing name). Returns 0 or the errno; `created` tells whether `dst` was made, so the caller can
// remove a partial copy without touching anything that was there before. With a `skipped` list,
// pipes, sockets and device files are made anew, and a device file the process may not create is
// listed there while the copy goes on; without one, any of them fails the copy.
int copyTree(const QByteArray& src, const QByteArray& dst, bool* created, const CopyControl* control,
             QList<QByteArray>* skipped) {
  if (stopped(control)) return ECANCELED;
  struct stat st {};
  if (::lstat(src.constData(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, '\0');
    const ssize_t n = ::readlink(src.constData(), target.data(), size_t(target.size()));
    if (n < 0) return errno;
    target.truncate(n);
    if (::symlink(target.constData(), dst.constData()) != 0) return errno;
    *created = true;
    return 0;
  }
  if (S_ISDIR(st.st_mode)) {
    if (::mkdir(dst.constData(), 0700) != 0) return errno;
    *created = true;
    DIR* d = ::opendir(src.constData());
    if (!d) return errno;
    int err = 0;
    while (dirent* e = ::readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      bool childCreated = false;
      err = copyTree(src + '/' + e->d_name, dst + '/' + e->d_name, &childCreated, control, skipped);
      if (err) break;
    }
    ::closedir(d);
    if (err) return err;
    ::chmod(dst.constData(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.constData(), times, 0);
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    if (!skipped) return ENOTSUP;
    // Made anew as what they are: they hold no data to copy.
    if (::mknod(dst.constData(), st.st_mode & (S_IFMT | 07777), st.st_rdev) != 0) {
      const int e = errno;
      if (e == EPERM && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        skipped->append(src);
        return 0;
      }
      return e;
    }
    *created = true;
    ::chmod(dst.constData(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.constData(), times, 0);
    return 0;
  }
  return copyFileAt(AT_FDCWD, src.constData(), st, AT_FDCWD, dst.constData(), created, control);
}

int copyEntry(const QString& src, const QString& dst, QList<QByteArray>* skipped,
              const CopyControl* control = nullptr) {
  bool created = false;
  const qsizetype before = skipped->size();
  const int err = copyTree(enc(src), enc(dst), &created, control, skipped);
  if (err) {
    skipped->resize(before);
    if (created) removeTree(enc(dst));
  }
  return err;
}

// The path with every link resolved, on its bytes; the cleaned path when it cannot be resolved.
QString resolved(const QString& path) {
  char buffer[PATH_MAX];
  if (!::realpath(enc(path).constData(), buffer)) return QDir::cleanPath(path);
  return NativePath::decode(buffer);
}

// A folder copied or moved into itself would never end.
bool landsInside(const QString& source, const QString& destinationFolder) {
  const QString s = resolved(source);
  const QString d = resolved(destinationFolder);
  return d == s || d.startsWith(s + QLatin1Char('/'));
}

bool exists(const QString& path) {
  struct stat st {};
  return ::lstat(enc(path).constData(), &st) == 0;
}

// The free name is picked before anything is written, so another writer (a second paste of the
// same file, say) can take it in between; the create then refuses with EEXIST and the next free
// name is picked. `place` answers 0 or an errno.
template <class Place>
int placeAtFreeName(const QString& wanted, Place place) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt)
    err = place(FileSystemService::uniqueURL(wanted));
  return err;
}

// What became of device files a copy could not make: the rest of the item was copied (or moved),
// so this is told as what is missing, not as a failed copy.
FileSystemError leftOut(const QString& source, const QList<QByteArray>& skipped, bool moved) {
  const QString why = QStringLiteral(": only the administrator can create device files");
  if (skipped.size() == 1 && skipped.first() == enc(source))
    return FileSystemError::operationFailed(
        quoted(FileSystemService::lastComponent(source)) + QStringLiteral(" could not be ") +
        (moved ? QStringLiteral("moved") : QStringLiteral("copied")) + why);
  const QString what =
      skipped.size() == 1
          ? QStringLiteral("the device file ") +
                quoted(FileSystemService::lastComponent(NativePath::decode(skipped.first()))) +
                QStringLiteral(" in it was")
          : QString::number(skipped.size()) + QStringLiteral(" device files in it were");
  return FileSystemError::operationFailed(
      quoted(FileSystemService::lastComponent(source)) +
      (moved ? QStringLiteral(" was moved, but ") : QStringLiteral(" was copied, but ")) + what +
      (moved ? QStringLiteral(" left in place") : QStringLiteral(" left out")) + why);
}

// A name with `insert` put before its last extension ("a.txt" + " 2" -> "a 2.txt"), the base cut
// short where the result would pass `limit` bytes (the system's limit on one name by default).
// The cut never splits a UTF-8 sequence; an extension too long to keep is treated as part of the base.
QString nameWith(const QString& name, const QString& insert, qsizetype limit = NAME_MAX) {
  // Only the last extension is split off (a.tar.gz -> "a.tar" and "gz"); a leading dot is a name.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  QString base = name, ext;
  if (dot > 0 && dot < name.size() - 1 && enc(name.mid(dot) + insert).size() < limit) {
    base = name.left(dot);
    ext = name.mid(dot);
  }
  const qsizetype room = limit - enc(insert + ext).size();
  QByteArray bytes = enc(base);
  if (bytes.size() > room && room > 0) {
    qsizetype cut = room;
    while (cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80) --cut;
    bytes.truncate(cut);
    base = NativePath::decode(bytes);
  }
  return base + insert + ext;
}

// The first of "name 2" to "name 999" that `taken` says is free.
template <class Taken>
std::optional<QString> numberedFreeName(const QString& name, Taken taken) {
  for (int n = 2; n <= 999; ++n) {
    const QString candidate = nameWith(name, QLatin1Char(' ') + QString::number(n));
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

// Two folders compared as the folders they are: a link to a folder, or a path with a trailing "/",
// is that same folder.
bool sameFolder(const QString& a, const QString& b) {
  struct stat x {};
  struct stat y {};
  if (::stat(enc(a).constData(), &x) != 0 || ::stat(enc(b).constData(), &y) != 0) return a == b;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// The trash folder (with its "files" and "info" folders) for an item on the file system of `dev`:
// the home trash when it is on that file system, else the volume's own at its top folder, where
// $topdir/.Trash/$uid counts only when .Trash is a real folder with the sticky bit, and
// $topdir/.Trash-$uid is made otherwise. A trash folder must be a real folder of this user, never
// a link someone else left there. `topdir` is set for a volume's trash (its paths are relative).
std::optional<QString> trashFolderFor(dev_t dev, const QString& folder, QString* topdir) {
  const auto usable = [](const QString& path, bool create) {
    const QByteArray p = enc(path);
    if (create && ::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return ::lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  };
  const auto withParts = [&](const QString& trash) -> std::optional<QString> {
    if (!usable(trash, true) || !usable(trash + QStringLiteral("/files"), true) ||
        !usable(trash + QStringLiteral("/info"), true))
      return std::nullopt;
    return trash;
  };
  const QString home = UserPaths::trash();
  QDir().mkpath(home);
  struct stat st {};
  if (::stat(enc(home).constData(), &st) == 0 && st.st_dev == dev) return withParts(home);
  QString top = folder;
  for (QString up = FileSystemService::parentOf(top); up != top; up = FileSystemService::parentOf(top)) {
    if (::stat(enc(up).constData(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  *topdir = top;
  const QString base = top == QLatin1String("/") ? QString() : top;
  const QString uid = QString::number(::getuid());
  const QString shared = base + QStringLiteral("/.Trash");
  if (::lstat(enc(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX))
    if (auto t = withParts(shared + QLatin1Char('/') + uid)) return t;
  return withParts(base + QStringLiteral("/.Trash-") + uid);
}

// The .trashinfo text: the original path, URL-escaped so that any byte of a name (a line feed, a
// "%") reads back as itself, and the local time of deletion.
QByteArray trashInfo(const QByteArray& path) {
  return "[Trash Info]\nPath=" + path.toPercentEncoding("/") + "\nDeletionDate=" +
         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + '\n';
}

// Moves one item into a trash folder: the info file is claimed first (O_EXCL, so two deletions of
// equal names never share one), then the item is renamed next to it; a rename that fails takes
// its info file back out.
FsResult<void> trashOne(const QString& path) {
  const QString parent = resolved(FileSystemService::parentOf(path));
  const QString name = FileSystemService::lastComponent(path);
  const QString original = (parent == QLatin1String("/") ? parent : parent + QLatin1Char('/')) + name;
  struct stat st {};
  if (::lstat(enc(path).constData(), &st) != 0 || ::stat(enc(parent).constData(), &st) != 0)
    return std::unexpected(platformError(errno, path, "moved to the Trash"));
  QString topdir;
  const auto trash = trashFolderFor(st.st_dev, parent, &topdir);
  if (!trash)
    return std::unexpected(FileSystemError::operationFailed(
        quoted(name) + QStringLiteral(" could not be moved to the Trash: the trash folder of this volume "
                                      "cannot be created")));
  const QByteArray recorded = topdir.isEmpty()
                                  ? enc(original)
                                  : enc(original.mid(topdir == QLatin1String("/") ? 1 : topdir.size() + 1));
  const QByteArray info = trashInfo(recorded);
  static const QString suffix = QStringLiteral(".trashinfo");
  for (int n = 1; n <= 999; ++n) {
    const QString entry =
        nameWith(name, n == 1 ? QString() : QLatin1Char(' ') + QString::number(n), NAME_MAX - suffix.size());
    const QByteArray infoPath = enc(*trash + QStringLiteral("/info/") + entry + suffix);
    const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::unexpected(platformError(errno, path, "moved to the Trash"));
    const bool written = ::write(fd, info.constData(), size_t(info.size())) == info.size();
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
      ::unlink(infoPath.constData());
      return std::unexpected(platformError(written ? errno : writeError, path, "moved to the Trash"));
    }
    const QByteArray target = enc(*trash + QStringLiteral("/files/") + entry);
    if (::renameat2(AT_FDCWD, enc(path).constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
      return {};
    const int e = errno;
    ::unlink(infoPath.constData());
    if (e == EEXIST) continue;  // an item left in files/ without its info file keeps its name
    if ((e == EACCES || e == EPERM) && !FileSystemService::isWritable(parent))
      return std::unexpected(FileSystemError::needsWriteAccess(parent));
    return std::unexpected(platformError(e, path, "moved to the Trash"));
  }
  return std::unexpected(platformError(EEXIST, path, "moved to the Trash"));
}

}  // namespace

// --- FileItem ---

bool FileItem::isApplication() const {
  if (!contentType) return false;
  const QMimeType type = mimeDatabase().mimeTypeForName(*contentType);
  return type.isValid() && type.inherits(QStringLiteral("application/x-desktop"));
}

QString FileItem::localizedKindKey() const {
  if (isApplication()) return QStringLiteral("kind.application");
  if (isSymbolicLink) return QStringLiteral("kind.alias");
  if (!isDirectory || isPackage) return QStringLiteral("kind.file");
  return QStringLiteral("kind.folder");
}

QString FileItem::kindDescription(const LocalizationManager& texts) const {
  if (isApplication()) return texts.t(QStringLiteral("kind.application"));
  if (!isSymbolicLink && (!isDirectory || isPackage) && contentType) {
    const QMimeType type = mimeDatabase().mimeTypeForName(*contentType);
    if (type.isValid() && !type.comment().isEmpty()) return type.comment();
  }
  return texts.t(localizedKindKey());
}

FileItem FileItem::folder(const QString& path, const std::optional<QString>& name) {
  FileItem item;
  item.url = path;
  item.name = name ? *name : NativePath::display(FileSystemService::lastComponent(path));
  item.isDirectory = true;
  return item;
}

// --- FileSystemError ---

QString FileSystemError::localizedDescription() const {
  switch (kind_) {
    case Kind::accessDenied:
      return QStringLiteral("Access denied: ") + NativePath::display(path_);
    case Kind::operationFailed:
      return text_;
    case Kind::needsWriteAccess:
      return LocalizedStrings::shared().t(QStringLiteral("access.write.needed"),
                                          {FileSystemService::lastComponent(path_)});
    case Kind::platform:
      return text_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code_));
  }
  return text_;
}

// --- FileSystemService ---

QString FileSystemService::parentOf(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (clean == QLatin1String("/")) return clean;
  const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
  if (slash <= 0) return QStringLiteral("/");
  return clean.left(slash);
}

QString FileSystemService::lastComponent(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  if (clean == QLatin1String("/")) return clean;
  return clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
}

FsResult<QList<FileItem>> FileSystemService::contents(const QString& folder, bool includeHidden) {
  const QString base = resolved(folder);
  const QByteArray encoded = enc(base);
  DIR* d = ::opendir(encoded.constData());
  if (!d) {
    const int e = errno;
    if (e == EACCES || e == EPERM) return std::unexpected(FileSystemError::accessDenied(folder));
    return std::unexpected(FileSystemError::operationFailed(quoted(lastComponent(folder)) +
                                                            QStringLiteral(" could not be listed: ") +
                                                            QString::fromLocal8Bit(std::strerror(e))));
  }
  const int dirfd = ::dirfd(d);
  const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
  std::vector<QByteArray> entries;
  while (dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) continue;
    if (!includeHidden && n[0] == '.') continue;
    entries.emplace_back(n);
  }
  // The entries' facts are read side by side in a large folder (each piece with types of its own),
  // in the order the folder gave them.
  QList<FileItem> items(qsizetype(entries.size()));
  FileItem* out = items.data();
  inPieces(items.size(), [&](qsizetype from, qsizetype to) {
    TypeLookup typeOf;
    for (qsizetype i = from; i < to; ++i) {
      const QString name = NativePath::decode(entries[size_t(i)]);
      out[i] = itemFrom(prefix + name, name, dirfd, entries[size_t(i)].constData(), typeOf);
    }
  });
  ::closedir(d);
  return items;
}

std::optional<qsizetype> FileSystemService::entryCount(const QString& folder) {
  DIR* d = ::opendir(enc(resolved(folder)).constData());
  if (!d) return std::nullopt;
  qsizetype count = 0;
  while (dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++count;
  ::closedir(d);
  return count;
}

FileItem FileSystemService::makeItem(const QString& path) {
  const QString clean = QDir::cleanPath(path);
  TypeLookup typeOf(nullptr);
  return itemFrom(clean, lastComponent(clean), AT_FDCWD, enc(clean).constData(), typeOf);
}

FsResult<QString> FileSystemService::makeFolder(const QString& parent, const QString& name) {
  const QString target = uniqueURL(QDir::cleanPath(parent + QLatin1Char('/') + name));
  if (::mkdir(enc(target).constData(), 0777) != 0)
    return std::unexpected(platformError(errno, target, "created"));
  return target;
}

QString FileSystemService::uniqueURL(const QString& path) {
  if (!exists(path)) return path;
  const QString parent = parentOf(path);
  const QString dir = parent == QLatin1String("/") ? parent : parent + QLatin1Char('/');
  const std::optional<QString> free =
      numberedFreeName(lastComponent(path), [&](const QString& name) { return exists(dir + name); });
  return free ? dir + *free : path;
}

int FileSystemService::copyTree(const QString& source, const QString& destination,
                                const std::function<bool()>& isCancelled) {
  bool created = false;
  const CopyControl control{isCancelled, {}};
  return navrillo::copyTree(enc(source), enc(destination), &created, &control, nullptr);
}

void FileSystemService::setChunkHook(std::function<void()> hook) {
  const std::lock_guard held(chunkHookLock);
  chunkHook = std::move(hook);
}

qint64 FileSystemService::dataSize(const QList<QString>& paths) {
  qint64 total = 0;
  const std::function<void(const QByteArray&)> walk = [&](const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) total += qint64(st.st_size);
    if (!S_ISDIR(st.st_mode)) return;
    DIR* d = ::opendir(path.constData());
    if (!d) return;
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) walk(path + '/' + e->d_name);
    ::closedir(d);
  };
  for (const QString& p : paths) walk(enc(QDir::cleanPath(p)));
  return total;
}

void FileSystemService::removeTree(const QString& path) {
  navrillo::removeTree(enc(path));
}

FsResult<QString> FileSystemService::rename(const QString& path, const QString& newName) {
  const QString trimmed = newName.trimmed();
  if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('/')) || trimmed.contains(QChar(0)) ||
      trimmed == QLatin1String(".") || trimmed == QLatin1String(".."))
    return std::unexpected(FileSystemError::operationFailed(QStringLiteral("Invalid name")));
  const QString source = QDir::cleanPath(path);
  const QString parent = parentOf(source);
  const QString target = (parent == QLatin1String("/") ? parent : parent + QLatin1Char('/')) + trimmed;
  if (target == source) return source;
  if (::renameat2(AT_FDCWD, enc(source).constData(), AT_FDCWD, enc(target).constData(), RENAME_NOREPLACE) !=
      0)
    return std::unexpected(platformError(errno, source, "renamed"));
  return target;
}

bool FileSystemService::isWritable(const QString& path) {
  return ::access(enc(path).constData(), W_OK) == 0;
}

FsResult<void> FileSystemService::moveToTrash(const QList<QString>& paths) {
  for (const QString& raw : paths)
    if (auto r = trashOne(QDir::cleanPath(raw)); !r) return r;
  return {};
}

FsResult<void> FileSystemService::copy(const QList<QString>& paths, const QString& destinationFolder,
                                       const CopyControl* control) {
  const QString dest = QDir::cleanPath(destinationFolder);
  for (const QString& raw : paths) {
    if (stopped(control)) return std::unexpected(platformError(ECANCELED, raw, "copied"));
    const QString src = QDir::cleanPath(raw);
    if (landsInside(src, dest)) return std::unexpected(platformError(EINVAL, src, "copied into itself"));
    const QString wanted = QDir::cleanPath(dest + QLatin1Char('/') + lastComponent(src));
    QList<QByteArray> skipped;
    if (const int err =
            placeAtFreeName(wanted, [&](const QString& t) { return copyEntry(src, t, &skipped, control); }))
      return std::unexpected(platformError(err, src, "copied"));
    if (!skipped.isEmpty()) return std::unexpected(leftOut(src, skipped, false));
  }
  return {};
}

void FileSystemService::copyEach(const QList<QString>& paths, const QString& destinationFolder,
                                 const std::function<void(const FsResult<void>&)>& each,
                                 const CopyControl* control) {
  const QString dest = QDir::cleanPath(destinationFolder);
  const int destFd = ::open(enc(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto takenIn = [destFd](const QString& name) {
    struct stat st {};
    return ::fstatat(destFd, enc(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  QString folder;
  int folderFd = -1;
  for (const QString& raw : paths) {
    const QString src = QDir::cleanPath(raw);
    if (stopped(control)) {
      each(std::unexpected(platformError(ECANCELED, src, "copied")));
      continue;
    }
    if (const QString parent = parentOf(src); parent != folder || folderFd < 0) {
      if (folderFd >= 0) ::close(folderFd);
      folder = parent;
      folderFd = ::open(enc(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    const QString last = lastComponent(src);
    const QByteArray name = enc(last);
    struct stat st {};
    // Folders, links and the rest take the general way; so does everything when a folder cannot be
    // opened, which then fails (or not) as copy() says.
    if (destFd < 0 || folderFd < 0 || ::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
      each(copy({src}, dest, control));
      continue;
    }
    // A file never holds the destination, so it cannot land inside itself. Its own name is tried at
    // once (O_EXCL refuses it when taken, also by a dangling link); a free name is looked for after.
    int err = EEXIST;
    for (int attempt = 0; attempt < 64 && err == EEXIST; ++attempt) {
      const QByteArray target =
          attempt == 0 ? name : enc(takenIn(last) ? numberedFreeName(last, takenIn).value_or(last) : last);
      bool created = false;
      err = copyFileAt(folderFd, name.constData(), st, destFd, target.constData(), &created, control);
      if (err && created) ::unlinkat(destFd, target.constData(), 0);
    }
    if (err)
      each(std::unexpected(platformError(err, src, "copied")));
    else
      each({});
  }
  if (folderFd >= 0) ::close(folderFd);
  if (destFd >= 0) ::close(destFd);
}

FsResult<void> FileSystemService::move(const QList<QString>& paths, const QString& destinationFolder,
                                       QList<QString>* landed, const CopyControl* control) {
  const QString dest = QDir::cleanPath(destinationFolder);
  for (const QString& raw : paths) {
    const QString src = QDir::cleanPath(raw);
    if (stopped(control)) return std::unexpected(platformError(ECANCELED, src, "moved"));
    // Already there, also when the destination is reached through a link.
    if (sameFolder(parentOf(src), dest)) {
      if (landed) landed->append(src);
      continue;
    }
    if (landsInside(src, dest)) return std::unexpected(platformError(EINVAL, src, "moved into itself"));
    const QString wanted = QDir::cleanPath(dest + QLatin1Char('/') + lastComponent(src));
    QString target;
    const int renamed = placeAtFreeName(wanted, [&](const QString& t) {
      target = t;
      return ::renameat2(AT_FDCWD, enc(src).constData(), AT_FDCWD, enc(t).constData(), RENAME_NOREPLACE) == 0
                 ? 0
                 : errno;
    });
    if (renamed != 0 && renamed != EXDEV) return std::unexpected(platformError(renamed, src, "moved"));
    QList<QByteArray> skipped;
    if (renamed == EXDEV) {
      // Another file system: copy, then remove the source only once the copy is whole.
      if (const int err = placeAtFreeName(wanted, [&](const QString& t) {
            target = t;
            return copyEntry(src, t, &skipped, control);
          }))
        return std::unexpected(platformError(err, src, "moved"));
      if (skipped.size() == 1 && skipped.first() == enc(src))
        return std::unexpected(leftOut(src, skipped, true));
      navrillo::removeTree(enc(src), skipped);
      if (skipped.isEmpty() && exists(src))
        return std::unexpected(platformError(EACCES, src, "removed after it was copied"));
    }
    if (landed) landed->append(target);
    if (!skipped.isEmpty()) return std::unexpected(leftOut(src, skipped, true));
  }
  return {};
}

FsResult<void> FileSystemService::duplicate(const QList<QString>& paths) {
  for (const QString& raw : paths) {
    const QString src = QDir::cleanPath(raw);
    const QString parent = parentOf(src);
    const QString wanted = (parent == QLatin1String("/") ? parent : parent + QLatin1Char('/')) +
                           nameWith(lastComponent(src), QStringLiteral(" copy"));
    QList<QByteArray> skipped;
    if (const int err =
            placeAtFreeName(wanted, [&](const QString& t) { return copyEntry(src, t, &skipped); }))
      return std::unexpected(platformError(err, src, "duplicated"));
    if (!skipped.isEmpty()) return std::unexpected(leftOut(src, skipped, false));
  }
  return {};
}

void FileSystemService::open(const FileItem& item, DesktopServices& desktop) {
  desktop.open(item.url);
}

void FileSystemService::openInTerminal(const QString& folder, DesktopServices& desktop) {
  desktop.openTerminal(folder);
}

QList<FileSystemService::Shortcut> FileSystemService::favorites() {
  const QString home = UserPaths::home();
  QList<Shortcut> all = {
      {QStringLiteral("home"), QStringLiteral("sidebar.home"), QStringLiteral("house"), home},
      {QStringLiteral("desktop"), QStringLiteral("sidebar.desktop"), QStringLiteral("menubar.dock.rectangle"),
       UserPaths::desktop()},
      {QStringLiteral("documents"), QStringLiteral("sidebar.documents"), QStringLiteral("doc"),
       UserPaths::documents()},
      {QStringLiteral("downloads"), QStringLiteral("sidebar.downloads"), QStringLiteral("arrow.down.circle"),
       UserPaths::downloads()},
      // The desktop entries of installed applications.
      {QStringLiteral("applications"), QStringLiteral("sidebar.applications"),
       QStringLiteral("square.grid.2x2"), QStringLiteral("/usr/share/applications")},
  };
  QList<Shortcut> out;
  for (const Shortcut& s : all)
    if (exists(s.url)) out.append(s);
  return out;
}

QList<FileSystemService::VolumeInfo> FileSystemService::volumes() {
  QList<VolumeInfo> out;
  for (const QStorageInfo& v : QStorageInfo::mountedVolumes()) {
    const QString device = QString::fromLocal8Bit(v.device());
    const QString type = QString::fromLocal8Bit(v.fileSystemType());
    const bool network = type.startsWith(QLatin1String("nfs")) || type == QLatin1String("cifs") ||
                         type == QLatin1String("smb3") || type == QLatin1String("fuse.sshfs");
    // Hidden volumes: pseudo and loop file systems, and the boot partitions.
    if (!network &&
        (!device.startsWith(QLatin1String("/dev/")) || device.startsWith(QLatin1String("/dev/loop"))))
      continue;
    const QString root = v.rootPath();
    if (root.startsWith(QLatin1String("/boot"))) continue;
    VolumeInfo info;
    info.id = root;
    info.url = root;
    info.name = v.name().isEmpty() ? lastComponent(root) : v.name();
    if (v.isValid() && v.isReady()) {
      info.totalCapacity = v.bytesTotal() > 0 ? v.bytesTotal() : 0;
      info.availableCapacity = v.bytesAvailable() > 0 ? v.bytesAvailable() : 0;
      info.freeCapacity = v.bytesFree() > 0 ? v.bytesFree() : 0;
    }
    out.append(info);
  }
  return out;
}

double FileSystemService::VolumeInfo::usedFraction() const {
  if (totalCapacity <= 0) return 0.0;
  return VolumeUsage{totalCapacity, freeCapacity, availableCapacity}.usedShare();
}

// --- IconCache ---

IconCache& IconCache::shared() {
  static IconCache instance([](const QString& path, const FileItem* item) {
    QString iconName = QStringLiteral("text-x-generic");
    if (item && item->isDirectory) {
      iconName = QStringLiteral("folder");
    } else {
      const QMimeType type = mimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
      if (type.isValid()) iconName = type.iconName();
    }
    const QIcon icon = QIcon::fromTheme(iconName, QIcon::fromTheme(QStringLiteral("text-x-generic")));
    QImage image = withVisibleEdge(icon.pixmap(32, 32).toImage());
    if (image.isNull()) {
      image = QImage(32, 32, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
    }
    return image;
  });
  return instance;
}

IconCache::IconCache(Provider provider) : provider_(std::move(provider)) {}

QImage IconCache::withVisibleEdge(const QImage& icon) {
  if (icon.isNull()) return icon;
  QImage out = icon.convertToFormat(QImage::Format_ARGB32);
  const int w = out.width(), h = out.height();
  double lightness = 0, weight = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb c = out.pixel(x, y);
      const double a = qAlpha(c) / 255.0;
      lightness += a * QColor(c).lightnessF();
      weight += a;
    }
  if (weight < 1 || lightness / weight < 0.8) return icon;
  // The rim: every visible pixel beside a transparent one (or the picture's border), darkened.
  auto clear = [&](int x, int y) {
    return x < 0 || y < 0 || x >= w || y >= h || qAlpha(icon.pixel(x, y)) < 32;
  };
  const QImage source = out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb c = source.pixel(x, y);
      if (qAlpha(c) < 32) continue;
      if (!clear(x - 1, y) && !clear(x + 1, y) && !clear(x, y - 1) && !clear(x, y + 1)) continue;
      out.setPixel(x, y,
                   qRgba(qRed(c) * 9 / 20, qGreen(c) * 9 / 20, qBlue(c) * 9 / 20, std::max(qAlpha(c), 200)));
    }
  return out;
}

QString IconCache::key(const FileItem& item) {
  if (item.isApplication() || item.isPackage || item.isDirectory || item.isSymbolicLink) return item.url;
  if (item.contentType) return QStringLiteral("type:") + *item.contentType;
  const QString last = FileSystemService::lastComponent(item.url);
  const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
  const QString ext = dot > 0 ? last.mid(dot + 1).toLower() : QString();
  return QStringLiteral("type:") + ext;
}

QImage IconCache::icon(const FileItem& item) {
  const QString k = key(item);
  if (auto it = byKey_.constFind(k); it != byKey_.constEnd()) return *it;
  QImage image = provider_(item.url, &item);
  byKey_.insert(k, image);
  return image;
}

QImage IconCache::icon(const QString& path) {
  // Kept apart from the items' keys: a path alone is looked up by its name only, so a folder's path
  // gives a document's icon, which must not become the icon of that folder's item.
  const QString k = QStringLiteral("path:") + path;
  if (auto it = byKey_.constFind(k); it != byKey_.constEnd()) return *it;
  QImage image = provider_(path, nullptr);
  byKey_.insert(k, image);
  return image;
}

}  // namespace navrillo
