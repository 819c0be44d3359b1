/*
 * Runs the Proxmox VE work over SSH: connection checks, discovery and import of guests, power
 * actions, task follow-up, metrics and the relinking of older imports. A power action passes
 * through run_power_action to send_power_action, which saves a task record before the command
 * leaves; refresh_task_status later asks the host about that record and moves its state on. Store,
 * task table, busy marks and discovery cache each have their own lock, held briefly to copy data
 * out, so that host calls run without it. Sends, task refreshes and overviews also hold a lock per
 * integration, so they take turns on one host. An import reads the discovery cache, so discovery
 * has to come first.
 */
#include "pve_management/services.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

#include "docker/docker.hpp"
#include "pve_management/pve_management.hpp"
#include "ssh/exec.hpp"
#include "util/ids.hpp"
#include "util/shell_quote.hpp"

namespace pve_management {

using util::Task;

namespace {

using Config = std::map<std::string, std::string>;
using LogMeta = std::map<std::string, nlohmann::json>;

// Hands over the lock together with the store it guards. The callers in this file have let go of
// store_lock before they pass this on.
pve::StoreAccess store_access(Services& sv) {
  return pve::StoreAccess{sv.store_lock, sv.store};
}

// All three tests must hold. An import whose metric_source is not yet "pve" is refused here until
// run_stale_import_repair has relinked it.
bool is_local_pve_import(const models::Server& s) {
  return s.source == "pve" && s.metric_source == "pve" && !s.from_brevane;
}

// Unknown counts as unfinished on purpose: such a task keeps blocking its guest and cannot be
// evicted from the table.
bool is_finished(models::PveTaskState s) {
  return s == models::PveTaskState::Succeeded || s == models::PveTaskState::Failed;
}

// The pointer leads into s.integrations, so it is good only while store_lock is held; callers copy
// the config out before they release it. An id that exists with another kind gives nullptr, just
// like a missing one.
const models::Integration* find_pve_integration(const Store& s, const std::string& id) {
  for (const auto& i : s.integrations)
    if (i.id == id && i.kind == "pve") return &i;
  return nullptr;
}

// One host call under the shared bound; nullopt when the bound struck (the connection is dropped).
Task<std::optional<util::Result<ssh::ExecResult>>> bounded_exec(const ssh::SshTarget& target,
                                                                std::string command) {
  // Two failures stay apart: an empty optional means the time ran out, an error inside it means
  // the SSH run failed. In both cases a command may already have reached the host, so callers must
  // not read either one as "nothing happened".
  co_return co_await util::with_timeout(ssh::exec(target, util::in_c_locale(command)), pve::kHostCallLimit);
}

Task<util::Result<ssh::SshTarget>> target_for(const Config& config, const std::string& id) {
  // The lambda borrows config and id by reference, which holds because this coroutine waits for
  // the blocking call to end. No secret is passed along here, unlike in verify_connection, which
  // forwards the one it was given.
  co_return co_await util::blocking([&] { return pve::pve_target(config, id, std::nullopt); });
}

// The audit event of a power action step ("REBOOT on VMID 101 at node pve1: accepted").
void audit(Services& sv, std::string severity, std::string title, const std::string& server_id,
           const std::string& integration_id, const std::string& node, std::uint32_t vmid,
           const std::string& action, const std::string& status, const std::optional<std::string>& task_id) {
  std::string upper = action;
  // ASCII only: "r" (114) becomes "R" (82). The upper-case form goes into the sentence alone,
  // while the metadata keeps the action name as it came in.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
  LogMeta meta{{"serverId", server_id}, {"integrationId", integration_id},
               {"node", node},          {"vmid", vmid},
               {"action", action},      {"status", status}};
  // The "requested" event is written before a task exists, so it carries no taskId.
  if (task_id) meta["taskId"] = *task_id;
  sv.log("server", std::move(severity), std::move(title),
         fmt::format("{} on VMID {} at node {}: {}", upper, vmid, node, status), std::move(meta));
}

// For saves that come after the host has already been asked or told something. The result of that
// call still stands and the table in memory is current, so a failed save is logged instead of
// returned.
void log_unsaved(Services& sv, const util::Error& e) {
  sv.log("server", "error", "PVE task recovery could not be saved", e.message, std::nullopt);
}

// The table of one host status answer.
std::pair<models::PveTaskState, std::string> interpret_status(
    const std::optional<util::Result<ssh::ExecResult>>& run) {
  // Every answer here is about a task the host accepted (it has a UPID).
  auto with_message = [](models::PveTaskState s) {
    return std::pair{s, std::string(models::task_state_message(s, true))};
  };
  // The answer for everything that does not tell how the task went: a timeout, an SSH error, a
  // missing or non-zero exit status, broken JSON, no string "status". It is Unknown rather than
  // Failed, since Failed would count as finished and free the guest for another action while the
  // first may still be running.
  const auto unconfirmed = with_message(models::PveTaskState::Unknown);
  if (!run || !*run) return unconfirmed;
  const auto& r = **run;
  if (!r.exit_status || *r.exit_status != 0) return unconfirmed;
  // With exceptions switched off, bad input comes back as a discarded value, which the next line
  // tests.
  auto v = nlohmann::json::parse(r.output, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return unconfirmed;
  auto st = v.find("status");
  if (st == v.end() || !st->is_string()) return unconfirmed;
  // Stays empty when the reply has no string "exitstatus", and the decision is then left to
  // task_state_from_status. The view points into v, which lives until the return.
  std::optional<std::string_view> exitstatus;
  if (auto ex = v.find("exitstatus"); ex != v.end() && ex->is_string())
    exitstatus = ex->get_ref<const std::string&>();
  return with_message(models::task_state_from_status(st->get_ref<const std::string&>(), exitstatus));
}

std::string_view state_name(models::PveTaskState s) {
  switch (s) {
    case models::PveTaskState::Accepted:
      return "accepted";
    case models::PveTaskState::Running:
      return "running";
    case models::PveTaskState::Succeeded:
      return "succeeded";
    case models::PveTaskState::Failed:
      return "failed";
    case models::PveTaskState::Unknown:
      return "unknown";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new state is added.
  return "unknown";
}

// The caller must hold the tracked_tasks lock. The match is on integration and VMID, not on the
// server id, so two server entries for the same guest block each other.
bool open_task_of(const TrackedTasks& t, const std::string& integration_id, std::uint32_t vmid) {
  return std::any_of(t.begin(), t.end(), [&](const auto& kv) {
    const auto& task = kv.second.task;
    return task.integration_id == integration_id && task.vmid == vmid && !is_finished(task.state);
  });
}

// Trims finished records, oldest "updatedAt" first, until there is room for one more.
bool evict_for_insert(TrackedTasks& t) {
  // The caller must hold the tracked_tasks lock. At the limit with one finished record, that
  // record goes, the size drops to one below the limit and the loop ends.
  while (t.size() >= kMaxTrackedTasks) {
    auto oldest = t.end();
    // The times are compared as text, which gives the order in time as long as they all share one
    // ISO format.
    for (auto it = t.begin(); it != t.end(); ++it)
      if (is_finished(it->second.task.state) &&
          (oldest == t.end() || it->second.task.updated_at < oldest->second.task.updated_at))
        oldest = it;
    // Only unfinished tasks are left. They are kept even though the insert then has to be refused,
    // because dropping one would lose the block on its guest.
    if (oldest == t.end()) return false;
    t.erase(oldest);
  }
  return true;
}

// The guest's row of its integration's cached inventory.
Task<util::Result<pve::PveVmStat>> guest_row(Services& sv, const std::string& integration_id,
                                             std::uint32_t vmid) {
  // A row is matched by VMID alone, so a guest that moved to another node is still found.
  // send_power_action is stricter and compares the node too.
  BV_CO_TRY(stats, co_await sv.stats.cluster_stats(store_access(sv), integration_id));
  auto row =
      std::find_if(stats.begin(), stats.end(), [&](const pve::PveVmStat& r) { return r.vmid == vmid; });
  if (row == stats.end())
    co_return util::fail(fmt::format("VM {} not found on the PVE host — was it deleted?", vmid));
  co_return *row;
}

// One host call of the connection check. The SSH layer bounds only the connect; a host that stops
// answering afterwards would hold the integration's lock for good, so the run has the bound every
// other host call has.
Task<util::Result<ssh::ExecResult>> answered_exec(const ssh::SshTarget& target, std::string command) {
  // Same bound as bounded_exec, but the timeout becomes an ordinary error with a text, so the
  // caller has a single failure to handle.
  auto r = co_await util::with_timeout(ssh::exec(target, util::in_c_locale(command)), pve::kHostCallLimit);
  if (!r)
    co_return util::fail(fmt::format("the PVE host did not answer within {}s", pve::kHostCallLimit.count()));
  co_return std::move(*r);
}

}  // namespace

// Tests in two steps, so the message can tell a login problem from a Proxmox one: first a plain
// echo, then the real inventory command.
Task<util::Result<void>> verify_connection(std::map<std::string, std::string> config,
                                           std::string integration_id, std::optional<std::string> secret) {
  BV_CO_TRY(target, co_await util::blocking([&] { return pve::pve_target(config, integration_id, secret); }));
  BV_CO_TRY(probe, co_await answered_exec(target, "echo bv-connect-ok"));
  // Looks for the echoed word instead of the exit status: a host can accept the login and still
  // not run the command.
  if (probe.output.find("bv-connect-ok") == std::string::npos)
    co_return util::fail(
        fmt::format("SSH to {}:{} answered but the test command failed — check the user and auth",
                    target.host, target.port));
  // Kept as a result instead of leaving through BV_CO_TRY, so that the error text can get its
  // prefix.
  auto inventory = co_await answered_exec(target, std::string(pve::kInventoryCommand));
  if (!inventory) co_return util::fail("PVE inventory check failed: " + inventory.error().message);
  // The size is tested first, so an oversized reply is not parsed at all.
  if (inventory->output.size() > pve::kMaxPveshOutput ||
      !pve_management::validate_inventory_output(inventory->output, inventory->exit_status))
    co_return util::fail(
        "PVE inventory check failed: pvesh cluster resources returned an error or invalid JSON; verify "
        "Proxmox and "
        "API permissions");
  co_return util::Result<void>{};
}

// The guard covers the map only and ends with this call; waiting for the returned mutex happens
// outside it, so one busy integration does not hold up the others. The shared pointer keeps the
// mutex alive: callers store it in a local declared before the guard, so the guard is released
// first.
Task<std::shared_ptr<util::AsyncMutex>> operation_lock(util::Guarded<OperationLocks>& locks,
                                                       const std::string& key) {
  auto g = co_await locks.lock.lock();
  auto& slot = locks.value[key];
  if (!slot) slot = std::make_shared<util::AsyncMutex>();
  co_return slot;
}

// The write lock comes before the snapshot. Taken the other way round, a slow writer could put an
// older list over a newer one. The tracked_tasks lock is taken inside and freed before the disk
// write, so callers must not hold it when they call this.
Task<util::Result<void>> persist_task_records(Services& sv) {
  auto w = co_await sv.task_file_write_lock.lock();
  std::vector<models::TrackedPveTask> list;
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    for (const auto& [k, v] : sv.tracked_tasks.value) list.push_back(v);
  }
  const auto path = sv.task_file_path;
  co_return co_await util::blocking([&] { return write_pve_task_records(path, list); });
}

// Works on a copy of the record, checks that server, guest and host are still the ones the task
// was started on, asks the host, then stores the new state and saves the table. Until the host has
// been asked, each refusal leaves the record as it was.
Task<util::Result<models::PveTask>> refresh_task_status(Services& sv, std::string user_id,
                                                        std::string server_id, std::string task_id) {
  if (sv.task_file_block_reason) co_return util::fail(*sv.task_file_block_reason);
  std::optional<models::TrackedPveTask> tracked;
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    auto it = sv.tracked_tasks.value.find({server_id, task_id});
    if (it != sv.tracked_tasks.value.end()) tracked = it->second;
  }
  if (!tracked) co_return util::fail("PVE task is not tracked in this application session");
  // Tested before the host is contacted, so another administrator's request has no effect on the
  // task.
  if (tracked->owner_user_id != user_id)
    co_return util::fail(
        "PVE task belongs to another administrator; sign in as its initiating administrator to refresh or "
        "resolve it");
  auto op = co_await operation_lock(sv.operation_locks, tracked->task.integration_id);
  auto held = co_await op->lock();
  models::PveTask task = tracked->task;
  // Kept to tell a change of state from a repeated answer further down.
  const auto before = task.state;
  std::string integration_id;
  std::uint32_t vmid = 0;
  std::string node;
  Config config;
  {
    auto g = co_await sv.store_lock.lock();
    const auto* srv = models::find_server(sv.store->servers, server_id);
    if (!srv) co_return util::fail("server not found");
    if (!is_local_pve_import(*srv)) co_return util::fail("only local PVE imports can be queried");
    BV_CO_TRY(origin, pve::pve_source(*srv));
    if (!srv->source_node) co_return util::fail("PVE node metadata is missing");
    integration_id = origin.first;
    vmid = origin.second;
    node = *srv->source_node;
    const auto* integ = find_pve_integration(*sv.store, integration_id);
    if (!integ) co_return util::fail("PVE integration not found");
    if (integ->status != models::kStatusConnected) co_return util::fail("PVE integration is not connected");
    config = integ->config;
  }
  // The server entry may have been pointed at another guest since the action. A task recorded for
  // VMID 101 on pve1 is refused once the entry names pve2, because its answer would no longer
  // speak for this server.
  if (task.integration_id != integration_id || task.vmid != vmid || task.node != node)
    co_return util::fail("PVE task no longer matches the server's stored origin");
  // A UPID means something only on the host that issued it. With changed connection settings the
  // question would go to a different machine.
  if (pve_management::target_identity(config) != tracked->target_identity)
    co_return util::fail(
        "PVE integration target changed since this task was accepted; task polling was stopped");
  models::PveTaskState next;
  std::string message;
  // Without a UPID there is nothing to ask the host about. The state becomes Unknown, which is
  // unfinished, so no refresh ends such a record and the guest stays blocked.
  if (task.upid.empty()) {
    next = models::PveTaskState::Unknown;
    message = "Action outcome unresolved; verify this guest in Proxmox before any further action.";
  } else {
    BV_CO_TRY(command, pve_management::task_status_command(task.node, task.upid));
    BV_CO_TRY(target, co_await target_for(config, integration_id));
    auto run = co_await bounded_exec(target, std::move(command));
    std::tie(next, message) = interpret_status(run);
  }
  task.state = next;
  task.message = message;
  task.updated_at = util::now_iso();
  // Acts once per change to an end state or to Unknown: Running to Succeeded drops the cached
  // inventory and writes one event, a second Succeeded does neither. The cache has to go because
  // the guest's power state may have changed with the task.
  if (next != before && next != models::PveTaskState::Running && next != models::PveTaskState::Accepted) {
    co_await sv.stats.invalidate(integration_id);
    audit(sv, next == models::PveTaskState::Succeeded ? "info" : "error", "PVE power task status", server_id,
          integration_id, task.node, vmid, std::string(pve_management::action_name(task.action)),
          std::string(state_name(next)), task.id);
  }
  // Removes the mark that run_power_action left in place when the host accepted the command.
  // Erasing a mark that is not there does nothing.
  if (is_finished(next)) {
    auto g = co_await sv.busy_guests.lock.lock();
    sv.busy_guests.value.erase({integration_id, vmid});
  }
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    auto& table = sv.tracked_tasks.value;
    // Stored back only while its key is still there: a record evicted meanwhile stays gone, so the
    // table never holds more than its limit (a file above it would block the next start).
    if (auto it = table.find({server_id, task_id}); it != table.end()) it->second.task = task;
  }
  if (auto saved = co_await persist_task_records(sv); !saved) log_unsaved(sv, saved.error());
  co_return task;
}

namespace {

// The preparation and send steps of one power action.
struct PowerRequest {
  // identity is the hash of the connection settings as they were at the time of the request,
  // compared again just before sending. owner is stored with the task and decides who may refresh
  // it.
  std::string server_id, integration_id, node, identity, owner;
  std::uint32_t vmid = 0;
  models::PvePowerAction action{};
};

// The order is check, record, save, send. The record must be on disk before the command leaves, or
// a crash in between would leave a running action that nobody tracks. An error returned before the
// insert leaves no open record of this action; one returned after it leaves an open one, and
// run_power_action relies on that difference.
Task<util::Result<models::PveTask>> send_power_action(Services& sv, const PowerRequest& rq) {
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    const auto& t = sv.tracked_tasks.value;
    if (open_task_of(t, rq.integration_id, rq.vmid))
      co_return util::fail(
          "a previous action for this guest is still pending or has an unknown outcome; refresh task status "
          "before "
          "retrying");
    // Here evict_for_insert would find nothing to remove, so the request ends before the host is
    // contacted. The test is made again at the insert, since the table can change while this call
    // waits.
    if (t.size() >= kMaxTrackedTasks &&
        std::none_of(t.begin(), t.end(), [](const auto& kv) { return is_finished(kv.second.task.state); }))
      co_return util::fail(
          "the session task history is full; resolve current PVE tasks before starting another action");
  }
  // The wait for this lock can be long, so what run_power_action read from the store is read and
  // compared again below.
  auto op = co_await operation_lock(sv.operation_locks, rq.integration_id);
  auto held = co_await op->lock();
  Config config;
  {
    auto g = co_await sv.store_lock.lock();
    const auto* srv = models::find_server(sv.store->servers, rq.server_id);
    if (!srv) co_return util::fail("server not found");
    // source_vmid and source_node are optional, and an empty optional is unequal to any value, so
    // missing metadata is refused here as well.
    if (!is_local_pve_import(*srv) || srv->source_integration_id != rq.integration_id ||
        srv->source_vmid != rq.vmid || srv->source_node != rq.node)
      co_return util::fail("PVE server origin changed while preparing the action; refresh the import");
    const auto* integ = find_pve_integration(*sv.store, rq.integration_id);
    if (!integ) co_return util::fail("PVE integration not found");
    if (integ->status != models::kStatusConnected) co_return util::fail("PVE integration is not connected");
    config = integ->config;
    if (pve_management::target_identity(config) != rq.identity)
      co_return util::fail(
          "PVE integration target changed while preparing the action; refresh the imported guest");
  }
  BV_CO_TRY(target, co_await target_for(config, rq.integration_id));
  const std::string identity = pve_management::target_identity(config);
  // Asks the host directly instead of using the cached rows of sv.stats, because the power state
  // test below needs the state of this moment.
  auto stats = co_await util::with_timeout(pve::fetch_cluster_stats_with_target(target), pve::kHostCallLimit);
  if (!stats) co_return util::fail("PVE inventory refresh timed out; no action was sent");
  BV_CO_TRY(rows, std::move(*stats));
  // The node has to match as well, since the command path contains it. A guest that moved from
  // pve1 to pve2 is not found, and the action is refused.
  auto row = std::find_if(rows.begin(), rows.end(),
                          [&](const pve::PveVmStat& r) { return r.vmid == rq.vmid && r.node == rq.node; });
  if (row == rows.end())
    co_return util::fail("guest no longer matches its stored PVE node and VMID; refresh the import");
  if (row->type != "qemu" && row->type != "lxc") co_return util::fail("unsupported Proxmox guest type");
  BV_CO_TRY_VOID(pve_management::validate_power_state(rq.action, row->status));
  BV_CO_TRY(command, pve_management::action_command(rq.node, rq.vmid, row->type, rq.action));
  const std::string action = std::string(pve_management::action_name(rq.action));
  audit(sv, "info", "PVE power action requested", rq.server_id, rq.integration_id, rq.node, rq.vmid, action,
        "requested", std::nullopt);
  models::PveTask task = models::new_pve_task(rq.server_id, rq.integration_id, rq.node, rq.vmid, rq.action);
  // The same pair of server id and task id under which refresh_task_status looks the record up.
  const std::pair<std::string, std::string> key{rq.server_id, task.id};
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    auto& t = sv.tracked_tasks.value;
    // Making room and inserting happen under one lock, so no other request can take the free place
    // in between.
    if (!evict_for_insert(t))
      co_return util::fail("the PVE task history is full; resolve existing actions before starting another");
    t.insert_or_assign(key, models::TrackedPveTask{task, rq.owner, identity});
  }
  // Nothing has been sent, yet the record stays in the table as unfinished and the guest stays
  // blocked, as the message says.
  if (auto saved = co_await persist_task_records(sv); !saved)
    co_return util::fail(
        "PVE action was not sent because recovery could not be confirmed; this guest remains blocked as "
        "unresolved: " +
        saved.error().message);
  // Sent once and not retried: after a timeout the host may already be carrying out the action,
  // and a second command would repeat it.
  auto run = co_await bounded_exec(target, std::move(command));
  std::optional<std::string> upid;
  // Accepted needs all of it: an answer in time, a successful SSH run, exit status 0 and a
  // well-formed UPID. An absent exit status does not equal 0 and so fails too.
  if (run && *run && (*run)->exit_status == 0u) upid = pve_management::find_upid((*run)->output);
  if (upid) {
    task.upid = *upid;
    models::set_task_state(task, models::PveTaskState::Accepted);
  } else {
    // The state stays as new_pve_task set it; only the time moves on.
    task.updated_at = util::now_iso();
  }
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    if (auto it = sv.tracked_tasks.value.find(key); it != sv.tracked_tasks.value.end())
      it->second.task = task;
  }
  if (!upid) {
    // The status text keeps two cases apart: the host answered without a usable UPID, or no answer
    // came at all.
    audit(sv, "error", "PVE power action outcome unknown", rq.server_id, rq.integration_id, rq.node, rq.vmid,
          action,
          run && *run ? "no confirmed UPID; verify in Proxmox before any further action"
                      : "unknown; verify in Proxmox before any further action",
          task.id);
    co_await sv.stats.invalidate(rq.integration_id);
  }
  // This second save brings the UPID into the file. The record saved before sending has none, and
  // a task without one cannot be looked up on the host.
  if (auto saved = co_await persist_task_records(sv); !saved) log_unsaved(sv, saved.error());
  if (upid) {
    co_await sv.stats.invalidate(rq.integration_id);
    audit(sv, "info", "PVE power action accepted", rq.server_id, rq.integration_id, rq.node, rq.vmid, action,
          "accepted", task.id);
  }
  co_return task;
}

}  // namespace

// Collects the guest's stored coordinates, checks the typed confirmation, brings older tasks of
// the guest up to date, marks the guest as busy and then sends. The mark is dropped at the end
// only if no unfinished task remains.
Task<util::Result<models::PveTask>> run_power_action(Services& sv, std::string admin_id,
                                                     std::string server_id, models::PvePowerAction action,
                                                     std::string confirmation) {
  if (sv.task_file_block_reason) co_return util::fail(*sv.task_file_block_reason);
  PowerRequest rq;
  rq.server_id = server_id;
  rq.action = action;
  rq.owner = admin_id;
  {
    auto g = co_await sv.store_lock.lock();
    const auto* srv = models::find_server(sv.store->servers, server_id);
    if (!srv) co_return util::fail("server not found");
    if (!is_local_pve_import(*srv))
      co_return util::fail("only locally imported PVE guests can receive power actions");
    BV_CO_TRY(origin, pve::pve_source(*srv));
    if (!srv->source_node) co_return util::fail("PVE node metadata is missing; re-import the guest");
    rq.integration_id = origin.first;
    rq.vmid = origin.second;
    rq.node = *srv->source_node;
    const auto* integ = find_pve_integration(*sv.store, rq.integration_id);
    if (!integ) co_return util::fail("PVE integration not found");
    if (integ->status != models::kStatusConnected) co_return util::fail("PVE integration is not connected");
    rq.identity = pve_management::target_identity(integ->config);
  }
  // The VMID comes from the stored server entry, not from the caller, so the typed text has to
  // name the guest that will really be acted on.
  BV_CO_TRY_VOID(pve_management::confirm(action, rq.vmid, confirmation));
  if (!pve_management::valid_node(rq.node)) co_return util::fail("stored PVE node metadata is invalid");
  // Copied out first, because refresh_task_status takes the tracked_tasks lock itself.
  std::vector<std::tuple<std::string, std::string, std::string>> open;
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    for (const auto& [k, v] : sv.tracked_tasks.value)
      if (v.task.integration_id == rq.integration_id && v.task.vmid == rq.vmid && !is_finished(v.task.state))
        open.emplace_back(k.first, k.second, v.owner_user_id);
  }
  // All owners are checked before the first refresh, so the caller gets this explanation instead
  // of a refresh that fails unseen.
  for (const auto& [sid, tid, owner] : open)
    if (owner != rq.owner)
      co_return util::fail(
          "another administrator initiated a pending PVE action; sign in as that administrator to refresh or "
          "resolve its task");
  // The results are dropped on purpose: what counts is the state left in the table, which the next
  // block reads. A task found finished here also loses its busy mark, and without that the emplace
  // below would fail.
  for (const auto& [sid, tid, owner] : open) (void)co_await refresh_task_status(sv, rq.owner, sid, tid);
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    if (open_task_of(sv.tracked_tasks.value, rq.integration_id, rq.vmid))
      co_return util::fail(
          "a previous action for this guest is still pending or has an unknown outcome; refresh its task or "
          "guest "
          "status before retrying");
  }
  {
    auto g = co_await sv.busy_guests.lock.lock();
    // Test and mark in one step. Two requests at the same moment can both pass the open task test,
    // as neither has a record yet; here the first emplace succeeds and the second one is refused.
    if (!sv.busy_guests.value.emplace(rq.integration_id, rq.vmid).second)
      co_return util::fail(
          "a Proxmox action is already pending for this guest; refresh its tracked task before retrying");
  }
  auto sent = co_await send_power_action(sv, rq);
  bool clear = false;
  if (sent) {
    // An accepted action is not finished, so its mark stays until refresh_task_status sees the
    // end.
    clear = is_finished(sent->state);
  } else {
    auto g = co_await sv.tracked_tasks.lock.lock();
    // Tells the two kinds of error apart. An unsupported guest type fails before the insert,
    // leaves no open record and frees the guest; a failed save leaves an open record and keeps the
    // mark.
    clear = !open_task_of(sv.tracked_tasks.value, rq.integration_id, rq.vmid);
  }
  if (clear) {
    auto g = co_await sv.busy_guests.lock.lock();
    sv.busy_guests.value.erase({rq.integration_id, rq.vmid});
  }
  co_return sent;
}

// Reads the inventory first, then refreshes a few of the administrator's running tasks, and builds
// the task list last so that it shows the new states.
Task<util::Result<models::PveOverview>> overview(Services& sv, std::string admin_id,
                                                 std::string integration_id, bool is_refresh) {
  if (sv.task_file_block_reason) co_return util::fail(*sv.task_file_block_reason);
  pve_management::OverviewLists lists;
  {
    // This lock must end with the block: refresh_task_status below takes the same integration's
    // lock and would otherwise wait for its own caller.
    auto op = co_await operation_lock(sv.operation_locks, integration_id);
    auto held = co_await op->lock();
    std::vector<pve_management::ImportedGuest> imported;
    Config config;
    {
      auto g = co_await sv.store_lock.lock();
      const auto* integ = find_pve_integration(*sv.store, integration_id);
      if (!integ) co_return util::fail("PVE integration not found");
      if (integ->status != models::kStatusConnected) co_return util::fail("PVE integration is not connected");
      // Both VMID and node are needed to tie a server to an inventory row. Unlike
      // is_local_pve_import, this does not ask for metric_source.
      for (const auto& s : sv.store->servers)
        if (s.source == "pve" && !s.from_brevane && s.source_integration_id == integration_id &&
            s.source_vmid && s.source_node)
          imported.push_back({s.id, *s.source_vmid, *s.source_node});
      config = integ->config;
    }
    BV_CO_TRY(target, co_await target_for(config, integration_id));
    auto run = co_await bounded_exec(target, std::string(pve::kInventoryCommand));
    if (!run) co_return util::fail("PVE overview request timed out");
    if (!*run) co_return util::fail(run->error().message);
    if ((*run)->exit_status != 0u) co_return util::fail("PVE overview could not be read");
    if ((*run)->output.size() > pve::kMaxPveshOutput)
      co_return util::fail("PVE returned an invalid overview response");
    BV_CO_TRY(parsed, pve_management::parse_overview((*run)->output, imported));
    lists = std::move(parsed);
  }
  // Limits the refreshes and the returned list to the caller's own tasks on this integration.
  auto mine = [&](const models::TrackedPveTask& t) {
    return t.owner_user_id == admin_id && t.task.integration_id == integration_id;
  };
  std::vector<std::pair<std::string, std::string>> refresh;
  {
    auto g = co_await sv.tracked_tasks.lock.lock();
    // Tasks in the Unknown state are listed but not asked about again here.
    for (const auto& [k, v] : sv.tracked_tasks.value)
      if (mine(v) &&
          (v.task.state == models::PveTaskState::Accepted || v.task.state == models::PveTaskState::Running))
        refresh.push_back(k);
  }
  // One budget for all refreshes together, so a slow host cannot hold the view for long. If the
  // first takes 5 seconds, the second gets the 3 that are left, and if it uses them up, the third
  // is not started.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  for (std::size_t i = 0; i < refresh.size() && i < 3; ++i) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    (void)co_await util::with_timeout(refresh_task_status(sv, admin_id, refresh[i].first, refresh[i].second),
                                      left);
  }
  models::PveOverview out;
  out.integration_id = integration_id;
  {
    // Read again from the table, since the refreshes above write their outcome there and not into
    // the refresh list.
    auto g = co_await sv.tracked_tasks.lock.lock();
    for (const auto& [k, v] : sv.tracked_tasks.value)
      if (mine(v)) out.tasks.push_back(v.task);
  }
  out.tasks = models::overview_tasks(std::move(out.tasks));
  out.nodes = std::move(lists.nodes);
  out.guests = std::move(lists.guests);
  out.storage = std::move(lists.storage);
  // A view's own refreshes read the same overview again: the log notes the opening only.
  if (!is_refresh)
    sv.log("server", "info", "PVE overview viewed",
           fmt::format("{} nodes, {} guests, {} storage records", out.nodes.size(), out.guests.size(),
                       out.storage.size()),
           LogMeta{{"integrationId", integration_id}});
  out.captured_at = util::now_iso();
  co_return out;
}

Task<util::Result<models::PveVmInfo>> vm_info(Services& sv, std::string server_id) {
  std::string integration_id;
  std::uint32_t vmid = 0;
  {
    // The guard ends before guest_row runs, because that call passes the same store lock on to the
    // inventory cache.
    auto g = co_await sv.store_lock.lock();
    const auto* srv = models::find_server(sv.store->servers, server_id);
    if (!srv) co_return util::fail("server not found");
    if (!is_local_pve_import(*srv)) co_return util::fail("not a PVE-managed server");
    BV_CO_TRY(origin, pve::pve_source(*srv));
    std::tie(integration_id, vmid) = origin;
  }
  BV_CO_TRY(row, co_await guest_row(sv, integration_id, vmid));
  sv.log("server", "info", "PVE hypervisor details viewed", server_id, std::nullopt);
  co_return pve::stat_to_info(server_id, row);
}

// Anything unusable, be it too large, broken or not an array, gives an empty list instead of an
// error. list_discovered_vms uses the exit status to tell a failed command from a host without
// guests.
std::vector<models::DiscoveredVm> parse_pve_vms(std::string_view text, const std::string& integration_id) {
  std::vector<models::DiscoveredVm> out;
  if (text.size() > pve::kMaxPveshOutput) return out;
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return out;
  for (const auto& row : v) {
    if (!row.is_object()) continue;
    // Gives the default when the key is missing or its value is not a string, so one odd field
    // does not throw.
    auto text_or = [&](const char* k, std::string d) {
      auto it = row.find(k);
      return it != row.end() && it->is_string() ? it->get<std::string>() : d;
    };
    const std::string type = text_or("type", "qemu");
    if (type != "qemu" && type != "lxc") continue;
    // Templates are left out because they are patterns for new guests and do not run. A row
    // without the flag, or with 0, is kept.
    if (auto t = row.find("template");
        t != row.end() && t->is_number_integer() && t->get<std::int64_t>() == 1)
      continue;
    std::uint64_t vmid = 0;
    if (auto it = row.find("vmid"); it != row.end() && it->is_number_unsigned())
      vmid = it->get<std::uint64_t>();
    const std::string node = text_or("node", "");
    const std::string status = text_or("status", "unknown");
    models::DiscoveredVm d;
    // Built from fixed parts, for example "pve-int1-pve1-101", so a repeated discovery replaces
    // the cached entry instead of adding another. import_vm finds the guest by this id.
    d.id = fmt::format("pve-{}-{}-{}", integration_id, node, vmid);
    d.integration_id = integration_id;
    std::string name = text_or("name", "");
    // An empty name is treated like a missing one: VMID 101 becomes "vm-101".
    d.name = name.empty() ? fmt::format("vm-{}", vmid) : name;
    // An LXC container shares the host's Linux kernel, so its system is known; this code does not
    // take a virtual machine's system from the row.
    d.os = type == "lxc" ? "linux" : "unknown";
    // Two words pass through; any other state, such as "paused", is shown as "unknown".
    d.power_state = status == "running" || status == "stopped" ? status : "unknown";
    d.vmid = static_cast<std::uint32_t>(vmid);
    d.node = node;
    out.push_back(std::move(d));
  }
  return out;
}

Task<util::Result<std::vector<models::DiscoveredVm>>> list_discovered_vms(Services& sv,
                                                                          std::string integration_id) {
  std::string kind;
  Config config;
  {
    auto g = co_await sv.store_lock.lock();
    auto& list = sv.store->integrations;
    // Searches by id without regard to kind, because the kind then selects the way of discovery.
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const models::Integration& i) { return i.id == integration_id; });
    if (it == list.end()) co_return util::fail("integration not found");
    kind = it->kind;
    config = it->config;
  }
  std::vector<models::DiscoveredVm> found;
  if (kind == "pve") {
    BV_CO_TRY(target, co_await target_for(config, integration_id));
    auto run = co_await ssh::exec(target, util::in_c_locale(pve::kGuestInventoryCommand));
    if (!run) co_return util::fail(run.error().message);
    found = parse_pve_vms(run->output, integration_id);
    // Both conditions are needed: an empty list with exit status 0 is simply a host without
    // guests, and rows that could be read are used even if the command ended with an error.
    if (found.empty() && run->exit_status != 0u)
      co_return util::fail(fmt::format(
          "pvesh discovery failed (exit {}). Check that the key user can run pvesh on the PVE host.",
          pve::exit_text(run->exit_status)));
  } else if (kind == "docker") {
    std::optional<std::string> host;
    if (auto it = config.find("host"); it != config.end()) host = it->second;
    BV_CO_TRY(listed, co_await docker::discover_containers(std::move(host), integration_id, sv.docker));
    found = std::move(listed);
  } else {
    co_return util::fail("live discovery for this integration is coming in its own build");
  }
  {
    auto g = co_await sv.discovery_cache.lock.lock();
    // The settings used for this discovery are stored next to each guest, and import_vm builds the
    // server from them instead of reading the integration again.
    for (const auto& d : found) sv.discovery_cache.value.insert_or_assign(d.id, std::make_pair(d, config));
  }
  co_return found;
}

Task<util::Result<models::Server>> import_vm(Services& sv, std::string vm_id) {
  std::optional<std::pair<models::DiscoveredVm, Config>> entry;
  {
    auto g = co_await sv.discovery_cache.lock.lock();
    auto it = sv.discovery_cache.value.find(vm_id);
    if (it != sv.discovery_cache.value.end()) entry = it->second;
  }
  if (!entry) co_return util::fail("VM not found — run discovery first");
  // Held until the save is done, so no other change to the store can come between the new entry
  // and the file.
  auto g = co_await sv.store_lock.lock();
  Store& s = *sv.store;
  // These values remain if the integration was removed after the discovery; the import goes on
  // with them.
  std::string kind = "unknown", name = "unknown";
  for (const auto& i : s.integrations)
    if (i.id == entry->first.integration_id) {
      kind = i.kind;
      name = i.name;
      break;
    }
  models::Server server = models::build_imported_server(entry->first, kind, name, entry->second);
  server.id = util::new_id("srv");
  s.servers.push_back(server);
  BV_CO_TRY_VOID(s.save());
  co_return server;
}

// Works on a copy of the server, so the store lock is not needed while the inventory is read. It
// is taken afterwards just to bring the status up to date.
Task<util::Result<nlohmann::json>> poll_metrics(Services& sv, models::Server server) {
  BV_CO_TRY(origin, pve::pve_source(server));
  const auto [integration_id, vmid] = origin;
  BV_CO_TRY(row, co_await guest_row(sv, integration_id, vmid));
  models::Metrics metrics = pve::stat_to_metrics(server.id, row, util::now_iso());
  // "running" becomes "up", "stopped" becomes "down", and every other state becomes "unknown".
  const std::string status = row.status == "running" ? "up" : row.status == "stopped" ? "down" : "unknown";
  {
    auto g = co_await sv.store_lock.lock();
    Store& s = *sv.store;
    // A server removed meanwhile is skipped; only a changed status is saved.
    for (auto& srv : s.servers) {
      if (srv.id != server.id || srv.status == status) continue;
      srv.status = status;
      BV_CO_TRY_VOID(s.save());
    }
  }
  co_return rec::to_value(metrics);
}

// Links older imports that have no VMID to rows of the host's inventory by name. Relinked servers
// get a VMID and so stop being stale, which makes another run skip them.
Task<void> run_stale_import_repair(Services& sv) {
  std::vector<std::pair<std::string, std::string>> candidates;
  std::size_t stale = 0;
  auto is_stale = [](const models::Server& s) {
    return s.source == "pve" && !s.source_vmid && !s.from_brevane;
  };
  {
    auto g = co_await sv.store_lock.lock();
    for (const auto& i : sv.store->integrations)
      if (i.kind == "pve" && i.config.contains("host")) candidates.emplace_back(i.id, i.name);
    stale =
        static_cast<std::size_t>(std::count_if(sv.store->servers.begin(), sv.store->servers.end(), is_stale));
  }
  // A stale entry does not count as tied to a certain integration here, so the link is made only
  // when there is exactly one to choose. With two, the same name could belong to a guest on the
  // wrong host.
  if (stale == 0 || candidates.size() != 1) co_return;
  const auto [integration_id, integration_name] = candidates.front();
  auto stats = co_await sv.stats.cluster_stats(store_access(sv), integration_id);
  // Without an inventory nothing is changed, and the stale entries stay as they are.
  if (!stats) co_return;
  std::vector<pve::PveVmStat> rows = std::move(*stats);
  // Sorting comes before by_name is filled, because the map keeps pointers into rows; moving the
  // rows later would make them point at other guests. Ordering by VMID also makes the pairing of
  // equal names repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.vmid < b.vmid; });
  std::map<std::string, std::vector<const pve::PveVmStat*>> by_name;
  for (const auto& r : rows) by_name[r.name].push_back(&r);
  std::size_t relinked = 0;
  std::string summary;
  {
    auto g = co_await sv.store_lock.lock();
    Store& s = *sv.store;
    std::map<std::string, std::size_t> seen;
    for (auto& srv : s.servers) {
      // Tested again, because the lock was free during the inventory read and an entry may have
      // been changed or added since.
      if (!is_stale(srv)) continue;
      // Pairs equal names in order. With two stale servers "web" and rows 101 and 105 of that
      // name, the first gets 101 and the second 105; a third finds no row left and stays stale.
      const std::size_t n = seen[srv.name]++;
      auto group = by_name.find(srv.name);
      if (group == by_name.end() || group->second.size() <= n) continue;
      const auto& row = *group->second[n];
      srv.source_integration_id = integration_id;
      srv.source_vmid = row.vmid;
      srv.source_node = row.node;
      srv.metric_source = "pve";
      // Replaces the whole tag list, including tags set before.
      srv.tags = {"pve", integration_name};
      srv.status = models::status_from_power_state(row.status);
      ++relinked;
    }
    // Nothing was changed, so there is no save, notification or log entry.
    if (relinked == 0) co_return;
    summary =
        fmt::format("{} of {} imported VMs were relinked to \"{}\" — metrics now come from the PVE host.",
                    relinked, stale, integration_name);
    models::Notification note;
    note.id = util::new_id("notif");
    note.kind = "system";
    note.title = "PVE imports repaired";
    note.body = summary;
    note.severity = "info";
    note.added_at = util::now_iso();
    s.notifications.insert(s.notifications.begin(), std::move(note));
    // New notifications go in at the front, so cutting the list at 200 drops the ones at the far
    // end.
    if (s.notifications.size() > 200) s.notifications.resize(200);
    if (auto saved = s.save(); !saved)
      std::cerr << "pve repair: store save failed: " << saved.error().message << "\n";
  }
  sv.log("system", "info", "PVE imports repaired", summary,
         LogMeta{{"integrationId", integration_id}, {"repaired", relinked}});
}

}  // namespace pve_management
