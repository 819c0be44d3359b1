#pragma once
// The member's way to its team host: a fresh TCP connection, TLS pinned to the host's certificate
// fingerprint, one request frame out, one reply frame in, then the connection closes (call). A
// streamed download (stream_call) reads its reply in pieces and, when the host agrees, leaves its
// connection for the next streamed download to the same host and pin: the pin was checked when
// the connection was made, and a kept connection that the host has closed meanwhile is replaced
// by a new one once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

// The longest silence between two pieces of a streamed download.
inline constexpr std::chrono::seconds kPieceSilence{20};
// How long a kept connection waits for the next download (less than the host waits for it), and
// how many are kept for one host.
inline constexpr std::chrono::seconds kKeptLinkIdle{10};
inline constexpr std::size_t kKeptLinksPerHost = 2;

struct CallLimits {
  std::chrono::steady_clock::duration connect = kConnectLimit;
  // The handshake and the exchange; for a streamed download, up to its first reply frame.
  std::chrono::steady_clock::duration exchange = kExchangeLimit;
  std::chrono::steady_clock::duration silence = kPieceSilence;
};

// The pieces of a streamed download after its first frame.
class FileStream {
 public:
  virtual ~FileStream() = default;
  // The next run of the file's bytes (valid until the next call), or none once the host has ended
  // the reply well. A failure (the host's error in its end frame, the link, silence past the
  // bound) ends the download; dropping the stream before its end closes its connection.
  virtual util::Task<util::Result<std::optional<std::string_view>>> next() = 0;
};

struct StreamOpened {
  // The first reply frame, a success ("ok" true; a refusal is the call's error).
  Json head;
  // The pieces, or none when the host answered the file whole in `head` (a host that sends
  // downloads in one reply), its bytes then decoded under "bytes" as call does.
  std::unique_ptr<FileStream> pieces;
};

// The whole reply when its "ok" is the JSON value true; otherwise its "error" text, or "the
// Brevane refused the request". Every failure of the link is one sentence (see client.cpp). A
// request whose reply carries file bytes names their member in bytes_member: the reply then holds
// them as bytes decoded straight from its frame (decode_reply).
util::Task<util::Result<Json>> call(std::string host, std::uint16_t port, std::string fingerprint,
                                    Json request, CallLimits limits = {}, std::string bytes_member = {});

// A "file-stream" request (with "keep" added) on a kept connection to the host, or a new one.
util::Task<util::Result<StreamOpened>> stream_call(std::string host, std::uint16_t port,
                                                   std::string fingerprint, Json request,
                                                   CallLimits limits = {});

}  // namespace teamnet
