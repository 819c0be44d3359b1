#pragma once
// HKDF-SHA256 (RFC 5869) through OpenSSL's key derivation interface.
#include <cstddef>
#include <string_view>

namespace util {
// Derives out_len bytes into out from the input key material with the given salt and info (either
// may be empty). False when OpenSSL cannot derive; the OpenSSL error queue is cleared then.
bool hkdf_sha256(std::string_view key, std::string_view salt, std::string_view info, void* out,
                 std::size_t out_len);
}  // namespace util
