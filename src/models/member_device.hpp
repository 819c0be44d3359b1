#pragma once
// Devices enrolled with this installation while it acts as a team host. The host keeps only the
// SHA-256 of a device's member token, never the token.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kDeviceIdPrefix = "dev";
inline constexpr std::size_t kMaxDeviceNameChars = 60;
inline constexpr std::string_view kUnnamedDevice = "unnamed device";

struct MemberDevice {
  std::string id;
  std::string user_id;
  std::string name;
  std::string enrolled_at;
  std::optional<std::string> last_seen_at;  // written as null when never seen
  std::string token_hash;                   // lowercase hex SHA-256 of the token text
  bool revoked = false;
  bool operator==(const MemberDevice&) const = default;
};

// The name a device is stored under: the given name cut to its first 60 characters (surrounding
// white space kept), or "unnamed device" when it is empty or only white space.
std::string device_display_name(std::string_view given);

}  // namespace models

template <>
struct rec::Describe<models::MemberDevice> {
  using T = models::MemberDevice;
  static constexpr std::string_view name = "MemberDevice";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("userId", &T::user_id), rec::field("name", &T::name),
      rec::field("enrolledAt", &T::enrolled_at), rec::field("lastSeenAt", &T::last_seen_at, rec::defaulted),
      rec::field("tokenHash", &T::token_hash), rec::field("revoked", &T::revoked, rec::defaulted));
};
