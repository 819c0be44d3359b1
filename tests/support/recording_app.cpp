/*
 * Keeps emitted events and opened URLs in memory, under one mutex, so that threads of the code
 * under test can add to them while the test reads. emit() wakes wait_for(), and the getters return
 * copies that later events do not change.
 */
#include "support/recording_app.hpp"

#include <chrono>

namespace testsupport {

void RecordingApp::emit(std::string_view event, const nlohmann::json& payload) {
  {
    std::lock_guard lk(m_);
    events_.push_back({std::string(event), payload});
  }
  cv_.notify_all();
}

util::Result<void> RecordingApp::open_url(std::string_view url) {
  std::lock_guard lk(m_);
  if (!open_failure_.empty()) return util::fail(open_failure_);
  urls_.emplace_back(url);
  return {};
}

std::vector<EmittedEvent> RecordingApp::events() const {
  std::lock_guard lk(m_);
  return events_;
}

std::vector<EmittedEvent> RecordingApp::events_named(std::string_view name) const {
  std::lock_guard lk(m_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

bool RecordingApp::wait_for(const std::function<bool(const std::vector<EmittedEvent>&)>& pred, int timeout_ms) const {
  std::unique_lock lk(m_);
  // pred runs with m_ held, so it must look only at the vector it is given: calling events() from
  // it would deadlock.
  return cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return pred(events_); });
}

std::vector<std::string> RecordingApp::opened_urls() const {
  std::lock_guard lk(m_);
  return urls_;
}

}  // namespace testsupport
