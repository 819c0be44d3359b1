#pragma once
// Big-endian numbers as the wire formats carry them (SSH, SFTP, RFB, the team and support frames).
#include <cstdint>

namespace util {

// The unsigned 32-bit number in the four bytes at `p`, most significant first.
inline std::uint32_t load_be32(const void* p) {
  const auto* u = static_cast<const unsigned char*>(p);
  return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

}  // namespace util
