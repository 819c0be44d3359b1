/*
 * Applies the small rules on user accounts: the administrator test, the assembly of the sign-in
 * reply and the profile patch.
 */
#include "models/user.hpp"

#include <utility>

#include "models/unicode_text.hpp"

namespace models {

bool is_admin(const User& u) { return u.role == kRoleAdmin; }

AuthState make_auth_state(bool has_users, std::optional<User> current_user, std::string_view org_name,
                          std::string data_dir) {
  AuthState s;
  s.has_users = has_users;
  s.current_user = std::move(current_user);
  std::string trimmed = trim_unicode_ws(org_name);
  if (!trimmed.empty()) s.org_name = std::move(trimmed);
  // store_recovery and import_recovery stay none here; a caller that has a recovery to report sets
  // them afterwards.
  s.data_dir = std::move(data_dir);
  return s;
}

void apply_profile_patch(User& u, const UserProfilePatch& patch) {
  if (patch.display_name) u.display_name = *patch.display_name;
  if (patch.email) u.email = *patch.email;
}

}  // namespace models
