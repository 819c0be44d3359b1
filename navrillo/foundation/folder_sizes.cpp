/*
 * Measures how much disk space folders take and remembers the results. A request passes the
 * duplicate checks, waits in a queue, and is started by drain, which hands the walk to a
 * background task. The task's callback stores the size, frees its slot, signals the change and
 * drains again, so the queue keeps moving without a timer.
 */
#include "foundation/folder_sizes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QPointer>
#include <cstring>

#include "foundation/background.hpp"
#include "foundation/native_path.hpp"

namespace navrillo {

size_t qHash(const FolderSizeCache::Key& key, size_t seed) {
  return ::qHash(key.path, seed) ^ ::qHash(key.modified ? key.modified->toMSecsSinceEpoch() : -1, seed);
}

namespace {
qint64 measureAt(int dirfd) {
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close. Each level of nesting holds one descriptor open during the walk.
  DIR* d = ::fdopendir(dirfd);
  if (!d) {
    ::close(dirfd);
    return 0;
  }
  qint64 total = 0;
  while (dirent* e = ::readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      // st_blocks counts 512-byte units: a 1-byte file occupying 8 blocks adds 4096.
      total += qint64(st.st_blocks) * 512;
    } else if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) total += measureAt(child);
    }
  }
  ::closedir(d);
  return total;
}
}  // namespace

qint64 FolderSizeCache::measure(const QString& folder) {
  const int fd = ::open(NativePath::encode(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : measureAt(fd);
}

FolderSizeCache::FolderSizeCache(QObject* parent) : QObject(parent) {}

std::optional<qint64> FolderSizeCache::size(const FileItem& item) const {
  auto it = sizes_.constFind(Key{item.url, item.modified});
  if (it == sizes_.constEnd()) return std::nullopt;
  return *it;
}

void FolderSizeCache::request(const FileItem& item) {
  if (!item.isDirectory) return;
  const Key key{item.url, item.modified};
  if (sizes_.contains(key) || inFlight_.contains(key)) return;
  for (const auto& p : pending_)
    if (p.first == key) return;
  pending_.append({key, item.url});
  drain();
}

void FolderSizeCache::drain() {
  while (inFlight_.size() < 3 && !pending_.isEmpty()) {
    const auto [key, path] = pending_.takeLast();
    // Marked before the signal, so a listener that requests the same folder again is turned away.
    inFlight_.insert(key);
    Q_EMIT measurementStarted(path);
    QPointer<FolderSizeCache> self(this);
    detached([path] { return measure(path); },
             [self, key](qint64 bytes) {
               if (!self) return;
               // A full cache is emptied whole; dropped folders are measured again when next
               // requested.
               if (self->sizes_.size() >= kLimit) self->sizes_.clear();
               self->sizes_.insert(key, bytes);
               self->inFlight_.remove(key);
               Q_EMIT self->sizesChanged();
               self->drain();
             });
  }
}

}  // namespace navrillo
