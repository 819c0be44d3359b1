/*
 * Runs update scans and upgrades against a server and turns each outcome into stored records,
 * notifications, log entries and a page event. The slow remote work happens with the store lock
 * released: look_up copies what it needs under the lock, and the lock is taken again only to
 * change and save the store. The watcher's pass and a successful real upgrade both end in
 * scan_and_record, which takes the lock itself, so its callers must have let go of it first.
 */
#include "patch/watcher.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "models/notification.hpp"
#include "models/results.hpp"
#include "patch/apply.hpp"
#include "patch/scan.hpp"
#include "ssh/resolve.hpp"
#include "util/ids.hpp"
#include "util/records.hpp"

namespace patch {
namespace {

using util::Task;
namespace asio = util::asio;

// A failed save is only printed. The change stays in the in-memory store, and the caller carries
// on with its log entries and events.
void report_save(const util::Result<void>& r) {
  if (!r) std::fprintf(stderr, "patch: store save failed: %s\n", r.error().message.c_str());
}

// The pointer leads into patch_statuses itself, so use it only while the store lock is held and
// before that vector changes.
const models::PatchStatus* status_of(const Store& s, const std::string& id) {
  for (const auto& st : s.patch_statuses)
    if (st.server_id == id) return &st;
  return nullptr;
}

// The name and os are filled in even when the target could not be resolved, so a scan can still
// record that failure for the server.
struct ServerLookup {
  std::string name;
  std::string os;
  util::Result<ssh::SshTarget> target;
};

// The server's name, os and SSH target, read under the store lock; "server not found" when the
// id names none.
// The target is resolved after the store lock is released, from copies of the records it needs:
// its secret comes from the keychain, and every poll and command of the page waits for the lock.
Task<util::Result<ServerLookup>> look_up(const std::shared_ptr<Services>& sv, const std::string& server_id) {
  std::optional<ServerLookup> found;
  // A partial store with just the copied records. It lives in this coroutine's frame, so the
  // reference captured by the blocking call below stays valid until the await ends.
  Store picked;
  {
    auto g = co_await sv->store_lock.lock();
    const Store& store = *sv->store;
    const auto* s = models::find_server(store.servers, server_id);
    if (!s) co_return util::fail("server not found");
    // The error here is only a placeholder, since the field needs some value; both branches after
    // the resolve replace it.
    found.emplace(ServerLookup{s->name, s->os, util::fail("server not found")});
    auto records = ssh::target_records(store.servers, store.auths, server_id);
    picked.servers = std::move(records.servers);
    picked.auths = std::move(records.auths);
  }
  auto resolved = co_await util::blocking([&] { return sv->ssh_target(picked, server_id); });
  if (resolved)
    found->target = std::move(resolved->first);
  else
    found->target = util::fail(std::move(resolved).error());
  co_return std::move(*found);
}

}  // namespace

Task<util::Result<models::PatchStatus>> scan_and_record(std::shared_ptr<Services> sv, std::string server_id,
                                                        Limits limits) {
  // An unknown id returns here, before anything is stored, so no status is created for a server
  // that does not exist.
  BV_CO_TRY(found, co_await look_up(sv, server_id));
  const std::string& name = found.name;
  const std::string& os = found.os;
  const util::Result<ssh::SshTarget>& target = found.target;

  models::PatchStatus status;
  std::optional<std::string> refresh_warning;
  // An unresolved target does not end the call. It becomes a failed status that is stored and
  // emitted like the others.
  if (!target) {
    status = models::failed_scan_status(server_id, target.error().message);
  } else {
    // The result has two layers: an empty outer value means the time limit ran out, an inner error
    // means the scan itself failed. That is why the outcome is reached with a double dereference
    // below.
    auto scanned = co_await util::with_timeout(scan_inner(*target, os), limits.scan);
    if (!scanned) {
      status = models::failed_scan_status(server_id, fmt::format("scan timed out after {}s", 120));
    } else if (!*scanned) {
      status = models::failed_scan_status(server_id, scanned->error().message);
    } else {
      ScanOutcome& out = **scanned;
      status.server_id = server_id;
      status.pm = out.pm;
      status.updates = std::move(out.updates);
      status.reboot_required = out.reboot_required;
      // A listing taken from lists that could not be refreshed keeps its updates but says so. It is
      // a warning, not a failed scan: apt-get update always fails for a user without root.
      status.warning = out.refresh_warning;
      refresh_warning = out.refresh_warning;
    }
  }
  // Failed scans are stamped too. tick counts the interval from this time, so a server that cannot
  // be reached is tried again after its interval, not on every pass.
  status.scanned_at = util::format_iso(sv->now());

  // Carries the notification out of the locked block, so that log_event runs after the lock is
  // released.
  std::optional<models::Notification> note;
  {
    auto g = co_await sv->store_lock.lock();
    Store& store = *sv->store;
    // Must be read before set_patch_status below replaces the record. Only counts are compared:
    // going from 3 updates to 5 notifies, 5 to 5 or 5 to 2 stays silent, and a first scan notifies
    // as soon as it finds one update.
    const models::PatchStatus* prev = status_of(store, server_id);
    bool notify = false;
    if (!prev)
      notify = !status.updates.empty();
    else if (!prev->error)  // after a failed scan the count it is compared with is not known
      notify = status.updates.size() > prev->updates.size();
    store.set_patch_status(status);
    if (notify) {
      // The security count also picks the severity: 5 updates of which 2 are security give "5
      // updates (2 security)" as a warning, while none gives plain info.
      std::size_t security = 0;
      for (const auto& u : status.updates) security += u.security ? 1 : 0;
      auto n =
          models::make_notification("patch", fmt::format("Updates available on \"{}\"", name),
                                    fmt::format("{} updates ({} security)", status.updates.size(), security),
                                    security > 0 ? "warn" : "info");
      n.added_at = util::format_iso(sv->now());
      models::insert_notification(store.notifications, n);
      note = std::move(n);
    }
    report_save(store.save());
  }
  if (note)
    sv->log_event("patch", note->severity, note->title, note->body,
                  nlohmann::json{{"serverId", server_id}, {"updateCount", status.updates.size()}});
  if (refresh_warning)
    sv->log_event("patch", "warn", fmt::format("Package lists not refreshed on \"{}\"", name),
                  *refresh_warning, nlohmann::json{{"serverId", server_id}});
  // Sent after the status is stored and the lock released, so a listener that reads the store in
  // answer finds the new record.
  try {
    sv->emit(kStatusEvent, rec::to_value(status));
  } catch (...) {
    // A page that cannot take the event changes nothing about the stored status.
  }
  co_return status;
}

Task<std::vector<std::string>> tick(std::shared_ptr<Services> sv, Limits limits) {
  // Ids are copied out under the lock because the server list may change while the scans run.
  std::vector<std::string> due;
  {
    auto g = co_await sv->store_lock.lock();
    const auto now = sv->now();
    Store& store = *sv->store;
    const auto before = store.patch_statuses.size();
    std::erase_if(store.patch_statuses, [&](const models::PatchStatus& st) {
      for (const auto& s : store.servers)
        if (s.id == st.server_id) return false;
      return true;
    });
    // Saves only when something was pruned, so an idle pass does not write the store.
    if (store.patch_statuses.size() != before) report_save(store.save());
    for (const auto& s : store.servers) {
      // No interval, or an interval of zero, keeps a server out of the background scans.
      if (!s.patch_interval_hours || *s.patch_interval_hours == 0) continue;
      const models::PatchStatus* st = status_of(store, s.id);
      bool is_due = !st;
      if (st) {
        auto scanned = util::parse_rfc3339(st->scanned_at);
        // A time that cannot be parsed counts as due, and the new scan then replaces it. With an
        // interval of 6 hours, a scan stamped 02:00 is due again from 08:00 on.
        is_due = !scanned || now - *scanned >= std::chrono::hours(*s.patch_interval_hours);
      }
      if (is_due) due.push_back(s.id);
    }
  }
  // Results are dropped, so a server removed since the list was made just yields its error and the
  // loop goes on. Its id still appears in the answer.
  for (const auto& id : due) (void)co_await scan_and_record(sv, id, limits);
  co_return due;
}

void spawn(std::shared_ptr<Services> sv, Limits limits) {
  const auto ex = sv->executor;
  // The lambda holds its own shared pointer, which keeps the services alive for as long as the
  // detached loop keeps the lambda.
  auto pass = [sv, limits]() -> Task<void> { (void)co_await tick(sv, limits); };
  asio::co_spawn(ex, util::repeat_every(limits.pass, pass, "patch"), asio::detached);
}

Task<util::Result<models::PatchApplyResult>> apply_and_record(std::shared_ptr<Services> sv,
                                                              std::string server_id,
                                                              models::PatchApplyOpts opts, Limits limits) {
  BV_CO_TRY(found, co_await look_up(sv, server_id));
  // Unlike a scan, an apply without a target ends here with the error and leaves no history entry.
  BV_CO_TRY(target, std::move(found.target));
  const std::string& name = found.name;
  const std::string started = util::format_iso(sv->now());
  auto outcome = co_await util::with_timeout(apply_inner(target, found.os, opts.security_only, opts.dry_run),
                                             limits.apply);
  // Stays empty after a timeout, a failed run, or a run for which the server sent no status. These
  // cases still go on to the history entry; only a refusal returns early.
  std::optional<std::int32_t> exit_code;
  std::string output;
  if (!outcome) {
    output = fmt::format("apply timed out after {} minutes", 20);
  } else if (auto* refused = std::get_if<ApplyRefused>(&*outcome)) {
    co_return util::fail(refused->message);
  } else if (auto* failed = std::get_if<ApplyFailed>(&*outcome)) {
    output = failed->message;
  } else {
    auto& ran = std::get<ApplyRan>(*outcome);
    output = std::move(ran.output);
    if (ran.exit_status) exit_code = static_cast<std::int32_t>(*ran.exit_status);
    // The record keeps the command's own output even when the server sent no status.
    if (!exit_code) output = models::run_output(output, models::kPatchOutputLimit);
  }
  models::PatchApplyResult result = models::apply_result(server_id, started, opts, exit_code, output);
  result.finished_at = util::format_iso(sv->now());

  const std::string_view mode = mode_label(opts.security_only, opts.dry_run);
  const std::string title = result.ok ? fmt::format("Patches applied on \"{}\"", name)
                                      : fmt::format("Patch apply failed on \"{}\"", name);
  const std::string body = result.ok
                               ? fmt::format("{} finished", mode)
                               : fmt::format("{} failed — {}", mode, util::tail_str(result.output, 200));
  const std::string severity = result.ok ? "info" : "error";
  {
    auto g = co_await sv->store_lock.lock();
    Store& store = *sv->store;
    models::insert_patch_history(store.patch_history, result);
    auto n = models::make_notification("patch", title, body, severity);
    n.added_at = util::format_iso(sv->now());
    models::insert_notification(store.notifications, std::move(n));
    report_save(store.save());
  }
  sv->log_event("patch", severity, title, body,
                nlohmann::json{
                    {"serverId", server_id}, {"dryRun", opts.dry_run}, {"securityOnly", opts.security_only}});
  // Runs after the locked block has ended, because the rescan takes the same lock. A dry run is
  // left out, as it installs nothing. The rescan is awaited, so the caller gets its answer later,
  // but a failed one does not alter the apply result.
  if (result.ok && !opts.dry_run) (void)co_await scan_and_record(sv, server_id, limits);
  co_return result;
}

}  // namespace patch
