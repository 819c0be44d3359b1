#pragma once
// What crosses the wire of a one-time support session, for both ends: the token bundle text, the
// support auth line and its answer, and the typed frames that follow. Integers are big-endian.
#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ssh/term_session.hpp"
#include "util/bytes.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace support {

inline constexpr std::string_view kBundlePrefix = "bvs2.";
inline constexpr std::string_view kServerName = "brevane-support";
inline constexpr std::size_t kMaxFramePayload = 1'048'576;  // what a reader accepts
inline constexpr std::size_t kDataPiece = 65'536;           // what a writer puts in one data frame
inline constexpr std::size_t kMaxAuthLine = 4096;

// The self-contained text a customer hands to a technician.
struct TokenBundle {
  std::string host;
  std::uint16_t port = 0;
  std::string secret;
  std::string label;
  std::string cert_fingerprint;
  bool operator==(const TokenBundle&) const = default;
};

std::string hex_encode(std::string_view bytes);
// Pairs of hex digits of either case; nothing for an odd length or any other character.
std::optional<std::string> hex_decode(std::string_view text);

std::string encode_bundle(const TokenBundle& bundle);
// Nothing when the text is not a bundle; the caller words the error.
std::optional<TokenBundle> decode_bundle(std::string_view text);

// A frame in memory is the terminal's own command: data bytes, a resize, or close.
using DataFrame = ssh::TermData;
using ResizeFrame = ssh::TermResize;
using CloseFrame = ssh::TermClose;
using SupportFrame = ssh::TermCmd;

// The bytes write_frame sends for one frame: data is cut into pieces of 64 KiB, an empty buffer
// is one empty data frame.
std::string encode_frame(const SupportFrame& frame);
// The frame from a header's type and its payload, or the reader's sentence.
util::Result<SupportFrame> frame_from(std::uint8_t type, std::string payload);
std::string frame_too_large(std::uint64_t length);

std::string auth_line(std::string_view secret);
// A refusing auth answer: 1, the message's length, the message.
std::string auth_refusal(std::string_view message);

namespace detail {
inline bool clean_end(const boost::system::error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}
}  // namespace detail

// Writes every frame's bytes in one go (the stream flushes as it writes).
template <class Stream>
util::Task<util::Result<void>> write_frame(Stream& stream, const SupportFrame& frame) {
  std::string bytes = encode_frame(frame);
  auto [ec, n] = co_await boost::asio::async_write(stream, boost::asio::buffer(bytes),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return util::fail(ec.message());
  if (n != bytes.size()) co_return util::fail("the peer accepted no more bytes");
  co_return util::Result<void>{};
}

// One frame; nothing when the peer ended the stream before a frame's first byte.
template <class Stream>
util::Task<util::Result<std::optional<SupportFrame>>> read_frame(Stream& stream) {
  namespace asio = boost::asio;
  // Type and length in one read: an end before the first byte is the peer's clean end, an end
  // after it a cut frame.
  unsigned char head[5];
  auto [e1, n1] = co_await asio::async_read(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  if (e1) {
    if (!detail::clean_end(e1)) co_return util::fail(e1.message());
    if (n1 == 0) co_return std::optional<SupportFrame>{};
    co_return util::fail("the stream ended inside a frame");
  }
  const std::uint32_t len = util::load_be32(head + 1);
  if (len > kMaxFramePayload) co_return util::fail(frame_too_large(len));
  std::string payload(len, '\0');
  if (len > 0) {
    auto [e3, n3] =
        co_await asio::async_read(stream, asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
    if (e3) co_return util::fail(detail::clean_end(e3) ? "the stream ended inside a frame" : e3.message());
  }
  BV_CO_TRY(f, frame_from(head[0], std::move(payload)));
  co_return std::optional<SupportFrame>(std::move(f));
}

// Host side: the secret of the support auth line, decoded with replacement characters.
template <class Stream>
util::Task<util::Result<std::string>> read_auth_secret(Stream& stream) {
  namespace asio = boost::asio;
  unsigned char head[4];
  auto [e1, n1] = co_await asio::async_read(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  if (e1) co_return util::fail(e1.message());
  const std::uint32_t len = util::load_be32(head);
  if (len > kMaxAuthLine) co_return util::fail("auth line too large");
  std::string secret(len, '\0');
  if (len > 0) {
    auto [e2, n2] =
        co_await asio::async_read(stream, asio::buffer(secret), asio::as_tuple(asio::use_awaitable));
    if (e2) co_return util::fail(e2.message());
  }
  co_return util::lossy_utf8(secret);
}

template <class Stream>
util::Task<util::Result<void>> send_auth_err(Stream& stream, std::string_view message) {
  std::string bytes = auth_refusal(message);
  auto [ec, n] = co_await boost::asio::async_write(stream, boost::asio::buffer(bytes),
                                                   boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return util::fail(ec.message());
  co_return util::Result<void>{};
}

// Technician side: success when accepted, else the customer's reason word for word.
template <class Stream>
util::Task<util::Result<void>> read_auth_status(Stream& stream) {
  namespace asio = boost::asio;
  unsigned char status = 0;
  auto [e1, n1] =
      co_await asio::async_read(stream, asio::buffer(&status, 1), asio::as_tuple(asio::use_awaitable));
  if (e1) co_return util::fail(e1.message());
  if (status == 0) co_return util::Result<void>{};
  unsigned char head[4];
  auto [e2, n2] = co_await asio::async_read(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
  if (e2) co_return util::fail(e2.message());
  const std::uint32_t len = util::load_be32(head);
  if (len > kMaxAuthLine) co_return util::fail("auth error message too large");
  std::string msg(len, '\0');
  if (len > 0) {
    auto [e3, n3] = co_await asio::async_read(stream, asio::buffer(msg), asio::as_tuple(asio::use_awaitable));
    if (e3) co_return util::fail(e3.message());
  }
  co_return util::fail(util::lossy_utf8(msg));
}

}  // namespace support

template <>
struct rec::Describe<support::TokenBundle> {
  using T = support::TokenBundle;
  static constexpr std::string_view name = "TokenBundle";
  static constexpr auto fields = rec::fields(rec::field("host", &T::host), rec::field("port", &T::port),
                                             rec::field("secret", &T::secret), rec::field("label", &T::label),
                                             rec::field("cert_fingerprint", &T::cert_fingerprint));
};
