#pragma once
// The SFTP version 3 wire format, shared by every SFTP conversation in the core: the packet
// types, attribute flags, open flags and status codes, the big-endian encoders, the bounded
// reader for replies and the status names users see ("No such file", "Permission denied"...).
// Nothing here does I/O: the pipelined client and the upload over a borrowed terminal connection
// both frame their packets with these helpers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/bytes.hpp"

namespace sftp {

// Status codes of version 3.
enum class Status : std::uint32_t {
  Ok = 0,
  Eof = 1,
  NoSuchFile = 2,
  PermissionDenied = 3,
  Failure = 4,
  BadMessage = 5,
  NoConnection = 6,
  ConnectionLost = 7,
  OpUnsupported = 8,
};

// File attributes as version 3 carries them; a field the server left out stays empty.
struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> uid, gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::uint32_t> atime, mtime;

  bool is_dir() const { return permissions && (*permissions & 0170000u) == 0040000u; }
  bool is_symlink() const { return permissions && (*permissions & 0170000u) == 0120000u; }
};

enum OpenFlags : std::uint32_t {
  kRead = 0x1,
  kWrite = 0x2,
  kAppend = 0x4,
  kCreate = 0x8,
  kTruncate = 0x10,
  kExclusive = 0x20,
};

namespace wire {

enum : std::uint8_t {
  FXP_INIT = 1,
  FXP_VERSION = 2,
  FXP_OPEN = 3,
  FXP_CLOSE = 4,
  FXP_READ = 5,
  FXP_WRITE = 6,
  FXP_LSTAT = 7,
  FXP_FSTAT = 8,
  FXP_OPENDIR = 11,
  FXP_READDIR = 12,
  FXP_REMOVE = 13,
  FXP_MKDIR = 14,
  FXP_RMDIR = 15,
  FXP_REALPATH = 16,
  FXP_STAT = 17,
  FXP_RENAME = 18,
  FXP_STATUS = 101,
  FXP_HANDLE = 102,
  FXP_DATA = 103,
  FXP_NAME = 104,
  FXP_ATTRS = 105,
  FXP_EXTENDED = 200,
  FXP_EXTENDED_REPLY = 201,
};

inline constexpr std::uint32_t ATTR_SIZE = 0x1, ATTR_UIDGID = 0x2, ATTR_PERMISSIONS = 0x4, ATTR_ACMODTIME = 0x8,
                               ATTR_EXTENDED = 0x80000000u;

inline void put_u32(std::string& s, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}
inline void put_u64(std::string& s, std::uint64_t v) {
  put_u32(s, std::uint32_t(v >> 32));
  put_u32(s, std::uint32_t(v));
}
inline void put_str(std::string& s, std::string_view v) {
  put_u32(s, std::uint32_t(v.size()));
  s.append(v);
}
// Writes `v` big-endian into the 4 bytes at `p` (for frames built in place).
inline void store_u32(char* p, std::uint32_t v) {
  p[0] = char(v >> 24);
  p[1] = char(v >> 16);
  p[2] = char(v >> 8);
  p[3] = char(v);
}

// The attribute block: the flags word, then only the fields that are set.
void put_attrs(std::string& s, const Attrs& a);

// Reads fields off the front of a reply. A read past the end sets `ok` to false and yields zero
// or empty values, so a run of reads is checked once at the end.
struct Reader {
  std::string_view d;
  bool ok = true;
  std::uint32_t u32() {
    if (d.size() < 4) return ok = false, 0;
    auto v = util::load_be32(d.data());
    d.remove_prefix(4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string_view str() {
    auto n = u32();
    if (!ok || d.size() < n) return ok = false, std::string_view{};
    auto v = d.substr(0, n);
    d.remove_prefix(n);
    return v;
  }
  Attrs attrs();
};

// The name users see for a status code; "Unknown status" past the codes of version 3.
const char* status_name(std::uint32_t code);

}  // namespace wire
}  // namespace sftp
