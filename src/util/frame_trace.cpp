#include "util/frame_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace util {
namespace {

struct TraceFile {
  std::FILE* file = nullptr;
  std::mutex mu;
  TraceFile() {
    const char* path = std::getenv("BREVANE_FRAME_TRACE");
    if (path && *path) file = std::fopen(path, "we");
  }
};

TraceFile& trace_file() {
  static TraceFile t;
  return t;
}

}  // namespace

bool frame_trace_on() {
  return trace_file().file != nullptr;
}

std::uint64_t frame_trace_now() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

void frame_trace(std::uint64_t seq, std::string_view stage, std::uint64_t bytes) {
  auto& t = trace_file();
  if (!t.file) return;
  const auto now = frame_trace_now();
  std::lock_guard lk(t.mu);
  std::fprintf(t.file, "%llu %.*s %llu %llu\n", static_cast<unsigned long long>(seq),
               static_cast<int>(stage.size()), stage.data(), static_cast<unsigned long long>(now),
               static_cast<unsigned long long>(bytes));
  // The benchmark reads the file while the window runs, and stops the window with a signal.
  std::fflush(t.file);
}

std::uint64_t frame_trace_seq(std::string_view json) {
  constexpr std::string_view key = "\"trace\":";
  const auto at = json.find(key);
  if (at == std::string_view::npos) return 0;
  std::uint64_t n = 0;
  for (auto i = at + key.size(); i < json.size() && json[i] >= '0' && json[i] <= '9'; ++i)
    n = n * 10 + (json[i] - '0');
  return n;
}

}  // namespace util
