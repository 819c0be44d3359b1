// Wires the support bodies into the gated command table. None of these names is in the access
// table, so only administrators reach them.
#include "lib/support_commands.hpp"

#include "lib/session_open.hpp"
#include "logs/event_log.hpp"
#include "support/support.hpp"

namespace lib {

using util::Task;

namespace {

// Builds a fresh environment for each customer-side call. It lends raw pointers into the
// application state, so the state must outlive whatever work the support module keeps running with
// this environment.
support::CustomerEnv customer_env(AppState& st, std::shared_ptr<util::AppHandle> app, LogsPtr logs) {
  support::CustomerEnv env;
  // The log pointer is captured by value, so entries can still be written after the command that
  // built the environment has returned. Each entry is filed under "support" with the token id in
  // its metadata.
  env.log = [logs](std::string severity, std::string title, std::string body, std::string token_id) {
    logs::log_event(logs, "support", std::move(severity), std::move(title), std::move(body),
                    logs::Meta{{"tokenId", std::move(token_id)}});
  };
  env.app = std::move(app);
  env.store_lock = &st.store_lock;
  env.store = st.store;
  env.reg = st.support;
  env.limits = st.support_limits;
  AppState* sp = &st;
  // The lookup yields a pair, and only the SSH target in its first half is passed on. A failed
  // lookup becomes the result of this callback.
  env.ssh_target = [sp](std::string server_id) -> Task<util::Result<ssh::SshTarget>> {
    BV_CO_TRY(t, co_await ssh_target_outside_lock(*sp, std::move(server_id)));
    co_return std::move(t.first);
  };
  return env;
}

}  // namespace

// The handlers are coroutines that read their captures through the stored closure, so the command
// table must keep each closure alive until its running call has finished.
void register_support_commands(AppState& state, std::shared_ptr<util::AppHandle> app, LogsPtr logs,
                               const AddCommandFn& add) {
  AppState* st = &state;
  if (state.sessions) {
    // The session callbacks capture the shared registry itself rather than the state, so they hold
    // it alive for as long as the session kind stays registered.
    auto reg = state.support;
    // Hooks support sessions into the common session registry with two callbacks: the first closes
    // one session by id, the second ends everything of this kind.
    state.sessions->add_kind(session::SessionKind{"support",
                                                  [reg](const std::string& id) -> Task<void> {
                                                    // Declared outside the locked block so that the
                                                    // close frame is sent after sessions_lock has been
                                                    // released.
                                                    std::shared_ptr<support::OutgoingSender> tx;
                                                    {
                                                      auto g = co_await reg->sessions_lock.lock();
                                                      if (auto it = reg->sessions.find(id);
                                                          it != reg->sessions.end()) {
                                                        // The sender is taken out before the erase, which
                                                        // would otherwise destroy the entry's reference to
                                                        // it. An unknown id leaves tx null and the close
                                                        // does nothing, so closing twice is harmless.
                                                        tx = std::move(it->second);
                                                        reg->sessions.erase(it);
                                                      }
                                                    }
                                                    // The send result is dropped on purpose: the entry
                                                    // has already left the map, so there is nothing to
                                                    // undo if the frame cannot be queued.
                                                    if (tx) (void)tx->try_send(support::CloseFrame{});
                                                  },
                                                  [reg]() -> Task<void> {
                                                    co_await support::end_technician_side(*reg);
                                                    co_await support::end_customer_side(*reg);
                                                  }});
  }

  add("mint_support_token", [st, app, logs](Args a) -> Task<CommandResult> {
    BV_ARG(input, models::MintSupportTokenInput, "input");
    support::CustomerEnv env = customer_env(*st, app, logs);
    co_return answer(co_await support::mint_support_token(std::move(env), std::move(input)));
  });
  add("list_support_tokens", [st](Args) -> Task<CommandResult> {
    // The guard lives until the coroutine returns, so the token list cannot change while it is
    // being converted.
    auto g = co_await st->store_lock.lock();
    co_return rec::to_value(st->store->support_tokens);
  });
  add("revoke_support_token", [st, app, logs](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "id");
    support::CustomerEnv env = customer_env(*st, app, logs);
    co_return answer(co_await support::revoke_support_token(std::move(env), std::move(id)));
  });
  add("open_support_session", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(token, std::string, "token");
    // The technician side gets only the app handle, the registry and the limits; unlike the
    // customer environment it carries no store, log or SSH lookup.
    support::TechEnv env{app, st->support, st->support_limits};
    co_return answer(co_await support::open_support_session(std::move(env), std::move(token)));
  });
  add("close_support_session", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    co_await support::close_support_session(*st->support, id);
    co_return Json(nullptr);
  });
  add("resize_support_session", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(cols, std::uint16_t, "cols");
    BV_ARG(rows, std::uint16_t, "rows");
    co_await support::resize_support_session(*st->support, id, cols, rows);
    co_return Json(nullptr);
  });
  add("write_support_session", [st](Args a) -> Task<CommandResult> {
    BV_ARG(id, std::string, "sessionId");
    BV_ARG(data, std::string, "data");
    // The call yields no outcome, so the null answer says that the input was handed over, not that
    // the other side received it.
    co_await support::write_support_session(*st->support, id, std::move(data));
    co_return Json(nullptr);
  });
  add("detect_local_ips", [](Args) -> Task<CommandResult> { co_return Json(support::detect_local_ips()); });
}

}  // namespace lib
