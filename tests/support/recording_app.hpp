#pragma once
// An AppHandle that records what the core asked of the desktop, for tests.
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "util/app_handle.hpp"

namespace testsupport {

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

class RecordingApp : public util::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override;
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view url) override;
  void open_dialog(util::OpenDialogOptions, util::DialogReply reply) override { reply(next_pick_); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply reply) override { reply(next_pick_); }

  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  // Waits until pred(events) holds or the time runs out; returns whether it held.
  bool wait_for(const std::function<bool(const std::vector<EmittedEvent>&)>& pred, int timeout_ms = 10000) const;
  std::vector<std::string> opened_urls() const;
  void fail_open_url(std::string reason) { open_failure_ = std::move(reason); }
  void set_next_pick(std::optional<std::vector<std::string>> paths) { next_pick_ = std::move(paths); }

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> urls_;
  std::string open_failure_;
  std::optional<std::vector<std::string>> next_pick_;
};

}  // namespace testsupport
