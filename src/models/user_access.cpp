/*
 * Decides what a team user may do on which server. A grant is looked up by user, and separate
 * tests then cover its server list, its level and its features; a caller needs all three, since
 * none of them implies another.
 */
#include "models/user_access.hpp"

#include <algorithm>

namespace models {

std::string default_access_level() { return std::string(kLevelRead); }

std::string_view feature_name(TeamFeature f) { return rec::enum_name(f); }

std::string normalize_access_level(std::string_view requested) {
  // Unknown text falls to the lower level: "Write" or "admin" becomes "read".
  return std::string(requested == kLevelWrite ? kLevelWrite : kLevelRead);
}

util::Result<void> check_grant_features(std::string_view level, const std::vector<TeamFeature>& features) {
  // Any other level, an empty one included, is held to the read rules below.
  if (level == kLevelWrite) return {};
  for (TeamFeature f : features) {
    if (f == TeamFeature::Terminal || f == TeamFeature::Commands || f == TeamFeature::Patch)
      return util::fail(
          "terminal, remote commands, and patch scans need Read + write access; Files remains available as a "
          "host-proxied read-only feature");
  }
  return {};
}

UserAccess access_for(const std::vector<UserAccess>& grants, std::string_view user_id) {
  for (const auto& g : grants)
    if (g.user_id == user_id) return g;
  // Returning a grant that opens nothing spares callers a separate case for users without one.
  UserAccess fresh;
  fresh.user_id = std::string(user_id);
  fresh.level = default_access_level();
  return fresh;
}

bool grant_covers(const UserAccess& grant, std::string_view server_id) {
  return std::find(grant.server_ids.begin(), grant.server_ids.end(), server_id) != grant.server_ids.end();
}

bool level_allows(std::string_view level, bool need_write) {
  if (level == kLevelWrite) return true;
  // An unrecognized level allows nothing, not even reading.
  return !need_write && level == kLevelRead;
}

bool has_feature(const std::vector<TeamFeature>& features, TeamFeature f) {
  return std::find(features.begin(), features.end(), f) != features.end();
}

bool grant_has_feature(const UserAccess& grant, TeamFeature f) { return has_feature(grant.features, f); }

}  // namespace models
