#include "util/layout_trace.hpp"

#include <fmt/format.h>

#include "util/trace_file.hpp"

namespace util {
namespace {

// Opened when the program starts (the variable is set before it does) and never closed: a core
// thread may still mark a layout while the process exits.
TraceFile& layout_trace_file = *new TraceFile("BREVANE_LAYOUT_TRACE");

}  // namespace

bool layout_trace_on() {
  return layout_trace_file.on();
}

void layout_trace(std::string_view stage, double key) {
  layout_trace_at(stage, trace_now_us(), key);
}

void layout_trace_at(std::string_view stage, std::uint64_t at_us, double key) {
  if (layout_trace_file.on()) layout_trace_file.line(fmt::format("{} {} {:.2f}", stage, at_us, key));
}

}  // namespace util
