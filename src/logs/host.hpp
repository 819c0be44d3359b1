#pragma once
// What the event log, the alert rules, the mail commands and the AI key test need of the running
// application. The application state implements it; tests implement it over an in-memory store.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "models/app_event.hpp"
#include "models/mail_rule.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace logs {

// The fields of one stored integration that these modules read.
struct IntegrationInfo {
  std::string id;
  std::string kind;
  std::string status;
  std::map<std::string, std::string> config;
};

class Host {
 public:
  virtual ~Host() = default;

  // Where detached event-log tasks run.
  virtual util::Executor executor() = 0;
  // The application data directory, or nullopt when it cannot be resolved.
  virtual std::optional<std::filesystem::path> data_dir() = 0;
  virtual const util::Endpoints& endpoints() = 0;

  // The store lock. The accessors below may only be used while it is held.
  virtual util::AsyncMutex& store_lock() = 0;
  virtual std::vector<MailRule>& mail_rules() = 0;
  virtual std::uint32_t& log_retention_months() = 0;
  virtual std::vector<IntegrationInfo> integrations() = 0;
  // Writes the whole store; the error text is passed on unchanged.
  virtual util::Result<void> save_store() = 0;

  // The keychain entry under key. Takes no store lock, so it may be called while it is held.
  virtual util::Result<std::string> get_secret(const std::string& key) = 0;

  // Runs after each event is written, inside the same task; self is this host. The alert rules
  // come in here (mail::Host), so the log does not depend on what reacts to it. By default nothing.
  virtual util::Task<void> after_logged(std::shared_ptr<Host> self, AppEvent event);

  // State these modules keep for the application, in memory only.
  // Serialises appends of this process so a line is never split by another writer, even when the
  // kernel performs a short write.
  std::mutex log_append_mutex;
  // Event-log tasks started by log_event that have not finished yet (append and alert dispatch).
  std::atomic<int> log_tasks_in_flight{0};
};

}  // namespace logs
