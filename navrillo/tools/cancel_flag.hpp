// The flag through which the main thread tells a running walk to stop: raised once by `cancel` (from
// any thread), never cleared. Copies share one flag, so a walk can hold its own copy while the
// owner keeps another; a new measurement starts from a new flag.
#pragma once

#include <memory>
#include <mutex>

namespace navrillo {

class CancelFlag {
 public:
  void cancel() {
    std::lock_guard guard(state_->lock);
    state_->cancelled = true;
  }
  bool isCancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
  }
  // The same flag, not merely the same value.
  bool operator==(const CancelFlag& o) const { return state_ == o.state_; }

 private:
  struct State {
    std::mutex lock;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace navrillo
