// Local users and sign-in: the rule functions and auth_state, register, login, logout.
#include <chrono>
#include <mutex>

#include "lib/accounts.hpp"
#include "lib/remembered.hpp"
#include "logs/event_log.hpp"
#include "models/unicode_text.hpp"
#include "native_files/generation.hpp"
#include "passwords/passwords.hpp"
#include "siwa/siwa.hpp"
#include "util/base64.hpp"
#include "util/ids.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace lib {
namespace {

char fold(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_fold_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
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

util::Task<void> set_signed_in(AppState& state, std::optional<std::string> id) {
  auto g = co_await state.signed_in.lock.lock();
  state.signed_in.value = std::move(id);
}

util::Task<std::optional<std::string>> take_signed_in(AppState& state) {
  auto g = co_await state.signed_in.lock.lock();
  std::optional<std::string> prev = std::move(state.signed_in.value);
  state.signed_in.value.reset();
  co_return prev;
}

util::Task<util::Result<void>> clear_remembered() {
  co_return co_await util::blocking([] { return session::KeychainSessionPersistence::clear_remembered(); });
}

}  // namespace

std::string password_entry(std::string_view user_id) {
  return "user:" + std::string(user_id);
}

bool username_taken(const Store& store, std::string_view name) {
  for (const auto& u : store.users)
    if (ascii_fold_equal(u.username, name)) return true;
  return false;
}

bool verify_and_upgrade(const std::string& user_id, std::string_view password) {
  auto stored = vault::get_secret(password_entry(user_id));
  if (!stored) return false;
  if (!passwords::verify_password(*stored, password)) return false;
  if (stored->size() < 6 || stored->rfind(passwords::kPrefix, 0) != 0) {
    // A failed upgrade keeps the older entry; the next successful sign-in tries again.
    if (auto h = passwords::hash_password(password)) (void)vault::set_secret(password_entry(user_id), *h);
  }
  return true;
}

std::string resolve_new_user_role(const Store& store, const std::optional<std::string>& requested) {
  if (store.users.empty()) return std::string(models::kRoleAdmin);
  return requested.value_or(std::string(models::kRoleMember));
}

std::optional<std::string> validate_registration(const Store& store, const models::RegisterInput& input) {
  if (store.block_message) return *store.block_message;
  if (store.writes_blocked) return std::string("store writes are blocked");
  if (!store.users.empty()) return std::string("registration is closed \u2014 ask your admin for an account");
  if (models::trim_unicode_ws(input.username).empty()) return std::string("username is required");
  if (input.apple_user_id)
    return std::string("Register with a local password; Apple identity cannot be supplied by the interface.");
  if (char_count(input.password) < 8) return std::string("password must be at least 8 characters");
  if (models::trim_unicode_ws(input.org.name).empty()) return std::string("organization name is required");
  return std::nullopt;
}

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
  return admins < 2;
}

util::Task<void> end_account_connections(AppState& state) {
  // The session registry's own teardown closes the live sessions; bumping the generation makes
  // work that started under the previous account refuse to commit.
  native_files::bump_generation();
  state.bulk_runs->stop_all();
  if (state.sessions) co_await state.sessions->end_connections();
}

util::Task<util::Result<models::AuthState>> auth_state(AppState& state) {
  std::optional<std::string> id;
  {
    auto g = co_await state.signed_in.lock.lock();
    id = state.signed_in.value;
  }
  auto g = co_await state.store_lock.lock();
  const Store& s = *state.store;
  if (s.block_message) co_return util::fail(*s.block_message);
  std::optional<models::User> current;
  if (id)
    for (const auto& u : s.users)
      if (u.id == *id) {
        current = u;
        break;
      }
  auto answer =
      models::make_auth_state(!s.users.empty(), std::move(current), s.org.name, state.data_dir.string());
  if (s.preserved_unreadable && !s.recovery_copy.empty()) {
    const std::string copy = util::lossy_utf8(s.recovery_copy.native());
    answer.store_recovery = models::StoreRecovery{
        copy, "The data file was damaged when Brevane started. Its contents were kept in " + copy +
                  " and a new, empty store was started; nothing was overwritten."};
  }
  answer.import_recovery = state.import_recovery;
  co_return answer;
}

util::Task<util::Result<models::User>> register_user(AppState& state, LogsPtr logs,
                                                     models::RegisterInput input) {
  models::User user;
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    if (auto msg = validate_registration(s, input)) co_return util::fail(*msg);
    user.id = util::new_id(models::kUserIdPrefix);
    user.username = input.username;
    user.role = std::string(models::kRoleAdmin);
    user.added_at = util::now_iso();
    user.display_name = input.display_name;
    user.email = ascii_lower(models::trim_unicode_ws(input.email));
    BV_CO_TRY_VOID(co_await state.password_checks.run([&]() -> util::Result<void> {
      auto h = passwords::hash_password(input.password);
      if (!h) return util::fail(std::move(h).error());
      return vault::set_secret(password_entry(user.id), *h);
    }));
    s.users.push_back(user);
    s.org = models::org_from_registration(input.org);
    BV_CO_TRY_VOID(s.save());
  }
  co_await set_signed_in(state, std::nullopt);
  co_await end_account_connections(state);
  BV_CO_TRY_VOID(co_await clear_remembered());
  co_await set_signed_in(state, user.id);
  logs::log_event(logs, "team", "info", "Account registered", logged_name(user.username),
                  logs::Meta{{"userId", user.id}});
  co_return user;
}

util::Task<util::Result<models::User>> login(AppState& state, LogsPtr logs, std::string username,
                                             std::string password) {
  std::optional<models::User> found;
  {
    auto g = co_await state.store_lock.lock();
    for (const auto& u : state.store->users)
      if (ascii_fold_equal(u.username, username)) {
        found = u;
        break;
      }
  }
  const bool ok = co_await state.password_checks.run([&] {
    // Made on every path, so that the first unknown name does not stand out by the cost of
    // making it.
    const std::string& dummy = dummy_hash();
    if (found) return verify_and_upgrade(found->id, password);
    // Same Argon2id cost as a wrong password, and never a match.
    (void)passwords::verify_password(dummy, password);
    return false;
  });
  if (!ok) {
    // A timer, not a sleeping thread: a flood of failures costs no thread while it waits.
    co_await util::sleep_for(std::chrono::seconds(1));
    logs::log_event(logs, "team", "warn", "Login failed", logged_name(username));
    co_return util::fail("invalid username or password");
  }
  co_await set_signed_in(state, std::nullopt);
  co_await end_account_connections(state);
  BV_CO_TRY_VOID(co_await clear_remembered());
  co_await set_signed_in(state, found->id);
  logs::log_event(logs, "team", "info", "Login succeeded", logged_name(found->username),
                  logs::Meta{{"userId", found->id}});
  co_return *found;
}

util::Task<util::Result<std::optional<models::User>>> apple_sign_in(AppState& state, LogsPtr logs,
                                                                    std::shared_ptr<util::AppHandle> app) {
  util::Endpoints endpoints = state.endpoints;
  BV_CO_TRY(apple_id, co_await siwa::apple_web_request(std::move(app), std::move(endpoints)));
  if (!apple_id) co_return std::optional<models::User>{};
  std::optional<models::User> found;
  {
    auto g = co_await state.store_lock.lock();
    for (const auto& u : state.store->users)
      if (u.apple_user_id && *u.apple_user_id == *apple_id) {
        found = u;
        break;
      }
  }
  if (!found) co_return util::fail("No local account is linked to that Apple identity.");
  co_await set_signed_in(state, std::nullopt);
  co_await end_account_connections(state);
  BV_CO_TRY_VOID(co_await clear_remembered());
  co_await set_signed_in(state, found->id);
  logs::log_event(logs, "team", "info", "Signed in with Apple", logged_name(found->username));
  co_return found;
}

util::Task<util::Result<void>> logout(AppState& state, LogsPtr logs) {
  auto prev = co_await take_signed_in(state);
  auto cleared = co_await clear_remembered();
  co_await end_account_connections(state);
  if (prev) {
    std::string body = *prev;
    {
      auto g = co_await state.store_lock.lock();
      for (const auto& u : state.store->users)
        if (u.id == *prev) {
          body = u.username;
          break;
        }
    }
    logs::log_event(logs, "team", "info", "Logout", logged_name(body));
  }
  co_return cleared;
}

util::Result<void> membership_login(std::string_view, std::string_view) {
  return util::fail("Cloud accounts are disabled. Register locally or import an encrypted team file.");
}

util::Task<util::Result<void>> remember_session(AppState& state) {
  std::optional<std::string> id;
  {
    auto g = co_await state.signed_in.lock.lock();
    id = state.signed_in.value;
  }
  if (!id) co_return util::fail("sign in to continue");
  BV_CO_TRY(issued_at, session::unix_now());
  const std::string user_id = *id;
  co_return co_await util::blocking([&] {
    session::KeychainSessionPersistence storage;
    return session::issue(storage, user_id, issued_at, session::kRememberLifetimeSecs);
  });
}

util::Task<util::Result<std::optional<models::User>>> resume_session(AppState& state) {
  BV_CO_TRY(at, session::unix_now());
  BV_CO_TRY(id, co_await util::blocking([&] {
              session::KeychainSessionPersistence storage;
              return session::resume(storage, at);
            }));
  if (!id) co_return std::optional<models::User>();
  std::optional<models::User> user;
  {
    auto g = co_await state.store_lock.lock();
    for (const auto& u : state.store->users)
      if (u.id == *id) {
        user = u;
        break;
      }
  }
  if (!user) {
    BV_CO_TRY_VOID(co_await clear_remembered());
    co_return std::optional<models::User>();
  }
  co_await set_signed_in(state, user->id);
  co_return user;
}

}  // namespace lib
