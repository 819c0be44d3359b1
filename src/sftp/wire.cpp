/*
 * Encodes and decodes the attribute block, where a flags word announces which fields follow in a
 * fixed order, and names the status codes.
 */
#include "sftp/wire.hpp"

namespace sftp::wire {

void put_attrs(std::string& s, const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= ATTR_SIZE;
  // One flag covers both ids, so a lone uid or gid is left out; the two times work the same way.
  if (a.uid && a.gid) flags |= ATTR_UIDGID;
  if (a.permissions) flags |= ATTR_PERMISSIONS;
  if (a.atime && a.mtime) flags |= ATTR_ACMODTIME;
  put_u32(s, flags);
  if (flags & ATTR_SIZE) put_u64(s, *a.size);
  if (flags & ATTR_UIDGID) put_u32(s, *a.uid), put_u32(s, *a.gid);
  if (flags & ATTR_PERMISSIONS) put_u32(s, *a.permissions);
  if (flags & ATTR_ACMODTIME) put_u32(s, *a.atime), put_u32(s, *a.mtime);
}

Attrs Reader::attrs() {
  Attrs a;
  auto flags = u32();
  if (flags & ATTR_SIZE) a.size = u64();
  if (flags & ATTR_UIDGID) a.uid = u32(), a.gid = u32();
  if (flags & ATTR_PERMISSIONS) a.permissions = u32();
  if (flags & ATTR_ACMODTIME) a.atime = u32(), a.mtime = u32();
  if (flags & ATTR_EXTENDED) {
    auto n = u32();
    // Skips the extension pairs to reach the fields behind them. Testing ok stops a huge count in
    // a short reply at the first failed read.
    for (std::uint32_t i = 0; ok && i < n; ++i) str(), str();
  }
  return a;
}

const char* status_name(std::uint32_t code) {
  static const char* names[] = {"Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
                                "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  return code < 9 ? names[code] : "Unknown status";
}

}  // namespace sftp::wire
