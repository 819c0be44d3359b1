/*
 * Turns a password into a self-describing Argon2id text and later checks a typed password against
 * it. hash_password writes cost, salt and hash into one string; verify_password splits that
 * string, repeats the hash with the numbers and salt found in it and compares the results. Both
 * consult cost(), which verification takes as a floor, so a hash made at the test cost stops
 * verifying once the process runs at the full cost.
 */
#include "passwords/passwords.hpp"

#include <argon2.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "util/base64.hpp"
#include "util/random.hpp"
#include "util/test_run.hpp"

namespace passwords {
namespace {

// Strict decimal with one optional leading plus: "+3" gives 3, while "", "+", "-1", "12a" and the
// overflowing "4294967296" give nothing.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Compares every byte of the longer input; the time depends on the lengths only.
bool equal_every_byte(std::string_view a, std::string_view b) {
  std::size_t n = std::max(a.size(), b.size());
  // A length mismatch seeds the result with 1, because the shorter input is padded with zeros and
  // "ab" would otherwise equal "ab" plus a zero byte. Being volatile, it is really read and
  // written on each pass.
  volatile unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = diff | static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

Cost cost() {
  if (!util::test_run()) return {};
  const char* v = std::getenv("BREVANE_TEST_PASSWORD_COST");
  if (v && std::strcmp(v, "low") == 0) return kTestCost;
  return {};
}

util::Result<std::string> hash_password(std::string_view password) {
  const Cost c = cost();
  std::array<unsigned char, kSaltBytes> salt{};
  util::random_bytes(salt.data(), salt.size());
  std::array<unsigned char, kHashBytes> hash{};
  int rc = argon2id_hash_raw(c.passes, c.memory_kib, kLanes, password.data(), password.size(), salt.data(),
                             salt.size(), hash.data(), hash.size());
  if (rc != ARGON2_OK) return util::fail(std::string("password hashing failed: ") + argon2_error_message(rc));
  // verify_password reads these fields by position, so their order and number must match there. At
  // the default cost the text starts "bvpw1$65536$3$1$".
  return std::string(kPrefix) + std::to_string(c.memory_kib) + "$" + std::to_string(c.passes) + "$" +
         std::to_string(kLanes) + "$" +
         util::base64_encode(salt.data(), salt.size(), util::Base64::unpadded) + "$" +
         util::base64_encode(hash.data(), hash.size(), util::Base64::unpadded);
}

bool verify_password(std::string_view stored, std::string_view typed) {
  if (!stored.starts_with(kPrefix)) return equal_every_byte(stored, typed);

  std::vector<std::string_view> parts;
  std::string_view rest = stored.substr(kPrefix.size());
  // Empty fields are kept, and the last pass takes whatever follows the final dollar sign.
  for (;;) {
    auto at = rest.find('$');
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  if (parts.size() != 5) return false;
  auto memory = parse_u32(parts[0]);
  auto passes = parse_u32(parts[1]);
  auto lanes = parse_u32(parts[2]);
  if (!memory || !passes || !lanes) return false;
  auto salt = util::base64_decode(parts[3], util::Base64::unpadded);
  auto expected = util::base64_decode(parts[4], util::Base64::unpadded);
  if (!salt || !expected) return false;
  // The bounds are checked before Argon2id runs, so an out-of-range cost is refused without
  // allocating its memory.
  const Cost least = cost();
  if (*memory < least.memory_kib || *memory > kMaxMemoryKiB) return false;
  if (*passes < least.passes || *passes > kMaxPasses) return false;
  if (*lanes != kLanes || expected->size() != kHashBytes) return false;

  std::array<unsigned char, kHashBytes> hash{};
  int rc = argon2id_hash_raw(*passes, *memory, kLanes, typed.data(), typed.size(), salt->data(), salt->size(),
                             hash.data(), hash.size());
  if (rc != ARGON2_OK) return false;
  return equal_every_byte(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()),
                          *expected);
}

}  // namespace passwords
