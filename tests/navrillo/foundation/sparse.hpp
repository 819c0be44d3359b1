// Sparse files for the copy tests: a long file with a few written regions and holes between them
// (and after the last), the bytes its data regions hold, and the room it takes on disk.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <utility>

namespace navrillo::test {

struct Extent {
  qint64 offset;
  qint64 length;
};

// A file of `size` bytes with `extents` written (each with bytes of its own), the rest holes.
inline bool makeSparse(const QString& path, qint64 size, const QList<Extent>& extents) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, size) == 0;
  for (qsizetype i = 0; ok && i < extents.size(); ++i) {
    QByteArray bytes(extents[i].length, '\0');
    for (qint64 b = 0; b < extents[i].length; ++b) bytes[b] = char((b * 7 + i * 31 + 1) % 251);
    ok = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), extents[i].offset) == bytes.size();
  }
  return ::close(fd) == 0 && ok;
}

// A hash of the bytes at `extents` of the file, and its length.
inline std::pair<QByteArray, qint64> dataHash(const QString& path, const QList<Extent>& extents) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  for (const Extent& e : extents) {
    QByteArray bytes(e.length, '\0');
    if (::pread(fd, bytes.data(), size_t(bytes.size()), e.offset) != bytes.size()) bytes = "short";
    hash.addData(bytes);
  }
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  return {hash.result(), qint64(st.st_size)};
}

// The bytes the file takes on disk.
inline qint64 allocated(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return qint64(st.st_blocks) * 512;
}

}  // namespace navrillo::test
