// Wires live metrics and bulk runs into the gated command table. For "bulk_run" the gate has
// already refused an empty list and checked the "commands" feature on every listed server.
#include "lib/ops_commands.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "lib/bulk_run.hpp"
#include "lib/session_open.hpp"
#include "models/enrollment.hpp"
#include "poll/poll.hpp"
#include "teamnet/client.hpp"
#include "ssh/resolve.hpp"
#include "util/ids.hpp"
#include "util/log_hook.hpp"
#include "vault/vault.hpp"

namespace lib {

using util::Task;

namespace {

// Metrics of a server that a team host supplies come through that host, which runs the same
// probe on its side; the record is passed on as read.
Task<CommandResult> team_metrics(const models::MemberEnrollment& enrollment, std::string server_id) {
  if (enrollment.offline_file)
    co_return util::fail(
        "Live metrics are unavailable in an offline team file. Connect to the team server for live metrics.");
  BV_CO_TRY(token, co_await util::blocking([] { return vault::get_secret(models::kMemberTokenKey); }));
  // Built before the await: GCC 12 cannot keep a braced list alive inside a co_await expression.
  nlohmann::json request = {{"op", "metrics"}, {"token", token}, {"serverId", server_id}};
  BV_CO_TRY(reply, co_await teamnet::call(enrollment.host, enrollment.port, enrollment.cert_fingerprint,
                                          std::move(request)));
  const auto m = reply.find("metrics");
  if (m == reply.end()) co_return util::fail("team server returned no metrics");
  auto metrics = rec::from_value<models::Metrics>(*m);
  if (!metrics) co_return util::fail("team metrics could not be read: " + metrics.error().message);
  co_return answer(std::move(metrics));
}

}  // namespace

void register_ops_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add,
                           PveMetricsBranch pve_metrics) {
  AppState* st = &state;
  add("poll_metrics", [st, pve_metrics](Args a) -> Task<CommandResult> {
    BV_ARG(server_id, std::string, "serverId");
    std::optional<models::MemberEnrollment> team;
    {
      auto g = co_await st->store_lock.lock();
      const auto* s = models::find_server(st->store->servers, server_id);
      if (!s) co_return util::fail("server not found");
      if (s->from_brevane) team = st->store->enrollment;
    }
    if (team) co_return co_await team_metrics(*team, server_id);
    std::optional<models::Server> pve_server;
    {
      auto g = co_await st->store_lock.lock();
      const auto* s = models::find_server(st->store->servers, server_id);
      if (!s) co_return util::fail("server not found");
      if (s->metric_source == "pve") pve_server = *s;
    }
    if (pve_server) {
      if (!pve_metrics) co_return util::fail("Proxmox VE metrics are not available in this version yet");
      co_return co_await pve_metrics(*st, std::move(*pve_server));
    }
    BV_CO_TRY(target, co_await ssh_target_outside_lock(*st, server_id));
    co_return answer(co_await st->metric_connections->read(target.first, server_id));
  });

  add("bulk_run", [st, app](Args a) -> Task<CommandResult> {
    BV_ARG(server_ids, std::vector<std::string>, "serverIds");
    BV_ARG(script, std::string, "script");
    // A run the page names reports each server as it finishes and can be stopped by
    // cancel_bulk_run; every run the page starts ends when its user signs out.
    BV_OPT_ARG(run_id, std::string, "runId");
    BV_CO_TRY(user, co_await signed_user(*st));
    const std::string id = run_id.value_or(util::new_id("bulk"));
    auto stop = std::make_shared<BulkStop>(co_await util::asio::this_coro::executor);
    if (!st->bulk_runs->add(id, user.id, stop))
      co_return util::fail("a bulk run with this id is already running");
    struct Leave {
      BulkRuns& runs;
      std::string id;
      ~Leave() { runs.remove(id); }
    } leave{*st->bulk_runs, id};
    BulkProgress progress;
    if (run_id)
      progress = [app, id](const models::BulkRunResult& r) {
        try {
          app->emit("bulk://progress", nlohmann::json{{"runId", id}, {"result", rec::to_value(r)}});
        } catch (...) {
          // a lost progress event leaves the final answer whole
        }
      };
    const std::string command = script;
    auto results = co_await bulk_run_core(*st, std::move(server_ids), std::move(script), kBulkRunParallel, stop,
                                          std::move(progress));
    std::size_t ok = 0;
    for (const auto& r : results) ok += r.ok ? 1 : 0;
    util::log_event(app.get(), "server", ok == results.size() ? "info" : "warn",
                    stop->stopped() ? "Bulk run cancelled" : "Bulk run finished", bulk_run_summary(results, command),
                    nlohmann::json{{"serverCount", results.size()}, {"okCount", ok}});
    co_return rec::to_value(results);
  });

  add("cancel_bulk_run", [st](Args a) -> Task<CommandResult> {
    BV_ARG(run_id, std::string, "runId");
    BV_CO_TRY(user, co_await signed_user(*st));
    co_return answer(st->bulk_runs->cancel(run_id, user.id));
  });
}

}  // namespace lib
