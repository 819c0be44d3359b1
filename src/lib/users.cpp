// User administration: list, add, remove, role change, own profile and own password.
#include "lib/accounts.hpp"
#include "models/unicode_text.hpp"
#include "passwords/passwords.hpp"
#include "sign_in/remembered.hpp"
#include "util/ids.hpp"
#include "vault/vault.hpp"

namespace lib {
namespace {

// Returns a pointer into the users vector, or null for an unknown id. It is valid only while the
// caller holds the store lock and until the vector is changed, so callers copy the user out before
// unlocking.
models::User* find_user(Store& s, std::string_view id) {
  for (auto& u : s.users)
    if (u.id == id) return &u;
  return nullptr;
}

// Gives the form in which addresses are compared, not stored. Only A to Z are lowered; letters
// outside ASCII keep their case.
std::string fold_email(std::string_view email) {
  std::string out = models::trim_unicode_ws(email);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Copies the id under the signed-in lock and releases it on return, so callers can take the store
// lock afterwards without holding both. The answer is a snapshot.
util::Task<std::optional<std::string>> signed_in_id(AppState& state) {
  auto g = co_await state.signed_in.lock.lock();
  co_return state.signed_in.value;
}

}  // namespace

util::Task<util::Result<std::vector<models::User>>> list_users(AppState& state) {
  auto g = co_await state.store_lock.lock();
  co_return state.store->users;
}

// The store lock is held from the first check to the save, across the hashing too, so the username
// and the role decision still hold when the user is appended.
util::Task<util::Result<models::User>> add_user(AppState& state, models::AddUserInput input) {
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  // A role outside the two in use, or a blank name, would leave an account nobody can manage.
  if (input.role && *input.role != models::kRoleAdmin && *input.role != models::kRoleMember)
    co_return util::fail("invalid user role");
  if (models::trim_unicode_ws(input.username).empty()) co_return util::fail("username is required");
  if (sign_in::username_taken(s, input.username))
    co_return util::fail("username '" + input.username + "' is already taken");
  if (util::char_count(input.password) < 8) co_return util::fail("password must be at least 8 characters");
  models::User user;
  user.id = util::new_id(models::kUserIdPrefix);
  user.username = input.username;
  // Decided against the users already in the store, because the requested role may be absent.
  user.role = sign_in::resolve_new_user_role(s, input.role);
  user.added_at = util::now_iso();
  // The password hash is stored before the user joins the list, so a failure to hash or to store
  // it returns with the user list unchanged. The lambda may capture by reference because this
  // frame stays suspended until it finishes.
  BV_CO_TRY_VOID(co_await util::blocking([&]() -> util::Result<void> {
    auto h = passwords::hash_password(input.password);
    if (!h) return util::fail(std::move(h).error());
    return vault::set_secret(sign_in::password_entry(user.id), *h);
  }));
  s.users.push_back(user);
  BV_CO_TRY_VOID(s.save());
  co_return user;
}

util::Task<util::Result<void>> remove_user(AppState& state, std::string id) {
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    if (!find_user(s, id)) co_return util::fail("user not found");
    // An empty role stands for removal; update_user_role passes the new role to the same check.
    if (sign_in::would_lose_last_admin(s, id, std::nullopt))
      co_return util::fail("cannot remove the last admin");
    std::erase_if(s.users, [&](const models::User& u) { return u.id == id; });
    BV_CO_TRY_VOID(s.save());
    // The hash goes only once the removal is on disk, so a failed save leaves a user who can
    // still sign in rather than a user record without a password. A failed delete is ignored.
    (void)co_await util::blocking([&] { return vault::delete_secret(sign_in::password_entry(id)); });
  }
  // The store lock has been released by now, so the session part below does not hold it while
  // connections close. It runs only when the removed user is the one signed in.
  if (auto current = co_await signed_in_id(state); current && *current == id) {
    {
      auto g = co_await state.signed_in.lock.lock();
      state.signed_in.value.reset();
    }
    co_await end_account_connections(state);
    // Forgets the remembered sign-in so that a restart does not try to restore the removed user. A
    // failure here is returned even though the removal has already been saved.
    BV_CO_TRY_VOID(
        co_await util::blocking([] { return sign_in::KeychainSessionPersistence::clear_remembered(); }));
  }
  co_return util::Result<void>{};
}

util::Task<util::Result<models::User>> update_user_role(AppState& state, std::string id, std::string role) {
  if (role != models::kRoleAdmin && role != models::kRoleMember) co_return util::fail("invalid user role");
  models::User updated;
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    models::User* u = find_user(s, id);
    if (!u) co_return util::fail("user not found");
    if (sign_in::would_lose_last_admin(s, id, role)) co_return util::fail("cannot demote the last admin");
    u->role = role;
    // Copied while the lock is held, because u points into the store and must not be used after
    // the block ends.
    updated = *u;
    BV_CO_TRY_VOID(s.save());
  }
  // Connections opened under the old role are ended, but the user stays signed in. This happens
  // even when the new role equals the old one.
  if (auto current = co_await signed_in_id(state); current && *current == id) co_await end_account_connections(state);
  co_return updated;
}

// An empty result is a success, not an error: it means that nobody is signed in or that the
// signed-in id no longer has a user record.
util::Task<util::Result<std::optional<models::User>>> get_current_user(AppState& state) {
  auto id = co_await signed_in_id(state);
  if (!id) co_return std::optional<models::User>();
  auto g = co_await state.store_lock.lock();
  models::User* u = find_user(*state.store, *id);
  co_return u ? std::optional<models::User>(*u) : std::nullopt;
}

util::Task<util::Result<models::User>> update_user_profile(AppState& state, std::string id, models::UserProfilePatch patch) {
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  models::User* u = find_user(s, id);
  if (!u) co_return util::fail("user not found");
  // Two accounts with one e-mail address could not be told apart by anything that looks users up
  // by address, so a taken address is refused (compared trimmed, ASCII case folded).
  if (patch.email) {
    // A blank address folds to an empty string and skips the check, so any number of users may
    // have none. The user's own record is passed over, which lets them save their present address
    // again.
    const std::string wanted = fold_email(*patch.email);
    if (!wanted.empty())
      for (const auto& other : s.users)
        if (other.id != id && fold_email(other.email) == wanted)
          co_return util::fail("email '" + *patch.email + "' is already in use");
  }
  models::apply_profile_patch(*u, patch);
  models::User updated = *u;
  BV_CO_TRY_VOID(s.save());
  co_return updated;
}

util::Task<util::Result<void>> change_user_password(AppState& state, std::string id, std::string old_password,
                                                    std::string new_password) {
  {
    // Held only for the existence check, so the slow password work below does not block other
    // users of the store.
    auto g = co_await state.store_lock.lock();
    if (!find_user(*state.store, id)) co_return util::fail("user not found");
  }
  // The steps run in order and stop at the first failure, so a wrong current password is reported
  // before a new one that is too short.
  co_return co_await util::blocking([&]() -> util::Result<void> {
    if (!sign_in::verify_and_upgrade(id, old_password)) return util::fail("current password is incorrect");
    if (util::char_count(new_password) < 8) return util::fail("password must be at least 8 characters");
    // The remembered sign-in is cleared before the new hash is written. If clearing fails, the old
    // password stays in force.
    if (auto c = sign_in::KeychainSessionPersistence::clear_remembered(); !c) return c;
    auto h = passwords::hash_password(new_password);
    if (!h) return util::fail(std::move(h).error());
    return vault::set_secret(sign_in::password_entry(id), *h);
  });
}

}  // namespace lib
