#pragma once
// The account commands: sign-in (over sign_in/services.hpp), user administration, the organisation
// profile, and the inventory commands (servers, credentials, notifications). Every command body is a
// coroutine over the application state; the vault and Argon2id run on the blocking pool.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/command_support.hpp"
#include "lib/dispatcher.hpp"
#include "lib/server_listings.hpp"
#include "logs/host.hpp"
#include "models/authentication.hpp"
#include "models/notification.hpp"
#include "models/org_profile.hpp"
#include "models/server.hpp"
#include "models/server_input.hpp"
#include "models/user.hpp"
#include "sign_in/services.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lib {

using LogsPtr = std::shared_ptr<logs::Host>;

// The sign-in module over this state: its store, signed-in user, password checks, endpoints and
// the event log; switching accounts ends the previous account's connections.
sign_in::Services sign_in_services(AppState& state, LogsPtr logs);

// Closes every live session of the signed-in account (run with no store lock held).
util::Task<void> end_account_connections(AppState& state);

// ---- user administration ----
util::Task<util::Result<std::vector<models::User>>> list_users(AppState& state);
util::Task<util::Result<models::User>> add_user(AppState& state, models::AddUserInput input);
util::Task<util::Result<void>> remove_user(AppState& state, std::string id);
util::Task<util::Result<models::User>> update_user_role(AppState& state, std::string id, std::string role);
util::Task<util::Result<std::optional<models::User>>> get_current_user(AppState& state);
util::Task<util::Result<models::User>> update_user_profile(AppState& state, std::string id, models::UserProfilePatch patch);
util::Task<util::Result<void>> change_user_password(AppState& state, std::string id, std::string old_password,
                                                    std::string new_password);

// ---- organisation profile ----
util::Result<models::OrgProfile> merge_org(const models::OrgProfile& current, const nlohmann::json& patch);
util::Task<util::Result<models::OrgProfile>> get_org_profile(AppState& state);
util::Task<util::Result<models::OrgProfile>> update_org_profile(AppState& state, nlohmann::json patch);

// ---- servers ----
// The servers the signed-in user may reach, in store order, as a prepared answer.
util::Task<util::Result<nlohmann::json>> list_servers(AppState& state);
// The servers [offset, offset + limit) of that list and how many it holds in all, as a prepared
// answer {listing, servers, total}. Without `listing` the page is read from the store as it is now.
// With an empty `listing` the whole list is read now and, unless this page reaches its end, kept
// under the name the answer gives; with that name the page is cut from the kept reading, which goes
// once its last page is read (or it is too old, or newer readings push it out).
util::Task<util::Result<nlohmann::json>> list_servers_page(AppState& state, ServerListings& listings,
                                                           std::int64_t offset, std::int64_t limit,
                                                           std::optional<std::string> listing);
util::Task<util::Result<models::Server>> add_server(AppState& state, LogsPtr logs, models::ServerInput input);
util::Task<util::Result<models::Server>> update_server(AppState& state, std::string id, nlohmann::json patch);
util::Task<util::Result<void>> remove_server(AppState& state, LogsPtr logs, std::string id);

// ---- credentials ----
util::Task<util::Result<std::vector<models::Authentication>>> list_auths(AppState& state);
util::Task<util::Result<std::vector<std::string>>> unreadable_secrets(AppState& state);
util::Task<util::Result<models::Authentication>> add_auth(AppState& state, LogsPtr logs, models::AuthInput input);
util::Task<util::Result<models::Authentication>> update_auth(AppState& state, LogsPtr logs, std::string id,
                                                             models::AuthInput patch);
util::Task<util::Result<void>> remove_auth(AppState& state, LogsPtr logs, std::string id);

// ---- notifications ----
util::Task<util::Result<std::vector<models::Notification>>> list_notifications(AppState& state);
util::Task<util::Result<models::Notification>> push_notification(AppState& state, LogsPtr logs,
                                                                 models::PushNotificationInput input);
util::Task<util::Result<void>> mark_notification_read(AppState& state, std::string id);
util::Task<util::Result<void>> mark_all_notifications_read(AppState& state);
util::Task<util::Result<std::uint32_t>> unread_count(AppState& state);

// Registers every command above through the core's gated `add`.
void register_account_commands(AppState& state, LogsPtr logs, const AddCommandFn& add);

}  // namespace lib
