// The technician's end: connect with the bundle, pin the listener's certificate, authenticate, and
// relay the session to the page ("support://data") and back (the outgoing queue).
#include <fmt/format.h>

#include "support/support.hpp"
#include "util/ids.hpp"
#include "util/tls.hpp"

namespace support {
namespace {

using util::Task;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

struct Conn {
  explicit Conn(tcp::socket sock, asio::ssl::context& ctx) : s(std::move(sock), ctx) {}
  TlsStream s;
  std::shared_ptr<asio::ssl::context> ctx;  // outlives the stream's SSL object
};

Task<util::Result<tcp::socket>> connect_tcp(const TokenBundle& b) {
  auto ex = co_await asio::this_coro::executor;
  const std::string where = fmt::format("could not reach {}:{} \u2014 ", b.host, b.port);
  tcp::resolver resolver(ex);
  auto [rec, results] =
      co_await resolver.async_resolve(b.host, std::to_string(b.port), asio::as_tuple(asio::use_awaitable));
  if (rec) co_return util::fail(where + rec.message());
  if (results.empty()) co_return util::fail(where + "could not resolve to any address");
  boost::system::error_code last;
  for (const auto& entry : results) {
    tcp::socket sock(ex);
    auto [ec] = co_await sock.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return std::move(sock);
    last = ec;
  }
  co_return util::fail(where + last.message());
}

void emit_data(util::AppHandle& app, const std::string& id, std::string text) {
  if (text.empty()) return;
  try {
    app.emit("support://data", nlohmann::json{{"sessionId", id}, {"data", std::move(text)}});
  } catch (...) {
    // a failed event is dropped
  }
}

Task<void> reader_task(std::shared_ptr<Conn> c, std::string id, std::shared_ptr<util::AppHandle> app,
                       std::shared_ptr<Signal> writer_done, Limits limits) {
  auto read_loop = [](Conn& c, const std::string& id, util::AppHandle& app,
                      std::size_t behind) -> Task<void> {
    // One decoder for the session: a character cut between two frames arrives whole.
    util::Utf8Stream decoder;
    for (;;) {
      auto f = co_await read_frame(c.s);
      if (!f || !*f) break;
      if (auto* d = std::get_if<DataFrame>(&**f)) {
        // Our own customer side stops at its output cap, but a customer that sends without end to
        // a page that shows it slower would pile its output up in this process. Once the page is
        // that far behind the session ends: the frame is dropped and the connection closed, so
        // nothing more of it is read; what the page already has still reaches it, then the reason.
        if (app.event_backlog() >= behind) {
          emit_data(app, id, std::string(kBehindText));
          boost::system::error_code ignored;
          c.s.lowest_layer().close(ignored);
          co_return;
        }
        emit_data(app, id, decoder.feed(d->bytes));
      } else if (std::holds_alternative<CloseFrame>(**f)) {
        break;
      }
    }
    emit_data(app, id, decoder.finish());
  };
  // Once our close went out the customer has a bounded time to answer; a frozen one does not keep
  // this connection forever.
  auto after_close = [](Signal& done, std::chrono::milliseconds grace) -> Task<void> {
    co_await done.wait();
    co_await util::sleep_for(grace);
  };
  co_await (read_loop(*c, id, *app, limits.page_behind) || after_close(*writer_done, limits.close_grace));
}

Task<void> writer_task(std::shared_ptr<Conn> c, std::shared_ptr<OutgoingSender::Queue> q,
                       std::shared_ptr<Signal> done, std::chrono::milliseconds write_limit) {
  for (;;) {
    auto [ec, m] = co_await q->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    SupportFrame f = std::move(m);
    auto w = co_await util::with_timeout(write_frame(c->s, f), write_limit);
    if (std::holds_alternative<CloseFrame>(f) || !w || !*w) break;
  }
  q->close();
  done->fire();
}

}  // namespace

Task<util::Result<models::OpenedSupportSession>> open_support_session(TechEnv env, std::string token) {
  auto bundle = decode_bundle(token);
  if (!bundle) co_return util::fail("invalid or corrupted support token");
  auto raw = hex_decode(bundle->cert_fingerprint);
  if (!raw || raw->size() != 32) co_return util::fail("invalid support token: malformed cert fingerprint");
  util::tls::Fingerprint pin{};
  std::copy(raw->begin(), raw->end(), reinterpret_cast<char*>(pin.data()));
  auto ctx =
      util::tls::pinned_client_context(pin, [](const std::string& pinned, const std::string& presented) {
        return fmt::format(
            "support session TLS certificate fingerprint mismatch \u2014 expected {}, presented {} \u2014 "
            "refusing "
            "(possible MITM)",
            pinned, presented);
      });

  auto ex = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(ex);
  // Everything on the stream runs on one strand: the reader and the writer share it.
  auto connect = [](TokenBundle b, std::shared_ptr<asio::ssl::context> ctx,
                    Limits limits) -> Task<util::Result<std::shared_ptr<Conn>>> {
    auto sock = co_await util::with_timeout(connect_tcp(b), limits.connect);
    if (!sock)
      co_return util::fail(fmt::format("could not reach {}:{} \u2014 connection timed out", b.host, b.port));
    BV_CO_TRY(socket, std::move(*sock));
    auto c = std::make_shared<Conn>(std::move(socket), *ctx);
    c->ctx = ctx;
    SSL_set_tlsext_host_name(c->s.native_handle(), std::string(kServerName).c_str());
    auto hs = co_await util::with_timeout(
        [](TlsStream& s) -> Task<boost::system::error_code> {
          auto [ec] =
              co_await s.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
          co_return ec;
        }(c->s),
        limits.handshake);
    const std::string prefix = "TLS handshake failed (wrong/stale token, or the host's cert doesn't match): ";
    if (!hs) co_return util::fail(prefix + "timed out");
    if (*hs) {
      std::string why = util::tls::pin_failure(c->s.native_handle());
      co_return util::fail(prefix + (why.empty() ? hs->message() : why));
    }
    const std::string line = auth_line(b.secret);
    auto auth = co_await util::with_timeout(
        [](TlsStream& s, const std::string& line) -> Task<util::Result<void>> {
          auto [ec, n] =
              co_await asio::async_write(s, asio::buffer(line), asio::as_tuple(asio::use_awaitable));
          if (ec) co_return util::fail(ec.message());
          co_return co_await read_auth_status(s);
        }(c->s, line),
        limits.handshake);
    if (!auth) co_return util::fail("the support host did not answer in time");
    BV_CO_TRY_VOID(std::move(*auth));
    co_return c;
  };
  BV_CO_TRY(opened, co_await asio::co_spawn(strand, connect(*bundle, ctx, env.limits), asio::use_awaitable));

  const std::string id = util::new_id(models::kSupportSessionIdPrefix);
  auto q = std::make_shared<OutgoingSender::Queue>(strand, kOutgoingQueue);
  auto done = std::make_shared<Signal>(strand);
  asio::co_spawn(strand, reader_task(opened, id, env.app, done, env.limits), asio::detached);
  asio::co_spawn(strand, writer_task(opened, q, done, env.limits.frame_write), asio::detached);
  {
    auto g = co_await env.reg->sessions_lock.lock();
    env.reg->sessions[id] = std::make_shared<OutgoingSender>(q);
  }
  co_return models::OpenedSupportSession{id, bundle->label};
}

namespace {
Task<std::shared_ptr<OutgoingSender>> find_sender(Registries& reg, const std::string& id) {
  auto g = co_await reg.sessions_lock.lock();
  auto it = reg.sessions.find(id);
  co_return it == reg.sessions.end() ? nullptr : it->second;
}
}  // namespace

Task<void> close_support_session(Registries& reg, const std::string& session_id) {
  std::shared_ptr<OutgoingSender> tx;
  {
    auto g = co_await reg.sessions_lock.lock();
    if (auto it = reg.sessions.find(session_id); it != reg.sessions.end()) {
      tx = std::move(it->second);
      reg.sessions.erase(it);
    }
  }
  // Waiting for room happens outside the lock: a stalled session holds up only itself.
  Outgoing close = CloseFrame{};
  if (tx) (void)co_await tx->send(std::move(close));
}

Task<void> resize_support_session(Registries& reg, const std::string& session_id, std::uint16_t cols,
                                  std::uint16_t rows) {
  Outgoing m = ResizeFrame{cols, rows};
  if (auto tx = co_await find_sender(reg, session_id)) (void)co_await tx->send(std::move(m));
}

Task<void> write_support_session(Registries& reg, const std::string& session_id, std::string data) {
  Outgoing m = DataFrame{std::move(data)};
  if (auto tx = co_await find_sender(reg, session_id)) (void)co_await tx->send(std::move(m));
}

Task<void> end_technician_side(Registries& reg) {
  std::map<std::string, std::shared_ptr<OutgoingSender>> all;
  {
    auto g = co_await reg.sessions_lock.lock();
    all.swap(reg.sessions);
  }
  for (auto& [id, tx] : all) (void)tx->try_send(CloseFrame{});
}

}  // namespace support
