/*
 * Answers who owns a team membership, whether it holds a snapshot and whether that has expired,
 * from the record alone.
 */
#include "models/enrollment.hpp"

#include <cctype>

#include "models/invite.hpp"
#include "util/text.hpp"

namespace models {

bool is_enrolled_user(const User& user, const MemberEnrollment& e) {
  // A recorded owner is decisive: a mismatch never falls back to the username.
  if (!util::trim_ascii_ws(e.owner_user_id).empty()) return e.owner_user_id == user.id;
  if (e.offline_file || e.device_id.empty()) return false;
  if (e.username.size() != user.username.size()) return false;
  for (std::size_t i = 0; i < e.username.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(e.username[i])) !=
        std::tolower(static_cast<unsigned char>(user.username[i])))
      return false;
  return true;
}

bool holds_snapshot(const MemberEnrollment& e) { return !e.host.empty() || e.offline_file; }

bool snapshot_expired(const MemberEnrollment& e, std::string_view now) {
  return !e.snapshot_expires_at.empty() && time_text_before(e.snapshot_expires_at, now);
}

}  // namespace models
