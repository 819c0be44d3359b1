/*
 * Ties an exclusive flock on a file in the data directory to an InstanceLock object: closing the
 * descriptor, on destruction or move assignment, gives up the lock. The file stays on disk, so its
 * presence alone does not mean an instance is running.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

util::Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / kInstanceLockName;
  // O_CLOEXEC matters because a started program that inherited the descriptor would keep the lock
  // after this process ends. O_NOFOLLOW makes the open fail on a symbolic link.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return util::fail("cannot open the instance lock " + file.string(), std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return util::fail("Brevane is already running with the data directory " + data_dir.string());
    return util::fail("cannot lock " + file.string(), std::strerror(err));
  }
  // The pid is only a hint for a person looking at the folder; the lock itself is the flock.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] auto n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return InstanceLock(fd);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
