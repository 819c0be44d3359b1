#pragma once
// Timestamps of the native view's layouts on their way from the page to the screen, for the window
// benchmark that splits a resize's lag into its stages. Off unless BREVANE_LAYOUT_TRACE names a
// file; then each call appends one line "STAGE MICROSECONDS KEY" (wall clock), where KEY tells the
// layouts apart: the page's width of the rectangle for the stages of one layout, the native view's
// width in pixels for the window's frames.
#include <cstdint>
#include <string_view>

namespace util {

bool layout_trace_on();
void layout_trace(std::string_view stage, double key);
// The same for a moment already past, in microseconds since the epoch.
void layout_trace_at(std::string_view stage, std::uint64_t at_us, double key);

}  // namespace util
