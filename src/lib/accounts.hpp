#pragma once
// Local users and sign-in, the remembered sign-in, user administration, the organisation profile,
// and the inventory commands (servers, credentials, notifications). Every command body is a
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
#include "logs/host.hpp"
#include "models/authentication.hpp"
#include "models/notification.hpp"
#include "models/org_profile.hpp"
#include "models/server.hpp"
#include "models/server_input.hpp"
#include "models/user.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lib {

using LogsPtr = std::shared_ptr<logs::Host>;

// ---- local-user rules (no locks of their own; callers hold the store lock where they read it) ----

// Same byte length and equal once ASCII A-Z are folded on both sides; nothing else folded or trimmed.
bool username_taken(const Store& store, std::string_view name);
// Blocking (vault + Argon2id): checks the password against "user:" + id and upgrades a plain entry.
bool verify_and_upgrade(const std::string& user_id, std::string_view password);
std::string resolve_new_user_role(const Store& store, const std::optional<std::string>& requested);
std::optional<std::string> validate_registration(const Store& store, const models::RegisterInput& input);
bool would_lose_last_admin(const Store& store, std::string_view user_id,
                           const std::optional<std::string>& new_role);
// Password lengths are counted in characters, with the core's one UTF-8 reader.
using util::char_count;
// The vault entry of a local user's password hash.
std::string password_entry(std::string_view user_id);

// Closes every live session of the signed-in account (run with no store lock held).
util::Task<void> end_account_connections(AppState& state);

// ---- sign-in ----
util::Task<util::Result<models::AuthState>> auth_state(AppState& state);
util::Task<util::Result<models::User>> register_user(AppState& state, LogsPtr logs, models::RegisterInput input);
util::Task<util::Result<models::User>> login(AppState& state, LogsPtr logs, std::string username, std::string password);
util::Task<util::Result<void>> logout(AppState& state, LogsPtr logs);
// Sign in with Apple's web flow; nothing when Apple gave no identity (the attempt was cancelled).
util::Task<util::Result<std::optional<models::User>>> apple_sign_in(AppState& state, LogsPtr logs,
                                                                    std::shared_ptr<util::AppHandle> app);
util::Result<void> membership_login(std::string_view email, std::string_view password);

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

// ---- remembered sign-in commands ----
util::Task<util::Result<void>> remember_session(AppState& state);
util::Task<util::Result<std::optional<models::User>>> resume_session(AppState& state);

// Registers every command above through the core's gated `add`.
void register_account_commands(AppState& state, LogsPtr logs, const AddCommandFn& add);

}  // namespace lib
