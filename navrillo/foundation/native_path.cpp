/*
 * File paths are carried between native bytes and QString without loss, even when the bytes are
 * not valid UTF-8, and files are opened through system calls that take those bytes. Decoding turns
 * each byte outside a valid sequence into a lone low surrogate, and encoding turns it back.
 * Opening, existence checks and file URLs all go through this pair, while display gives a form for
 * reading only. The open functions report failure through errno, which openToRead turns into a
 * message.
 */
#include "foundation/native_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace navrillo {
namespace {

// Byte 0xFF becomes 0xDCFF and back. ASCII bytes are never escaped, so escapes begin at 0xDC80.
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kReplacement = 0xFFFD;

bool isEscape(char16_t c) {
  return c >= 0xDC80 && c <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at `s` (at most `left` bytes) and its code point, or 0.
int sequence(const unsigned char* s, qsizetype left, char32_t& cp) {
  const unsigned char b = s[0];
  int n;
  char32_t min;
  // Lead bytes C0, C1 and F5 upwards are left out because they could only start overlong forms or
  // values beyond Unicode.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (left < n) return 0;
  for (int i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

void appendUtf8(QByteArray& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace

QString NativePath::decode(QByteArrayView bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const qsizetype size = bytes.size();
  QString out(size, Qt::Uninitialized);
  auto* d = reinterpret_cast<char16_t*>(out.data());
  qsizetype o = 0;
  for (qsizetype i = 0; i < size;) {
    if (s[i] < 0x80) {
      d[o++] = s[i++];
      continue;
    }
    char32_t cp = 0;
    if (const int n = sequence(s + i, size - i, cp)) {
      // A sequence of n >= 2 bytes gives at most two UTF-16 units, so `out` is long enough.
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 after the subtraction, which splits into D83D and DE00.
        d[o++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
        d[o++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        d[o++] = char16_t(cp);
      }
      i += n;
    } else {
      // Only one byte is escaped before decoding resumes, so C3 28 gives DCC3 followed by a plain
      // "(".
      d[o++] = char16_t(kEscapeBase + s[i++]);
    }
  }
  out.truncate(o);
  return out;
}

QByteArray NativePath::encode(QStringView path) {
  QByteArray out;
  // Three bytes per unit is the most that can be needed, as a surrogate pair gives four bytes for
  // two units.
  out.reserve(path.size() * 3);
  const qsizetype size = path.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = path[i].unicode();
    if (c < 0x80) {
      out += char(c);
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && path[i + 1].isLowSurrogate()) {
      // Pairs must be recognised before escapes, because the low half of a real pair can fall in
      // the escape range. U+1F4C1 is D83D DCC1, and its second unit alone would be written as the
      // byte C1.
      appendUtf8(out, QChar::surrogateToUcs4(c, path[i + 1].unicode()));
      ++i;
    } else if (isEscape(c)) {
      out += char(c - kEscapeBase);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      appendUtf8(out, kReplacement);  // a lone surrogate that no listing makes
    } else {
      appendUtf8(out, c);
    }
  }
  return out;
}

bool NativePath::hasEscapes(QStringView path) {
  for (qsizetype i = 0; i < path.size(); ++i) {
    const char16_t c = path[i].unicode();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < path.size() && path[i + 1].isLowSurrogate()) {
      // The low half is stepped over for the same reason as in encode.
      ++i;
      continue;
    }
    if (isEscape(c)) return true;
  }
  return false;
}

QString NativePath::display(QStringView path) {
  QString out = path.toString();
  if (!hasEscapes(path)) return out;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t c = out[i].unicode();
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
      ++i;
      continue;
    }
    // One unit replaces one unit, so the length stays the same. The original byte is lost, so the
    // result must not be used to open the file.
    if (isEscape(c)) out[i] = QChar(kReplacement);
  }
  return out;
}

bool NativePath::open(QFile& file, const QString& path, QIODevice::OpenMode mode) {
  int flags = O_CLOEXEC;
  // Both bits are compared because ReadWrite contains the WriteOnly bit; testing that first would
  // truncate a file opened for reading and writing.
  if ((mode & QIODevice::ReadWrite) == QIODevice::ReadWrite)
    flags |= O_RDWR | O_CREAT;
  else if (mode & QIODevice::WriteOnly)
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  else
    flags |= O_RDONLY;
  const int fd = ::open(encode(path).constData(), flags, 0666);
  if (fd < 0) return false;
  if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    // The error is saved because close may overwrite it, and a zero becomes EIO so that a failure
    // always leaves a reason.
    const int e = errno;
    ::close(fd);
    errno = e ? e : EIO;
    return false;
  }
  return true;
}

bool NativePath::openRegular(QFile& file, const QString& path, bool followLinks) {
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait for one. O_NOCTTY keeps
  // a terminal from becoming the controlling one, and O_NOFOLLOW refuses a link only as the last
  // part of the path.
  const int fd = ::open(encode(path).constData(),
                        O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  struct stat st {};
  // The check is made on the open descriptor, so the file examined is the one read even if the
  // path is replaced meanwhile.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Reads of a regular file never block anyway; the flag goes so the file reads as any other.
  if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    // A directory, pipe or device opens without an error of its own, so EINVAL is reported for it.
    const int e = regular ? errno : EINVAL;
    ::close(fd);
    errno = e ? e : EIO;
    return false;
  }
  return true;
}

std::optional<QString> NativePath::openToRead(QFile& file, const QString& path) {
  // An empty result means success; a text is the error message.
  if (open(file, path, QIODevice::ReadOnly)) return std::nullopt;
  return QStringLiteral("The file “%1” could not be opened: %2")
      .arg(display(path), QString::fromLocal8Bit(std::strerror(errno)));
}

bool NativePath::exists(const QString& path, bool followLinks) {
  struct stat st {};
  const QByteArray native = encode(path);
  // A link whose target is gone exists only when links are not followed. Any failure counts as
  // absent, including a directory that may not be searched.
  return (followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) == 0;
}

QUrl NativePath::fileUrl(const QString& path) {
  // QUrl::fromLocalFile would take the escapes for text and encode them as other bytes.
  return QUrl::fromEncoded("file://" + encode(path).toPercentEncoding("/"), QUrl::StrictMode);
}

std::optional<QString> NativePath::fromFileUrl(const QUrl& url) {
  if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
  // The fully encoded form keeps a sequence such as %FF intact until it becomes a byte again, and
  // being ASCII it passes through Latin-1 unchanged.
  const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  if (bytes.isEmpty()) return std::nullopt;
  return decode(bytes);
}

}  // namespace navrillo
