#pragma once
// Local user accounts, the sign-in state reply, and the arguments of the account commands.
#include <optional>
#include <string>
#include <string_view>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kUserIdPrefix = "user";
inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleMember = "member";

struct User {
  std::string id;
  std::string username;
  std::string role;  // only exactly "admin" makes an administrator
  std::string added_at;
  std::string display_name;
  std::string email;
  std::optional<std::string> apple_user_id;  // left out when none
  bool operator==(const User&) const = default;
};

// Set when the store file was unreadable at start: its bytes were copied to copy_path before a
// fresh store replaced it, so nothing was lost or overwritten. Only written.
struct StoreRecovery {
  std::string copy_path;
  std::string message;
  bool operator==(const StoreRecovery&) const = default;
};

// Set when the previous run stopped in the middle of a backup import and this start finished it
// ("finished"), put the previous store back ("rolled back") or could not do either ("unfinished").
// Only written.
struct ImportRecovery {
  std::string outcome;
  std::string message;
  bool operator==(const ImportRecovery&) const = default;
};

// Reply of auth_state; only written.
struct AuthState {
  bool has_users = false;
  std::optional<User> current_user;     // null when nobody is signed in
  std::optional<std::string> org_name;  // left out when the trimmed name is empty
  std::string data_dir;
  std::optional<StoreRecovery> store_recovery;  // left out unless the store was damaged at start
  std::optional<ImportRecovery> import_recovery;  // left out unless an import was interrupted
  bool operator==(const AuthState&) const = default;
};

struct RegisterOrgInput {
  std::string name;
  std::string contact_email;
  std::string website;
  std::string phone;
  std::string address;
  bool operator==(const RegisterOrgInput&) const = default;
};

struct RegisterInput {
  std::string username;
  std::string password;
  std::string display_name;
  std::string email;
  std::optional<std::string> apple_user_id;
  RegisterOrgInput org;
  bool operator==(const RegisterInput&) const = default;
};

struct AddUserInput {
  std::string username;
  std::string password;
  std::optional<std::string> role;  // none: the command chooses
  bool operator==(const AddUserInput&) const = default;
};

// None keeps the stored value; any string, the empty one included, replaces it.
struct UserProfilePatch {
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  bool operator==(const UserProfilePatch&) const = default;
};

bool is_admin(const User& u);

// The sign-in state: orgName is the profile's name trimmed of white space, left out when that
// leaves nothing.
AuthState make_auth_state(bool has_users, std::optional<User> current_user, std::string_view org_name,
                          std::string data_dir);

// Applies the patch: each member given replaces the stored one.
void apply_profile_patch(User& u, const UserProfilePatch& patch);

}  // namespace models

template <>
struct rec::Describe<models::User> {
  using T = models::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("username", &T::username), rec::field("role", &T::role),
      rec::field("addedAt", &T::added_at, rec::defaulted), rec::field("displayName", &T::display_name, rec::defaulted),
      rec::field("email", &T::email, rec::defaulted),
      rec::field("appleUserId", &T::apple_user_id, rec::defaulted, rec::skip_none));
};

template <>
struct rec::Describe<models::StoreRecovery> {
  using T = models::StoreRecovery;
  static constexpr std::string_view name = "StoreRecovery";
  static constexpr auto fields =
      rec::fields(rec::field("copyPath", &T::copy_path), rec::field("message", &T::message));
};

template <>
struct rec::Describe<models::ImportRecovery> {
  using T = models::ImportRecovery;
  static constexpr std::string_view name = "ImportRecovery";
  static constexpr auto fields =
      rec::fields(rec::field("outcome", &T::outcome), rec::field("message", &T::message));
};

template <>
struct rec::Describe<models::AuthState> {
  using T = models::AuthState;
  static constexpr std::string_view name = "AuthState";
  static constexpr auto fields =
      rec::fields(rec::field("hasUsers", &T::has_users), rec::field("currentUser", &T::current_user),
                  rec::field("orgName", &T::org_name, rec::skip_none), rec::field("dataDir", &T::data_dir),
                  rec::field("storeRecovery", &T::store_recovery, rec::skip_none),
                  rec::field("importRecovery", &T::import_recovery, rec::skip_none));
};

template <>
struct rec::Describe<models::RegisterOrgInput> {
  using T = models::RegisterOrgInput;
  static constexpr std::string_view name = "RegisterOrgInput";
  static constexpr auto fields = rec::fields(
      rec::field("name", &T::name), rec::field("contactEmail", &T::contact_email, rec::defaulted),
      rec::field("website", &T::website, rec::defaulted), rec::field("phone", &T::phone, rec::defaulted),
      rec::field("address", &T::address, rec::defaulted));
};

template <>
struct rec::Describe<models::RegisterInput> {
  using T = models::RegisterInput;
  static constexpr std::string_view name = "RegisterInput";
  static constexpr auto fields = rec::fields(
      rec::field("username", &T::username), rec::field("password", &T::password, rec::defaulted),
      rec::field("displayName", &T::display_name, rec::defaulted), rec::field("email", &T::email, rec::defaulted),
      rec::field("appleUserId", &T::apple_user_id, rec::defaulted, rec::skip_none), rec::field("org", &T::org));
};

template <>
struct rec::Describe<models::AddUserInput> {
  using T = models::AddUserInput;
  static constexpr std::string_view name = "AddUserInput";
  static constexpr auto fields =
      rec::fields(rec::field("username", &T::username), rec::field("password", &T::password),
                  rec::field("role", &T::role, rec::defaulted, rec::skip_none));
};

template <>
struct rec::Describe<models::UserProfilePatch> {
  using T = models::UserProfilePatch;
  static constexpr std::string_view name = "UserProfilePatch";
  static constexpr auto fields =
      rec::fields(rec::field("displayName", &T::display_name, rec::defaulted, rec::skip_none),
                  rec::field("email", &T::email, rec::defaulted, rec::skip_none));
};
