#pragma once
// The account generation: one process-wide counter that every account change moves, so work
// captured for an account (cached connections, file operations, native requests) stops counting
// once that account is gone, even when the same account signs in again. It lives with the file
// operations that read it; the native file bridge and the sign-in code include it from here.
#include <atomic>
#include <cstdint>

namespace sftp {

inline std::atomic<std::uint64_t> GENERATION{0};

inline std::uint64_t generation() { return GENERATION.load(); }
// Only the connection teardown moves it, as its very first step.
inline void bump_generation() { GENERATION.fetch_add(1); }

}  // namespace sftp
