#pragma once
// Hashes of local users' passwords: Argon2id, kept in the vault under "user:" + user id as
//   bvpw1$<memory KiB>$<passes>$<lanes>$<salt b64>$<hash b64>
// (standard base64 without padding). A stored value without the "bvpw1$" prefix is a legacy
// plain value and is compared as the password itself.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace passwords {

inline constexpr std::string_view kPrefix = "bvpw1$";
inline constexpr std::uint32_t kMemoryKiB = 65536;
inline constexpr std::uint32_t kPasses = 3;
inline constexpr std::uint32_t kLanes = 1;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kHashBytes = 32;
// A stored text asking for more than this is refused rather than computed: a damaged or hostile
// entry must not tie up the machine.
inline constexpr std::uint32_t kMaxMemoryKiB = 1024 * 1024;  // 1 GiB
inline constexpr std::uint32_t kMaxPasses = 10;

util::Result<std::string> hash_password(std::string_view password);
// True when typed matches stored; every malformed stored value gives false.
bool verify_password(std::string_view stored, std::string_view typed);

// Standard base64 without padding; decode refuses padding, foreign characters and stray bits.
std::string encode_b64(const unsigned char* data, std::size_t len);
std::optional<std::string> decode_b64(std::string_view text);

}  // namespace passwords
