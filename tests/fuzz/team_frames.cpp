// Fuzz target: the team link's frames. The bytes are what arrives on one connection: the host reads
// a request frame and decodes it, then the rest is read as a reply frame the way a member reads and
// decodes the host's answer. Both go through the same frame reader and decoders the TLS streams use;
// only the stream under them is memory. A reply that decodes must frame and read back the same, and
// read as a download's reply (its bytes decoded from the frame) it must fail alike or frame the same.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/append.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "teamnet/frame.hpp"
#include "teamnet/protocol.hpp"

namespace asio = boost::asio;

namespace {

// An Asio read stream over fixed bytes, in reads of at most `piece` bytes; it ends with eof, as a
// peer that closed would.
class MemoryStream {
 public:
  using executor_type = asio::any_io_executor;
  MemoryStream(executor_type ex, std::string_view bytes, std::size_t piece)
      : ex_(ex), bytes_(bytes), piece_(piece) {}
  executor_type get_executor() { return ex_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const Buffers& b) {
          const std::size_t n =
              asio::buffer_copy(b, asio::buffer(bytes_.data(), std::min(bytes_.size(), piece_)));
          bytes_.remove_prefix(n);
          boost::system::error_code ec;
          if (n == 0 && asio::buffer_size(b) > 0) ec = asio::error::eof;
          asio::post(ex_, asio::append(std::move(handler), ec, n));
        },
        token, buffers);
  }

 private:
  executor_type ex_;
  std::string_view bytes_;
  std::size_t piece_;
};

template <class T>
std::optional<T> run(asio::io_context& io, util::Task<T> task) {
  std::optional<T> out;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
    if (e) std::abort();  // the readers report failures as results, never by throwing
    out = std::move(v);
  });
  io.restart();
  io.run();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static asio::io_context io;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Split reads of a few sizes, chosen by the input's length, so frames cut across reads are read too.
  static const std::size_t pieces[] = {1, 5, 4096, 1u << 20};
  MemoryStream stream(io.get_executor(), bytes, pieces[size % std::size(pieces)]);

  auto request = run(io, teamnet::read_frame(stream));
  if (!request || !*request) return 0;
  (void)teamnet::decode_request(**request);

  auto body = run(io, teamnet::read_frame(stream));
  if (!body || !*body) return 0;
  auto reply = teamnet::decode_reply(**body);
  if (!reply) {
    auto as_download = teamnet::decode_reply(**body, "bytes");
    if (as_download || as_download.error().message != reply.error().message) std::abort();
    return 0;
  }
  auto frame = teamnet::encode_frame(*reply);
  if (!frame) return 0;  // a reply may write longer than it was read, past the frame limit
  MemoryStream again(io.get_executor(), *frame, 4096);
  auto back = run(io, teamnet::read_frame(again));
  if (!back || !*back) std::abort();
  auto reread = teamnet::decode_reply(**back);
  if (!reread || *reread != *reply) std::abort();
  // Read as a download's reply, with "bytes" decoded straight from the frame when it is exact base64:
  // it succeeds or fails alike, and it writes the frame the plain reading writes.
  auto as_download = teamnet::decode_reply(**body, "bytes");
  if (!as_download) std::abort();
  auto written = teamnet::encode_frame(*as_download);
  if (!written || *written != *frame) std::abort();
  return 0;
}
