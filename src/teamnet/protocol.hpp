#pragma once
// The team protocol: one request frame from the member, one reply frame from the host. A frame is
// a 4-byte big-endian length in 1..=8 MiB followed by that many bytes of compact JSON. Host and
// member share these readers and writers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace teamnet {

using Json = nlohmann::json;

inline constexpr std::uint32_t kMaxFrameBytes = 8'388'608;
// A frame body is read in steps of at most this much, so memory follows the bytes that really
// arrived rather than what the length prefix claims.
inline constexpr std::size_t kFrameReadStep = 65'536;
inline constexpr std::string_view kHostVersion = "1.1.34";
inline constexpr std::string_view kServerName = "brevane-team";

// A streamed download ("file-stream"): the reply's first frame is a JSON object as for any request;
// when it is a success holding "stream": true, frames follow whose first byte says what they hold:
// kPieceData and raw file bytes (at most kPieceBytes), or kPieceEnd and a JSON object that ends the
// reply ({"ok": true, "size": bytes sent} or an error reply). Before the end frame the connection
// carries nothing else.
inline constexpr char kPieceData = 'd';
inline constexpr char kPieceEnd = 'e';
inline constexpr std::size_t kPieceBytes = 262'144;

enum class FileOperation { Open, List, Download };

struct Hello {};
struct Enroll {
  std::string code, username, password, device;
};
struct Sync {
  std::string token, have;
};
struct Metrics {
  std::string token, server_id;
};
struct FileRequest {
  FileOperation op;
  std::string token, server_id, path;
  // "file-stream": a download answered in pieces as the host reads them.
  bool stream = false;
  // "keep": true asks the host to wait for another request on the same connection once this one
  // is answered; a streamed reply says in its first frame whether the host will.
  bool keep = false;
};
struct Logs {
  std::string token;
  std::vector<Json> events;
};
using Request = std::variant<Hello, Enroll, Sync, Metrics, FileRequest, Logs>;

// Reads a request body. Unknown keys are ignored; a missing or unknown "op", a missing required
// field, a key given twice ("serverId" and "server_id" count as one), a value of the wrong type or
// text that is not JSON fail with the reader's sentence (the host answers only "bad request").
util::Result<Request> decode_request(std::string_view body);

// Reads a reply body on the member's side: the whole reply when its "ok" is true, otherwise the
// host's "error" text, or a sentence of our own for a body that is not a JSON object.
util::Result<Json> decode_reply(std::string_view body);
// The same for a reply that carries file bytes in base64 under `bytes_member` (a download's
// "bytes"): when that string is exact base64 it is decoded straight from the body into bytes
// (rec::bytes_value) rather than held as a string of megabytes first; otherwise it stays as written.
util::Result<Json> decode_reply(std::string_view body, std::string_view bytes_member);

// {"error": text, "ok": false}.
Json err_response(std::string_view text);

// The 4-byte big-endian prefix followed by the compact JSON of the value, or "response too large"
// when the body exceeds the frame limit. Invalid UTF-8 in a value fails as unwritable. Bytes
// (rec::bytes_value) are written as their base64 string, coded straight into the frame.
util::Result<std::string> encode_frame(const Json& value);
// The same for a body already written; "response too large" above the frame limit.
util::Result<std::string> frame_body(std::string_view body);
// A frame of a streamed reply: the kind byte and the payload behind the length.
util::Result<std::string> piece_frame(char kind, std::string_view payload);
// The same into `out`, whose room is used again.
util::Result<void> piece_frame_into(std::string& out, char kind, std::string_view payload);
// The frame prefix of a length; "frame length {} out of range" outside 1..=8 MiB.
util::Result<std::uint32_t> check_frame_length(const std::uint8_t prefix[4]);

}  // namespace teamnet
