/*
 * Packs rows into one growing text buffer plus fixed-size records that point into it. Appending
 * writes at the buffer's end and earlier text is never edited, so recorded offsets stay valid. The
 * views that name() and path() return point into that buffer, so a later append can leave them
 * dangling.
 */
#include "embedding/native_file_rows.hpp"

#include <limits>

namespace navrillo {

NativeFileRows::NativeFileRows(std::initializer_list<NativeFileRow> rows) {
  for (const NativeFileRow& row : rows) append(row);
}

NativeFileRows::NativeFileRows(const QList<NativeFileRow>& rows) {
  for (const NativeFileRow& row : rows) append(row);
}

bool NativeFileRows::append(QStringView name, QStringView path, bool isDir, bool isSymlink, quint64 size,
                            quint64 modified) {
  constexpr qsizetype most = std::numeric_limits<quint32>::max();
  if (name.size() > most || path.size() > most) return false;
  // A row's index fits in 31 bits: a pane's list marks its indices with the 32nd.
  if (rows_.size() >= std::numeric_limits<qint32>::max()) return false;
  // The offset must be read before the path is appended, as it marks where the path will start.
  Row row{size, modified, text_.size(), quint32(path.size()), quint32(name.size()), 0};
  if (isDir) row.flags |= kDir;
  if (isSymlink) row.flags |= kSymlink;
  text_.append(path);
  if (!name.isEmpty() && path.endsWith(name))
    row.flags |= kNameInPath;
  else
    text_.append(name);
  rows_.append(row);
  return true;
}

void NativeFileRows::squeeze() {
  rows_.squeeze();
  text_.squeeze();
}

QStringView NativeFileRows::name(qsizetype i) const {
  const Row& r = rows_[i];
  // With text 100, path /srv/a.txt (10) and name a.txt (5), the name starts at 105; stored apart,
  // it would start at 110.
  const qsizetype at = r.flags & kNameInPath ? r.text + r.pathLength - r.nameLength : r.text + r.pathLength;
  return QStringView(text_).sliced(at, r.nameLength);
}

QStringView NativeFileRows::path(qsizetype i) const {
  const Row& r = rows_[i];
  return QStringView(text_).sliced(r.text, r.pathLength);
}

bool NativeFileRows::sameRow(qsizetype i, const NativeFileRows& other, qsizetype j) const {
  const Row &a = rows_[i], &b = other.rows_[j];
  constexpr quint8 kinds = kDir | kSymlink;
  return a.size == b.size && a.modified == b.modified && (a.flags & kinds) == (b.flags & kinds) &&
         path(i) == other.path(j) && name(i) == other.name(j);
}

NativeFileRow NativeFileRows::at(qsizetype i) const {
  return {name(i).toString(), path(i).toString(), isDir(i), isSymlink(i), byteSize(i), modified(i)};
}

NativeFileRows NativeFileRows::reordered(const QList<qsizetype>& order) const {
  NativeFileRows out;
  // The copied offsets fit only this text, so it is kept whole even when order leaves rows out.
  out.text_ = text_;
  out.rows_.reserve(order.size());
  for (qsizetype i : order) out.rows_.append(rows_[i]);
  return out;
}

qsizetype NativeFileRows::heldBytes() const {
  // Counts capacity, so spare room shows until squeeze(); copies sharing buffers each report them
  // in full.
  return rows_.capacity() * qsizetype(sizeof(Row)) + text_.capacity() * qsizetype(sizeof(QChar));
}

}  // namespace navrillo
