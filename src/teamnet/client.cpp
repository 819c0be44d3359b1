#include "teamnet/client.hpp"

#include <fmt/format.h>

#include <boost/asio/ssl.hpp>

#include "teamnet/frame.hpp"
#include "teamnet/tls.hpp"

namespace teamnet {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using util::Task;

// One connection and the timer that bounds it. Everything here runs on one strand: the exchange
// and the timer's handler, which closes the socket so that whatever waits on it ends at once.
struct Link {
  Link(util::Executor ex, ssl::context& ctx) : stream(ex, ctx), resolver(ex), timer(ex) {}
  ssl::stream<tcp::socket> stream;
  tcp::resolver resolver;
  asio::steady_timer timer;
  bool expired = false;

  void close() {
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  }
};

void arm(const std::shared_ptr<Link>& link, std::chrono::steady_clock::duration limit) {
  link->timer.expires_after(limit);
  link->timer.async_wait([link](boost::system::error_code ec) {
    if (ec) return;
    link->expired = true;
    link->resolver.cancel();
    link->close();
  });
}

Task<util::Result<Json>> exchange(std::string host, std::uint16_t port, Fingerprint pin, std::string frame,
                                  CallLimits limits, std::string bytes_member) {
  auto ctx = pinned_client_context(pin);
  auto link = std::make_shared<Link>(co_await asio::this_coro::executor, *ctx);
  const auto late = [&] { return util::fail(fmt::format("{}:{} did not answer in time", host, port)); };
  const auto unreachable = [&](const boost::system::error_code& ec) {
    return util::fail(fmt::format("could not reach {}:{}: {}", host, port, ec.message()));
  };
  struct Disarm {
    std::shared_ptr<Link> link;
    ~Disarm() {
      link->timer.cancel();
      link->close();
    }
  } disarm{link};

  arm(link, limits.connect);
  auto [rec, endpoints] =
      co_await link->resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (link->expired) co_return late();
  if (rec) co_return unreachable(rec);
  auto [cec, ep] = co_await asio::async_connect(link->stream.lowest_layer(), endpoints,
                                                asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (link->expired) co_return late();
  if (cec) co_return unreachable(cec);

  link->timer.cancel();
  arm(link, limits.exchange);
  SSL_set_tlsext_host_name(link->stream.native_handle(), std::string(kServerName).c_str());
  auto [hec] =
      co_await link->stream.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  if (hec) {
    // The verifier's refusal reaches the caller with the TLS layer's prefix, as any other
    // handshake failure does; no request byte has been written.
    const std::string pinned = pin_failure(link->stream.native_handle());
    if (!pinned.empty()) co_return util::fail("unexpected error: " + pinned);
    if (link->expired) co_return late();
    co_return util::fail(hec.message());
  }
  auto written = co_await write_frame(link->stream, frame);
  if (!written) co_return util::fail(link->expired ? late().error() : written.error());
  auto body = co_await read_frame(link->stream);
  if (!body) co_return util::fail(link->expired ? late().error() : body.error());

  // The reply stands whatever the close does; a host that never answers the close notification
  // costs a moment, not the whole limit.
  link->timer.cancel();
  arm(link, std::chrono::seconds(1));
  co_await link->stream.async_shutdown(asio::as_tuple(asio::use_awaitable));

  co_return bytes_member.empty() ? decode_reply(*body) : decode_reply(*body, bytes_member);
}

}  // namespace

Task<util::Result<Json>> call(std::string host, std::uint16_t port, std::string fingerprint, Json request,
                              CallLimits limits, std::string bytes_member) {
  // Nothing touches the network before the pin and the request are known to be good.
  BV_CO_TRY(pin, parse_fingerprint(fingerprint));
  std::string body;
  try {
    body = request.dump();
  } catch (const std::exception& e) {
    co_return util::fail(e.what());
  }
  BV_CO_TRY(frame, frame_body(body));
  body.clear();
  // The connection lives on a strand of its own, so the timer that bounds it never races the
  // exchange; cancelling the caller cancels the exchange, and its socket closes with it.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, exchange(std::move(host), port, pin, std::move(frame), limits, std::move(bytes_member)),
      asio::use_awaitable);
}

}  // namespace teamnet
