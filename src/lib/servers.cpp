// The server inventory commands.
#include <algorithm>
#include <atomic>

#include "invoke_access.hpp"
#include "lib/accounts.hpp"
#include "lib/prepared_answer.hpp"
#include "lib/server_listings.hpp"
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

namespace {

// One server's compact text and a comma, appended as the generic value would print it.
void append_server(const models::Server& srv, std::string& out) {
  rec::append_sorted_compact(srv, out);
  out += ',';
}

// The page's answer around the JSON array of its servers, the members in the generic value's order.
nlohmann::json page_answer(std::string_view listing, std::string_view servers, std::size_t total) {
  std::string text = "{\"listing\":";
  {
    rec::SortedTextWriter w(text);
    w.string(listing);
  }
  text += ",\"servers\":";
  text += servers;
  text += ",\"total\":";
  text += std::to_string(total);
  text += '}';
  return prepared_answer_text(text);
}

}  // namespace

util::Task<util::Result<nlohmann::json>> list_servers_page(AppState& state, ServerListings& listings,
                                                           std::int64_t offset, std::int64_t limit,
                                                           std::optional<std::string> listing) {
  if (offset < 0) co_return util::fail("offset must not be negative");
  if (limit < 1) co_return util::fail("limit must be at least 1");
  const auto first = static_cast<std::size_t>(offset);
  const auto count = static_cast<std::size_t>(limit);
  BV_CO_TRY(user, co_await signed_user(state));
  if (listing && !listing->empty()) {
    auto kept = listings.find(*listing, user.id);
    if (!kept) co_return util::fail("the server listing is no longer kept; list the servers again");
    const std::size_t total = kept->total();
    nlohmann::json answer = page_answer(*listing, kept->page(first, count), total);
    if (first + count >= total) listings.release(*listing);
    co_return answer;
  }
  auto reading = std::make_shared<ServerListing>();
  std::string live = "[";
  std::size_t total = 0;
  {
    auto g = co_await state.store_lock.lock();
    const Store& s = *state.store;
    const invoke_access::ServerScope<Store> scope(user, s, invoke_access::Clock::now());
    if (listing) {
      // The whole list read at once, so the pages cut from it later are one list.
      reading->text.reserve(s.servers.size() * 320);
      reading->starts.reserve(s.servers.size() + 1);
      for (const auto& srv : s.servers)
        if (scope.allows_any(srv)) {
          reading->starts.push_back(reading->text.size());
          append_server(srv, reading->text);
        }
      reading->starts.push_back(reading->text.size());
      total = reading->total();
    } else {
      for (const auto& srv : s.servers)
        if (scope.allows_any(srv)) {
          if (total >= first && total - first < count) append_server(srv, live);
          ++total;
        }
    }
  }
  if (!listing) {
    if (live.size() > 1) live.pop_back();
    live += ']';
    co_return page_answer("", live, total);
  }
  reading->user_id = user.id;
  reading->made = std::chrono::steady_clock::now();
  std::string page = reading->page(first, count);
  // A page that reaches the end leaves nothing to read later.
  const std::string name = first + count >= total ? std::string() : listings.keep(reading);
  co_return page_answer(name, page, total);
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
