#pragma once
// The one way the core rewrites a file: write a temporary file beside it, flush it to disk, rename
// it over the target and flush the folder, so a crash at any moment leaves the old file or the new
// one, never a mix. Error texts are the operating system's own sentences, nothing added.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace util {

struct AtomicWriteOptions {
  // Permissions of a new file and of new folders (the process's umask still applies).
  mode_t file_mode = 0600;
  mode_t dir_mode = 0700;
  // The temporary file is the target's full name followed by this.
  std::string temp_suffix = ".tmp";
  // Whether a failure to flush the folder after the rename fails the call (the file itself is
  // already in place by then).
  bool directory_flush_required = false;
};

// The operating system's sentence for an errno value.
std::string os_error_text(int err);

// Creates `dir` and every missing ancestor with `mode`; existing folders are left as they are.
Result<void> make_directories(const std::filesystem::path& dir, mode_t mode = 0700);

// Opens a folder and flushes it to stable storage.
Result<void> flush_directory(const std::filesystem::path& dir);

// Replaces `path` with `bytes` atomically. A temporary file left by an earlier failed call is
// truncated and reused. After a failure before the rename the target is untouched; the temporary
// file may remain.
Result<void> atomic_replace(const std::filesystem::path& path, std::string_view bytes,
                            const AtomicWriteOptions& options = {});

// atomic_replace for bytes that come in pieces, so a large text need not stand whole in memory and
// the disk is already writing one piece while the next is made: open() opens the temporary file
// (truncating one left before), append() adds each piece, commit() flushes, renames and flushes the
// folder. Without commit() the target stays untouched; the temporary file may remain.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> open(const std::filesystem::path& path, const AtomicWriteOptions& options = {});
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  // Asks the file system for room for about `bytes` before they are written, so the writes and the
  // disk's writing of them find their blocks already chosen instead of choosing them page by page. A
  // hint: a file system that cannot reserve room is written as before. Room the text did not use is
  // given back at commit(). Before the first append.
  void reserve(std::uint64_t bytes);
  Result<void> append(std::string_view bytes);
  // Once only, after the last piece.
  Result<void> commit();

 private:
  AtomicFileWriter(std::filesystem::path path, std::filesystem::path temp, int fd, bool dir_flush_required)
      : path_(std::move(path)), temp_(std::move(temp)), fd_(fd), dir_flush_required_(dir_flush_required) {}
  std::filesystem::path path_, temp_;
  int fd_ = -1;
  off_t written_ = 0;
  off_t reserved_ = 0;
  bool dir_flush_required_ = false;
};

// Appends a large text's pieces to an AtomicFileWriter on a thread of its own, while the caller makes
// the next piece: the text and the file's copy of it take turns on two processors instead of one.
// hand_over() takes the finished piece and gives back in its place a buffer free to write the next
// one into (one the thread has written, or a new one), so nothing is copied. Three buffers take
// turns: the caller's and two with the thread, so a write that stalls for a moment (the disk's queue
// full) holds up the caller only when it lasts longer than a piece takes to make. A piece shorter
// than `alone_below` (half of `piece` unless given) before the thread has started (the whole text of
// a small document) is written on the caller's thread, without a thread; so is every piece when no
// thread can be started. The first failure is kept and the pieces after it are dropped.
class PieceAppender {
 public:
  // `spares`: buffers kept from an earlier text, to be given back first.
  PieceAppender(AtomicFileWriter& file, std::size_t piece, std::vector<std::string> spares = {},
                std::size_t alone_below = 0);
  PieceAppender(const PieceAppender&) = delete;
  PieceAppender& operator=(const PieceAppender&) = delete;
  ~PieceAppender();

  void hand_over(std::string& piece);
  // Every piece appended (or the first failure); the thread has ended. Once only.
  Result<void> finish();
  // The buffers the caller does not hold, for the next text (after finish()).
  std::vector<std::string> take_spares() { return std::move(free_); }

 private:
  static constexpr std::size_t kBuffers = 2;  // besides the caller's
  void run();
  AtomicFileWriter& file_;
  std::size_t alone_below_;
  std::vector<std::string> free_;
  std::deque<std::string> waiting_;
  std::size_t made_ = 0;
  bool done_ = false;
  bool here_ = false;  // every piece from now on is written on the caller's thread
  Result<void> outcome_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// Creates `path` new (never replacing anything), writes `bytes` and flushes it, then flushes the
// folder. Fails with the OS error EEXIST when something is already there; a partial file from a
// failed write or flush is removed. On failure `err` (when given) holds the errno value.
Result<void> write_new_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0600,
                            int* err = nullptr);

// Reads a whole file; on failure `err` holds the errno value.
Result<std::string> read_whole_file(const std::filesystem::path& path, int* err = nullptr);

// The same into `out`, replacing its contents but keeping its capacity, so a caller that reads a
// large file again and again writes into pages it already has. On failure `out` is emptied.
Result<void> read_whole_file_into(const std::filesystem::path& path, std::string& out, int* err = nullptr);

}  // namespace util
