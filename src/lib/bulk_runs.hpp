#pragma once
// The bulk runs in progress: the stop of each, and the registry through which the page cancels one
// and signing out ends them all.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/runtime.hpp"

namespace lib {

inline constexpr std::string_view kCancelledBeforeFinish = "the run was cancelled before it finished";
inline constexpr std::string_view kCancelledBeforeStart = "the run was cancelled before it started";

// The stop of one bulk run: raised from any thread, awaited by the run.
class BulkStop {
 public:
  explicit BulkStop(util::Executor ex) : ch_(std::move(ex), 1) {}
  void stop() {
    if (!stopped_.exchange(true)) ch_.close();
  }
  bool stopped() const { return stopped_.load(); }
  // Ends once stop() has been called (at once when it already was).
  util::Task<void> wait();

 private:
  std::atomic<bool> stopped_{false};
  util::Channel<int> ch_;
};

// The bulk runs that commands started and that have not answered yet, by run id.
class BulkRuns {
 public:
  // False when a run with this id is still going.
  bool add(const std::string& id, std::string owner_user_id, std::shared_ptr<BulkStop> stop);
  void remove(const std::string& id);
  // Stops the run with this id that this user started: "bulk run not found" for any other.
  util::Result<void> cancel(const std::string& id, const std::string& user_id);
  // Signing out and switching accounts stop every run the page started.
  void stop_all();

 private:
  struct Entry {
    std::string owner;
    std::shared_ptr<BulkStop> stop;
  };
  std::mutex m_;
  std::map<std::string, Entry> runs_;
};

}  // namespace lib
