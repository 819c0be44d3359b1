// The patch commands: the statuses a user may see, a scan on demand, an apply run and the apply
// history of a server.
#include "lib/patch_commands.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <unordered_set>

#include "invoke_access.hpp"
#include "lib/event_logging.hpp"
#include "patch/watcher.hpp"
#include "ssh/resolve.hpp"

namespace lib {

using util::Task;

// The app handle and the log services move into their callbacks, so the returned Services share
// ownership of both and keep them alive for as long as patching runs.
std::shared_ptr<patch::Services> patch_services(AppState& state, util::Runtime& rt,
                                                std::shared_ptr<util::AppHandle> app,
                                                std::shared_ptr<LogServices> logs) {
  return std::make_shared<patch::Services>(patch::Services{
      rt.executor(), state.store_lock, state.store,
      [](const Store& store, std::string_view server_id) {
        // Resolves the target from the store it is handed rather than from the captured state, so
        // it sees the same store as its caller.
        return ssh::ssh_target(store.servers, store.auths, server_id, ssh::vault_secrets());
      },
      [app = std::move(app)](std::string_view event, const nlohmann::json& payload) {
        app->emit(event, payload);
      },
      [logs = std::move(logs)](std::string_view category, std::string_view severity, std::string title,
                               std::string body, nlohmann::json context) {
        log_to(logs, category, severity, std::move(title), std::move(body), std::move(context));
      }});
}

void register_patch_commands(AppState& state, std::shared_ptr<patch::Services> patching,
                             const AddCommandFn& add) {
  // The handlers keep this bare pointer, so the state must outlive the command table.
  AppState* st = &state;
  add("list_patch_statuses", [st](Args) -> Task<CommandResult> {
    // The user is settled before the lock is taken; a caller who isn't signed in is turned away
    // here.
    BV_CO_TRY(user, co_await signed_user(*st));
    auto g = co_await st->store_lock.lock();
    const Store& store = *st->store;
    const auto ids = invoke_access::accessible_server_ids(user, store, std::chrono::system_clock::now());
    // Holds views, not copies, so ids must stay unchanged for as long as this set is in use.
    const std::unordered_set<std::string_view> reachable(ids.begin(), ids.end());
    std::vector<models::PatchStatus> out;
    // Keeps the stored order: with statuses for a, b and c and access to a and c, the answer is a,
    // then c.
    for (const auto& s : store.patch_statuses)
      if (reachable.contains(s.server_id)) out.push_back(s);
    co_return rec::to_value(out);
  });
  add("scan_patches", [patching](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    // No store lock is held here while the scan runs, so other commands aren't blocked by this
    // handler.
    co_return answer(co_await patch::scan_and_record(patching, server_id));
  });
  add("apply_patches", [patching](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(opts, models::PatchApplyOpts, "opts");
    co_return answer(co_await patch::apply_and_record(patching, server_id, opts));
  });
  add("list_patch_history", [st](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    auto g = co_await st->store_lock.lock();
    // A server without recorded runs, or an unknown id, gives an empty list rather than an error.
    std::vector<models::PatchApplyResult> out;
    for (const auto& r : st->store->patch_history)
      if (r.server_id == server_id) out.push_back(r);
    co_return rec::to_value(out);
  });
}

}  // namespace lib
