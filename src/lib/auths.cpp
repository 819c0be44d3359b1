// The credential commands. A secret lives only in the vault, under the credential's id.
#include <algorithm>
#include <set>

#include "cloudflare/client.hpp"
#include "invoke_access.hpp"
#include "lib/accounts.hpp"
#include "logs/event_log.hpp"
#include "vault/vault.hpp"

namespace lib {

util::Task<util::Result<std::vector<models::Authentication>>> list_auths(AppState& state) {
  BV_CO_TRY(user, co_await signed_user(state));
  auto g = co_await state.store_lock.lock();
  const Store& s = *state.store;
  if (models::is_admin(user)) co_return s.auths;
  auto ids = invoke_access::accessible_auth_ids(user, s, invoke_access::Clock::now());
  std::set<std::string> allowed(ids.begin(), ids.end());
  std::vector<models::Authentication> out;
  for (const auto& a : s.auths)
    if (allowed.count(a.id)) out.push_back(a);
  co_return out;
}

util::Task<util::Result<std::vector<std::string>>> unreadable_secrets(AppState& state) {
  BV_CO_TRY(user, co_await signed_user(state));
  auto g = co_await state.store_lock.lock();
  const Store& s = *state.store;
  const bool admin = models::is_admin(user);
  std::vector<std::string> keys;
  if (admin) {
    for (const auto& a : s.auths) keys.push_back(a.id);
  } else {
    auto ids = invoke_access::accessible_auth_ids(user, s, invoke_access::Clock::now());
    std::set<std::string> allowed(ids.begin(), ids.end());
    for (const auto& a : s.auths)
      if (allowed.count(a.id)) keys.push_back(a.id);
  }
  if (admin)
    for (const auto& i : s.integrations)
      if (i.status == "connected") keys.push_back(i.id);
  // The secrets read here are dropped at once; only whether they could be read is kept. (The
  // list is captured by reference: it lives in this frame, and GCC 12 mishandles moved captures
  // of lambdas that are temporaries of a co_await.)
  co_return co_await util::blocking([&keys] {
    std::vector<std::string> out;
    for (const auto& k : keys)
      if (!vault::get_secret(k)) out.push_back(k);
    return out;
  });
}

util::Task<util::Result<models::Authentication>> add_auth(AppState& state, LogsPtr logs, models::AuthInput input) {
  // A Cloudflare token goes into a request header: one that could break the header is refused.
  if (input.kind == models::kKindCfToken) BV_CO_TRY_VOID(cloudflare::check_token(input.secret));
  models::Authentication auth = models::make_authentication(input);
  BV_CO_TRY_VOID(co_await util::blocking([&] { return vault::set_secret(auth.id, input.secret); }));
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    s.auths.push_back(auth);
    BV_CO_TRY_VOID(s.save());
  }
  logs::log_event(logs, "team", "info", "Authentication added", auth.name + " (" + auth.kind + ")",
                  logs::Meta{{"authId", auth.id}});
  co_return auth;
}

util::Task<util::Result<models::Authentication>> update_auth(AppState& state, LogsPtr logs, std::string id,
                                                             models::AuthInput patch) {
  if (patch.kind == models::kKindCfToken && models::secret_replaces_stored(patch.secret))
    BV_CO_TRY_VOID(cloudflare::check_token(patch.secret));
  models::Authentication updated;
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    auto it = std::find_if(s.auths.begin(), s.auths.end(), [&](const models::Authentication& a) { return a.id == id; });
    if (it == s.auths.end()) co_return util::fail("authentication not found");
    models::apply_auth_input(*it, patch);
    updated = *it;
    BV_CO_TRY_VOID(s.save());
  }
  if (models::secret_replaces_stored(patch.secret)) {
    BV_CO_TRY_VOID(co_await util::blocking([&] { return vault::set_secret(id, patch.secret); }));
  }
  logs::log_event(logs, "team", "info", "Authentication updated", updated.name + " (" + updated.kind + ")",
                  logs::Meta{{"authId", updated.id}});
  co_return updated;
}

util::Task<util::Result<void>> remove_auth(AppState& state, LogsPtr logs, std::string id) {
  std::string body = id;
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    for (const auto& a : s.auths)
      if (a.id == id) {
        body = a.name;
        break;
      }
    std::erase_if(s.auths, [&](const models::Authentication& a) { return a.id == id; });
    BV_CO_TRY_VOID(s.save());
  }
  // Deleted only once the removal is on disk: a failed save keeps a usable credential. A failed
  // delete is ignored, as nothing names the entry any more.
  (void)co_await util::blocking([&] { return vault::delete_secret(id); });
  logs::log_event(logs, "team", "info", "Authentication removed", body, logs::Meta{{"authId", id}});
  co_return util::Result<void>{};
}

}  // namespace lib
