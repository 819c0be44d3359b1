#pragma once
// Reading and writing one team frame on any Asio stream (the host's and the member's TLS streams).
#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstdint>
#include <string>

#include "teamnet/protocol.hpp"
#include "util/huge_pages.hpp"
#include "util/runtime.hpp"

namespace teamnet {

// An I/O failure as one sentence; a stream that ended cleanly in the middle of a frame is an
// "early eof".
inline std::string io_error_text(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated) return "early eof";
  return ec.message();
}

// The body of one frame. The buffer grows by at most kFrameReadStep at a time as bytes arrive, so a
// peer that announces 8 MiB and sends nothing costs almost no memory. Once the first step has come,
// room for the whole frame is asked for at once: memory not yet written is not yet the process's
// own, and a reply of megabytes is then never moved as it grows.
template <class Stream>
util::Task<util::Result<std::string>> read_frame(Stream& stream) {
  namespace asio = boost::asio;
  std::uint8_t prefix[4];
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(prefix), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return util::fail(io_error_text(ec));
  BV_CO_TRY(len, check_frame_length(prefix));
  std::string body;
  while (body.size() < len) {
    const std::size_t step = std::min<std::size_t>(kFrameReadStep, len - body.size());
    const std::size_t at = body.size();
    body.resize(at + step);
    auto [rec, got] = co_await asio::async_read(stream, asio::buffer(body.data() + at, step),
                                                asio::as_tuple(asio::use_awaitable));
    if (rec) co_return util::fail(io_error_text(rec));
    (void)got;
    if (at == 0 && body.size() < len) {
      body.reserve(len);
      util::advise_huge_pages(body.data(), body.capacity());
    }
  }
  co_return body;
}

// Writes an encoded frame (encode_frame) in one go.
template <class Stream>
util::Task<util::Result<void>> write_frame(Stream& stream, const std::string& frame) {
  namespace asio = boost::asio;
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
  (void)n;
  if (ec) co_return util::fail(io_error_text(ec));
  co_return util::Result<void>();
}

}  // namespace teamnet
