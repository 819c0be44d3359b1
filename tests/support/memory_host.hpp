#pragma once
// An in-memory stand-in for the application state that the event log, mail and AI modules use:
// a data directory, a store with mail rules, retention and integrations, and a secret table.
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mail/alerts.hpp"
#include "models/app_event.hpp"
#include "util/runtime.hpp"

namespace testsupport {

class MemoryHost : public mail::Host {
 public:
  MemoryHost(util::Runtime& rt, std::optional<std::filesystem::path> data_dir);

  util::Executor executor() override { return rt_.executor(); }
  std::optional<std::filesystem::path> data_dir() override { return data_dir_; }
  const util::Endpoints& endpoints() override { return endpoints_; }
  util::AsyncMutex& store_lock() override { return lock_; }
  std::vector<MailRule>& mail_rules() override { return rules; }
  std::uint32_t& log_retention_months() override { return retention; }
  std::vector<logs::IntegrationInfo> integrations() override { return integration_list; }
  util::Result<void> save_store() override;
  util::Result<std::string> get_secret(const std::string& key) override;

  // Waits until every event task started by log_event has finished (bounded by limit).
  bool drain(std::chrono::seconds limit = std::chrono::seconds(60));

  std::optional<std::filesystem::path> data_dir_;
  util::Endpoints endpoints_;
  std::vector<MailRule> rules;
  std::uint32_t retention = 6;
  std::vector<logs::IntegrationInfo> integration_list;
  std::map<std::string, std::string> secrets;
  std::string save_error;  // non-empty: save_store fails with it
  int saves = 0;

 private:
  util::Runtime& rt_;
  util::AsyncMutex lock_;
};

// Runs a coroutine on the runtime and waits for its value.
template <class T>
T run_task(util::Runtime& rt, util::Task<T> task) {
  return util::asio::co_spawn(rt.executor(), std::move(task), util::asio::use_future).get();
}

}  // namespace testsupport
