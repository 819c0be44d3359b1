// One listing of the server files browser, held compactly: a listing may hold a million rows, so
// the names and paths of all its rows share one text buffer (a name that ends its path is not stored
// twice) and each row keeps its numbers, its flags and where its texts lie. Copies share the data
// until one of them changes (Qt's implicit sharing), so a view that follows the model's listing
// holds no second copy of it. Readers take each field through the accessors; at() and the iterators
// make a NativeFileRow of one row when a whole value is wanted.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <initializer_list>
#include <iterator>

namespace navrillo {

struct NativeFileRow {
  QString name;
  QString path;
  bool isDir = false;
  bool isSymlink = false;
  quint64 size = 0;
  quint64 modified = 0;
  bool operator==(const NativeFileRow&) const = default;
};

class NativeFileRows {
 public:
  NativeFileRows() = default;
  NativeFileRows(std::initializer_list<NativeFileRow> rows);
  NativeFileRows(const QList<NativeFileRow>& rows);  // NOLINT(google-explicit-constructor)

  // Adds one row; false (and nothing added) when a text is longer than a row can point at, or past
  // 2^31 - 1 rows.
  bool append(QStringView name, QStringView path, bool isDir, bool isSymlink, quint64 size, quint64 modified);
  bool append(const NativeFileRow& row) {
    return append(row.name, row.path, row.isDir, row.isSymlink, row.size, row.modified);
  }
  // Drops the spare capacity the appends left, once a listing is complete.
  void squeeze();

  qsizetype size() const { return rows_.size(); }
  bool isEmpty() const { return rows_.isEmpty(); }
  QStringView name(qsizetype i) const;
  QStringView path(qsizetype i) const;
  bool isDir(qsizetype i) const { return rows_[i].flags & kDir; }
  bool isSymlink(qsizetype i) const { return rows_[i].flags & kSymlink; }
  quint64 byteSize(qsizetype i) const { return rows_[i].size; }
  quint64 modified(qsizetype i) const { return rows_[i].modified; }
  // Every field of row i here equal to row j of `other`.
  bool sameRow(qsizetype i, const NativeFileRows& other, qsizetype j) const;
  NativeFileRow at(qsizetype i) const;
  NativeFileRow first() const { return at(0); }
  // The same rows in the order of `order` (row indices of this listing), sharing the texts.
  NativeFileRows reordered(const QList<qsizetype>& order) const;
  // The bytes the listing's buffers take.
  qsizetype heldBytes() const;

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = NativeFileRow;
    using difference_type = qsizetype;
    using pointer = void;
    using reference = NativeFileRow;
    const_iterator(const NativeFileRows* rows, qsizetype at) : rows_(rows), at_(at) {}
    NativeFileRow operator*() const { return rows_->at(at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const NativeFileRows* rows_;
    qsizetype at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  enum Flag : quint8 { kDir = 1, kSymlink = 2, kNameInPath = 4 };
  // 40 bytes a row beside its texts.
  struct Row {
    quint64 size;
    quint64 modified;
    qsizetype text;  // where the path starts in text_; the name follows it unless it ends the path
    quint32 pathLength;
    quint32 nameLength;
    quint8 flags;
  };
  QList<Row> rows_;
  QString text_;
};

}  // namespace navrillo
