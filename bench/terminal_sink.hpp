#pragma once
// An AppHandle for terminal benchmarks: counts the bytes of "term://data" and wakes when the end
// mark arrives. It keeps nothing else, so the relay's cost is not hidden behind a recorder's.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "util/app_handle.hpp"

namespace bench_support {

// What a benchmark's shell prints after its output: "echo BV-END-MAR''K", so that the echoed
// command line itself does not match.
inline constexpr std::string_view kEndMark = "BV-END-MARK";

class TerminalSink : public util::AppHandle {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    if (name != "term://data") return;
    const auto& d = payload.at("data").get_ref<const std::string&>();
    std::lock_guard lk(mu_);
    bytes_ += d.size();
    tail_ += d;
    if (tail_.size() > 64) tail_.erase(0, tail_.size() - 64);
    if (tail_.find(kEndMark) != std::string::npos) {
      done_ = true;
      cv_.notify_all();
    }
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("not supported in benchmarks"); }
  void open_dialog(util::OpenDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply r) override { r(std::nullopt); }
  void reset() {
    std::lock_guard lk(mu_);
    bytes_ = 0;
    tail_.clear();
    done_ = false;
  }
  // The bytes counted until the end mark, or none once the limit has passed without it.
  std::optional<std::size_t> wait(std::chrono::seconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return done_; })) return std::nullopt;
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t bytes_ = 0;
  std::string tail_;
  bool done_ = false;
};

}  // namespace bench_support
