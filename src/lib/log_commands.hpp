#pragma once
// The event log, alert rules, mail and AI key test commands, and what those modules reach of the
// running core (mail::Host over the application state).
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "logs/host.hpp"
#include "mail/alerts.hpp"
#include "util/runtime.hpp"

namespace lib {

class LogServices final : public mail::Host {
 public:
  LogServices(AppState& state, util::Runtime& rt) : state_(state), rt_(rt) {}
  util::Executor executor() override { return rt_.executor(); }
  std::optional<std::filesystem::path> data_dir() override { return state_.data_dir; }
  const util::Endpoints& endpoints() override { return state_.endpoints; }
  util::AsyncMutex& store_lock() override { return state_.store_lock; }
  std::vector<MailRule>& mail_rules() override { return state_.store->mail_rules; }
  std::uint32_t& log_retention_months() override { return state_.store->log_retention_months; }
  std::vector<logs::IntegrationInfo> integrations() override;
  util::Result<void> save_store() override { return state_.store->save(); }
  util::Result<std::string> get_secret(const std::string& key) override;

 private:
  AppState& state_;
  util::Runtime& rt_;
};

// Registers "list_log_events", "export_log_events", "purge_log_events", "set_log_retention", the
// mail rule commands, "send_test_mail" and "test_ai_connection".
void register_log_commands(AppState& state, std::shared_ptr<LogServices> logs, const AddCommandFn& add);

}  // namespace lib
