#pragma once
// One running instance per data directory: an exclusive flock on a file inside it, held for the
// life of the process (the kernel drops it when the process ends, however it ends).
#include <filesystem>

#include "util/result.hpp"

namespace platform {

inline constexpr const char* kInstanceLockName = "brevane.lock";

class InstanceLock {
 public:
  // Fails with "Brevane is already running with the data directory DIR" when another process
  // holds the lock.
  static util::Result<InstanceLock> acquire(const std::filesystem::path& data_dir);

  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& o) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
