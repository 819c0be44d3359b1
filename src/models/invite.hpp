#pragma once
// Invites with which a user enrols a device at this team host. An invite's state (open, expired,
// used) is never stored: it follows from its times, compared as texts in the one RFC 3339 form
// that now_iso writes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

// An invite is valid for seven days after minting.
inline constexpr long long kInviteLifetimeSeconds = 604'800;

struct Invite {
  std::string code;  // twelve characters in three groups of four joined by hyphens
  std::string user_id;
  std::string added_at;
  std::string expires_at;
  std::optional<std::string> used_at;         // written as null while unused
  std::optional<std::string> used_by_device;  // written as null while unused
  // Wrong usernames or passwords given with this code, kept with the invite so that no restart
  // of the listener or the application gives a guesser a fresh count; left out while 0.
  std::uint32_t failed_attempts = 0;
  bool operator==(const Invite&) const = default;
};

enum class InviteState { Open, Expired, Used };

// Byte-wise text order of timestamps; a text that is the beginning of the other sorts first.
bool time_text_before(std::string_view a, std::string_view b);

// Used once it has a use time; otherwise expired when its expiry sorts before now (an expiry equal
// to now is still open).
InviteState invite_state(const Invite& invite, std::string_view now);

// Marks the invite consumed by the new device.
void mark_invite_used(Invite& invite, std::string_view now, std::string_view device_id);

}  // namespace models

template <>
struct rec::Describe<models::Invite> {
  using T = models::Invite;
  static constexpr std::string_view name = "Invite";
  static constexpr auto fields =
      rec::fields(rec::field("code", &T::code), rec::field("userId", &T::user_id),
                  rec::field("addedAt", &T::added_at, rec::defaulted),
                  rec::field("expiresAt", &T::expires_at), rec::field("usedAt", &T::used_at, rec::defaulted),
                  rec::field("usedByDevice", &T::used_by_device, rec::defaulted),
                  rec::field("failedAttempts", &T::failed_attempts, rec::defaulted, rec::skip_false));
};
