/*
 * Passes event-log entries to one process-wide writer kept in g_hook. set_log_event_hook swaps the
 * writer and log_event copies it, both under g_mu, so installing and logging may happen on
 * different threads.
 */
#include "util/log_hook.hpp"

#include <fmt/format.h>

#include <mutex>

#include "util/text.hpp"

namespace util {

namespace {
std::mutex g_mu;
LogEventFn g_hook;
}  // namespace

void set_log_event_hook(LogEventFn fn) {
  std::lock_guard lk(g_mu);
  g_hook = std::move(fn);
}

void log_event(util::AppHandle* app, std::string_view category, std::string_view severity, std::string title,
               std::string body, nlohmann::json context) {
  if (!app) return;
  LogEventFn fn;
  {
    // Copied here and called once the lock is released, so a writer that logs something itself
    // cannot deadlock.
    std::lock_guard lk(g_mu);
    fn = g_hook;
  }
  if (fn) fn(*app, category, severity, std::move(title), std::move(body), std::move(context));
}

void log_connect_failure(util::AppHandle* app, std::string_view kind, std::string_view server_name,
                         std::string_view server_id, std::string_view text) {
  log_event(app, "server", "error",
            fmt::format("{} connection failed \u2014 {}", kind, logged_text(server_name)), std::string(text),
            nlohmann::json{{"serverId", std::string(server_id)}});
}

}  // namespace util
