#pragma once
// Holds every copy of the file-system service after its first piece of file data until released,
// so a test sees a copy half-way without racing it. Released and removed when it goes.
#include <condition_variable>
#include <mutex>

#include "foundation/file_system.hpp"

namespace navrillo::test {

class HeldCopy {
 public:
  HeldCopy() {
    FileSystemService::setChunkHook([this] {
      std::unique_lock held(lock_);
      reached_ = true;
      until_.wait(held, [this] { return released_; });
    });
  }
  ~HeldCopy() {
    release();
    FileSystemService::setChunkHook({});
  }
  HeldCopy(const HeldCopy&) = delete;
  HeldCopy& operator=(const HeldCopy&) = delete;
  // Whether a copy has written its first piece and waits.
  bool reached() {
    const std::lock_guard held(lock_);
    return reached_;
  }
  void release() {
    {
      const std::lock_guard held(lock_);
      released_ = true;
    }
    until_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable until_;
  bool reached_ = false;
  bool released_ = false;
};

}  // namespace navrillo::test
