#include "models/invite.hpp"

namespace models {

bool time_text_before(std::string_view a, std::string_view b) {
  // char_traits<char> compares as unsigned bytes, and a proper prefix sorts first.
  return a.compare(b) < 0;
}

InviteState invite_state(const Invite& invite, std::string_view now) {
  if (invite.used_at) return InviteState::Used;
  if (time_text_before(invite.expires_at, now)) return InviteState::Expired;
  return InviteState::Open;
}

void mark_invite_used(Invite& invite, std::string_view now, std::string_view device_id) {
  invite.used_at = std::string(now);
  invite.used_by_device = std::string(device_id);
}

}  // namespace models
