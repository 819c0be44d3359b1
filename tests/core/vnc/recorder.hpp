#pragma once
// An application handle that records emitted events for the screen tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "util/app_handle.hpp"

namespace screens_test {

struct Event {
  std::string name;
  nlohmann::json payload;
  bool binary = false;               // taken by emit_binary or emit_binary_owned
  bool owned = false;                // its pixels were handed over (emit_binary_owned)
  std::vector<std::uint8_t> pixels;  // its pixels
};

class Recorder final : public util::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    {
      std::lock_guard lk(mu_);
      events_.push_back(Event{std::string(event), payload, false, false, {}});
    }
    cv_.notify_all();
  }
  // With binary set, the recorder stands for a window with a picture socket: it takes the events
  // offered to emit_binary and reports backlog as the bytes still waiting for the page.
  bool emit_binary(std::string_view event, const nlohmann::json& payload,
                   std::span<const std::uint8_t> pixels) override {
    if (!binary) return false;
    {
      std::lock_guard lk(mu_);
      events_.push_back(Event{std::string(event), payload, true, false, {pixels.begin(), pixels.end()}});
    }
    cv_.notify_all();
    return true;
  }
  bool emit_binary_owned(std::string_view event, const nlohmann::json& payload,
                         std::shared_ptr<const void> owner, std::span<const std::uint8_t> pixels) override {
    if (!binary) return false;
    {
      std::lock_guard lk(mu_);
      events_.push_back(
          Event{std::string(event), payload, true, owner != nullptr, {pixels.begin(), pixels.end()}});
    }
    cv_.notify_all();
    return true;
  }
  std::size_t binary_backlog() const override { return backlog.load(); }
  std::atomic<bool> binary{false};
  std::atomic<std::size_t> backlog{0};

  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override {
    return util::fail("not supported on this platform");
  }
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
