// Reading many small kernel files cheaply. A pass over the process table or over every descriptor of
// every process touches thousands of files a second, so this path holds one descriptor for the root
// and opens files relative to it, reads each file whole into a buffer kept between calls, lists
// folders with getdents64 into another kept buffer, and parses fields as byte views: no Qt strings,
// no per-line allocations.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string_view>
#include <vector>

namespace navrillo::procfs {

// Decimal digits only (no sign, no space); none for anything else or on overflow.
std::optional<quint64> toUnsigned(std::string_view text);
// Hexadecimal digits only; none for anything else or on overflow.
std::optional<quint64> hexToUnsigned(std::string_view text);

// Blank-separated fields of one line (a trailing line feed is a blank too), runs of blanks counting
// as one.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}
  // The next field, or an empty view at the end.
  std::string_view next();
  // Skips `n` fields; false when the line ends first.
  bool skip(int n);

 private:
  std::string_view rest_;
};

// Calls `line(view)` for every line of `text` (without its line feed).
template <class F>
void forEachLine(std::string_view text, F&& line) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

class Reader {
 public:
  Reader() = default;
  explicit Reader(const QString& root) { open(root); }
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // (Re)opens the root folder; false when it cannot be opened (every read then fails).
  bool open(const QString& root);
  bool isOpen() const { return root_ >= 0; }
  int rootFd() const { return root_; }

  // The whole file below `dirfd` (the root when -1), at most `cap` bytes; none when it cannot be
  // opened or read. The view stays valid until the next read.
  std::optional<std::string_view> read(const char* relative, size_t cap = 1 << 16, int dirfd = -1);
  // The target of a symbolic link below `dirfd` (the root when -1), at most 4096 bytes; the view stays
  // valid until the next readLink.
  std::optional<std::string_view> readLink(const char* relative, int dirfd = -1);
  // Calls `entry(name)` for every entry of the folder open at `dirfd` but "." and ".."; names stay
  // valid only during the call. Returns false when the folder could not be read.
  template <class F>
  bool list(int dirfd, F&& entry);
  // Opens a folder below `dirfd` (the root when -1); -1 when it cannot be opened.
  int openFolder(const char* relative, int dirfd = -1) const;

 private:
  // One getdents64 batch into the kept buffer: bytes filled, 0 at the end, -1 on an error.
  long fill(int dirfd);
  // The entry at `offset` of the batch: its name and the offset of the next entry.
  std::pair<const char*, long> entryAt(long offset) const;

  int root_ = -1;
  std::vector<char> buffer_ = std::vector<char>(16384);
  std::vector<char> link_ = std::vector<char>(4097);
  std::vector<char> entries_ = std::vector<char>(32768);
};

template <class F>
bool Reader::list(int dirfd, F&& entry) {
  if (dirfd < 0) return false;
  for (;;) {
    const long n = fill(dirfd);
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      const auto [name, next] = entryAt(at);
      at = next;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      entry(std::string_view(name));
    }
  }
}

// The positive decimal entry names of a folder (process ids, descriptor numbers) in listing order.
template <class F>
bool forEachNumber(Reader& reader, int dirfd, F&& number) {
  return reader.list(dirfd, [&](std::string_view name) {
    if (name.size() > 1 && name[0] == '0') return;
    if (const auto n = toUnsigned(name); n && *n > 0 && *n <= 0x7fffffff) number(qint32(*n));
  });
}

}  // namespace navrillo::procfs
