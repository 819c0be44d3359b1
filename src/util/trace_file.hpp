#pragma once
// A file of timing lines for a benchmark, named by an environment variable and off when it is unset
// or empty. Each line is written whole and flushed at once: the benchmark reads the file while the
// window runs and stops the window with a signal.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace util {

class TraceFile {
 public:
  explicit TraceFile(const char* variable);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  bool on() const { return file_ != nullptr; }
  // One line, written under the file's lock.
  void line(std::string_view text);

 private:
  std::FILE* file_ = nullptr;
  std::mutex mu_;
};

// Microseconds since the epoch: the wall clock, so the page's timestamps line up with the core's.
std::uint64_t trace_now_us();

}  // namespace util
