// Wires the diagnostics tests into the gated command table. Every test runs inside the frame:
// guard, inner step, guard released, one event-log entry, answer.
#include "lib/diag_commands.hpp"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>

#include "diag/diag.hpp"
#include "lib/session_open.hpp"
#include "models/server.hpp"
#include "ssh/resolve.hpp"

namespace lib {

using util::Task;

namespace {

diag::Guard guard_of(AppState& st) {
  return {st.diagnostics_running.lock, st.diagnostics_running.value};
}

// The server's name for the entry, read after the test ended; the id when there is none.
Task<std::string> server_name(AppState& st, const std::string& id) {
  auto g = co_await st.store_lock.lock();
  const auto* s = models::find_server(st.store->servers, id);
  co_return s ? s->name : id;
}

template <class T>
using Inner = std::function<Task<util::Result<T>>()>;

// The frame around one test: a busy server is refused before anything else and leaves no entry.
// `log_ok` writes the success entry of the kind.
template <class T, class LogOk>
Task<CommandResult> framed(AppState& st, util::AppHandle* app, std::string server_id, std::string kind,
                           Inner<T> inner, LogOk log_ok) {
  BV_CO_TRY_VOID(co_await diag::guard_start(guard_of(st), server_id));
  util::Result<T> r = co_await inner();
  co_await diag::guard_end(guard_of(st), server_id);
  std::string name = co_await server_name(st, server_id);
  if (r)
    log_ok(*r, name);
  else
    diag::log_test_err(app, server_id, name, kind, r.error().message);
  co_return answer(std::move(r));
}

Task<util::Result<ssh::SshTarget>> target_of(AppState& st, const std::string& id) {
  BV_CO_TRY(t, co_await ssh_target_outside_lock(st, id));
  co_return std::move(t.first);
}

}  // namespace

void register_diag_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add) {
  AppState* st = &state;
  add("run_ping_test", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    Inner<models::PingResult> inner = [st, server_id]() -> Task<util::Result<models::PingResult>> {
      std::optional<std::string> host;
      {
        auto g = co_await st->store_lock.lock();
        if (const auto* s = models::find_server(st->store->servers, server_id)) host = s->host;
      }
      if (!host) co_return util::fail("server not found");
      co_return co_await diag::ping_host(server_id, *host);
    };
    co_return co_await framed(
        *st, app.get(), server_id, "ping", inner, [&](const models::PingResult& r, const std::string& name) {
          diag::log_test_result(app.get(), server_id, name, "ping", diag::ping_severity(r.loss_pct), r.avg_ms,
                                diag::ping_summary(r));
        });
  });

  add("run_load_test", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    BV_ARG(kind, std::string, "kind");
    // A wrong kind is refused before the busy check and leaves no entry.
    if (kind != "cpu" && kind != "ram" && kind != "disk")
      co_return util::fail(fmt::format("unknown load test kind '{}' (expected cpu, ram, or disk)", kind));
    Inner<models::LoadTestResult> inner = [st, server_id,
                                           kind]() -> Task<util::Result<models::LoadTestResult>> {
      BV_CO_TRY(target, co_await target_of(*st, server_id));
      co_return co_await diag::load_test(target, server_id, kind);
    };
    co_return co_await framed(*st, app.get(), server_id, kind, inner,
                              [&](const models::LoadTestResult& r, const std::string& name) {
                                diag::log_test_ok(app.get(), server_id, name, kind, r.score,
                                                  diag::load_summary(r));
                              });
  });

  add("run_db_test", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    Inner<models::DbTestResult> inner = [st, server_id]() -> Task<util::Result<models::DbTestResult>> {
      // Engine, then target, in that order: the records under one hold of the store lock, the
      // target's secret read once it is released.
      using Prep = util::Result<std::pair<std::string, ssh::TargetRecords>>;
      BV_CO_TRY(
          prep,
          co_await resolve_outside_lock(
              *st,
              [&server_id](const Store& store) -> Prep {
                const auto* s = models::find_server(store.servers, server_id);
                if (!s) return util::fail("server not found");
                if (!s->db_engine)
                  return util::fail(
                      "no database engine selected \u2014 set the server's Database engine to run this test");
                return std::pair{*s->db_engine, ssh::target_records(store.servers, store.auths, server_id)};
              },
              [&](const Prep& p) -> util::Result<std::pair<std::string, ssh::SshTarget>> {
                if (!p) return util::fail(p.error());
                auto t = ssh::ssh_target(p->second.servers, p->second.auths, server_id, st->server_secrets);
                if (!t) return util::fail(std::move(t).error());
                return std::pair{p->first, std::move(t->first)};
              }));
      BV_CO_TRY(engine, diag::db_engine_for(prep.first));
      co_return co_await diag::db_test(prep.second, server_id, *engine);
    };
    co_return co_await framed(
        *st, app.get(), server_id, "db", inner, [&](const models::DbTestResult& r, const std::string& name) {
          diag::log_test_ok(app.get(), server_id, name, "db", r.qps, diag::db_summary(r));
        });
  });
}

}  // namespace lib
