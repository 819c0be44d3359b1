#pragma once
// What the background subsystems' Services share over the application state: their entries in
// the event log.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "lib/log_commands.hpp"
#include "logs/event_log.hpp"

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

}  // namespace lib
