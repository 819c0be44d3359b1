#pragma once
// Where the pin, SSH, VNC and RDP code hands its event-log entries; it sits below all of them so
// none has to include another to log. The event log installs its writer here at start-up; until
// then entries are dropped, as they are before the log exists.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/app_handle.hpp"

namespace util {

using LogEventFn = std::function<void(util::AppHandle& app, std::string_view category, std::string_view severity,
                                      std::string title, std::string body, nlohmann::json context)>;

// Installs (or with an empty function removes) the event-log writer.
void set_log_event_hook(LogEventFn fn);
// Records one entry through the installed writer; nothing when no writer or no handle is there.
void log_event(util::AppHandle* app, std::string_view category, std::string_view severity, std::string title,
               std::string body, nlohmann::json context);

// The entry of a terminal, VNC or RDP session that could not be opened ("SSH", "VNC", "RDP").
void log_connect_failure(util::AppHandle* app, std::string_view kind, std::string_view server_name,
                         std::string_view server_id, std::string_view text);

}  // namespace util
