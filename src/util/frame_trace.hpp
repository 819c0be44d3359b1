#pragma once
// Per-picture timestamps of the remote screen's path (server, core, picture socket, page), for the
// window benchmark that times each stage of one run. Off unless BREVANE_FRAME_TRACE names a file;
// then each call appends one line "SEQ STAGE MICROSECONDS BYTES" (wall clock, so the page's
// timestamps line up with the core's).
#include <cstdint>
#include <string_view>

namespace util {

bool frame_trace_on();
void frame_trace(std::uint64_t seq, std::string_view stage, std::uint64_t bytes = 0);
// The sequence number a traced payload carries as "trace":N in its JSON text, 0 if none.
std::uint64_t frame_trace_seq(std::string_view json);

}  // namespace util
