#pragma once
// Reading what an SFTP server sends: cutting the incoming bytes into replies, and the meaning of
// each kind of reply (status, version, handle, names, attributes, data). Nothing here does I/O, so
// the pipelined client calls exactly these on the bytes of its channel and the fuzz target calls
// them on arbitrary bytes.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sftp/wire.hpp"

namespace sftp {

// A failed request: the status code when the server answered with one, and the text users see.
struct ClientError {
  std::optional<Status> status;
  std::string text;
};

template <class T = void>
using CResult = std::expected<T, ClientError>;

struct DirEntry {
  std::string name;  // raw bytes as the server sent them
  Attrs attrs;
};

// How much of one folder listing is kept at most: entries (a reply without entries counts as
// one, so a server that answers every READDIR with an empty one ends there too), bytes of their
// names, and the time from the OPENDIR on.
struct ListCap {
  std::size_t entries = 1'000'000;
  std::uint64_t name_bytes = 256ull * 1024 * 1024;
  std::chrono::steady_clock::duration time = std::chrono::minutes(2);
};
inline constexpr const char* kListingTooLong =
    "the folder listing was stopped at 1,000,000 entries or 256 MiB of names; the server sent more";
inline constexpr const char* kListingTooSlow =
    "the folder listing was stopped after 2 minutes; the server was still sending entries";

struct Limits {
  std::uint64_t max_packet = 0, max_read = 0, max_write = 0, max_handles = 0;  // 0: no limit
};

// One reply: its type and what follows the request id (VERSION, which has no id: all after the type).
struct Reply {
  std::uint8_t type = 0;
  std::string body;
};

// A reply longer than this is a broken stream, not a packet.
inline constexpr std::uint32_t kMaxIncoming = 16u * 1024 * 1024;

// The first reply of `in`: the reply, its request id (0 for VERSION) and the bytes it took.
struct Framed {
  Reply reply;
  std::uint32_t id = 0;
  std::size_t used = 0;
};
// Empty while the reply is still incomplete; fails when the bytes cannot be a reply at all, after
// which nothing more on the stream can be read.
CResult<std::optional<Framed>> take_reply(std::string_view in);

// What the server offered in its VERSION reply.
struct ServerOffer {
  bool hardlink = false, fsync = false, statvfs = false, limits = false, posix_rename = false;
};
CResult<ServerOffer> version_reply(const Reply& r);
// The reply to "limits@openssh.com".
CResult<Limits> limits_reply(const Reply& r);

// A STATUS reply as an error ("<code name>: <message>"), its code kept; Ok and Eof included.
ClientError status_error(const Reply& r);
// Success for a STATUS reply with code Ok, its error otherwise.
CResult<> ok_reply(const CResult<Reply>& r);
// The first name of a NAME reply (REALPATH); "no file" when it holds none.
CResult<std::string> name_reply(const CResult<Reply>& r);
CResult<Attrs> attrs_reply(const CResult<Reply>& r);
CResult<std::string> handle_reply(const CResult<Reply>& r);
// One READDIR reply: a NAME reply's entries are appended to `out` (false: ask for more), an end of
// directory gives true. `name_bytes` counts the names kept so far; past `cap` it fails with
// kListingTooLong.
CResult<bool> listing_reply(const Reply& r, const ListCap& cap, std::vector<DirEntry>& out,
                            std::uint64_t& name_bytes);
// The bytes of a DATA reply to a READ of `asked` bytes, pointing into `r`; empty at the end of
// the file (an Eof status or empty data).
CResult<std::string_view> data_reply(const Reply& r, std::uint32_t asked);

}  // namespace sftp
