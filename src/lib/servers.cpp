// The server inventory commands.
#include <algorithm>
#include <atomic>

#include "invoke_access.hpp"
#include "lib/accounts.hpp"
#include "lib/prepared_answer.hpp"
#include "logs/event_log.hpp"
#include "util/text.hpp"

namespace lib {

util::Task<util::Result<nlohmann::json>> list_servers(AppState& state) {
  BV_CO_TRY(user, co_await signed_user(state));
  auto g = co_await state.store_lock.lock();
  const Store& s = *state.store;
  const invoke_access::ServerScope<Store> scope(user, s, invoke_access::Clock::now());
  // Written under the lock straight from the store: neither a copy of the fleet nor its generic value.
  // Reserved at once from the last listing's bytes per server, rather than grown through doublings
  // that copy everything written so far and touch fresh memory each time.
  static std::atomic<std::size_t> bytes_per_server{0};
  const std::size_t per = bytes_per_server.load(std::memory_order_relaxed);
  AnswerWriter out;
  out.expect(per > 0 ? s.servers.size() * (per + per / 32) + 64 : 0);
  std::size_t listed = 0;
  rec::SortedTextWriter& w = out.writer();
  w.begin_array();
  for (const auto& srv : s.servers)
    if (scope.allows_any(srv)) {
      rec::Codec<models::Server>::write(w, srv);
      ++listed;
    }
  w.end_array();
  nlohmann::json answer = out.finish();
  if (listed > 0) bytes_per_server.store(prepared_text(answer)->size() / listed + 1, std::memory_order_relaxed);
  co_return answer;
}

util::Task<util::Result<models::Server>> add_server(AppState& state, LogsPtr logs, models::ServerInput input) {
  models::Server server = models::server_from_input(std::move(input));
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    s.servers.push_back(server);
    BV_CO_TRY_VOID(s.save());
  }
  logs::log_event(logs, "server", "info", "Server added", util::logged_text(server.name),
                  logs::Meta{{"serverId", server.id}});
  co_return server;
}

util::Task<util::Result<models::Server>> update_server(AppState& state, std::string id, nlohmann::json patch) {
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  auto it = std::find_if(s.servers.begin(), s.servers.end(), [&](const models::Server& v) { return v.id == id; });
  if (it == s.servers.end()) co_return util::fail("server not found");
  // The merge keeps the stored id and team mark whatever the patch says.
  BV_CO_TRY(merged, models::merge_server_patch(*it, patch));
  *it = merged;
  BV_CO_TRY_VOID(s.save());
  co_return std::move(merged);
}

util::Task<util::Result<void>> remove_server(AppState& state, LogsPtr logs, std::string id) {
  std::string body = id;
  {
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    for (const auto& srv : s.servers)
      if (srv.id == id) {
        body = srv.name;
        break;
      }
    models::remove_server_by_id(s.servers, id);
    BV_CO_TRY_VOID(s.save());
  }
  logs::log_event(logs, "server", "info", "Server removed", util::logged_text(body),
                  logs::Meta{{"serverId", id}});
  co_return util::Result<void>{};
}

}  // namespace lib
