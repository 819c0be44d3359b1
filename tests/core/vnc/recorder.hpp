#pragma once
// An application handle that records emitted events for the screen tests.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/app_handle.hpp"

namespace screens_test {

struct Event {
  std::string name;
  nlohmann::json payload;
};

class Recorder final : public util::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back(Event{std::string(event), payload});
    }
    cv_.notify_all();
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("not supported on this platform"); }
  void open_dialog(util::OpenDialogOptions, util::DialogReply reply) override { reply(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply reply) override { reply(std::nullopt); }

  // Waits until pred holds over the events seen so far (checked at every new event).
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return pred(events_); });
  }
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

inline std::size_t count_named(const std::vector<Event>& ev, const std::string& name) {
  std::size_t n = 0;
  for (const auto& e : ev) n += e.name == name;
  return n;
}

}  // namespace screens_test
