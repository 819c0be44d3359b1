#include "util/frame_trace.hpp"

#include <fmt/format.h>

#include "util/trace_file.hpp"

namespace util {
namespace {

// Never destroyed: a session's thread may still mark a picture while the process exits.
TraceFile& frame_file() {
  static TraceFile* const t = new TraceFile("BREVANE_FRAME_TRACE");
  return *t;
}

}  // namespace

bool frame_trace_on() {
  return frame_file().on();
}

void frame_trace(std::uint64_t seq, std::string_view stage, std::uint64_t bytes) {
  auto& t = frame_file();
  if (!t.on()) return;
  t.line(fmt::format("{} {} {} {}", seq, stage, trace_now_us(), bytes));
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
