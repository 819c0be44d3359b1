#pragma once
// Local users and sign-in over the Services the application lends: the account rules, the state
// the sign-in page starts from, registration, password and Apple sign-in, sign-out and the
// remembered sign-in. Every switch of account runs in one order: nobody signed in, the previous
// account's connections ended, the remembered sign-in forgotten, then the new account signed in.
// The commands of lib/account_commands.cpp and lib/vendor_commands.cpp are its wrappers.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "logs/host.hpp"
#include "models/user.hpp"
#include "sign_in/password_checks.hpp"
#include "store/store.hpp"
#include "util/app_handle.hpp"
#include "util/endpoints.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace sign_in {

// What sign-in reaches of the running application.
struct Services {
  util::AsyncMutex& store_lock;
  std::shared_ptr<Store>& store;  // read and changed only under store_lock
  // The signed-in local user's id; readers look the record up in the store again.
  util::Guarded<std::optional<std::string>>& signed_in;
  PasswordChecks& password_checks;
  const util::Endpoints& endpoints;
  const std::filesystem::path& data_dir;
  // What this start did about an import the previous run left unfinished; fixed at start.
  const std::optional<models::ImportRecovery>& import_recovery;
  std::shared_ptr<logs::Host> log;
  // Closes every live session of the signed-in account (run with no store lock held).
  std::function<util::Task<void>()> end_connections;
};

// ---- account rules (no locks of their own; callers hold the store lock where they read it) ----

// The user with this id, or null.
const models::User* user_by_id(const Store& s, const std::string& id);
// Whether two user names name one account: the same byte length and equal once ASCII A-Z are
// folded on both sides; nothing else folded or trimmed.
bool same_username(std::string_view a, std::string_view b);
// Whether a user's name is `name` by same_username, and the first such user.
bool username_taken(const Store& store, std::string_view name);
std::optional<models::User> user_named(const Store& store, std::string_view name);
// Blocking (vault + Argon2id): checks the password against "user:" + id and upgrades a plain entry.
bool verify_and_upgrade(const std::string& user_id, std::string_view password);
std::string resolve_new_user_role(const Store& store, const std::optional<std::string>& requested);
std::optional<std::string> validate_registration(const Store& store, const models::RegisterInput& input);
bool would_lose_last_admin(const Store& store, std::string_view user_id,
                           const std::optional<std::string>& new_role);
// The vault entry of a local user's password hash.
std::string password_entry(std::string_view user_id);

// ---- the signed-in account ----

// The signed-in user as found in the store now: "sign in to continue" or
// "session account no longer exists".
util::Task<util::Result<models::User>> signed_user(util::Guarded<std::optional<std::string>>& signed_in,
                                                   util::AsyncMutex& store_lock,
                                                   const std::shared_ptr<Store>& store);
util::Task<util::Result<models::User>> signed_user(Services& s);
// Signs `user_id` in after ending the previous account's connections and forgetting the
// remembered sign-in; a failure to forget leaves nobody signed in.
util::Task<util::Result<void>> switch_account(Services& s, std::string user_id);

// ---- sign-in ----
util::Task<util::Result<models::AuthState>> auth_state(Services& s);
util::Task<util::Result<models::User>> register_user(Services& s, models::RegisterInput input);
util::Task<util::Result<models::User>> login(Services& s, std::string username, std::string password);
util::Task<util::Result<void>> logout(Services& s);
// Sign in with Apple's web flow; nothing when Apple gave no identity (the attempt was cancelled).
util::Task<util::Result<std::optional<models::User>>> apple_sign_in(Services& s,
                                                                    std::shared_ptr<util::AppHandle> app);
util::Result<void> membership_login(std::string_view email, std::string_view password);

// ---- the remembered sign-in ----
util::Task<util::Result<void>> remember_session(Services& s);
util::Task<util::Result<std::optional<models::User>>> resume_session(Services& s);

}  // namespace sign_in
