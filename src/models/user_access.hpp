#pragma once
// Per-user server grants and the six team features a grant can open.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

enum class TeamFeature { Metrics, Logs, Terminal, Files, Commands, Patch };

// Every feature in enumeration order.
inline constexpr std::array<TeamFeature, 6> kTeamFeatures = {TeamFeature::Metrics,  TeamFeature::Logs,
                                                             TeamFeature::Terminal, TeamFeature::Files,
                                                             TeamFeature::Commands, TeamFeature::Patch};

inline constexpr std::string_view kLevelRead = "read";
inline constexpr std::string_view kLevelWrite = "write";

struct UserAccess {
  std::string user_id;
  std::vector<std::string> server_ids;
  std::string level = "read";  // free text; only exactly "read" and "write" pass level checks
  std::vector<TeamFeature> features;
  bool operator==(const UserAccess&) const = default;
};

// The level of a grant whose level is not given.
std::string default_access_level();

// The lowercase name of a feature, as written in JSON ("metrics" ...).
std::string_view feature_name(TeamFeature f);

// The level that set_user_access stores: "write" only for exactly "write", "read" otherwise.
std::string normalize_access_level(std::string_view requested);

// Refuses the features that change servers (terminal, commands, patch) at a level other than
// "write"; metrics, logs and files may stand with "read".
util::Result<void> check_grant_features(std::string_view level, const std::vector<TeamFeature>& features);

// The first grant of the user (ids compared exactly), or a fresh one that opens nothing: level
// "read", no servers, no features. The fresh grant is not added to the list.
UserAccess access_for(const std::vector<UserAccess>& grants, std::string_view user_id);

// Whether the grant lists the server id exactly.
bool grant_covers(const UserAccess& grant, std::string_view server_id);
// Read access needs "read" or "write"; write access needs "write" (exact, lower case).
bool level_allows(std::string_view level, bool need_write);
bool grant_has_feature(const UserAccess& grant, TeamFeature f);
bool has_feature(const std::vector<TeamFeature>& features, TeamFeature f);

}  // namespace models

template <>
struct rec::Describe<models::TeamFeature> {
  using E = models::TeamFeature;
  static constexpr std::string_view name = "TeamFeature";
  static constexpr auto variants = rec::variants<E>({{E::Metrics, "metrics"},
                                                     {E::Logs, "logs"},
                                                     {E::Terminal, "terminal"},
                                                     {E::Files, "files"},
                                                     {E::Commands, "commands"},
                                                     {E::Patch, "patch"}});
};

template <>
struct rec::Describe<models::UserAccess> {
  using T = models::UserAccess;
  static constexpr std::string_view name = "UserAccess";
  static constexpr auto fields = rec::fields(
      rec::field("userId", &T::user_id), rec::field("serverIds", &T::server_ids, rec::defaulted),
      rec::field("level", &T::level, rec::default_fn<&models::default_access_level>),
      rec::field("features", &T::features, rec::defaulted, rec::skip_empty));
};
