#pragma once
// This installation's own membership of a team. An installation in no team holds the record with
// every member at its default.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/user.hpp"
#include "models/user_access.hpp"
#include "util/records.hpp"

namespace models {

// The host text of a membership that came from an offline team file.
inline constexpr std::string_view kOfflineTeamFileHost = "Offline team file";
// Keychain entry of an online membership's member token.
inline constexpr std::string_view kMemberTokenKey = "brevane:member-token";

struct MemberEnrollment {
  std::string host;
  bool offline_file = false;
  std::uint16_t port = 0;
  std::string cert_fingerprint;
  std::string username;
  std::string owner_user_id;
  std::string device_id;
  std::string snapshot_version;           // empty: the next sync fetches a full snapshot
  std::optional<std::string> last_sync_at;  // written as null before the first snapshot
  std::string access_level;
  std::vector<TeamFeature> features;
  std::string snapshot_expires_at;  // empty: no expiry recorded
  std::string logs_cursor;
  bool operator==(const MemberEnrollment&) const = default;
};

// Whether this user owns the membership: the recorded owner when there is one, else (online only)
// the enrolled account name, ASCII letter case ignored.
bool is_enrolled_user(const User& user, const MemberEnrollment& e);

// A snapshot is held by an online membership (host set) or an offline one.
bool holds_snapshot(const MemberEnrollment& e);

// The snapshot has expired when an expiry is recorded and its text sorts before now (byte-wise,
// a proper prefix first). An empty expiry never expires.
bool snapshot_expired(const MemberEnrollment& e, std::string_view now);

}  // namespace models

template <>
struct rec::Describe<models::MemberEnrollment> {
  using T = models::MemberEnrollment;
  static constexpr std::string_view name = "MemberEnrollment";
  static constexpr auto fields = rec::fields(
      rec::field("host", &T::host, rec::defaulted), rec::field("offlineFile", &T::offline_file, rec::defaulted),
      rec::field("port", &T::port, rec::defaulted),
      rec::field("certFingerprint", &T::cert_fingerprint, rec::defaulted),
      rec::field("username", &T::username, rec::defaulted),
      rec::field("ownerUserId", &T::owner_user_id, rec::defaulted),
      rec::field("deviceId", &T::device_id, rec::defaulted),
      rec::field("snapshotVersion", &T::snapshot_version, rec::defaulted),
      rec::field("lastSyncAt", &T::last_sync_at, rec::defaulted),
      rec::field("accessLevel", &T::access_level, rec::defaulted),
      rec::field("features", &T::features, rec::defaulted),
      rec::field("snapshotExpiresAt", &T::snapshot_expires_at, rec::defaulted),
      rec::field("logsCursor", &T::logs_cursor, rec::defaulted));
};
