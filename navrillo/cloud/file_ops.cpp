#include "cloud/file_ops.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "foundation/native_path.hpp"

namespace navrillo {

QString systemErrorText(int code) {
  return QString::fromLocal8Bit(std::strerror(code));
}

std::expected<QString, int> moveToFreeName(const QString& temp, const QString& wanted,
                                           const std::function<QString()>& next) {
  QString target = wanted;
  // Bounded: a name taken a thousand times in a row is a folder that keeps changing under us.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (::renameat2(AT_FDCWD, NativePath::encode(temp).constData(), AT_FDCWD,
                    NativePath::encode(target).constData(), RENAME_NOREPLACE) == 0)
      return target;
    if (errno != EEXIST) return std::unexpected(errno);
    target = next();
  }
  return std::unexpected(EEXIST);
}

}  // namespace navrillo
