#pragma once
// The time limits and caps of support sessions.
#include <chrono>
#include <cstddef>

namespace support {

// Time limits and caps, beside the code so tests can shorten them (and benchmarks widen the cap).
struct Limits {
  std::chrono::milliseconds tls_handshake{15000};  // host: handshake of an accepted connection
  std::chrono::milliseconds auth_line{15000};      // host: the auth line after the handshake
  std::chrono::milliseconds frame_write{30000};  // either side: one frame towards a peer that stopped reading
  std::chrono::milliseconds connect{15000};      // technician: resolving and TCP connect
  std::chrono::milliseconds handshake{30000};    // technician: TLS handshake and auth answer
  std::chrono::milliseconds close_grace{10000};  // technician: the reader after our close went out
  std::size_t max_connections = 16;              // host: connections of one token being judged or served
  std::size_t output_cap = 8'388'608;            // host: shell output relayed to the technician per session
  std::size_t page_behind = 8'388'608;           // technician: event bytes the page may lag before the end
};

}  // namespace support
