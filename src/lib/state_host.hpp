#pragma once
// What the background subsystems' host interfaces share over the application state: the runtime's
// executor, the store and its lock, the page's events and the event log. The scheduler's host
// derives from this with its own interface and adds its own calls; patching and the domain-expiry
// monitor take Services and log through log_to.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "lib/app_state.hpp"
#include "lib/log_commands.hpp"
#include "logs/event_log.hpp"
#include "util/app_handle.hpp"
#include "util/runtime.hpp"

namespace lib {

// One entry in the event log from a background subsystem: its context object becomes the entry's
// fields.
inline void log_to(const std::shared_ptr<LogServices>& logs, std::string_view category,
                   std::string_view severity, std::string title, std::string body, nlohmann::json context) {
  logs::Meta meta;
  for (auto it = context.begin(); it != context.end(); ++it) meta[it.key()] = it.value();
  logs::log_event(logs, std::string(category), std::string(severity), std::move(title), std::move(body),
                  std::move(meta));
}

template <class Interface>
class StateHost : public Interface {
 public:
  StateHost(AppState& state, util::Runtime& rt, std::shared_ptr<util::AppHandle> app,
            std::shared_ptr<LogServices> logs)
      : state_(state), logs_(std::move(logs)), rt_(rt), app_(std::move(app)) {}
  util::Executor executor() override { return rt_.executor(); }
  util::AsyncMutex& store_lock() override { return state_.store_lock; }
  Store& store() override { return *state_.store; }
  void emit(std::string_view event, const nlohmann::json& payload) override { app_->emit(event, payload); }
  void log_event(std::string_view category, std::string_view severity, std::string title, std::string body,
                 nlohmann::json context) override {
    log_to(logs_, category, severity, std::move(title), std::move(body), std::move(context));
  }

 protected:
  AppState& state_;
  std::shared_ptr<LogServices> logs_;

 private:
  util::Runtime& rt_;
  std::shared_ptr<util::AppHandle> app_;
};

}  // namespace lib
