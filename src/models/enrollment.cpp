#include "models/enrollment.hpp"

#include "models/invite.hpp"

namespace models {

bool holds_snapshot(const MemberEnrollment& e) { return !e.host.empty() || e.offline_file; }

bool snapshot_expired(const MemberEnrollment& e, std::string_view now) {
  return !e.snapshot_expires_at.empty() && time_text_before(e.snapshot_expires_at, now);
}

}  // namespace models
