#pragma once
// An AppHandle for benchmarks that move hundreds of megabytes of shell output: it counts the bytes
// and events of "support://data" and "term://data" and keeps nothing of them but a short tail, in
// which it looks for the end mark a benchmark's command prints last. The recorder of the tests keeps
// every event, which would measure the recorder rather than the relay.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "util/app_handle.hpp"

namespace bench_support {

class CountingApp : public util::AppHandle {
 public:
  struct Count {
    std::size_t bytes = 0;
    std::size_t events = 0;
  };

  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (event != "support://data" && event != "term://data") return;
    const auto d = payload.find("data");
    if (d == payload.end() || !d->is_string()) return;
    const auto& text = d->get_ref<const std::string&>();
    std::lock_guard lk(mu_);
    count_.bytes += text.size();
    ++count_.events;
    if (mark_.empty() || done_) return;
    // The mark may straddle two events: the end of the earlier output joined to this one's start.
    const std::size_t keep = mark_.size() - 1;
    std::string joined = tail_;
    joined.append(text, 0, std::min(text.size(), keep));
    if (joined.find(mark_) != std::string::npos || text.find(mark_) != std::string::npos) {
      done_ = true;
      cv_.notify_all();
      return;
    }
    if (text.size() >= keep) {
      tail_.assign(text, text.size() - keep);
    } else {
      tail_ += text;
      if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
    }
  }
  void post_to_main(std::function<void()> fn) override { fn(); }
  util::Result<void> open_url(std::string_view) override { return util::fail("not supported in benchmarks"); }
  void open_dialog(util::OpenDialogOptions, util::DialogReply reply) override { reply(std::nullopt); }
  void save_dialog(util::SaveDialogOptions, util::DialogReply reply) override { reply(std::nullopt); }

  // Starts a new count that ends when `mark` shows up in the output.
  void expect(std::string mark) {
    std::lock_guard lk(mu_);
    count_ = {};
    tail_.clear();
    mark_ = std::move(mark);
    done_ = false;
  }
  // The count once the mark arrived, or nothing when it did not within `limit`.
  std::optional<Count> wait(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return done_; })) return std::nullopt;
    return count_;
  }
  Count count() const {
    std::lock_guard lk(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Count count_;
  std::string mark_;
  std::string tail_;
  bool done_ = false;
};

}  // namespace bench_support
