#include "lib/core_host.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "lib/accounts.hpp"
#include "lib/app_commands.hpp"
#include "lib/app_state.hpp"
#include "lib/args.hpp"
#include "lib/command_support.hpp"
#include "lib/command_table.hpp"
#include "lib/file_commands.hpp"
#include "lib/pve_tasks.hpp"
#include "lib/screen_commands.hpp"
#include "known_hosts/known_hosts.hpp"
#include "models/results.hpp"
#include "ssh/container_shell.hpp"
#include "util/log_hook.hpp"
#include "ssh/resolve.hpp"
#include "ssh/terminal.hpp"
#include "logs/event_log.hpp"
#include "logs/export.hpp"
#include "logs/retention.hpp"
#include "mail/alerts.hpp"
#include "mail/mail.hpp"
#include "ai/ai.hpp"
#include "platform/data_dir.hpp"
#include "platform/picked_paths.hpp"
#include "util/ids.hpp"
#include "vault/vault.hpp"

namespace lib {
namespace {

using util::Task;

// What the event log, alerts, mail and the AI key test reach of the running core.
class LogServices final : public logs::Host {
 public:
  LogServices(AppState& state, util::Runtime& rt) : state_(state), rt_(rt) {}
  util::Executor executor() override { return rt_.executor(); }
  std::optional<std::filesystem::path> data_dir() override { return state_.data_dir; }
  const util::Endpoints& endpoints() override { return util::Endpoints::production(); }
  util::AsyncMutex& store_lock() override { return state_.store_lock; }
  std::vector<MailRule>& mail_rules() override { return state_.store->mail_rules; }
  std::uint32_t& log_retention_months() override { return state_.store->log_retention_months; }
  std::vector<logs::IntegrationInfo> integrations() override {
    std::vector<logs::IntegrationInfo> out;
    for (const auto& i : state_.store->integrations) out.push_back({i.id, i.kind, i.status, i.config});
    return out;
  }
  util::Result<void> save_store() override { return state_.store->save(); }
  util::Result<std::string> get_secret(const std::string& key) override { return vault::get_secret(key); }

 private:
  AppState& state_;
  util::Runtime& rt_;
};

class Core final : public CoreHost {
 public:
  Core(util::AppHandle& app, std::filesystem::path data_dir, Store store, PveTaskLoad tasks)
      : app_(app), rt_(), dispatcher_(rt_) {
    state_.data_dir = std::move(data_dir);
    state_.store = std::make_shared<Store>(std::move(store));
    state_.task_file_path = state_.data_dir / "pve-tasks.json";
    state_.task_file_block_reason = tasks.block_reason;
    state_.tracked_tasks.value = std::move(tasks.tasks);
    state_.busy_guests.value = busy_guest_set(state_.tracked_tasks.value);
    logs_ = std::make_shared<LogServices>(state_, rt_);
    app_ptr_ = std::shared_ptr<util::AppHandle>(&app_, [](util::AppHandle*) {});
    state_.sessions = std::make_unique<session::Sessions>([this]() -> Task<std::optional<std::string>> {
      auto g = co_await state_.signed_in.lock.lock();
      co_return state_.signed_in.value;
    });
    register_commands();
    register_session_commands();
  }
  ~Core() override {
    util::set_log_event_hook({});
    shutdown();
  }

  void invoke(std::string name, Json args, ReplyFn reply) override {
    // The gate runs inside the per-call task; Dispatcher::invoke answers exactly once.
    dispatcher_.invoke(std::move(name), std::move(args), std::move(reply));
  }
  void shutdown() override { rt_.stop(); }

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

  void start_background_tasks() {
    // Background work whose subsystem is built runs here, in start order; the others join as
    // their subsystems land.
    logs::spawn(logs_);
  }

 private:
  // Every named command goes through the gate, then its wrapper. Names of the command table whose
  // feature is not built here answer that plainly through the same error path.
  void add(std::string_view name, std::function<Task<CommandResult>(Args)> body) {
    dispatcher_.add(std::string(name), [this, n = std::string(name), body](Json args) -> Task<CommandResult> {
      auto gate = co_await authorize_invoke(state_, n, args);
      if (!gate) co_return util::fail(std::move(gate).error());
      co_return co_await body(Args(n, args));
    });
  }

  // The gated `add` handed to each group of command wrappers.
  AddCommandFn gated_add() {
    return [this](std::string_view n, std::function<Task<CommandResult>(Args)> b) { add(n, std::move(b)); };
  }

  void register_commands() {
    for (const auto& row : command_table()) {
      std::string name(row.name);
      dispatcher_.add(name, [this, name](Json args) -> Task<CommandResult> {
        auto gate = co_await authorize_invoke(state_, name, args);
        if (!gate) co_return util::fail(std::move(gate).error());
        co_return util::fail(name + " is not available in this version yet");
      });
    }
    dispatcher_.set_fallback([this](std::string name, Json args) -> Task<CommandResult> {
      auto gate = co_await authorize_invoke(state_, name, args);
      if (!gate) co_return util::fail(std::move(gate).error());
      co_return util::fail("Command " + name + " not found");
    });
    // Sign-in, users, organisation profile, servers, credentials and notifications.
    register_account_commands(state_, logs_, gated_add());
    // The framework's own call, answered without sign-in.
    dispatcher_.add("app_version", [](Json) -> Task<CommandResult> { co_return Json(app_version()); });

    add("get_my_permissions", [this](Args) -> Task<CommandResult> {
      auto user = co_await signed_user(state_);
      if (!user) co_return util::fail(std::move(user).error());
      auto g = co_await state_.store_lock.lock();
      co_return invoke_access::permission_summary(*user, *state_.store, invoke_access::Clock::now());
    });
    add("open_brevane", [this](Args a) -> Task<CommandResult> {
      BV_ARG(path, std::string, "path");
      co_return answer(open_brevane(app_, website_base_, path));
    });
    add("read_picked_text_file", [](Args a) -> Task<CommandResult> {
      BV_ARG(path, std::string, "path");
      co_return co_await util::blocking([&path] { return answer(read_picked_text_file(path)); });
    });

    // Event log, alert rules, mail and the AI key test.
    add("list_log_events", [this](Args a) -> Task<CommandResult> {
      BV_OPT_ARG(filter, EventFilter, "filter");
      auto user = co_await signed_user(state_);
      if (!user) co_return util::fail(std::move(user).error());
      logs::Viewer viewer;
      viewer.admin = security::is_admin(user->role);
      models::User u = *user;
      viewer.allowed_servers = [this, u](logs::Host&) {
        return invoke_access::accessible_servers_for_feature(u, *state_.store, models::TeamFeature::Logs,
                                                             invoke_access::Clock::now());
      };
      co_return answer(co_await logs::list_log_events(logs_, filter.value_or(EventFilter{}), std::move(viewer)));
    });
    add("export_log_events", [this](Args a) -> Task<CommandResult> {
      BV_OPT_ARG(filter, EventFilter, "filter");
      BV_ARG(format, std::string, "format");
      BV_ARG(path, std::string, "path");
      // The destination must come from this session's save dialog: page script cannot pick a path.
      if (!platform::PickedPaths::shared().take(path))
        co_return util::fail("choose where to save the export in the save dialog first");
      co_return answer(co_await logs::export_log_events(logs_, filter.value_or(EventFilter{}), format, path));
    });
    add("purge_log_events", [this](Args) -> Task<CommandResult> { co_return answer(co_await logs::purge_log_events(logs_)); });
    add("set_log_retention", [this](Args a) -> Task<CommandResult> {
      BV_ARG(months, std::uint32_t, "months");
      co_return answer(co_await logs::set_log_retention(logs_, months));
    });
    add("list_mail_rules", [this](Args) -> Task<CommandResult> { co_return answer(co_await mail::list_mail_rules(logs_)); });
    add("add_mail_rule", [this](Args a) -> Task<CommandResult> {
      BV_ARG(input, MailRuleInput, "input");
      co_return answer(co_await mail::add_mail_rule(logs_, std::move(input)));
    });
    add("update_mail_rule", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "id");
      BV_ARG(patch, Json, "patch");
      co_return answer(co_await mail::update_mail_rule(logs_, std::move(id), std::move(patch)));
    });
    add("remove_mail_rule", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "id");
      co_return answer(co_await mail::remove_mail_rule(logs_, std::move(id)));
    });
    add("test_mail_rule", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "id");
      co_return answer(co_await mail::test_mail_rule(logs_, std::move(id)));
    });
    add("send_test_mail", [this](Args a) -> Task<CommandResult> {
      BV_OPT_ARG(to, std::string, "to");
      co_return answer(co_await mail::send_test_mail(logs_, std::move(to)));
    });
    add("test_ai_connection", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "integrationId");
      co_return answer(co_await ai::test_ai_connection(logs_, std::move(id)));
    });
  }

  void register_session_commands() {
    add("open_terminal", [this](Args a) -> Task<CommandResult> {
      BV_ARG(server_id, std::string, "serverId");
      BV_ARG(size, models::TermSize, "size");
      auto user = co_await signed_user(state_);
      if (!user) co_return util::fail(std::move(user).error());
      std::optional<ssh::ContainerTarget> container;
      {
        auto g = co_await state_.store_lock.lock();
        const models::Server* server = models::find_server(state_.store->servers, server_id);
        if (!server) co_return util::fail("server not found");
        container = ssh::container_for(*server);
      }
      if (container)
        co_return answer(co_await ssh::open_container_terminal(*container, server_id, user->id, app_ptr_, *state_.sessions));
      util::Result<std::pair<ssh::SshTarget, std::string>> target = util::fail("server not found");
      {
        auto g = co_await state_.store_lock.lock();
        target = ssh::ssh_target(state_.store->servers, state_.store->auths, server_id, ssh::vault_secrets());
      }
      if (!target) co_return util::fail(std::move(target).error());
      ssh::OpenTerminal req{server_id, target->second, {size.cols, size.rows}, user->id};
      co_return answer(co_await ssh::open_terminal(target->first, std::move(req), app_ptr_, *state_.sessions));
    });
    add("write_terminal", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "sessionId");
      BV_ARG(data, std::string, "data");
      co_return answer(co_await ssh::write_terminal(*state_.sessions, id, std::move(data)));
    });
    add("resize_terminal", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "sessionId");
      BV_ARG(size, models::TermSize, "size");
      co_await ssh::resize_terminal(*state_.sessions, id, {size.cols, size.rows});
      co_return Json(nullptr);
    });
    add("close_terminal", [this](Args a) -> Task<CommandResult> {
      BV_ARG(id, std::string, "sessionId");
      co_await ssh::close_terminal(*state_.sessions, id);
      co_return Json(nullptr);
    });
    register_file_commands(state_, app_ptr_, gated_add());
    add("list_known_hosts", [](Args) -> Task<CommandResult> {
      co_return co_await util::blocking([] { return answer(known_hosts::list_known_hosts()); });
    });
    add("remove_known_host", [](Args a) -> Task<CommandResult> {
      BV_ARG(host, std::string, "host");
      BV_ARG(port, std::uint16_t, "port");
      co_return co_await util::blocking([&] { return answer(known_hosts::remove_known_host(host, port)); });
    });
    register_screen_commands(state_, app_ptr_, gated_add());
  }

  util::AppHandle& app_;
  std::shared_ptr<util::AppHandle> app_ptr_;
  util::Runtime rt_;
  Dispatcher dispatcher_;
  AppState state_;
  std::shared_ptr<LogServices> logs_;
  std::string website_base_{kDefaultWebsiteBase};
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
  Store store = Store::load(dir);
  auto tasks = load_pve_task_records(dir / "pve-tasks.json");
  const bool blocked = store.writes_blocked;
  const auto block_message = store.block_message;
  const bool preserved = store.preserved_unreadable;
  known_hosts::init(&app, dir);
  auto core = std::make_unique<Core>(app, dir, std::move(store), std::move(tasks));
  core->install_log_hooks();
  std::vector<std::array<std::string, 4>> start_events;
  if (blocked)
    start_events.push_back({"system", "error", "Store recovery requires attention", block_message.value_or("")});
  if (preserved)
    start_events.push_back({"system", "error", "Unreadable store was preserved",
                            "The unreadable data file was copied to a recovery backup beside the store. Contact "
                            "support before restoring your installation."});
  core->start_background_tasks();
  start_events.push_back({"system", "info", "Brevane started", "version " + app_version()});
  core->log_in_order(std::move(start_events));
  return std::unique_ptr<CoreHost>(std::move(core));
}

}  // namespace lib
