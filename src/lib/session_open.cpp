// The shared first steps of opening a remote session, and its failure entry.
#include "lib/session_open.hpp"

#include "models/server.hpp"
#include "ssh/resolve.hpp"
#include "util/log_hook.hpp"

namespace lib {

// `server_id` is taken by value because both lambdas refer to it: this coroutine's frame keeps it
// alive until the awaited resolve has finished on the blocking pool.
util::Task<util::Result<std::pair<ssh::SshTarget, std::string>>> ssh_target_outside_lock(
    AppState& state, std::string server_id) {
  co_return co_await resolve_outside_lock(
      state, [&](const Store& store) { return ssh::target_records(store.servers, store.auths, server_id); },
      [&](const ssh::TargetRecords& r) {
        return ssh::ssh_target(r.servers, r.auths, server_id, state.server_secrets);
      });
}

// Sign-in is checked before the lookup, so a caller who is not signed in gets that error whether
// or not the server exists.
util::Task<util::Result<Opening>> begin_open(AppState& state, std::string server_id) {
  BV_CO_TRY(user, co_await signed_user(state));
  Opening o{std::move(user), std::move(server_id), {}};
  auto g = co_await state.store_lock.lock();
  // The pointer leads into the store, so the name is copied while the lock is still held.
  const models::Server* server = models::find_server(state.store->servers, o.server_id);
  if (!server) co_return util::fail("server not found");
  o.server_name = server->name;
  co_return o;
}

// Uses the name copied by `begin_open`, so a server renamed or removed in the meantime is logged
// under its earlier name.
void log_open_failure(const std::shared_ptr<util::AppHandle>& app, std::string_view kind,
                      const Opening& opening, std::string_view message) {
  util::log_connect_failure(app.get(), kind, opening.server_name, opening.server_id, message);
}

}  // namespace lib
