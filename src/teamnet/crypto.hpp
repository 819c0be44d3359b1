#pragma once
// The team network's small cryptography: tokens and their hashes, the keyed snapshot version, and
// the sealed snapshot and offline team file. Every secret buffer is wiped before it is released.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace teamnet {

using Bytes = std::vector<std::uint8_t>;

// n bytes of the operating system's secure random source as 2n lowercase hex characters.
std::string random_hex(std::size_t n);
// Lowercase hex of the SHA-256 of the text's bytes.
std::string sha256_hex(std::string_view data);
std::string token_hash(std::string_view token);
// Lowercase hex of the bytes, two characters per byte.
std::string to_hex(const std::uint8_t* data, std::size_t len);
// Lowercase hex of HMAC-SHA256(key, data).
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Compares the whole of both texts whatever the position of the first difference; texts of
// different length differ.
bool equal_constant_time(std::string_view a, std::string_view b);


inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kSealOverhead = kNonceBytes + kTagBytes;
inline constexpr std::string_view kTeamFileMagic = "BVTEAM01";
inline constexpr std::size_t kTeamFileSaltBytes = 16;
inline constexpr std::size_t kMinPassphraseChars = 12;
inline constexpr std::size_t kMaxTeamFileBytes = 8'388'608;

// nonce | XChaCha20-Poly1305(key = HKDF-SHA256(key material)) ciphertext | tag.
util::Result<Bytes> seal(std::string_view key_material, std::string_view plaintext);
util::Result<std::string> open(std::string_view key_material, const Bytes& sealed);
// "BVTEAM01" | salt | seal(hex(Argon2id(passphrase, salt)), plaintext).
util::Result<Bytes> seal_offline(std::string_view passphrase, std::string_view plaintext);
util::Result<std::string> open_offline(const Bytes& file, std::string_view passphrase);

}  // namespace teamnet
