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

// The buffers of streamed downloads' piece frames, given back once written: the downloads go
// through the same few buffers instead of new memory for every piece.
struct SpareFrames {
  static constexpr std::size_t kKept = 8;
  std::mutex m;
  std::vector<std::string> buffers;
};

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
  std::atomic<int> accepted{0};
  std::shared_ptr<SpareFrames> spare = std::make_shared<SpareFrames>();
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
int ListenerHandle::accepted() const {
  return state_ ? state_->accepted.load() : 0;
}
int ListenerHandle::waiting() const {
  if (!state_) return 0;
  std::lock_guard lk(state_->waiting_mutex);
  return static_cast<int>(state_->waiting.size());
}

namespace {

using Stream = ssl::stream<tcp::socket>;

// A connection's place among those waiting for their request, given back once the request is in
// or the connection ends, and taken again while a kept connection waits for its next request.
class Waiting {
 public:
  Waiting(std::shared_ptr<ListenerState> st, asio::ip::address peer, std::function<void()> close)
      : st_(std::move(st)), peer_(std::move(peer)), close_(std::move(close)) {
    id_ = st_->admit_waiting(peer_, close_);
  }
  ~Waiting() { end(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  void end() {
    if (std::exchange(held_, false)) st_->end_waiting(id_);
  }
  void again() {
    if (held_) return;
    id_ = st_->admit_waiting(peer_, close_);
    held_ = true;
  }

 private:
  std::shared_ptr<ListenerState> st_;
  asio::ip::address peer_;
  std::function<void()> close_;
  std::uint64_t id_ = 0;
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

// Writes one reply object as a frame; false when it cannot go out.
Task<bool> write_reply(Stream& stream, const Json& reply) {
  auto frame = encode_frame(reply);
  if (!frame) co_return false;
  co_return bool(co_await write_frame(stream, *frame));
}

// What the reader of a streamed download hands the connection, in order: kOpened and the file's
// name, then whole piece frames (made on the blocking pool, so the io thread only writes them;
// the length of a frame, at most 8 MiB, begins with kFrame), then kDone or kFailed.
constexpr char kOpened = 'n', kFrame = '\0', kDone = 'x', kFailed = '!';
using Pieces = util::Channel<std::string>;

// A download answered in pieces while the host still reads it: the first frame once the file is
// open, a frame per piece, and the end frame. The reader runs on its own and waits while the
// member is slower (at most four pieces queue up); once this returns, for whatever reason, its next
// piece finds no taker and the read stops. True when the reply went out whole and the member asked
// for the connection to be kept.
Task<bool> stream_download(std::shared_ptr<ListenerState> st, Stream& stream,
                           const std::atomic<bool>& expired, FileRequest rq,
                           std::chrono::steady_clock::time_point until) {
  Store view;
  {
    auto guard = co_await st->store.lock->lock();
    if (expired) co_return false;
    view = access_view(*st->store.store);
  }
  if (auto refused = file_request_refusal(rq, view)) {
    co_await write_reply(stream, *refused);
    co_return false;
  }
  auto ch = std::make_shared<Pieces>(stream.get_executor(), 4);
  struct Close {
    std::shared_ptr<Pieces> ch;
    ~Close() { util::close_from_reader(*ch); }
  } close{ch};
  auto spare = st->spare;
  auto push = [ch](std::string message) {
    try {
      ch->async_send(boost::system::error_code{}, std::move(message), asio::use_future).get();
      return true;
    } catch (const std::exception&) {
      return false;  // the connection has ended
    }
  };
  FileStreamSink sink;
  sink.opened = [push](const std::string& name) { return push(kOpened + name); };
  sink.piece = [push, spare](std::string_view bytes) {
    std::string frame;
    {
      std::lock_guard lk(spare->m);
      if (!spare->buffers.empty()) {
        frame = std::move(spare->buffers.back());
        spare->buffers.pop_back();
      }
    }
    if (!piece_frame_into(frame, kPieceData, bytes)) return false;
    return push(std::move(frame));
  };
  asio::co_spawn(
      stream.get_executor(),
      [](std::shared_ptr<ListenerState> st, std::shared_ptr<Pieces> ch, FileRequest rq,
         FileStreamSink sink) -> Task<void> {
        auto read = co_await st->services.file_streamer(rq.server_id, rq.path, std::move(sink));
        std::string end(1, read ? kDone : kFailed);
        co_await ch->async_send(boost::system::error_code{}, std::move(end),
                                asio::as_tuple(asio::use_awaitable));
      }(st, ch, rq, std::move(sink)),
      asio::detached);

  // The request's deadline ends a wait for the reader too: the connection's own timer only closes
  // the socket.
  asio::steady_timer bound(stream.get_executor());
  bound.expires_at(until);
  bound.async_wait([ch](boost::system::error_code ec) {
    if (!ec) ch->cancel();
  });
  struct Unbind {
    asio::steady_timer& t;
    ~Unbind() { t.cancel(); }
  } unbind{bound};
  bool opened = false;
  std::size_t sent = 0;
  for (;;) {
    auto [ec, message] = co_await ch->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || expired || message.empty()) co_return false;
    if (message[0] == kOpened && !opened) {
      opened = true;
      Json head = Json::object();
      head["keep"] = rq.keep;
      head["name"] = message.substr(1);
      head["ok"] = true;
      head["stream"] = true;
      if (!co_await write_reply(stream, head)) co_return false;
      continue;
    }
    if (message[0] == kFrame && opened) {
      sent += message.size() - 5;  // the length and the piece's kind byte
      if (sent > kMaxDownloadBytes) {
        message[0] = kFailed;
      } else {
        auto [wec, n] =
            co_await asio::async_write(stream, asio::buffer(message), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (wec) co_return false;
        std::lock_guard lk(spare->m);
        if (spare->buffers.size() < SpareFrames::kKept) spare->buffers.push_back(std::move(message));
        continue;
      }
    }
    // The end, or a read that broke its order: what was sent stands for nothing.
    const bool done = message[0] == kDone && opened;
    const Json tail = done ? Json{{"ok", true}, {"size", sent}}
                           : err_response("file access could not be completed by the Brevane");
    if (!opened) {
      co_await write_reply(stream, tail);
      co_return false;
    }
    auto frame = piece_frame(kPieceEnd, tail.dump());
    if (!frame || !co_await write_frame(stream, *frame)) co_return false;
    co_return done&& rq.keep;
  }
}

Task<void> answer_one(std::shared_ptr<ListenerState> st, std::shared_ptr<Stream> stream,
                      std::shared_ptr<std::atomic<bool>> expired, std::shared_ptr<asio::steady_timer> timer,
                      Waiting& waiting, std::chrono::steady_clock::time_point first_until) {
  auto [hec] =
      co_await stream->async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return;
  for (bool first = true;; first = false) {
    auto body = co_await read_frame(*stream);
    if (!body || *expired) co_return;
    // The request is in: the connection leaves the waiting ones and has the whole deadline, counted
    // from the accept for the first request and from its arrival for each later one.
    waiting.end();
    const auto until = first ? first_until : std::chrono::steady_clock::now() + st->options.deadline;
    arm(timer, until, stream, expired);
    auto request = decode_request(*body);
    body->clear();
    if (request) {
      auto* file = std::get_if<FileRequest>(&*request);
      if (file && file->stream && st->services.file_streamer) {
        const bool kept = co_await stream_download(st, *stream, *expired, std::move(*file), until);
        if (!kept || *expired) co_return;
        // Back among the waiting ones until the next request is in.
        waiting.again();
        arm(timer, std::chrono::steady_clock::now() + st->options.kept_idle, stream, expired);
        continue;
      }
    }
    Json reply;
    if (!request) {
      reply = err_response("bad request");
    } else if (needs_live_store(*request)) {
      auto guard = co_await st->store.lock->lock();
      // The deadline may have passed while the lock was busy: give it back at once.
      if (*expired) co_return;
      reply = co_await handle_with_all_services(std::move(*request), *st->store.store, st->services);
    } else {
      // Metrics and files wait on remote work whose services take the store lock themselves; they
      // read only who the member is and what it was granted.
      Store view;
      {
        auto guard = co_await st->store.lock->lock();
        if (*expired) co_return;
        view = access_view(*st->store.store);
      }
      const auto left = until - std::chrono::steady_clock::now();
      auto answered = co_await util::with_timeout(
          handle_with_all_services(std::move(*request), view, st->services), left);
      if (!answered) co_return;
      reply = std::move(*answered);
    }
    if (*expired) co_return;
    if (!co_await write_reply(*stream, reply)) co_return;
    co_await stream->async_shutdown(asio::as_tuple(asio::use_awaitable));
    co_return;
  }
}

Task<void> serve_one(std::shared_ptr<ListenerState> st, std::shared_ptr<Stream> stream,
                     std::shared_ptr<std::atomic<bool>> expired, std::unique_ptr<Waiting> waiting) {
  const auto now = std::chrono::steady_clock::now();
  const auto until = now + st->options.deadline;
  auto timer = std::make_shared<asio::steady_timer>(stream->get_executor());
  // The deadlines cover everything from the handshake on: closing the socket ends any read or
  // write in progress. The request must be in by the shorter one.
  arm(timer, std::min(until, now + st->options.request_deadline), stream, expired);
  try {
    co_await answer_one(st, stream, expired, timer, *waiting, until);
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
    // A streamed reply ends with a small frame right behind megabytes: without this it would wait
    // for the member's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), pec);
    const int now_live = st->live.fetch_add(1) + 1;
    for (int p = st->peak.load(); now_live > p && !st->peak.compare_exchange_weak(p, now_live);) {
    }
    auto ex = socket.get_executor();
    auto stream = std::make_shared<Stream>(std::move(socket), *st->ctx);
    auto expired = std::make_shared<std::atomic<bool>>(false);
    st->accepted.fetch_add(1);
    auto waiting = std::make_unique<Waiting>(st, peer, closer(stream, expired));
    asio::co_spawn(ex, serve_one(st, std::move(stream), std::move(expired), std::move(waiting)),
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
      return util::fail(fmt::format(
          "could not listen on port {}: {}. On Linux only privileged programs may use ports below "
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
