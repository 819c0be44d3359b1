#pragma once
// The member's one way to its team host: a fresh TCP connection, TLS pinned to the host's
// certificate fingerprint, one request frame out, one reply frame in, then the connection closes.
// Nothing is pooled, retried or kept between calls.
#include <chrono>
#include <cstdint>
#include <string>

#include "teamnet/protocol.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace teamnet {

// Name resolution and the TCP connect together.
inline constexpr std::chrono::seconds kConnectLimit{15};
// The handshake and the exchange after it. The host ends every connection after 30 s of its own,
// but a host that stopped answering (suspended, or a listener that never reads) must not hold a
// member's command for ever; a reply of the frame limit still fits well within this.
inline constexpr std::chrono::seconds kExchangeLimit{60};

struct CallLimits {
  std::chrono::steady_clock::duration connect = kConnectLimit;
  std::chrono::steady_clock::duration exchange = kExchangeLimit;
};

// The whole reply when its "ok" is the JSON value true; otherwise its "error" text, or "the
// Brevane refused the request". Every failure of the link is one sentence (see client.cpp). A
// request whose reply carries file bytes names their member in bytes_member: the reply then holds
// them as bytes decoded straight from its frame (decode_reply).
util::Task<util::Result<Json>> call(std::string host, std::uint16_t port, std::string fingerprint,
                                    Json request, CallLimits limits = {}, std::string bytes_member = {});

}  // namespace teamnet
