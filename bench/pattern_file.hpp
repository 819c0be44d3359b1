#pragma once
// A file of `size` bytes of a repeating 4 MiB pattern that compresses badly, for upload
// benchmarks: every byte is written, so it is read back from the page cache, not from a hole.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace bench_support {

inline bool writePatternFile(const QString& path, qint64 size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < block.size(); ++i) block[i] = char(i * 31 + (i >> 12));
  for (qint64 left = size; left > 0; left -= block.size())
    if (f.write(block.constData(), qMin<qint64>(left, block.size())) < 0) return false;
  return true;
}

}  // namespace bench_support
