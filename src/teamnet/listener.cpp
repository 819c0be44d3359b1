#include "teamnet/listener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "teamnet/frame.hpp"

namespace teamnet {
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using util::Task;

// Shared by the accept loop and every connection it accepted.
struct ListenerState {
  ListenerState(util::Executor io, tcp::acceptor acc, std::shared_ptr<ssl::context> tls, StoreShare st,
                HostServices sv, ListenOptions o)
      : io(io),
        acceptor(std::move(acc)),
        ctx(std::move(tls)),
        store(std::move(st)),
        services(std::move(sv)),
        options(std::move(o)),
        slots(acceptor.get_executor(), kMaxConnections) {}
  util::Executor io;
  tcp::acceptor acceptor;  // on its own strand
  std::shared_ptr<ssl::context> ctx;
  StoreShare store;
  HostServices services;
  ListenOptions options;
  // One message per connection being served: a full channel holds the accept loop back.
  asio::experimental::concurrent_channel<void(boost::system::error_code)> slots;
  std::atomic<bool> stopped{false};
  std::atomic<int> live{0};
  std::atomic<int> peak{0};
  // Connections whose request has not arrived whole, by a number that grows with each, so the
  // first is the one that has waited longest; each with what closes it.
  struct WaitingEntry {
    asio::ip::address peer;
    std::function<void()> close;
  };
  std::mutex waiting_mutex;
  std::uint64_t next_waiting = 0;
  std::map<std::uint64_t, WaitingEntry> waiting;
  std::map<asio::ip::address, std::size_t> waiting_by_peer;

  // Gives a new connection its place among the waiting ones. When its peer already holds its
  // share, that peer's longest-waiting connection is closed to make room; when all places are
  // taken, the longest-waiting one of all is. So connections that say nothing lose their places
  // to newer ones, whose request may well be on its way, instead of keeping them out.
  std::uint64_t admit_waiting(const asio::ip::address& peer, std::function<void()> close) {
    std::function<void()> evicted;
    std::uint64_t id = 0;
    {
      std::lock_guard lk(waiting_mutex);
      auto victim = waiting.end();
      if (waiting_by_peer[peer] >= options.max_waiting_per_peer) {
        victim = std::find_if(waiting.begin(), waiting.end(),
                              [&](const auto& e) { return e.second.peer == peer; });
      } else if (waiting.size() >= options.max_waiting) {
        victim = waiting.begin();
      }
      if (victim != waiting.end()) {
        evicted = std::move(victim->second.close);
        forget_locked(victim);
      }
      id = next_waiting++;
      ++waiting_by_peer[peer];
      waiting.emplace(id, WaitingEntry{peer, std::move(close)});
    }
    if (evicted) evicted();
    return id;
  }
  // The connection's request is in, or it has ended (an evicted one is already gone).
  void end_waiting(std::uint64_t id) {
    std::lock_guard lk(waiting_mutex);
    if (auto it = waiting.find(id); it != waiting.end()) forget_locked(it);
  }
  void forget_locked(std::map<std::uint64_t, WaitingEntry>::iterator it) {
    if (auto p = waiting_by_peer.find(it->second.peer); p != waiting_by_peer.end() && --p->second == 0)
      waiting_by_peer.erase(p);
    waiting.erase(it);
  }

  void free_slot() {
    slots.try_receive([](boost::system::error_code) {});
  }
  // A served connection has ended.
  void release_slot() {
    live.fetch_sub(1);
    free_slot();
  }
};

void ListenerHandle::fire() {
  if (!state_) return;
  auto st = std::exchange(state_, nullptr);
  auto closed = std::make_shared<std::promise<void>>();
  auto done = closed->get_future();
  auto close = [st, closed] {
    st->stopped = true;
    boost::system::error_code ignored;
    st->acceptor.close(ignored);
    util::close_from_reader(st->slots);
    closed->set_value();
  };
  asio::post(st->acceptor.get_executor(), close);
  // A runtime that has stopped never runs the close: the acceptor goes with the runtime's pending
  // work when the runtime is destroyed, and waiting here would only hold the caller.
  const auto* io = st->io.target<asio::io_context::executor_type>();
  if (io && io->context().stopped()) return;
  // The port is free only once the acceptor is closed: a restart on the same port right after
  // this returns must be able to bind it. Callers are never on the acceptor's strand; the wait is
  // bounded for a runtime whose threads are all held up elsewhere.
  done.wait_for(std::chrono::seconds(2));
}

int ListenerHandle::live() const {
  return state_ ? state_->live.load() : 0;
}
int ListenerHandle::peak() const {
  return state_ ? state_->peak.load() : 0;
}
int ListenerHandle::waiting() const {
  if (!state_) return 0;
  std::lock_guard lk(state_->waiting_mutex);
  return static_cast<int>(state_->waiting.size());
}

namespace {

using Stream = ssl::stream<tcp::socket>;

// A connection's place among those waiting for their request, given back once the request is in
// or the connection ends.
class Waiting {
 public:
  Waiting(std::shared_ptr<ListenerState> st, std::uint64_t id) : st_(std::move(st)), id_(id) {}
  ~Waiting() { end(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  void end() {
    if (std::exchange(held_, false)) st_->end_waiting(id_);
  }

 private:
  std::shared_ptr<ListenerState> st_;
  std::uint64_t id_;
  bool held_ = true;
};

// Ends a connection from any thread, on its own strand.
std::function<void()> closer(const std::shared_ptr<Stream>& stream,
                             const std::shared_ptr<std::atomic<bool>>& expired) {
  return [weak = std::weak_ptr<Stream>(stream), expired, ex = stream->get_executor()] {
    asio::post(ex, [weak, expired] {
      auto s = weak.lock();
      if (!s) return;
      *expired = true;
      boost::system::error_code ignored;
      s->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
      s->lowest_layer().close(ignored);
    });
  };
}

// Closes the connection when the timer it arms runs out.
void arm(const std::shared_ptr<asio::steady_timer>& timer, std::chrono::steady_clock::time_point at,
         const std::shared_ptr<Stream>& stream, const std::shared_ptr<std::atomic<bool>>& expired) {
  timer->expires_at(at);
  timer->async_wait([stream, expired](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    boost::system::error_code ignored;
    stream->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream->lowest_layer().close(ignored);
  });
}

Task<void> answer_one(std::shared_ptr<ListenerState> st, std::shared_ptr<Stream> stream,
                      std::shared_ptr<std::atomic<bool>> expired, std::shared_ptr<asio::steady_timer> timer,
                      Waiting& waiting, std::chrono::steady_clock::time_point until) {
  auto [hec] =
      co_await stream->async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return;
  auto body = co_await read_frame(*stream);
  if (!body || *expired) co_return;
  // The request is in: the connection leaves the waiting ones and has the whole deadline.
  waiting.end();
  arm(timer, until, stream, expired);
  auto request = decode_request(*body);
  body->clear();
  Json reply;
  if (!request) {
    reply = err_response("bad request");
  } else if (needs_live_store(*request)) {
    auto guard = co_await st->store.lock->lock();
    // The deadline may have passed while the lock was busy: give it back at once.
    if (*expired) co_return;
    reply = co_await handle_with_all_services(std::move(*request), *st->store.store, st->services);
  } else {
    // Metrics and files wait on remote work whose services take the store lock themselves.
    Store copy;
    {
      auto guard = co_await st->store.lock->lock();
      if (*expired) co_return;
      copy = *st->store.store;
    }
    const auto left = until - std::chrono::steady_clock::now();
    auto answered =
        co_await util::with_timeout(handle_with_all_services(std::move(*request), copy, st->services), left);
    if (!answered) co_return;
    reply = std::move(*answered);
  }
  if (*expired) co_return;
  auto frame = encode_frame(reply);
  if (!frame) co_return;
  if (!co_await write_frame(*stream, *frame)) co_return;
  co_await stream->async_shutdown(asio::as_tuple(asio::use_awaitable));
}

Task<void> serve_one(std::shared_ptr<ListenerState> st, std::shared_ptr<Stream> stream,
                     std::shared_ptr<std::atomic<bool>> expired, std::uint64_t waiting_id) {
  Waiting waiting(st, waiting_id);
  const auto now = std::chrono::steady_clock::now();
  const auto until = now + st->options.deadline;
  auto timer = std::make_shared<asio::steady_timer>(stream->get_executor());
  // The deadlines cover everything from the handshake on: closing the socket ends any read or
  // write in progress. The request must be in by the shorter one.
  arm(timer, std::min(until, now + st->options.request_deadline), stream, expired);
  try {
    co_await answer_one(st, stream, expired, timer, waiting, until);
  } catch (const std::exception&) {
    // a connection's failure ends only that connection
  }
  timer->cancel();
  boost::system::error_code ignored;
  stream->lowest_layer().close(ignored);
}

Task<void> accept_loop(std::shared_ptr<ListenerState> st) {
  for (;;) {
    auto [sec] =
        co_await st->slots.async_send(boost::system::error_code{}, asio::as_tuple(asio::use_awaitable));
    if (sec || st->stopped) break;
    auto [ec, socket] =
        co_await st->acceptor.async_accept(asio::make_strand(st->io), asio::as_tuple(asio::use_awaitable));
    if (st->stopped) {
      st->free_slot();
      break;
    }
    if (ec) {
      st->free_slot();
      // Out of descriptors and the like: a short pause instead of spinning on the same error.
      co_await util::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    boost::system::error_code pec;
    const auto peer = socket.remote_endpoint(pec).address();
    if (pec) {
      boost::system::error_code ignored;
      socket.close(ignored);
      st->free_slot();
      continue;
    }
    const int now_live = st->live.fetch_add(1) + 1;
    for (int p = st->peak.load(); now_live > p && !st->peak.compare_exchange_weak(p, now_live);) {
    }
    auto ex = socket.get_executor();
    auto stream = std::make_shared<Stream>(std::move(socket), *st->ctx);
    auto expired = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t waiting_id = st->admit_waiting(peer, closer(stream, expired));
    asio::co_spawn(ex, serve_one(st, std::move(stream), std::move(expired), waiting_id),
                   [st](std::exception_ptr) { st->release_slot(); });
  }
  boost::system::error_code ignored;
  st->acceptor.close(ignored);
}

std::mutex& listener_mutex() {
  static std::mutex m;
  return m;
}
std::unique_ptr<ListenerHandle>& listener_slot() {
  static std::unique_ptr<ListenerHandle> h;
  return h;
}

}  // namespace

util::Result<Started> start(util::Executor ex, std::uint16_t port, const Identity& identity, StoreShare store,
                            HostServices services, ListenOptions options) {
  auto ctx = acceptor_from_der(identity.cert_der, identity.key_der);
  if (!ctx) return util::fail(std::move(ctx).error());
  auto bind_error = [port](const boost::system::error_code& ec) {
    if (port < 1024)
      return util::fail(
          fmt::format("could not listen on port {}: {}. On Linux only privileged programs may use ports below "
                      "1024 \u2014 pick a port above 1024 and forward {} to it on your router.",
                      port, ec.message(), port));
    return util::fail(fmt::format("could not listen on port {}: {}", port, ec.message()));
  };
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) return bind_error(ec);
  tcp::acceptor acceptor(asio::make_strand(ex));
  const tcp::endpoint endpoint(address, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return bind_error(ec);
  std::uint16_t bound = port;
  if (auto local = acceptor.local_endpoint(ec); !ec) bound = local.port();
  auto st = std::make_shared<ListenerState>(ex, std::move(acceptor), std::move(*ctx), std::move(store),
                                            std::move(services), std::move(options));
  asio::co_spawn(st->acceptor.get_executor(), accept_loop(st), asio::detached);
  return Started{bound, std::make_unique<ListenerHandle>(st)};
}

void register_listener(std::unique_ptr<ListenerHandle> handle) {
  std::unique_ptr<ListenerHandle> old;
  {
    std::lock_guard lk(listener_mutex());
    old = std::exchange(listener_slot(), std::move(handle));
  }
  // old fires as it goes
}

void stop() {
  std::unique_ptr<ListenerHandle> old;
  {
    std::lock_guard lk(listener_mutex());
    old = std::move(listener_slot());
  }
}

bool is_running() {
  std::lock_guard lk(listener_mutex());
  return listener_slot() != nullptr;
}

}  // namespace teamnet
