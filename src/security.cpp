/*
 * Decides access purely from the arguments and a fixed list of public commands, keeping no state.
 * The admin role is tested first and passes without a look at grants or features; other roles need
 * a matching entry. A refusal is returned as an error whose text gives the reason.
 */
#include "security.hpp"

#include <algorithm>
#include <array>

namespace security {

namespace {
// Names match exactly, and a command absent from this list requires sign-in.
constexpr std::array<std::string_view, 9> kPublic = {
    "auth_state",    "register", "login", "logout", "resume_session", "apple_sign_in", "apple_sign_in_available",
    "join_team", "nvl_supported"};
}  // namespace

std::span<const std::string_view> public_commands() { return kPublic; }

bool command_requires_auth(std::string_view command) {
  return std::find(kPublic.begin(), kPublic.end(), command) == kPublic.end();
}

bool is_admin(std::string_view role) { return role == "admin"; }

util::Result<void> authorize_admin(std::string_view role) {
  if (is_admin(role)) return {};
  return util::fail("administrator permission required");
}

util::Result<void> authorize_server(std::string_view role, std::string_view user_id,
                                    const std::vector<models::UserAccess>& access_records, std::string_view server_id,
                                    bool write) {
  if (is_admin(role)) return {};
  for (const auto& a : access_records) {
    // One record must meet all three conditions: a read grant on this server and a write grant on
    // another do not add up to write access here.
    if (a.user_id == user_id && models::grant_covers(a, server_id) && models::level_allows(a.level, write))
      return {};
  }
  return util::fail("you do not have permission to access this server");
}

util::Result<void> authorize_feature(std::string_view role, const std::vector<models::TeamFeature>& features,
                                     models::TeamFeature feature) {
  if (is_admin(role) || std::find(features.begin(), features.end(), feature) != features.end()) return {};
  return util::fail("permission required for feature: " + std::string(models::feature_name(feature)));
}

}  // namespace security
