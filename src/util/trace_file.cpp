/*
 * Appends timing lines to a file opened once at construction; when none is open, line returns
 * without locking.
 */
#include "util/trace_file.hpp"

#include <chrono>
#include <cstdlib>

namespace util {

TraceFile::TraceFile(const char* variable) {
  const char* path = std::getenv(variable);
  // "w" empties an existing file; "e" keeps the descriptor from being inherited across exec.
  if (path && *path) file_ = std::fopen(path, "we");
}

TraceFile::~TraceFile() {
  if (file_) std::fclose(file_);
}

void TraceFile::line(std::string_view text) {
  if (!file_) return;
  std::lock_guard lk(mu_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  std::fflush(file_);
}

std::uint64_t trace_now_us() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace util
