#include "util/atomic_file.hpp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace util {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then does nothing.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

std::unexpected<Error> os_fail(int err) {
  return fail(os_error_text(err));
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

std::string os_error_text(int err) {
  return std::system_category().message(err);
}

Result<void> make_directories(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return {};
  std::vector<std::filesystem::path> missing;
  for (auto p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return os_fail(ENOTDIR);
      break;
    }
    if (errno != ENOENT) return os_fail(errno);
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), mode) != 0 && errno != EEXIST) return os_fail(errno);
  return {};
}

Result<void> flush_directory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  if (::fsync(fd.get()) != 0) return os_fail(errno);
  return {};
}

Result<AtomicFileWriter> AtomicFileWriter::open(const std::filesystem::path& path, const AtomicWriteOptions& options) {
  const auto parent = path.parent_path();
  std::filesystem::path temp = path.string() + options.temp_suffix;
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(temp.c_str(), kFlags, options.file_mode);
  // The folders are made only when one is missing: a write into a folder that is there costs no look
  // at each of them first.
  if (fd < 0 && errno == ENOENT && !parent.empty()) {
    BV_TRY_VOID(make_directories(parent, options.dir_mode));
    fd = ::open(temp.c_str(), kFlags, options.file_mode);
  }
  if (fd < 0) return os_fail(errno);
  AtomicFileWriter w(path, std::move(temp), fd, options.directory_flush_required);
  // A reused temporary file keeps whatever mode it had; the replacement gets ours.
  if (::fchmod(fd, options.file_mode) != 0) return os_fail(errno);
  return w;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : path_(std::move(other.path_)),
      temp_(std::move(other.temp_)),
      fd_(std::exchange(other.fd_, -1)),
      written_(other.written_),
      reserved_(other.reserved_),
      dir_flush_required_(other.dir_flush_required_) {}

AtomicFileWriter::~AtomicFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void AtomicFileWriter::reserve(std::uint64_t bytes) {
  if (fd_ < 0 || written_ > 0 || bytes == 0) return;
  // The file's size stays what is written; the reserved blocks lie beyond it until commit() cuts
  // them off, which it does after a failed reservation too (a file system out of room may have kept
  // part of it).
  (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  reserved_ = static_cast<off_t>(bytes);
}

Result<void> AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return os_fail(EBADF);
  if (int err = write_all(fd_, bytes)) return os_fail(err);
  // The disk may start on this piece now rather than all of it waiting for the flush in commit();
  // only a hint, so its outcome is left to that flush.
  (void)::sync_file_range(fd_, written_, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
  written_ += static_cast<off_t>(bytes.size());
  return {};
}

Result<void> AtomicFileWriter::commit() {
  if (fd_ < 0) return os_fail(EBADF);
  // Cutting the file to its own size gives back the reserved blocks beyond its end.
  if (reserved_ > written_ && ::ftruncate(fd_, written_) != 0) return os_fail(errno);
  if (::fsync(fd_) != 0) return os_fail(errno);
  const int rc = ::close(std::exchange(fd_, -1));
  if (rc != 0) return os_fail(errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return os_fail(errno);
  auto flushed = flush_directory(path_.parent_path());
  if (!flushed && dir_flush_required_) return flushed;
  return {};
}

PieceAppender::PieceAppender(AtomicFileWriter& file, std::size_t piece, std::vector<std::string> spares,
                             std::size_t alone_below)
    : file_(file),
      alone_below_(alone_below > 0 ? alone_below : piece / 2),
      free_(std::move(spares)),
      made_(free_.size()) {}

PieceAppender::~PieceAppender() {
  (void)finish();
}

void PieceAppender::hand_over(std::string& piece) {
  if (!thread_.joinable()) {
    if (piece.size() < alone_below_ || here_) {
      if (outcome_) outcome_ = file_.append(piece);
      return;
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: this piece and the rest are written here.
      here_ = true;
      if (outcome_) outcome_ = file_.append(piece);
      return;
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !free_.empty() || made_ < kBuffers; });
  std::string next;
  if (!free_.empty()) {
    next = std::move(free_.back());
    free_.pop_back();
  } else {
    ++made_;
  }
  waiting_.push_back(std::move(piece));
  piece = std::move(next);
  changed_.notify_all();
}

void PieceAppender::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !waiting_.empty() || done_; });
    if (waiting_.empty()) return;
    std::string piece = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    // outcome_ is this thread's alone until it has ended.
    if (outcome_) outcome_ = file_.append(piece);
    lock.lock();
    free_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

Result<void> PieceAppender::finish() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }
  here_ = true;
  return outcome_;
}

Result<void> atomic_replace(const std::filesystem::path& path, std::string_view bytes,
                            const AtomicWriteOptions& options) {
  auto file = AtomicFileWriter::open(path, options);
  if (!file) return fail(std::move(file).error());
  BV_TRY_VOID(file->append(bytes));
  return file->commit();
}

Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                            int* err) {
  auto failed = [&](int e) {
    if (err) *err = e;
    return os_fail(e);
  };
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return failed(errno);
  int e = write_all(fd.get(), bytes);
  if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
  if (e == 0 && fd.close() != 0) e = errno;
  if (e != 0) {
    ::unlink(path.c_str());
    return failed(e);
  }
  if (path.has_parent_path()) {
    auto flushed = flush_directory(path.parent_path());
    if (!flushed) {
      if (err) *err = EIO;
      return flushed;
    }
  }
  if (err) *err = 0;
  return {};
}

Result<void> read_whole_file_into(const std::filesystem::path& path, std::string& out, int* err) {
  out.clear();
  auto failed = [&](int e) {
    out.clear();
    if (err) *err = e;
    return os_fail(e);
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return failed(errno);
  // Read straight into the string: sized from the file, grown when the file turns out longer
  // (or is not a regular file), and cut to what was read.
  std::size_t want = 1 << 16;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    want = static_cast<std::size_t>(st.st_size) + 1;
  // Room is taken without clearing it: read() fills what is kept.
  auto make_room = [&](std::size_t size) {
    out.resize_and_overwrite(size, [](char*, std::size_t m) { return m; });
  };
  std::size_t used = 0;
  make_room(want);
  for (;;) {
    if (used == out.size()) make_room(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  if (err) *err = 0;
  return {};
}

Result<std::string> read_whole_file(const std::filesystem::path& path, int* err) {
  std::string out;
  BV_TRY_VOID(read_whole_file_into(path, out, err));
  // A file of unknown size leaves room unused; the text handed out keeps only what it holds.
  if (out.capacity() - out.size() > 4096) out.shrink_to_fit();
  return out;
}

}  // namespace util
