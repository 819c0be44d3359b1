#pragma once
// What a test's stand-in for the core's host was asked to send: page events and event-log entries,
// each as one JSON object, safe from any thread.
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

struct CallLog {
  std::mutex m;
  std::vector<nlohmann::json> events;  // {"name", "payload"}
  std::vector<nlohmann::json> logs;    // {"category", "severity", "title", "body", "context"}

  void emit(std::string_view event, const nlohmann::json& payload) {
    std::lock_guard l(m);
    events.push_back({{"name", event}, {"payload", payload}});
  }
  void log(std::string_view category, std::string_view severity, std::string title, std::string body,
           nlohmann::json context) {
    std::lock_guard l(m);
    logs.push_back({{"category", category},
                    {"severity", severity},
                    {"title", title},
                    {"body", body},
                    {"context", context}});
  }
  std::size_t events_named(std::string_view name) {
    std::lock_guard l(m);
    std::size_t n = 0;
    for (auto& e : events) n += e["name"] == name;
    return n;
  }
};

}  // namespace testsupport
