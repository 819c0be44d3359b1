#pragma once
// Files of a given size that take no disk space (a hole of that length) and a fixed modification
// time, for trees that the file-tool benchmarks walk and compare.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cstdio>

namespace bench_support {

inline void makeSparseFile(const QString& path, qint64 size, qint64 mtime) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (size > 0 && ::ftruncate(fd, size) != 0) std::perror("ftruncate");
  ::close(fd);
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, name.constData(), times, 0);
}

}  // namespace bench_support
