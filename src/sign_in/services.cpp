/*
 * Keeps track of which local user is signed in, and carries out registration, sign-in, sign-out
 * and the resuming of a remembered session. The state lives in three places: the signed-in id
 * behind its own lock, the user records in the store behind store_lock, and the password hashes in
 * the vault, keyed by user id. Registration, password sign-in and Apple sign-in end in
 * switch_account, which clears the previous session before it sets the new id; resuming sets the
 * id directly. Since only an id is held, the record is looked up in the store again when it is
 * needed.
 */
#include "sign_in/services.hpp"

#include <chrono>
#include <mutex>

#include "logs/event_log.hpp"
#include "models/unicode_text.hpp"
#include "passwords/passwords.hpp"
#include "sign_in/remembered.hpp"
#include "siwa/siwa.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace sign_in {
namespace {

// Folds ASCII letters only, so 'Q' becomes 'q' while digits and the bytes of multi-byte UTF-8
// characters pass through unchanged, whatever the locale.
char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s) c = fold(c);
  return s;
}

// A fixed hash that an unknown user name is checked against, so that a name matching no account
// costs the same Argon2id work as a wrong password. Computed once, from a random password.
const std::string& dummy_hash() {
  static std::once_flag once;
  static std::string hash;
  // Callers that arrive while the first one is still hashing wait here, so none of them sees a
  // half-made hash.
  std::call_once(once, [] {
    unsigned char raw[24];
    util::random_bytes(raw, sizeof raw);
    auto h = passwords::hash_password(util::base64_encode(raw, sizeof raw, util::Base64::unpadded));
    // Without a hash the unknown-name path still fails; it only loses the equal cost.
    hash = h ? *h : std::string();
  });
  return hash;
}

// A user name as it goes into the event log: whatever a caller sent, cut to the logged length.
std::string logged_name(std::string_view name) {
  return util::logged_text(name);
}

util::Task<void> set_signed_in(Services& s, std::optional<std::string> id) {
  auto g = co_await s.signed_in.lock.lock();
  s.signed_in.value = std::move(id);
}

util::Task<std::optional<std::string>> signed_in_id(Services& s) {
  auto g = co_await s.signed_in.lock.lock();
  co_return s.signed_in.value;
}

// Reads and clears under one hold of the lock, so of two logouts at the same time only one gets
// the id. The reset is needed because an optional that was moved from still counts as set.
util::Task<std::optional<std::string>> take_signed_in(Services& s) {
  auto g = co_await s.signed_in.lock.lock();
  std::optional<std::string> prev = std::move(s.signed_in.value);
  s.signed_in.value.reset();
  co_return prev;
}

util::Task<util::Result<void>> clear_remembered() {
  co_return co_await util::blocking([] { return KeychainSessionPersistence::clear_remembered(); });
}

// The stored record of `id`, copied under the store lock.
util::Task<std::optional<models::User>> stored_user(Services& s, const std::string& id) {
  auto g = co_await s.store_lock.lock();
  const models::User* u = user_by_id(*s.store, id);
  // Copied because the pointer leads into store.users, where a later push_back may move the
  // records once the lock is released.
  co_return u ? std::optional<models::User>(*u) : std::nullopt;
}

}  // namespace

// The pointer is good only while the user list stays unchanged, so callers hold the store lock for
// as long as they use it. Null when no user has the id.
const models::User* user_by_id(const Store& s, const std::string& id) {
  for (const auto& u : s.users)
    if (u.id == id) return &u;
  return nullptr;
}

// Keyed by id rather than by name: id "42" gives "user:42", and a changed user name would still
// find its password.
std::string password_entry(std::string_view user_id) {
  return "user:" + std::string(user_id);
}

// Ignores case for ASCII letters only: "Anna" equals "ANNA", but "Ä" and "ä" differ. Comparing the
// sizes first keeps b[i] within range.
bool same_username(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Returns a copy, so login can release the store lock before the slow password check. The first
// match in store order wins.
std::optional<models::User> user_named(const Store& store, std::string_view name) {
  for (const auto& u : store.users)
    if (same_username(u.username, name)) return u;
  return std::nullopt;
}

bool username_taken(const Store& store, std::string_view name) {
  return user_named(store, name).has_value();
}

// Blocks on the vault and on Argon2id, so login runs it through password_checks. A missing entry
// gives the same false as a wrong password.
bool verify_and_upgrade(const std::string& user_id, std::string_view password) {
  auto stored = vault::get_secret(password_entry(user_id));
  if (!stored) return false;
  if (!passwords::verify_password(*stored, password)) return false;
  // The rfind from position 0 is a test for the prefix. An entry without it, or a very short one,
  // is hashed anew here because the plain password is at hand and has just been verified.
  if (stored->size() < 6 || stored->rfind(passwords::kPrefix, 0) != 0) {
    // A failed upgrade keeps the older entry; the next successful sign-in tries again.
    if (auto h = passwords::hash_password(password)) (void)vault::set_secret(password_entry(user_id), *h);
  }
  return true;
}

// The first user of an empty store becomes admin whatever role was requested; after that a missing
// request means member.
std::string resolve_new_user_role(const Store& store, const std::optional<std::string>& requested) {
  if (store.users.empty()) return std::string(models::kRoleAdmin);
  return requested.value_or(std::string(models::kRoleMember));
}

// Gives the message of the first check that fails, or nothing when the input may be registered.
// Passing implies a store without users, which is why register_user can assign the admin role
// outright. The answer holds only while the caller keeps the store lock.
std::optional<std::string> validate_registration(const Store& store, const models::RegisterInput& input) {
  if (store.block_message) return *store.block_message;
  if (store.writes_blocked) return std::string("store writes are blocked");
  if (!store.users.empty()) return std::string("registration is closed \u2014 ask your admin for an account");
  if (models::trim_unicode_ws(input.username).empty()) return std::string("username is required");
  if (input.apple_user_id)
    return std::string("Register with a local password; Apple identity cannot be supplied by the interface.");
  if (util::char_count(input.password) < 8) return std::string("password must be at least 8 characters");
  if (models::trim_unicode_ws(input.org.name).empty()) return std::string("organization name is required");
  return std::nullopt;
}

// An empty new_role stands for losing the role altogether, as in a removal. An unknown user, a
// non-admin and an admin who stays admin all give false.
bool would_lose_last_admin(const Store& store, std::string_view user_id,
                           const std::optional<std::string>& new_role) {
  const models::User* found = nullptr;
  for (const auto& u : store.users)
    if (u.id == user_id) {
      found = &u;
      break;
    }
  if (!found || found->role != models::kRoleAdmin) return false;
  if (new_role && *new_role == models::kRoleAdmin) return false;
  std::size_t admins = 0;
  for (const auto& u : store.users)
    if (u.role == models::kRoleAdmin) ++admins;
  // The count includes the user in question: with two admins 2 < 2 is false and the change may go
  // ahead, with one 1 < 2 is true.
  return admins < 2;
}

util::Task<util::Result<models::User>> signed_user(util::Guarded<std::optional<std::string>>& signed_in,
                                                   util::AsyncMutex& store_lock,
                                                   const std::shared_ptr<Store>& store) {
  std::optional<std::string> id;
  {
    auto g = co_await signed_in.lock.lock();
    id = signed_in.value;
  }
  // The two locks are taken one after the other, never nested. The account can therefore disappear
  // in between, which the lookup below reports as an error of its own.
  if (!id) co_return util::fail("sign in to continue");
  auto g = co_await store_lock.lock();
  const models::User* u = user_by_id(*store, *id);
  if (!u) co_return util::fail("session account no longer exists");
  co_return *u;
}

util::Task<util::Result<models::User>> signed_user(Services& s) {
  co_return co_await signed_user(s.signed_in, s.store_lock, s.store);
}

// The order matters: nobody is signed in while the old connections end and the remembered record
// is cleared. If that clearing fails, the new id is not set and the app stays signed out.
util::Task<util::Result<void>> switch_account(Services& s, std::string user_id) {
  co_await set_signed_in(s, std::nullopt);
  co_await s.end_connections();
  BV_CO_TRY_VOID(co_await clear_remembered());
  co_await set_signed_in(s, std::move(user_id));
  co_return util::Result<void>();
}

util::Task<util::Result<models::AuthState>> auth_state(Services& s) {
  std::optional<std::string> id = co_await signed_in_id(s);
  auto g = co_await s.store_lock.lock();
  const Store& store = *s.store;
  if (store.block_message) co_return util::fail(*store.block_message);
  std::optional<models::User> current;
  // An id whose account is gone yields a state without a current user, not an error as in
  // signed_user.
  if (id)
    if (const auto* u = user_by_id(store, *id)) current = *u;
  auto answer =
      models::make_auth_state(!store.users.empty(), std::move(current), store.org.name, s.data_dir.string());
  if (store.preserved_unreadable && !store.recovery_copy.empty()) {
    // A native path need not be valid UTF-8, so it is converted before it goes into the answer's
    // text.
    const std::string copy = util::lossy_utf8(store.recovery_copy.native());
    answer.store_recovery = models::StoreRecovery{
        copy, "The data file was damaged when Brevane started. Its contents were kept in " + copy +
                  " and a new, empty store was started; nothing was overwritten."};
  }
  answer.import_recovery = s.import_recovery;
  co_return answer;
}

util::Task<util::Result<models::User>> register_user(Services& s, models::RegisterInput input) {
  models::User user;
  {
    // Held from validation through hashing to the save: a second registration waits here and then
    // finds the store no longer empty.
    auto g = co_await s.store_lock.lock();
    Store& store = *s.store;
    if (auto msg = validate_registration(store, input)) co_return util::fail(*msg);
    user.id = util::new_id(models::kUserIdPrefix);
    user.username = input.username;
    user.role = std::string(models::kRoleAdmin);
    user.added_at = util::now_iso();
    user.display_name = input.display_name;
    user.email = ascii_lower(models::trim_unicode_ws(input.email));
    // The password goes into the vault before the user joins the store, so a failure here leaves
    // no account without a password.
    BV_CO_TRY_VOID(co_await s.password_checks.run([&]() -> util::Result<void> {
      auto h = passwords::hash_password(input.password);
      if (!h) return util::fail(std::move(h).error());
      return vault::set_secret(password_entry(user.id), *h);
    }));
    store.users.push_back(user);
    store.org = models::org_from_registration(input.org);
    BV_CO_TRY_VOID(store.save());
  }
  BV_CO_TRY_VOID(co_await switch_account(s, user.id));
  logs::log_event(s.log, "team", "info", "Account registered", logged_name(user.username),
                  logs::Meta{{"userId", user.id}});
  co_return user;
}

util::Task<util::Result<models::User>> login(Services& s, std::string username, std::string password) {
  std::optional<models::User> found;
  {
    auto g = co_await s.store_lock.lock();
    found = user_named(*s.store, username);
  }
  // Capturing by reference works because the call is awaited in the same expression, so the locals
  // outlive the work on the pool.
  const bool ok = co_await s.password_checks.run([&] {
    // Made on every path, so that the first unknown name does not stand out by the cost of
    // making it.
    const std::string& dummy = dummy_hash();
    if (found) return verify_and_upgrade(found->id, password);
    // Same Argon2id cost as a wrong password, and never a match.
    (void)passwords::verify_password(dummy, password);
    return false;
  });
  // An unknown name and a wrong password share this branch, with the same delay and the same
  // message.
  if (!ok) {
    // A timer, not a sleeping thread: a flood of failures costs no thread while it waits.
    co_await util::sleep_for(std::chrono::seconds(1));
    logs::log_event(s.log, "team", "warn", "Login failed", logged_name(username));
    co_return util::fail("invalid username or password");
  }
  BV_CO_TRY_VOID(co_await switch_account(s, found->id));
  logs::log_event(s.log, "team", "info", "Login succeeded", logged_name(found->username),
                  logs::Meta{{"userId", found->id}});
  co_return *found;
}

util::Task<util::Result<std::optional<models::User>>> apple_sign_in(Services& s,
                                                                    std::shared_ptr<util::AppHandle> app) {
  util::Endpoints endpoints = s.endpoints;
  BV_CO_TRY(apple_id, co_await siwa::apple_web_request(std::move(app), std::move(endpoints)));
  // No Apple id is a success without a user, and the current sign-in stays as it was; an id linked
  // to no account is an error.
  if (!apple_id) co_return std::optional<models::User>{};
  std::optional<models::User> found;
  {
    auto g = co_await s.store_lock.lock();
    for (const auto& u : s.store->users)
      if (u.apple_user_id && *u.apple_user_id == *apple_id) {
        found = u;
        break;
      }
  }
  if (!found) co_return util::fail("No local account is linked to that Apple identity.");
  BV_CO_TRY_VOID(co_await switch_account(s, found->id));
  logs::log_event(s.log, "team", "info", "Signed in with Apple", logged_name(found->username));
  co_return found;
}

util::Task<util::Result<void>> logout(Services& s) {
  auto prev = co_await take_signed_in(s);
  // The result is kept rather than returned at once, so a failed clearing still lets the
  // connections end and the logout be logged.
  auto cleared = co_await clear_remembered();
  co_await s.end_connections();
  if (prev) {
    const auto user = co_await stored_user(s, *prev);
    // Falls back to the id when the account is no longer in the store.
    logs::log_event(s.log, "team", "info", "Logout", logged_name(user ? user->username : *prev));
  }
  co_return cleared;
}

util::Result<void> membership_login(std::string_view, std::string_view) {
  return util::fail("Cloud accounts are disabled. Register locally or import an encrypted team file.");
}

util::Task<util::Result<void>> remember_session(Services& s) {
  const std::optional<std::string> id = co_await signed_in_id(s);
  if (!id) co_return util::fail("sign in to continue");
  BV_CO_TRY(issued_at, unix_now());
  const std::string user_id = *id;
  co_return co_await util::blocking([&] {
    KeychainSessionPersistence storage;
    // The lifetime of 2592000 seconds is 30 days, counted from issued_at.
    return issue(storage, user_id, issued_at, kRememberLifetimeSecs);
  });
}

util::Task<util::Result<std::optional<models::User>>> resume_session(Services& s) {
  BV_CO_TRY(at, unix_now());
  BV_CO_TRY(id, co_await util::blocking([&] {
              KeychainSessionPersistence storage;
              return resume(storage, at);
            }));
  if (!id) co_return std::optional<models::User>();
  std::optional<models::User> user = co_await stored_user(s, *id);
  if (!user) {
    // The record names an account that no longer exists, so it is forgotten and later starts do
    // not meet it again.
    BV_CO_TRY_VOID(co_await clear_remembered());
    co_return std::optional<models::User>();
  }
  // Not switch_account, which would clear the very record that was just resumed and so make it
  // work only once.
  co_await set_signed_in(s, user->id);
  co_return user;
}

}  // namespace sign_in
