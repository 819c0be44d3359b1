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

// The Argon2id cost new hashes are made with, which is also the least a stored hash may name.
struct Cost {
  std::uint32_t memory_kib = kMemoryKiB;
  std::uint32_t passes = kPasses;
};
// The cost of a test run's sign-ins when it asks for it (see cost()): the least Argon2id accepts
// for one lane is 8 KiB; this is a few milliseconds instead of about a second of CPU.
inline constexpr Cost kTestCost{256, 1};
// kMemoryKiB and kPasses. Only in a test run (BREVANE_TEST_RUN=1), BREVANE_TEST_PASSWORD_COST=low
// gives kTestCost, for suites whose tests register and sign in but are not about the hashing.
Cost cost();

util::Result<std::string> hash_password(std::string_view password);
// True when typed matches stored; every malformed stored value gives false.
bool verify_password(std::string_view stored, std::string_view typed);

}  // namespace passwords
