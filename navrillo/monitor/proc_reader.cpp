/*
 * Opens, reads and lists kernel files relative to one held root descriptor, and turns their bytes
 * into fields and numbers. File contents, link targets and folder entries each have their own
 * buffer in the Reader, so a readLink leaves a view from `read` intact while a second `read`
 * overwrites it. Concurrent calls of the same kind on one Reader would overwrite each other's
 * data.
 */
#include "monitor/proc_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace navrillo::procfs {

std::optional<quint64> toUnsigned(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  quint64 v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const quint64 next = v * 10 + quint64(c - '0');
    // A wrapped sum no longer divides back to `v`: for 18446744073709551616 the last step gives 0,
    // and 0 / 10 is not 1844674407370955161.
    if (next / 10 != v) return std::nullopt;
    v = next;
  }
  return v;
}

std::optional<quint64> hexToUnsigned(std::string_view text) {
  // Sixteen hex digits fill exactly 64 bits, so this length test is the whole overflow check.
  if (text.empty() || text.size() > 16) return std::nullopt;
  quint64 v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v << 4 | quint64(d);
  }
  return v;
}

namespace {
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
}  // namespace

std::string_view Fields::next() {
  size_t i = 0;
  while (i < rest_.size() && isBlank(rest_[i])) ++i;
  size_t j = i;
  while (j < rest_.size() && !isBlank(rest_[j])) ++j;
  const std::string_view field = rest_.substr(i, j - i);
  rest_.remove_prefix(j);
  return field;
}

bool Fields::skip(int n) {
  for (int i = 0; i < n; ++i)
    if (next().empty()) return false;
  return true;
}

Reader::~Reader() {
  if (root_ >= 0) ::close(root_);
}

bool Reader::open(const QString& root) {
  if (root_ >= 0) ::close(root_);
  root_ = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return root_ >= 0;
}

int Reader::openFolder(const char* relative, int dirfd) const {
  const int base = dirfd >= 0 ? dirfd : root_;
  if (base < 0) return -1;
  return ::openat(base, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::optional<std::string_view> Reader::read(const char* relative, size_t cap, int dirfd) {
  const int base = dirfd >= 0 ? dirfd : root_;
  if (base < 0) return std::nullopt;
  const int fd = ::openat(base, relative, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  // Kernel files report no size: read until the end, growing the kept buffer up to the cap.
  size_t used = 0;
  bool ok = true;
  while (used < cap) {
    // A full buffer doubles, so the default cap is reached by 16384, 32768, 65536; a longer file
    // comes back cut off there, as a success.
    if (used == buffer_.size()) buffer_.resize(std::min(cap, buffer_.size() * 2));
    const ssize_t n = ::read(fd, buffer_.data() + used, buffer_.size() - used);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    used += size_t(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return std::string_view(buffer_.data(), used);
}

std::optional<std::string_view> Reader::readLink(const char* relative, int dirfd) {
  const int base = dirfd >= 0 ? dirfd : root_;
  if (base < 0) return std::nullopt;
  // readlinkat adds no terminating zero, so the view's length must come from `n`.
  const ssize_t n = ::readlinkat(base, relative, link_.data(), link_.size() - 1);
  if (n <= 0) return std::nullopt;
  return std::string_view(link_.data(), size_t(n));
}

// `list` calls this again only after walking the whole batch; a nested `list` on the same Reader
// from inside its callback would overwrite the entries still to be walked.
long Reader::fill(int dirfd) {
  return long(::getdents64(dirfd, entries_.data(), entries_.size()));
}

std::pair<const char*, long> Reader::entryAt(long offset) const {
  const auto* e = reinterpret_cast<const dirent64*>(entries_.data() + offset);
  return {e->d_name, offset + e->d_reclen};
}

}  // namespace navrillo::procfs
