#pragma once
// Role, server grant and feature checks shared by the access rules.
#include <span>
#include <string_view>
#include <vector>

#include "models/user_access.hpp"
#include "util/result.hpp"

namespace security {

// False only for the commands that need no sign-in.
bool command_requires_auth(std::string_view command);
// The commands that need no sign-in.
std::span<const std::string_view> public_commands();
bool is_admin(std::string_view role);
util::Result<void> authorize_admin(std::string_view role);
util::Result<void> authorize_server(std::string_view role, std::string_view user_id,
                                    const std::vector<models::UserAccess>& access_records, std::string_view server_id,
                                    bool write);
util::Result<void> authorize_feature(std::string_view role, const std::vector<models::TeamFeature>& features,
                                     models::TeamFeature feature);

}  // namespace security
