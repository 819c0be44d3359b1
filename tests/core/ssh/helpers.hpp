#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ssh/target.hpp"
#include "support/sshd_fixture.hpp"
#include "util/app_handle.hpp"
#include "util/runtime.hpp"

namespace sshtest {

using util::run_sync;

// Waits (bounded, 10 s) until a process of the test user runs a command line containing needle.
inline bool wait_for_remote_process(const std::string& needle) {
  for (int i = 0; i < 200; ++i) {
    if (testsupport::run_shell("pgrep -u " + std::string(testsupport::SshdFixture::kUser) + " -f '" + needle +
                               "' >/dev/null") == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Records every event; waits for text to show up in the "term://data" stream.
class RecordingApp : public util::AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(event), payload});
    if (event == "term://data") text_[payload.at("sessionId").get<std::string>()] += payload.at("data").get<std::string>();
    cv_.notify_all();
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("not supported in tests"); }
  void open_dialog(util::OpenDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply r) override { r(std::nullopt); }

  bool wait_for(const std::string& session, const std::string& needle, int seconds = 20) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(seconds),
                        [&] { return text_[session].find(needle) != std::string::npos; });
  }
  std::string text(const std::string& session) {
    std::lock_guard lk(mu_);
    return text_[session];
  }
  // Waits until an event of that name has arrived; the events seen so far, in order.
  std::vector<std::pair<std::string, nlohmann::json>> wait_event(const std::string& event, int seconds = 20) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(seconds), [&] {
      return std::any_of(events_.begin(), events_.end(), [&](auto& e) { return e.first == event; });
    });
    return events_;
  }
  std::size_t count(const std::string& event) {
    std::lock_guard lk(mu_);
    std::size_t n = 0;
    for (auto& e : events_) n += e.first == event;
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::map<std::string, std::string> text_;
};

inline ssh::SshTarget password_target(const testsupport::SshdFixture& d) {
  return ssh::SshTarget(d.host(), static_cast<std::uint16_t>(d.port()), testsupport::SshdFixture::kUser, "password",
                        testsupport::SshdFixture::kPassword);
}
inline ssh::SshTarget key_target(const testsupport::SshdFixture& d) {
  return ssh::SshTarget(d.host(), static_cast<std::uint16_t>(d.port()), testsupport::SshdFixture::kUser, "ssh-key",
                        d.user_private_key());
}

}  // namespace sshtest
