// The customer's end: minting a token with its listener, judging each connection, and relaying the
// admitted technician to a shell until the session ends.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "known_hosts/known_hosts.hpp"
#include "models/notification.hpp"
#include "ssh/term_session.hpp"
#include "ssh/terminal.hpp"
#include "support/support.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/tls.hpp"
#include "vault/vault.hpp"

namespace support {
namespace {

using util::Task;
using namespace asio::experimental::awaitable_operators;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kMaxLifetimeSecs = 365ull * 24 * 3600;
constexpr std::chrono::seconds kFallbackTimer{31'536'000};

std::string vault_key(std::string_view id) {
  return "support:" + std::string(id);
}

std::string peer_text(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6()) return fmt::format("[{}]:{}", addr.to_string(), ep.port());
  return fmt::format("{}:{}", addr.to_string(), ep.port());
}

Task<void> sleep_until(std::chrono::system_clock::time_point t) {
  const auto left = t - std::chrono::system_clock::now();
  co_await util::sleep_for(std::max<std::chrono::system_clock::duration>(left, {}));
}

// What the listener and its connections share about one token.
struct Token {
  CustomerEnv env;
  std::string id;
  std::string label;
  std::string secret;
  std::string expires_at;
  std::optional<std::chrono::system_clock::time_point> expires;
  std::shared_ptr<asio::ssl::context> tls;
  std::optional<ssh::SshTarget> target;
  std::mutex claim_mu;
  bool claimable = true;          // the one-time claim: whoever clears it owns the token
  std::shared_ptr<Signal> stop;   // fired by the connection that claimed the token
  std::shared_ptr<Signal> abort;  // fired by revoke and the teardown
  std::atomic<std::size_t> live{0};

  bool take_claim() {
    std::lock_guard l(claim_mu);
    return std::exchange(claimable, false);
  }
};

void add_notification(Store& s, std::string kind, std::string title, std::string body, std::string severity) {
  models::insert_notification(
      s.notifications,
      models::make_notification(std::move(kind), std::move(title), std::move(body), std::move(severity)));
}

models::SupportToken* find_token(Store& s, const std::string& id) {
  for (auto& t : s.support_tokens)
    if (t.id == id) return &t;
  return nullptr;
}

// The claim's second half: under the store lock the token must still exist and wait; it then
// becomes active with its notification. Gives the refusal otherwise.
Task<std::optional<std::string>> mark_active_and_notify(Token& tok, const std::string& peer) {
  const std::string body = fmt::format("{} \u2014 {}", tok.label, peer);
  {
    auto g = co_await tok.env.store_lock->lock();
    Store& s = *tok.env.store;
    models::SupportToken* rec = find_token(s, tok.id);
    if (!rec) co_return std::string("invalid token");
    if (rec->status == models::kTokenExpired) co_return std::string("token expired");
    if (rec->status != models::kTokenWaiting) co_return std::string("token already used");
    add_notification(s, "support_session", "Technical support session started", body, "warn");
    rec->used_at = util::now_iso();
    rec->status = std::string(models::kTokenActive);
    (void)s.save();
  }
  tok.env.log("warn", "Technical support session started", body, tok.id);
  co_return std::nullopt;
}

// The end of a token's life in the store and the log (a session ended, or the token expired
// unused); its listener entry goes after the store lock is released.
Task<void> record_end(Token& tok, std::string_view status, std::string kind, std::string title,
                      std::string body) {
  {
    auto g = co_await tok.env.store_lock->lock();
    Store& s = *tok.env.store;
    if (auto* rec = find_token(s, tok.id)) rec->status = std::string(status);
    add_notification(s, std::move(kind), title, body, "info");
    (void)s.save();
  }
  tok.env.log("info", std::move(title), std::move(body), tok.id);
  auto g = co_await tok.env.reg->listeners_lock.lock();
  tok.env.reg->listeners.erase(tok.id);
}

// The texts are named before they are awaited: GCC 12 mishandles temporaries inside co_await.
Task<void> mark_ended_and_notify(Token& tok) {
  std::string kind = "support_session_ended", title = "Technical support session ended";
  std::string body = fmt::format("{} \u2014 session ended", tok.label);
  co_await record_end(tok, models::kTokenEnded, std::move(kind), std::move(title), std::move(body));
}

Task<void> mark_expired(Token& tok) {
  std::string kind = "support_token_expired", title = "Technical support token expired";
  std::string body = fmt::format("{} \u2014 expired unused", tok.label);
  co_await record_end(tok, models::kTokenExpired, std::move(kind), std::move(title), std::move(body));
}

// A frame to the technician within the write limit: a peer that stopped reading ends the session.
Task<util::Result<void>> send_frame(TlsStream& s, SupportFrame f, std::chrono::milliseconds limit) {
  auto r = co_await util::with_timeout(write_frame(s, f), limit);
  if (!r) co_return util::fail("the technician stopped reading");
  co_return std::move(*r);
}

// The shell's side of a session: output arrives on `out`; keystrokes and sizes go to the control.
struct Shell {
  std::shared_ptr<ChunkQueue> out;
  std::function<Task<bool>(std::string)> write;
  std::function<Task<void>(std::uint16_t, std::uint16_t)> resize;
  std::function<void()> close;  // ends the shell (kills the local one, closes the SSH channel)
};

// When the output pump's current write began; one strand has both the pump and its watchdog.
struct WriteClock {
  std::optional<std::chrono::steady_clock::time_point> since;
};

// The write limit towards a technician that stopped reading, kept by one watchdog per session: a
// timer per frame would cost a timer and its cancellation on every piece of output. Ends once a
// write has waited `limit`.
Task<void> watch_writes(const WriteClock& clock, std::chrono::milliseconds limit) {
  for (;;) {
    std::chrono::steady_clock::duration wait = limit;
    if (clock.since) {
      const auto busy = std::chrono::steady_clock::now() - *clock.since;
      if (busy >= limit) co_return;
      wait = limit - busy;
    }
    co_await util::sleep_for(wait);
  }
}

// One frame of output under the watchdog's eye.
Task<util::Result<void>> timed_write(TlsStream& s, WriteClock& clock, SupportFrame frame) {
  clock.since = std::chrono::steady_clock::now();
  auto r = co_await write_frame(s, frame);
  clock.since.reset();
  co_return r;
}

// Shell output to the technician, with the session's output cap.
Task<void> pump_output(TlsStream& s, ChunkQueue& out, const Limits& limits, WriteClock& clock) {
  std::size_t counter = 0;
  for (;;) {
    auto [ec, chunk] = co_await out.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;  // the shell's output ended
    if (counter >= limits.output_cap) continue;
    // Output already waiting joins this frame, up to one data piece and never past the cap: a busy
    // shell then costs a frame, a TLS write and a page event per 64 KiB instead of per read (a PTY
    // or SSH read is often only 4 KiB).
    while (chunk.size() < kDataPiece && counter + chunk.size() < limits.output_cap) {
      bool more = false;
      (void)out.try_receive([&](boost::system::error_code e, std::string next) {
        if (e) return;  // closed: the next receive ends the pump after this frame
        if (chunk.capacity() < kDataPiece) chunk.reserve(kDataPiece + next.size());
        chunk += next;
        more = true;
      });
      if (!more) break;
    }
    counter += chunk.size();
    // Frames are named before they are awaited: GCC 12 mishandles temporaries inside co_await.
    SupportFrame frame = DataFrame{std::move(chunk)};
    if (!co_await timed_write(s, clock, std::move(frame))) co_return;
    if (counter >= limits.output_cap) {
      SupportFrame cap = DataFrame{std::string(kCapText)};
      (void)co_await timed_write(s, clock, std::move(cap));
    }
  }
}

// The technician's frames to the shell, until close, the end of the stream or a bad frame.
Task<void> pump_input(TlsStream& s, Shell& shell) {
  for (;;) {
    auto f = co_await read_frame(s);
    if (!f || !*f) co_return;
    if (auto* d = std::get_if<DataFrame>(&**f)) {
      std::string bytes = std::move(d->bytes);
      if (!co_await shell.write(std::move(bytes))) co_return;
    } else if (auto* r = std::get_if<ResizeFrame>(&**f)) {
      co_await shell.resize(r->cols, r->rows);
    } else {
      co_return;
    }
  }
}

// A shell over SSH through the terminal's relay; its output is pushed into the chunk queue from
// the relay's thread, which waits while the queue is full.
Task<util::Result<Shell>> open_ssh_shell(const ssh::SshTarget& target, std::shared_ptr<ChunkQueue> out) {
  ssh::ShellSink sink{[out](std::string_view bytes) { (void)push_chunk(*out, std::string(bytes)); },
                      [out](bool) { out->close(); }};
  std::filesystem::path pins = known_hosts::default_path();
  BV_CO_TRY(tx, co_await ssh::open_shell_relay(target, ssh::TermSize{80, 24}, std::move(sink),
                                               std::move(pins), ssh::ConnectLimits{}));
  std::shared_ptr<ssh::TermSender> sender = std::move(tx);
  auto holder = std::make_shared<std::shared_ptr<ssh::TermSender>>(sender);
  Shell sh;
  sh.out = out;
  sh.write = [holder](std::string b) -> Task<bool> {
    ssh::TermCmd cmd = ssh::TermData{std::move(b)};
    if (auto s = *holder) (void)co_await s->send(std::move(cmd));
    co_return true;  // errors towards SSH are ignored; the channel's end ends the relay
  };
  sh.resize = [holder](std::uint16_t c, std::uint16_t r) -> Task<void> {
    ssh::TermCmd cmd = ssh::TermResize{c, r};
    if (auto s = *holder) (void)co_await s->send(std::move(cmd));
  };
  sh.close = [holder] {
    if (auto s = *holder) s->try_send(ssh::TermClose{});
    holder->reset();
  };
  co_return sh;
}

Task<util::Result<Shell>> open_local_shell(std::shared_ptr<ChunkQueue> out) {
  BV_CO_TRY(pty, spawn_local_pty(80, 24, out));
  auto holder = std::make_shared<std::unique_ptr<LocalPty>>(std::move(pty));
  Shell sh;
  sh.out = out;
  sh.write = [holder](std::string b) -> Task<bool> { co_return *holder && (*holder)->write(std::move(b)); };
  sh.resize = [holder](std::uint16_t c, std::uint16_t r) -> Task<void> {
    if (*holder) (*holder)->resize(c, r);
    co_return;
  };
  sh.close = [holder] { holder->reset(); };
  co_return sh;
}

Task<void> serve_shell_pty(TlsStream& s, Token& tok, Shell& shell, Signal& abort) {
  const auto deadline = tok.expires.value_or(std::chrono::system_clock::now() + kFallbackTimer);
  // Output and input run side by side on the connection's strand; the first to end ends the
  // session, as do revoke, the teardown and the token's expiry.
  // A technician that stops reading ends it too, once one write has waited the frame limit.
  WriteClock clock;
  co_await (pump_output(s, *shell.out, tok.env.limits, clock) ||
            watch_writes(clock, tok.env.limits.frame_write) || pump_input(s, shell) || abort.wait() ||
            sleep_until(deadline));
  util::close_from_reader(*shell.out);
  shell.close();
  SupportFrame close = CloseFrame{};
  (void)co_await send_frame(s, std::move(close), std::chrono::milliseconds(5000));
}

Task<void> register_customer(Registries& reg, const std::string& id, std::shared_ptr<Signal> abort) {
  auto g = co_await reg.customers_lock.lock();
  reg.customers[id].push_back(std::move(abort));
}

Task<void> unregister_customer(Registries& reg, const std::string& id, const std::shared_ptr<Signal>& abort) {
  auto g = co_await reg.customers_lock.lock();
  auto it = reg.customers.find(id);
  if (it == reg.customers.end()) co_return;
  std::erase(it->second, abort);
  if (it->second.empty()) reg.customers.erase(it);
}

Task<void> handle_one_connection(std::shared_ptr<Token> tok, tcp::socket sock) {
  struct Live {
    Token& t;
    ~Live() { t.live.fetch_sub(1); }
  } live{*tok};
  boost::system::error_code pec;
  const auto peer = sock.remote_endpoint(pec);
  TlsStream s(std::move(sock), *tok->tls);
  const Limits& limits = tok->env.limits;
  auto hs = co_await util::with_timeout(
      [](TlsStream& s) -> Task<boost::system::error_code> {
        auto [ec] =
            co_await s.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        co_return ec;
      }(s),
      limits.tls_handshake);
  if (!hs || *hs) co_return;
  auto line = co_await util::with_timeout(read_auth_secret(s), limits.auth_line);
  if (!line || !*line) co_return;
  const std::string& got = **line;
  auto refuse = [&s](std::string_view why) -> Task<void> {
    (void)co_await util::with_timeout(send_auth_err(s, why), std::chrono::milliseconds(5000));
  };
  if (!tok->expires || std::chrono::system_clock::now() >= *tok->expires) {
    co_await refuse("token expired");
    co_return;
  }
  // Every byte is compared whatever the position of the first difference.
  bool same = got.size() == tok->secret.size();
  unsigned char diff = 0;
  for (std::size_t i = 0; same && i < got.size(); ++i)
    diff |= static_cast<unsigned char>(got[i] ^ tok->secret[i]);
  if (!same || diff != 0) {
    co_await refuse("invalid token");
    co_return;
  }
  if (!tok->take_claim()) {
    co_await refuse("token already used");
    co_return;
  }
  auto abort = std::make_shared<Signal>(co_await asio::this_coro::executor);
  co_await register_customer(*tok->env.reg, tok->id, abort);
  if (tok->abort->fired()) abort->fire();  // revoked while this connection was judged
  const std::string peer_addr = peer_text(peer);
  if (auto refused = co_await mark_active_and_notify(*tok, peer_addr)) {
    co_await unregister_customer(*tok->env.reg, tok->id, abort);
    co_await refuse(*refused);
    co_return;
  }
  tok->stop->fire();
  {
    const unsigned char ok = 0;
    (void)co_await util::with_timeout(
        [](TlsStream& s, const unsigned char* b) -> Task<void> {
          (void)co_await asio::async_write(s, asio::buffer(b, 1), asio::as_tuple(asio::use_awaitable));
        }(s, &ok),
        limits.frame_write);
  }
  auto out = std::make_shared<ChunkQueue>(co_await asio::this_coro::executor, 256);
  // Two statements: GCC 12 mishandles co_await inside a conditional expression.
  util::Result<Shell> shell = util::fail("no shell");
  if (tok->target)
    shell = co_await open_ssh_shell(*tok->target, out);
  else
    shell = co_await open_local_shell(out);
  if (!shell) {
    SupportFrame notice = DataFrame{fmt::format("\r\n[support] {}\r\n", shell.error().message)};
    (void)co_await send_frame(s, std::move(notice), limits.frame_write);
    SupportFrame close = CloseFrame{};
    (void)co_await send_frame(s, std::move(close), limits.frame_write);
  } else {
    co_await serve_shell_pty(s, *tok, *shell, *abort);
  }
  co_await unregister_customer(*tok->env.reg, tok->id, abort);
  co_await mark_ended_and_notify(*tok);
}

// Accepts until the acceptor closes or fails; each connection gets a task on a strand of its own.
Task<void> accept_loop(std::shared_ptr<Token> tok, std::shared_ptr<tcp::acceptor> acceptor,
                       std::shared_ptr<Signal> failed) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    auto strand = asio::make_strand(acceptor->get_executor());
    auto [ec, sock] = co_await acceptor->async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    if (tok->live.fetch_add(1) >= tok->env.limits.max_connections) {
      tok->live.fetch_sub(1);
      continue;  // over the cap: the socket closes here
    }
    asio::co_spawn(strand, handle_one_connection(tok, std::move(sock)), asio::detached);
  }
  (void)ex;
  failed->fire();
}

Task<void> run_customer_listener(std::shared_ptr<Token> tok, std::shared_ptr<tcp::acceptor> acceptor) {
  auto ex = co_await asio::this_coro::executor;
  const auto now = std::chrono::system_clock::now();
  // A token whose expiry has already come (a lifetime of 0 minutes) expires at once: its port
  // closes and it shows as expired. Only an expiry that cannot be read waits the long fallback.
  const auto timer_for = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      !tok->expires ? kFallbackTimer
                    : std::max<std::chrono::system_clock::duration>(*tok->expires - now, {}));
  auto accept_failed = std::make_shared<Signal>(ex);
  // The accept loop shares this strand, so closing the acceptor here ends its pending accept.
  asio::co_spawn(ex, accept_loop(tok, acceptor, accept_failed), asio::detached);
  auto r = co_await (tok->stop->wait() || tok->abort->wait() || accept_failed->wait() ||
                     util::sleep_for(timer_for));
  if (r.index() == 3 && tok->take_claim()) co_await mark_expired(*tok);
  boost::system::error_code ignored;
  acceptor->close(ignored);
}

}  // namespace

bool push_chunk(ChunkQueue& q, std::string chunk) {
  // The common case, room in the queue, costs no hand-over to the io threads and back.
  if (q.try_send(boost::system::error_code{}, std::move(chunk))) return true;  // left whole when refused
  try {
    q.async_send(boost::system::error_code{}, std::move(chunk), asio::use_future).get();
    return true;
  } catch (...) {
    return false;  // the session ended: the output is dropped
  }
}

Task<void> Signal::wait() {
  if (fired_.load()) co_return;
  auto [ec] = co_await ch_.async_receive(asio::as_tuple(asio::use_awaitable));
  if (!ec) ch_.try_send(boost::system::error_code{});  // the next waiter sees it too
}

Task<bool> OutgoingSender::send(Outgoing m) {
  auto op = q_->async_send(boost::system::error_code{}, std::move(m), asio::as_tuple(asio::use_awaitable));
  auto [ec] = co_await std::move(op);
  co_return !ec;
}

std::pair<std::string, std::string> bind_addr_for_host(std::string_view host) {
  const std::string h = util::trim_ascii_ws(host);
  std::string lower = h;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost" || h == "127.0.0.1" || h == "::1") return {"127.0.0.1", "127.0.0.1"};
  boost::system::error_code ec;
  (void)asio::ip::make_address(h, ec);
  if (!ec) return {h, h};
  return {"0.0.0.0", h};
}

util::Result<MintedTls> mint_tls_acceptor() {
  auto id = util::tls::self_signed(kServerName, {"19750101000000Z", "40960101000000Z"});
  if (!id) return util::fail("TLS certificate generation failed: " + id.error().message);
  auto ctx = util::tls::server_context(id->cert_der, id->key_der, "TLS protocol setup failed: ");
  if (!ctx) return util::fail(std::move(ctx).error());
  return MintedTls{std::move(*ctx), id->fingerprint};
}

Task<util::Result<models::MintedToken>> mint_support_token(CustomerEnv env, models::MintSupportTokenInput input) {
  const std::uint16_t port = input.port.value_or(models::kDefaultSupportPort);
  // In 64 bits and at most a year, so a huge lifetime neither wraps nor gives an unwritable time.
  const std::uint64_t secs = std::min<std::uint64_t>(
      std::uint64_t{input.ttl_min.value_or(models::kDefaultSupportTtlMin)} * 60, kMaxLifetimeSecs);
  const auto now = std::chrono::system_clock::now();
  const auto expires = now + std::chrono::seconds(secs);
  const std::string added_at = util::format_iso(now);
  const std::string expires_at = util::format_iso(expires);
  auto [bind_addr, advertised] = bind_addr_for_host(input.host);

  auto ex = co_await asio::this_coro::executor;
  auto listener_strand = asio::make_strand(ex);
  auto acceptor = std::make_shared<tcp::acceptor>(listener_strand);
  {
    boost::system::error_code ec;
    const tcp::endpoint ep(asio::ip::make_address(bind_addr, ec), port);
    if (!ec) acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) co_return util::fail(fmt::format("could not bind support port {}: {}", port, ec.message()));
  }
  BV_CO_TRY(tls, mint_tls_acceptor());
  std::optional<ssh::SshTarget> target;
  if (input.target_server_id) {
    BV_CO_TRY(t, co_await env.ssh_target(*input.target_server_id));
    target = std::move(t);
  }
  models::SupportToken rec;
  rec.id = util::new_id(models::kSupportTokenIdPrefix);
  const std::string secret = util::new_uuid();
  rec.label = input.label;
  rec.target_server_id = input.target_server_id;
  rec.host = advertised;
  rec.port = port;
  rec.added_at = added_at;
  rec.expires_at = expires_at;
  rec.status = std::string(models::kTokenWaiting);
  {
    const std::string key = vault_key(rec.id);
    BV_CO_TRY_VOID(co_await util::blocking([&] { return vault::set_secret(key, secret); }));
  }
  {
    auto g = co_await env.store_lock->lock();
    env.store->support_tokens.push_back(rec);
    BV_CO_TRY_VOID(env.store->save());
  }
  const std::string bundle = encode_bundle(TokenBundle{advertised, port, secret, rec.label, tls.fingerprint});

  auto tok = std::make_shared<Token>();
  tok->env = env;
  tok->id = rec.id;
  tok->label = rec.label;
  tok->secret = secret;
  tok->expires_at = expires_at;
  tok->expires = util::parse_rfc3339(expires_at);
  tok->tls = std::move(tls.ctx);
  tok->target = std::move(target);
  tok->stop = std::make_shared<Signal>(ex);
  tok->abort = std::make_shared<Signal>(ex);
  // Registered before the listener runs: a token that expires at once removes its entry again.
  {
    auto g = co_await env.reg->listeners_lock.lock();
    env.reg->listeners[rec.id] = tok->abort;
  }
  asio::co_spawn(listener_strand, run_customer_listener(tok, std::move(acceptor)), asio::detached);
  co_return models::MintedToken{bundle, expires_at};
}

Task<util::Result<void>> revoke_support_token(CustomerEnv env, std::string id) {
  {
    auto g = co_await env.reg->listeners_lock.lock();
    if (auto it = env.reg->listeners.find(id); it != env.reg->listeners.end()) {
      it->second->fire();
      env.reg->listeners.erase(it);
    }
  }
  {
    // The sessions this token admitted end with it.
    auto g = co_await env.reg->customers_lock.lock();
    if (auto it = env.reg->customers.find(id); it != env.reg->customers.end())
      for (auto& a : it->second) a->fire();
  }
  {
    const std::string key = vault_key(id);
    (void)co_await util::blocking([&] { return vault::delete_secret(key); });
  }
  auto g = co_await env.store_lock->lock();
  std::erase_if(env.store->support_tokens, [&](const models::SupportToken& t) { return t.id == id; });
  co_return env.store->save();
}

Task<void> end_customer_side(Registries& reg) {
  {
    auto g = co_await reg.listeners_lock.lock();
    for (auto& [id, abort] : reg.listeners) abort->fire();
    reg.listeners.clear();
  }
  auto g = co_await reg.customers_lock.lock();
  for (auto& [id, list] : reg.customers)
    for (auto& a : list) a->fire();
}

std::vector<std::string> detect_local_ips() {
  std::vector<std::string> out;
  asio::io_context io;
  asio::ip::udp::socket sock(io);
  boost::system::error_code ec;
  sock.open(asio::ip::udp::v4(), ec);
  if (!ec) sock.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // Connecting a UDP socket only picks the route; no packet leaves.
  if (!ec) sock.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("1.1.1.1"), 80), ec);
  if (ec) return out;
  auto local = sock.local_endpoint(ec);
  if (ec || local.address().is_loopback() || local.address().is_unspecified()) return out;
  out.push_back(local.address().to_string());
  return out;
}

}  // namespace support
