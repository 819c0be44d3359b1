// The composition root: starts the core's runtime, state and dispatcher, and registers each group
// of command wrappers behind the one access gate. The wrappers live in their register_*_commands
// files; nothing here answers a command of its own apart from the framework's version call.
#include "lib/core_host.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <map>

#include "backup/interrupted.hpp"
#include "known_hosts/known_hosts.hpp"
#include "lib/accounts.hpp"
#include "lib/app_state.hpp"
#include "lib/backup_commands.hpp"
#include "lib/cloudflare_commands.hpp"
#include "lib/command_support.hpp"
#include "lib/command_table.hpp"
#include "lib/diag_commands.hpp"
#include "lib/file_commands.hpp"
#include "lib/integration_commands.hpp"
#include "lib/known_host_commands.hpp"
#include "lib/log_commands.hpp"
#include "lib/member_commands.hpp"
#include "lib/ops_commands.hpp"
#include "lib/patch_commands.hpp"
#include "lib/pve_commands.hpp"
#include "lib/rdap_commands.hpp"
#include "lib/schedule_commands.hpp"
#include "lib/screen_commands.hpp"
#include "lib/shell_commands.hpp"
#include "lib/support_commands.hpp"
#include "lib/team_commands.hpp"
#include "lib/terminal_commands.hpp"
#include "lib/vendor_commands.hpp"
#include "logs/event_log.hpp"
#include "logs/retention.hpp"
#include "patch/watcher.hpp"
#include "platform/data_dir.hpp"
#include "platform/keychain.hpp"
#include "pve_management/tasks.hpp"
#include "rdap/monitor.hpp"
#include "sftp/partial_downloads.hpp"
#include "sign_in/remembered.hpp"
#include "teamnet/listener.hpp"
#include "util/ids.hpp"
#include "util/log_hook.hpp"

namespace lib {
namespace {

using util::Task;

Task<void> sweep_left_downloads(std::filesystem::path data_dir, std::chrono::system_clock::time_point started) {
  co_await util::blocking([&] { (void)sftp::sweep_partial_downloads(data_dir, started); });
}

class Core final : public CoreHost {
 public:
  Core(util::AppHandle& app, std::filesystem::path data_dir, Store store, pve_management::PveTaskLoad tasks,
       util::Endpoints endpoints, support::Limits support_limits,
       std::optional<models::ImportRecovery> import_recovery)
      : rt_(), dispatcher_(rt_) {
    state_.data_dir = std::move(data_dir);
    state_.import_recovery = std::move(import_recovery);
    state_.support_limits = support_limits;
    state_.endpoints = std::move(endpoints);
    state_.store = std::make_shared<Store>(std::move(store));
    state_.task_file_path = state_.data_dir / "pve-tasks.json";
    state_.task_file_block_reason = tasks.block_reason;
    state_.tracked_tasks.value = std::move(tasks.tasks);
    state_.busy_guests.value = pve_management::busy_guest_set(state_.tracked_tasks.value);
    logs_ = std::make_shared<LogServices>(state_, rt_);
    app_ = std::shared_ptr<util::AppHandle>(&app, [](util::AppHandle*) {});
    scheduler_ = scheduler_services(state_, rt_, app_, logs_);
    patches_ = patch_services(state_, rt_, app_, logs_);
    rdap_ = rdap_services(state_, rt_, app_, logs_);
    state_.sessions = std::make_unique<session::Sessions>([this]() -> Task<std::optional<std::string>> {
      auto g = co_await state_.signed_in.lock.lock();
      co_return state_.signed_in.value;
    });
    register_commands();
  }
  ~Core() override {
    util::set_log_event_hook({});
    shutdown();
  }

  void invoke(std::string name, Json args, ReplyFn reply) override {
    // The gate runs inside the per-call task; Dispatcher::invoke answers exactly once.
    dispatcher_.invoke(std::move(name), std::move(args), std::move(reply));
  }
  void shutdown() override {
    // The listener's accept loop lives on this runtime: signal it before the runtime goes.
    teamnet::stop();
    // Bulk runs start no further server once stopped; those in flight end with the runtime's stop.
    state_.bulk_runs->stop_all();
    rt_.stop();
    // Stopping lets calls in flight end, and a start-up check among them may have started a
    // listener after the stop above: it goes too, so nothing outlives this runtime.
    teamnet::stop();
    // A download still moving bytes on a blocking thread would leave its temporary file behind
    // when the process ends right after this.
    sftp::remove_running_partial_downloads(state_.data_dir);
  }

  AppState& state() { return state_; }

  std::vector<CommandEntry> commands() const override {
    std::vector<CommandEntry> out;
    for (auto& name : dispatcher_.names()) {
      auto it = registered_in_.find(name);
      out.push_back({name, it == registered_in_.end() ? std::string() : it->second});
    }
    return out;
  }

  // The start-up events are written one after the other, so the recovery notes always precede
  // "Brevane started" in the month file.
  void log_in_order(std::vector<std::array<std::string, 4>> entries) {
    std::vector<AppEvent> events;
    for (auto& e : entries)
      events.push_back(AppEvent{util::new_id("evt"), util::now_iso(), std::move(e[0]), std::move(e[1]),
                                std::move(e[2]), std::move(e[3]), std::nullopt});
    auto writer = [](std::shared_ptr<LogServices> host, std::vector<AppEvent> events) -> Task<void> {
      for (auto& ev : events) {
        host->log_tasks_in_flight.fetch_add(1);
        co_await logs::write_and_dispatch(host, std::move(ev));
      }
    };
    util::asio::co_spawn(rt_.executor(), writer(logs_, std::move(events)), util::asio::detached);
  }

  // Remote-session code logs through the same event log as everything else.
  void install_log_hooks() {
    std::weak_ptr<LogServices> weak = logs_;
    util::set_log_event_hook([weak](util::AppHandle&, std::string_view category, std::string_view severity,
                                   std::string title, std::string body, nlohmann::json context) {
      auto host = weak.lock();
      if (!host) return;
      std::optional<logs::Meta> meta;
      if (context.is_object() && !context.empty()) {
        meta.emplace();
        for (auto it = context.begin(); it != context.end(); ++it) (*meta)[it.key()] = it.value();
      }
      logs::log_event(host, std::string(category), std::string(severity), std::move(title), std::move(body),
                      std::move(meta));
    });
  }

  bool start_background() override {
    if (background_started_.exchange(true)) return false;
    start_background_tasks();
    return true;
  }

  void start_background_tasks() {
    // Background work whose subsystem is built runs here, in start order; the others join as
    // their subsystems land.
    // First: one organisation sync run.
    spawn_organization_sync(state_, logs_, rt_.executor());
    // Second in start order, right after the organisation sync: the team check (an expired
    // snapshot's servers go, then the team host starts when its settings say so).
    rt_.spawn(team_startup_check(state_, logs_));
    // Third in start order, after the organisation sync and the team check: the scheduler tick.
    scheduler::spawn(scheduler_);
    // Fourth: the patch watcher's passes.
    patch::spawn(patches_);
    // Fifth: the event-log retention.
    logs::spawn(logs_);
    // Sixth: the domain-expiry monitor, first pass 20 s after start.
    rdap::spawn(rdap_);
    // Seventh: the one pass that relinks Proxmox VE imports without a recorded VMID.
    rt_.spawn(run_stale_import_repair(state_, logs_));
    // Last: the temporary files of downloads that a stopped or killed process left behind.
    rt_.spawn(sweep_left_downloads(state_.data_dir, started_));
  }

 private:
  // Every named command goes through the gate, then its wrapper.
  void add(std::string_view name, CommandBody body, std::string_view file) {
    registered_in_[std::string(name)] = source_file_under_src(file);
    dispatcher_.add(std::string(name), [this, n = std::string(name), body](Json args) -> Task<CommandResult> {
      BV_CO_TRY_VOID(co_await authorize_invoke(state_, n, args));
      co_return co_await body(Args(n, args));
    });
  }

  // The gated `add` handed to each group of command wrappers.
  AddCommandFn gated_add() {
    return AddCommandFn([this](std::string_view n, CommandBody b, std::string_view file) { add(n, std::move(b), file); });
  }

  void register_commands() {
    // Names of the command table whose feature is not built here answer that plainly, through the
    // gate like every other name; the groups below replace them as they register.
    for (const auto& row : command_table()) {
      std::string name(row.name);
      dispatcher_.add(name, [this, name](Json args) -> Task<CommandResult> {
        BV_CO_TRY_VOID(co_await authorize_invoke(state_, name, args));
        co_return util::fail(name + " is not available in this version yet");
      });
    }
    dispatcher_.set_fallback([this](std::string name, Json args) -> Task<CommandResult> {
      BV_CO_TRY_VOID(co_await authorize_invoke(state_, name, args));
      co_return util::fail("Command " + name + " not found");
    });
    // The framework's own call, answered without sign-in and outside the gate.
    dispatcher_.add("app_version", [](Json) -> Task<CommandResult> { co_return Json(app_version()); });
    registered_in_["app_version"] = source_file_under_src(std::source_location::current().file_name());

    const AddCommandFn gated = gated_add();
    // Sign-in, users, organisation profile, servers, credentials and notifications.
    register_account_commands(state_, logs_, gated);
    register_shell_commands(state_, app_, gated);
    register_log_commands(state_, logs_, gated);
    register_terminal_commands(state_, app_, gated);
    register_file_commands(state_, app_, gated);
    register_known_host_commands(state_, logs_, gated);
    register_screen_commands(state_, app_, gated);
    register_ops_commands(state_, app_, gated, poll_pve_metrics);
    register_diag_commands(state_, app_, gated);
    register_team_commands(state_, logs_, gated);
    register_member_commands(state_, logs_, gated);
    register_backup_commands(state_, logs_, app_, gated);
    register_schedule_commands(state_, scheduler_, gated);
    register_patch_commands(state_, patches_, gated);
    register_integration_commands(state_, logs_, gated);
    register_pve_commands(state_, logs_, gated);
    register_cloudflare_commands(state_, logs_, gated);
    register_rdap_commands(rdap_, gated);
    register_support_commands(state_, app_, logs_, gated);
    register_vendor_commands(state_, app_, logs_, gated);
  }

  std::shared_ptr<util::AppHandle> app_;
  util::Runtime rt_;
  Dispatcher dispatcher_;
  AppState state_;
  std::shared_ptr<LogServices> logs_;
  std::shared_ptr<scheduler::Services> scheduler_;
  std::shared_ptr<patch::Services> patches_;
  std::shared_ptr<rdap::Services> rdap_;
  std::map<std::string, std::string> registered_in_;
  // Files older than this cannot belong to a download of this core.
  const std::chrono::system_clock::time_point started_ = std::chrono::system_clock::now();
  std::atomic<bool> background_started_{false};
};


}  // namespace

std::string app_version() { return BREVANE_VERSION; }

util::Result<std::unique_ptr<CoreHost>> start_core(util::AppHandle& app, const StartOptions& options) {
  // One process-wide TLS provider; an already initialised one stays.
  OPENSSL_init_ssl(0, nullptr);
  std::filesystem::path dir;
  if (!options.data_dir.empty()) {
    dir = options.data_dir;
  } else {
    auto resolved = platform::data_dir_path();
    if (!resolved) return util::fail(std::move(resolved).error());
    dir = *resolved;
  }
  (void)platform::ensure_private_dir(dir);  // later file operations report their own errors
  // Which keychain item holds which account, so the first export after a start need not ask the
  // keychain about each item again.
  platform::keychain::remember_items_in(dir / "keychain-items");
  // An import the previous run did not see through is settled before its store is read.
  std::optional<models::ImportRecovery> import_recovery = backup::recover_interrupted_import(dir);
  if (import_recovery && import_recovery->outcome == "finished")
    (void)sign_in::KeychainSessionPersistence::clear_remembered();
  Store store = Store::load(dir);
  auto tasks = pve_management::load_pve_task_records(dir / "pve-tasks.json");
  const bool blocked = store.writes_blocked;
  const auto block_message = store.block_message;
  const bool preserved = store.preserved_unreadable;
  known_hosts::init(&app, dir);
  auto core = std::make_unique<Core>(app, dir, std::move(store), std::move(tasks), options.endpoints,
                                     options.support_limits, import_recovery);
  core->state().docker = options.docker;
  if (options.server_secrets) core->state().server_secrets = options.server_secrets;
  core->install_log_hooks();
  std::vector<std::array<std::string, 4>> start_events;
  if (import_recovery) {
    const bool settled = import_recovery->outcome != "unfinished";
    start_events.push_back({"system", settled ? "warn" : "error",
                            settled ? "Interrupted backup import " + import_recovery->outcome
                                    : "Interrupted backup import could not be settled",
                            import_recovery->message});
  }
  if (blocked)
    start_events.push_back({"system", "error", "Store recovery requires attention", block_message.value_or("")});
  if (preserved)
    start_events.push_back({"system", "error", "Unreadable store was preserved",
                            "The unreadable data file was copied to a recovery backup beside the store. Contact "
                            "support before restoring your installation."});
  if (!options.defer_background) core->start_background();
  start_events.push_back({"system", "info", "Brevane started", "version " + app_version()});
  core->log_in_order(std::move(start_events));
  return std::unique_ptr<CoreHost>(std::move(core));
}

}  // namespace lib
