#include "sftp/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "ssh/tunnel.hpp"

namespace sftp {

using namespace wire;

namespace {

// Requests of one transfer in flight at once: at most this many, and about kInflightBytes of
// data, so that large requests do not pile up more memory than small ones.
constexpr std::size_t kPipelineDepth = 128;
constexpr std::size_t kMinPipelineDepth = 16;
constexpr std::uint64_t kInflightBytes = 8u * 1024 * 1024;
// Request size when the server announces no limits: what servers commonly accept.
constexpr std::uint32_t kFallbackChunk = 64 * 1024;
// The largest request size we use even when a server allows more. Larger requests measured no
// faster here, and each request must arrive whole within the request time-out even on a slow link.
constexpr std::uint32_t kMaxChunk = 64 * 1024;
// The smallest READ size a server's short answers bring a download down to.
constexpr std::uint32_t kMinReadChunk = 512;
// Receive window we keep open for the server. libssh on its own tops the window up to only about
// 1.2 MB, so a server that runs ahead of us stalls on it; this much lets a whole batch of
// replies be on the way while we are busy.
constexpr std::uint32_t kReceiveWindow = 8u * 1024 * 1024;
// Small requests queued together go out as one channel write (one SSH packet) up to this size.
constexpr std::size_t kCoalesce = 32 * 1024;
// The pump stops handing libssh more while about this much of what it was handed is still unsent:
// beyond it the bytes would only wait in libssh's buffer, where a stopped upload cannot take them
// back (the server's window lets a few megabytes be handed over on a slow link).
constexpr std::uint64_t kUnsentCap = 256 * 1024;
// How long the teardown waits for the pump to notice the stop flag before it shuts the socket.
constexpr std::chrono::seconds kTeardownGrace{2};

std::size_t pipeline_depth(std::uint32_t chunk) {
  std::size_t d = std::size_t(kInflightBytes / std::max<std::uint32_t>(chunk, 1));
  return std::clamp(d, kMinPipelineDepth, kPipelineDepth);
}

// The bytes read from the channel and not yet parsed into replies. Reads go straight into the
// free tail, and consumed bytes at the front are only moved down when the tail runs short, so
// each byte is copied once on its way in.
class InBuffer {
 public:
  explicit InBuffer(std::size_t cap) : data_(new char[cap]), cap_(cap) {}
  InBuffer(InBuffer&&) = default;
  std::size_t size() const { return end_ - begin_; }
  const char* data() const { return data_.get() + begin_; }
  void consume(std::size_t n) {
    begin_ += n;
    if (begin_ == end_) begin_ = end_ = 0;
  }
  // Room for at least `want` bytes at the tail; returns its start, and free_space() its size.
  char* room(std::size_t want) {
    if (cap_ - end_ < want) {
      if (cap_ - size() < want) {
        std::size_t cap = std::max(cap_ * 2, size() + want);
        std::unique_ptr<char[]> d(new char[cap]);
        std::memcpy(d.get(), data(), size());
        data_ = std::move(d);
        cap_ = cap;
      } else {
        std::memmove(data_.get(), data(), size());
      }
      end_ -= begin_;
      begin_ = 0;
    }
    return data_.get() + end_;
  }
  std::size_t free_space() const { return cap_ - end_; }
  void commit(std::size_t n) { end_ += n; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t cap_;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace

class Client::Pending {
 public:
  void complete(CResult<Reply> r) {
    {
      std::lock_guard lk(m);
      if (done) return;
      result = std::move(r);
      done = true;
    }
    cv.notify_all();
  }
  std::uint32_t id = 0;
  unsigned lane = 0;
  // When the request was queued: its deadline counts from here, not from when someone waits.
  std::chrono::steady_clock::time_point sent = std::chrono::steady_clock::now();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  CResult<Reply> result;
};

// One SFTP channel of the connection. Lane 0 is the channel the client was started on; the others
// are opened by the pump when the first large upload asks for them.
struct Client::Lane {
  enum class State { Unused, Opening, Requesting, Open, Failed };
  // Touched by the pump only (and by the destructor once the pump has ended).
  ssh_channel channel = nullptr;
  // Guarded by Impl::m.
  State state = State::Unused;
  bool serving = false;  // SFTP started on it: callers may send requests
  std::deque<std::string> out;
  std::shared_ptr<Pending> init;  // the VERSION reply has no request id
};

struct Client::Impl {
  std::mutex m;
  std::array<Lane, Client::kLanes> lanes;
  bool lanes_wanted = false;  // the pump is to open the extra channels
  std::condition_variable lanes_cv;
  std::mutex lanes_open;  // one caller at a time opens the extra channels
  bool lanes_settled = false;
  std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending;
  std::uint32_t next_id = 1;
  int wake = -1;
  bool sleeping = false;  // the pump waits in poll and needs a wake-up for new requests
  // libssh's count of bytes read from the socket; it lives as long as the session uses it.
  ssh_counter_struct socket_bytes{};
  // When the pump last saw the connection move (steady clock, nanoseconds): a reply or any other
  // byte read, or bytes the socket took from us. A request is late only once nothing has moved for
  // the time-out, so a slow link that keeps moving never times out a write queued behind others.
  std::atomic<std::int64_t> last_moved{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  std::string dead_text;
  // Requests to take back before they reach the link, and their answer (Client::withdraw).
  std::unordered_set<std::uint32_t> withdrawn;
  std::string withdrawn_text;
  // Detached removals not yet answered, by request id, and who hears of them at the end.
  std::unordered_map<std::uint32_t, std::string> removing;
  std::vector<std::string> never_removed;  // the connection was dead already
  std::function<void(std::vector<std::string>)> unremoved;
  // Set by the pump as it returns, so the teardown can bound its wait for it.
  std::mutex exit_m;
  std::condition_variable exit_cv;
  bool exited = false;
};

Client::Client(ssh_session s, ssh_channel c, std::shared_ptr<void> keep, std::chrono::milliseconds timeout,
               std::shared_ptr<ssh::Tunnel> tunnel)
    : impl_(std::make_unique<Impl>()),
      session_(s),
      keep_(std::move(keep)),
      tunnel_(std::move(tunnel)),
      timeout_(timeout) {
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  impl_->lanes[0].channel = c;
  impl_->lanes[0].state = Lane::State::Open;
  impl_->lanes[0].serving = true;
}

Client::~Client() {
  impl_->stop = true;
  if (impl_->wake >= 0) {
    std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
  if (impl_->thread.joinable()) {
    // The pump never waits inside libssh without a bound and looks at the stop flag at least every
    // poll period. Should it still be busy after the grace period, shutting the socket down makes
    // every libssh call on it return at once, whatever the peer does.
    std::unique_lock lk(impl_->exit_m);
    if (!impl_->exit_cv.wait_for(lk, kTeardownGrace, [&] { return impl_->exited; })) {
      dead_ = true;
      if (const socket_t fd = ssh_get_fd(session_); fd != SSH_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
    }
    lk.unlock();
    impl_->thread.join();
  }
  // A connection given up on (time-out, I/O error) gets no goodbye: the peer is not listening and
  // the writes would only sit in libssh's buffers.
  if (dead_ && session_)
    if (const socket_t fd = ssh_get_fd(session_); fd != SSH_INVALID_SOCKET) ::shutdown(fd, SHUT_RDWR);
  // The session is in non-blocking mode from the pump on, so the close and the disconnect below
  // only queue their packets and try one write; neither waits for the peer.
  for (auto& lane : impl_->lanes) {
    if (!lane.channel) continue;
    if (ssh_channel_is_open(lane.channel)) ssh_channel_close(lane.channel);
    ssh_channel_free(lane.channel);
  }
  if (session_) {
    ssh_disconnect(session_);
    if (tunnel_) tunnel_->detach(session_);
    ssh_free(session_);
  }
  if (impl_->wake >= 0) ::close(impl_->wake);
  std::vector<std::string> paths = std::move(impl_->never_removed);
  for (auto& [id, path] : impl_->removing) paths.push_back(std::move(path));
  if (impl_->unremoved && !paths.empty()) impl_->unremoved(std::move(paths));
}

CResult<std::shared_ptr<Client>> Client::start(ssh_session session, ssh_channel channel,
                                               std::shared_ptr<void> keep, std::chrono::milliseconds timeout,
                                               std::shared_ptr<ssh::Tunnel> tunnel) {
  std::shared_ptr<Client> c(new Client(session, channel, std::move(keep), timeout, std::move(tunnel)));
  if (c->impl_->wake < 0)
    return std::unexpected(ClientError{std::nullopt, "I/O: could not create a wake-up handle"});
  c->impl_->thread = std::thread([raw = c.get()] { raw->pump(); });
  if (auto r = c->handshake(); !r) return std::unexpected(r.error());
  return c;
}

void Client::fail_all(std::string text) {
  std::vector<std::shared_ptr<Pending>> failing;
  {
    std::lock_guard lk(impl_->m);
    dead_ = true;
    if (impl_->dead_text.empty()) impl_->dead_text = text;
    for (auto& [id, p] : impl_->pending) failing.push_back(std::move(p));
    impl_->pending.clear();
    for (auto& lane : impl_->lanes) {
      lane.out.clear();
      lane.serving = false;
      if (lane.init) failing.push_back(std::move(lane.init));
    }
  }
  impl_->lanes_cv.notify_all();
  for (auto& p : failing) p->complete(std::unexpected(ClientError{std::nullopt, text}));
}

// One extra channel gave out: its requests fail, the main channel and the others go on.
void Client::fail_lane(unsigned lane, const std::string& text) {
  std::vector<std::shared_ptr<Pending>> failing;
  {
    std::lock_guard lk(impl_->m);
    Lane& l = impl_->lanes[lane];
    l.state = Lane::State::Failed;
    l.serving = false;
    l.out.clear();
    if (l.init) failing.push_back(std::move(l.init));
    for (auto it = impl_->pending.begin(); it != impl_->pending.end();) {
      if (it->second->lane == lane) {
        failing.push_back(std::move(it->second));
        it = impl_->pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  impl_->lanes_cv.notify_all();
  for (auto& p : failing) p->complete(std::unexpected(ClientError{std::nullopt, text}));
}

unsigned Client::lanes() const {
  std::lock_guard lk(impl_->m);
  unsigned n = 0;
  for (const auto& l : impl_->lanes) n += l.serving ? 1 : 0;
  return n;
}

void Client::pump() {
  struct ExitMark {
    Impl& i;
    ~ExitMark() {
      {
        std::lock_guard lk(i.exit_m);
        i.exited = true;
      }
      i.exit_cv.notify_all();
    }
  } exit_mark{*impl_};
  using State = Lane::State;
  // What the pump keeps per channel: requests taken from the queue and not yet handed to libssh,
  // and the bytes read and not yet parsed. Small requests (READs above all) are joined into one
  // channel write up to kCoalesce; large ones (WRITEs) go alone. `wbuf` is the write in progress,
  // of which the first `woff` bytes were taken.
  struct Flow {
    std::deque<std::string> queue;
    std::string wbuf;
    std::size_t woff = 0;
    InBuffer in;
    std::uint64_t since_grow = 0;
    bool has_data() const { return woff < wbuf.size() || !queue.empty(); }
    void clear() {
      queue.clear();
      wbuf.clear();
      woff = 0;
    }
  };
  std::vector<Flow> flows;
  // The main channel gets room for a full receive window plus one read, so the window top-up below
  // (which copies up to the window's size out of libssh) always fits. The extra channels carry
  // uploads, whose replies are small.
  flows.push_back(Flow{{}, {}, 0, InBuffer(kReceiveWindow + 512 * 1024), kReceiveWindow});
  for (unsigned i = 1; i < kLanes; ++i) flows.push_back(Flow{{}, {}, 0, InBuffer(64 * 1024), 0});
  const socket_t fd = ssh_get_fd(session_);
  // Nothing below may wait inside libssh: a blocking session waits without end for window space
  // and for its socket to drain, so a peer that stops reading (a frozen host, a zero TCP window)
  // would hold this thread and, through it, the teardown. In non-blocking mode a channel write
  // takes what the server's window allows into libssh's buffer and returns; the socket itself is
  // made non-blocking too, because libssh writes its whole buffer in one send once poll reports
  // room, and on a blocking socket that send waits for all of it.
  ssh_set_blocking(session_, 0);
  if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0 && !(fl & O_NONBLOCK))
    ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  // The kernel takes no more than this much that it has not sent yet (its send buffer grows to
  // megabytes on a link that drains slowly): what is queued waits here instead, where a stopped
  // upload can still take it back. Bytes on the wire are not limited by it. Not a TCP socket (a
  // tunnel's end): nothing to set.
  const int notsent = int(kUnsentCap);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &notsent, sizeof notsent);
  // libssh takes at most a few KiB from the socket per call; its byte counter tells whether a
  // call took any, so the drain below goes on while the socket has more instead of waiting in
  // poll between every few KiB.
  ssh_counter_struct& socket_bytes = impl_->socket_bytes;
  ssh_set_counters(session_, &socket_bytes, nullptr);
  auto refill = [](Flow& f) {
    f.wbuf.clear();
    f.woff = 0;
    if (f.queue.empty()) return;
    if (f.queue.front().size() > kCoalesce) {
      f.wbuf = std::move(f.queue.front());
      f.queue.pop_front();
      return;
    }
    while (!f.queue.empty() && f.wbuf.size() + f.queue.front().size() <= kCoalesce) {
      f.wbuf.append(f.queue.front());
      f.queue.pop_front();
    }
  };
  std::array<State, kLanes> state{};
  // A channel that cannot go on: the main one takes the connection with it, an extra one only its
  // own requests (unless the session itself is gone).
  auto lost = [&](unsigned i, std::string text) {
    if (i == 0 || !ssh_is_connected(session_)) {
      fail_all(std::move(text));
      return true;
    }
    flows[i].clear();
    state[i] = State::Failed;
    fail_lane(i, text);
    return false;
  };
  auto set_state = [&](unsigned i, State st) {
    {
      std::lock_guard lk(impl_->m);
      impl_->lanes[i].state = st;
    }
    state[i] = st;
    impl_->lanes_cv.notify_all();
  };
  // What libssh was handed since it last held nothing unsent, and its socket count then.
  std::uint64_t handed = 0, sent_mark = 0;
  std::uint64_t moved_in = 0, moved_out = 0;
  while (!impl_->stop && !dead_) {
    if (socket_bytes.in_bytes != moved_in || socket_bytes.out_bytes != moved_out) {
      moved_in = socket_bytes.in_bytes;
      moved_out = socket_bytes.out_bytes;
      impl_->last_moved.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                              std::memory_order_relaxed);
    }
    bool open_lanes = false;
    std::vector<std::shared_ptr<Pending>> taken_back;
    std::string taken_back_text;
    {
      std::lock_guard lk(impl_->m);
      for (unsigned i = 0; i < kLanes; ++i) {
        Lane& l = impl_->lanes[i];
        state[i] = l.state;
        if (state[i] != State::Open) continue;
        for (auto& pkt : l.out) flows[i].queue.push_back(std::move(pkt));
        l.out.clear();
      }
      open_lanes = std::exchange(impl_->lanes_wanted, false);
      if (!impl_->withdrawn.empty()) {
        // Every request queued before the withdrawal is in a queue here or on its way already.
        for (unsigned i = 0; i < kLanes; ++i)
          std::erase_if(flows[i].queue, [&](const std::string& frame) {
            if (frame.size() < kFrameHeader || std::uint8_t(frame[4]) == FXP_INIT) return false;
            const std::uint32_t id = util::load_be32(frame.data() + 5);
            if (!impl_->withdrawn.contains(id)) return false;
            if (auto it = impl_->pending.find(id); it != impl_->pending.end()) {
              taken_back.push_back(std::move(it->second));
              impl_->pending.erase(it);
            }
            return true;
          });
        impl_->withdrawn.clear();
        taken_back_text = impl_->withdrawn_text;
      }
    }
    for (auto& p : taken_back) p->complete(std::unexpected(ClientError{std::nullopt, taken_back_text}));
    for (unsigned i = 1; i < kLanes; ++i)
      if (state[i] != State::Open) flows[i].clear();
    // Extra channels: opened and given the "sftp" subsystem without blocking, all at once; each
    // step goes on when the server's answer has come in.
    for (unsigned i = 1; i < kLanes; ++i) {
      Lane& l = impl_->lanes[i];
      if (state[i] == State::Unused && open_lanes) {
        l.channel = ssh_channel_new(session_);
        set_state(i, l.channel ? State::Opening : State::Failed);
      }
      int rc = SSH_AGAIN;
      if (state[i] == State::Opening) {
        rc = ssh_channel_open_session(l.channel);
        if (rc == SSH_OK) set_state(i, State::Requesting);
      }
      if (state[i] == State::Requesting) {
        rc = ssh_channel_request_subsystem(l.channel, "sftp");
        if (rc == SSH_OK) set_state(i, State::Open);
      }
      if (rc == SSH_ERROR) {
        // A refusal leaves the session as it was; a broken session ends the connection.
        if (!ssh_is_connected(session_)) {
          fail_all(std::string("I/O: ") + ssh_get_error(session_));
          return;
        }
        set_state(i, State::Failed);
      }
    }
    // Hand libssh as much as each server window takes now. A write that takes nothing while the
    // window is open (a key exchange in progress) waits for the server's next packet.
    bool write_stalled = false;
    for (unsigned i = 0; i < kLanes; ++i) {
      if (state[i] != State::Open) continue;
      Flow& f = flows[i];
      ssh_channel ch = impl_->lanes[i].channel;
      for (;;) {
        if (f.woff == f.wbuf.size()) {
          refill(f);
          if (f.wbuf.empty()) break;
        }
        const std::uint32_t window = ssh_channel_window_size(ch);
        if (window == 0) break;
        // libssh's own packet framing makes its socket count grow a little faster than what it was
        // handed, so the estimate of what it holds unsent is low; it starts afresh whenever libssh
        // holds nothing.
        auto unsent_full = [&] {
          if (!(ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
            handed = 0;
            sent_mark = socket_bytes.out_bytes;
          }
          return handed > socket_bytes.out_bytes - sent_mark + kUnsentCap;
        };
        if (unsent_full()) {
          (void)ssh_blocking_flush(session_, 0);  // what the socket takes now, without waiting
          if (unsent_full()) {
            write_stalled = true;  // waits in poll for room on the socket
            break;
          }
        }
        const auto want = std::uint32_t(std::min<std::size_t>(f.wbuf.size() - f.woff, window));
        const int n = ssh_channel_write(ch, f.wbuf.data() + f.woff, want);
        if (n == SSH_ERROR) {
          if (lost(i, std::string("I/O: ") + ssh_get_error(session_))) return;
          break;
        }
        f.woff += std::size_t(n);
        handed += std::uint64_t(n);
        if (n == 0) write_stalled = true;
        if (std::uint32_t(n) < want) break;
      }
    }
    // Drain what libssh has buffered or can read without waiting, on every channel, until a whole
    // round takes nothing and the socket gave nothing more: bytes libssh reads off the socket for
    // one channel while serving another would never make the socket readable again.
    for (;;) {
      const std::uint64_t socket_before = socket_bytes.in_bytes;
      bool got = false;
      bool ended = false;
      for (unsigned i = 0; i < kLanes; ++i) {
        if (state[i] != State::Open) continue;
        Flow& f = flows[i];
        ssh_channel ch = impl_->lanes[i].channel;
        for (;;) {
          int n;
          if (i == 0 && f.since_grow >= kReceiveWindow / 2) {
            // Asking for more than the window holds is the one public way to make libssh send a
            // window adjustment of our size; with a zero time-out it only takes what has arrived.
            char* dst = f.in.room(kReceiveWindow);
            n = ssh_channel_read_timeout(ch, dst, kReceiveWindow, 0, 0);
            f.since_grow = 0;
          } else {
            char* dst = f.in.room(256 * 1024);
            const auto space = std::uint32_t(std::min<std::size_t>(f.in.free_space(), UINT32_MAX));
            n = ssh_channel_read_nonblocking(ch, dst, space, 0);
          }
          if (n > 0) {
            f.in.commit(std::size_t(n));
            f.since_grow += std::uint64_t(n);
            got = true;
            continue;
          }
          if (n == SSH_ERROR) {
            if (lost(i, std::string("I/O: ") + ssh_get_error(session_))) return;
          }
          break;
        }
        if (state[i] == State::Open && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch))) ended = true;
      }
      if (got) continue;
      if (socket_bytes.in_bytes != socket_before && !ended) continue;  // part of a packet came in
      break;
    }
    // Dispatch every complete packet.
    for (unsigned i = 0; i < kLanes; ++i) {
      if (state[i] != State::Open) continue;
      Flow& f = flows[i];
      for (;;) {
        auto framed = take_reply({f.in.data(), f.in.size()});
        if (!framed) {
          if (lost(i, std::move(framed.error().text))) return;
          break;
        }
        if (!*framed) break;
        f.in.consume((*framed)->used);
        std::shared_ptr<Pending> waiter;
        {
          std::lock_guard lk(impl_->m);
          if ((*framed)->reply.type == FXP_VERSION) {
            waiter = std::move(impl_->lanes[i].init);
          } else if (auto it = impl_->pending.find((*framed)->id);
                     it != impl_->pending.end() && it->second->lane == i) {
            waiter = std::move(it->second);
            impl_->pending.erase(it);
            impl_->removing.erase((*framed)->id);
          }
        }
        if (waiter) waiter->complete(std::move((*framed)->reply));
      }
      // The replies that came before the end were delivered above; the rest can never come.
      ssh_channel ch = impl_->lanes[i].channel;
      if (state[i] == State::Open && (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)))
        if (lost(i, "I/O: the server closed the SFTP channel")) return;
    }
    // Go round again at once while there is something to write and room for it (the drain may
    // just have opened a window); otherwise wait for the server, for room on the socket when
    // libssh holds unsent bytes, or for a new request.
    bool writable = false;  // a channel with something to write has window left
    for (unsigned i = 0; i < kLanes; ++i)
      if (state[i] == State::Open && flows[i].has_data() &&
          ssh_channel_window_size(impl_->lanes[i].channel) > 0)
        writable = true;
    if (writable && !write_stalled) continue;
    {
      std::lock_guard lk(impl_->m);
      bool fresh = impl_->lanes_wanted;
      for (unsigned i = 0; i < kLanes; ++i)
        if (impl_->lanes[i].state == State::Open && !impl_->lanes[i].out.empty() && !flows[i].has_data())
          fresh = true;
      if (fresh) continue;
      impl_->sleeping = true;
    }
    short events = POLLIN;
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) events |= POLLOUT;
    pollfd fds[2] = {{fd, events, 0}, {impl_->wake, POLLIN, 0}};
    int pr = tunnel_ ? tunnel_->wait(fds, 2, 200) : ::poll(fds, 2, 200);
    {
      std::lock_guard lk(impl_->m);
      impl_->sleeping = false;
    }
    if (pr > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t v;
      (void)!::read(impl_->wake, &v, sizeof v);
    }
  }
}

std::shared_ptr<Client::Pending> Client::send(std::uint8_t type, std::string payload, unsigned lane) {
  if (type == FXP_INIT) {
    // The one request without an id.
    auto p = std::make_shared<Pending>();
    std::string pkt;
    put_u32(pkt, std::uint32_t(payload.size() + 1));
    pkt.push_back(char(type));
    pkt.append(payload);
    bool wake = false;
    {
      std::lock_guard lk(impl_->m);
      if (dead_) {
        std::string t = impl_->dead_text.empty() ? "I/O: the SFTP connection is closed" : impl_->dead_text;
        p->complete(std::unexpected(ClientError{std::nullopt, t}));
        return p;
      }
      p->id = 0;
      p->lane = lane;
      impl_->lanes[lane].init = p;
      impl_->lanes[lane].out.push_back(std::move(pkt));
      wake = impl_->sleeping;
    }
    if (wake) {
      std::uint64_t one = 1;
      (void)!::write(impl_->wake, &one, sizeof one);
    }
    return p;
  }
  std::string frame;
  frame.reserve(kFrameHeader + payload.size());
  frame.resize(kFrameHeader);
  frame.append(payload);
  return send_framed(type, std::move(frame), lane);
}

std::shared_ptr<Client::Pending> Client::send_framed(std::uint8_t type, std::string frame, unsigned lane) {
  auto p = std::make_shared<Pending>();
  bool wake = false;
  {
    std::lock_guard lk(impl_->m);
    if (dead_) {
      std::string t = impl_->dead_text.empty() ? "I/O: the SFTP connection is closed" : impl_->dead_text;
      p->complete(std::unexpected(ClientError{std::nullopt, t}));
      return p;
    }
    p->id = impl_->next_id++;
    if (impl_->next_id == 0) impl_->next_id = 1;
    std::string head;
    put_u32(head, std::uint32_t(frame.size() - 4));
    head.push_back(char(type));
    put_u32(head, p->id);
    std::memcpy(frame.data(), head.data(), kFrameHeader);
    if (lane != 0 && !impl_->lanes[lane].serving) {
      p->complete(std::unexpected(ClientError{std::nullopt, "I/O: the server closed the SFTP channel"}));
      return p;
    }
    p->lane = lane;
    impl_->pending[p->id] = p;
    impl_->lanes[lane].out.push_back(std::move(frame));
    wake = impl_->sleeping;
  }
  if (wake) {
    std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
  return p;
}

void Client::withdraw(const std::deque<std::shared_ptr<Pending>>& requests, const std::string& text) {
  bool wake = false;
  {
    std::lock_guard lk(impl_->m);
    for (const auto& p : requests)
      if (p && p->id != 0) impl_->withdrawn.insert(p->id);
    impl_->withdrawn_text = text;
    wake = impl_->sleeping;
  }
  if (wake) {
    std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
}

CResult<Client::Reply> Client::wait(const std::shared_ptr<Pending>& p) {
  return *wait_unless(p, {});
}

std::optional<CResult<Client::Reply>> Client::wait_unless(const std::shared_ptr<Pending>& p,
                                                          const std::function<bool()>& go_on) {
  // A request is late once nothing has moved on the connection for the time-out (no reply, no
  // byte read, no byte taken by the socket), counted from when the request was queued or from the
  // last movement, whichever came later: a transfer keeps megabytes of requests in flight, and on
  // a slow link that moves steadily the last of them may wait far longer than the time-out for the
  // ones before it. A silent server stops all movement once the link's buffers are full.
  const auto& last = impl_->last_moved;
  auto deadline = [&] {
    const std::chrono::steady_clock::time_point heard{
        std::chrono::steady_clock::duration(last.load(std::memory_order_relaxed))};
    return std::max(p->sent, heard) + timeout_;
  };
  std::unique_lock lk(p->m);
  for (;;) {
    const auto until =
        go_on ? std::min(deadline(), std::chrono::steady_clock::now() + kStopCheck) : deadline();
    if (p->cv.wait_until(lk, until, [&] { return p->done; })) return std::move(p->result);
    if (go_on) {
      lk.unlock();
      const bool going = go_on();
      lk.lock();
      if (p->done) return std::move(p->result);
      if (!going) return std::nullopt;
    }
    if (std::chrono::steady_clock::now() < deadline()) continue;  // a reply came meanwhile, or a check
    lk.unlock();
    // The server stopped answering; every request queued after this one is as late, so the
    // connection is given up and all of them fail now instead of each running out its own time.
    fail_all("Timeout");
    lk.lock();
    if (!p->done) return CResult<Reply>(std::unexpected(ClientError{std::nullopt, "Timeout"}));
    return std::move(p->result);
  }
}

CResult<> Client::expect_ok(const CResult<Reply>& r) {
  return ok_reply(r);
}

CResult<> Client::handshake() {
  std::string v;
  put_u32(v, 3);
  auto r = call(FXP_INIT, v);
  if (!r) return std::unexpected(r.error());
  auto offer = version_reply(*r);
  if (!offer) return std::unexpected(offer.error());
  fsync_ = offer->fsync;
  posix_rename_ = offer->posix_rename;
  if (offer->limits) {
    std::string p;
    put_str(p, "limits@openssh.com");
    auto lr = call(FXP_EXTENDED, p);
    if (!lr) return std::unexpected(lr.error());
    auto limits = limits_reply(*lr);
    if (!limits) return std::unexpected(limits.error());
    limits_ = *limits;
    if (limits_.max_packet && limits_.max_packet < packet_size_)
      packet_size_ = std::uint32_t(limits_.max_packet);
  }
  return {};
}

namespace {
std::uint32_t request_size(std::uint64_t limit, std::uint32_t packet_size) {
  std::uint64_t c = limit ? std::min<std::uint64_t>(limit, kMaxChunk) : kFallbackChunk;
  // Leave room for the request's own header inside one packet.
  if (packet_size > 1024 && c > packet_size - 1024) c = packet_size - 1024;
  return std::uint32_t(std::max<std::uint64_t>(c, 1));
}
}  // namespace

std::uint32_t Client::read_chunk_size() const {
  return request_size(limits_.max_read, packet_size_);
}

std::uint32_t Client::write_chunk_size() const {
  return request_size(limits_.max_write, packet_size_);
}

std::uint32_t Client::chunk_size() const {
  return std::min(read_chunk_size(), write_chunk_size());
}

CResult<std::string> Client::realpath(std::string_view path) {
  std::string p;
  put_str(p, path);
  return name_reply(call(FXP_REALPATH, p));
}

CResult<Attrs> Client::stat(std::string_view path) {
  std::string p;
  put_str(p, path);
  return attrs_reply(call(FXP_STAT, p));
}

CResult<Attrs> Client::lstat(std::string_view path) {
  std::string p;
  put_str(p, path);
  return attrs_reply(call(FXP_LSTAT, p));
}

CResult<> Client::mkdir(std::string_view path) {
  std::string p;
  put_str(p, path);
  put_attrs(p, {});
  return expect_ok(call(FXP_MKDIR, p));
}

CResult<> Client::rmdir(std::string_view path) {
  std::string p;
  put_str(p, path);
  return expect_ok(call(FXP_RMDIR, p));
}

CResult<> Client::remove(std::string_view path) {
  std::string p;
  put_str(p, path);
  return expect_ok(call(FXP_REMOVE, p));
}

void Client::remove_detached(std::string_view path) {
  std::string p;
  put_str(p, path);
  auto sent = send(FXP_REMOVE, p);
  // Answered already (the pump took the reply out of `pending`), else on its way or never sent.
  std::lock_guard lk(impl_->m);
  if (impl_->pending.contains(sent->id))
    impl_->removing.emplace(sent->id, std::string(path));
  else if (sent->id == 0 || dead_)
    impl_->never_removed.emplace_back(path);
}

void Client::on_unremoved(std::function<void(std::vector<std::string>)> sink) {
  std::lock_guard lk(impl_->m);
  impl_->unremoved = std::move(sink);
}

CResult<> Client::rename(std::string_view from, std::string_view to) {
  std::string p;
  put_str(p, from);
  put_str(p, to);
  return expect_ok(call(FXP_RENAME, p));
}

CResult<> Client::posix_rename(std::string_view from, std::string_view to) {
  if (!posix_rename_)
    return std::unexpected(
        ClientError{Status::OpUnsupported, "Operation unsupported: posix-rename is not offered"});
  std::string p;
  put_str(p, "posix-rename@openssh.com");
  put_str(p, from);
  put_str(p, to);
  return expect_ok(call(FXP_EXTENDED, p));
}

void Client::close_detached(std::string handle, unsigned lane) {
  std::string p;
  put_str(p, handle);
  send(FXP_CLOSE, p, lane);
  // The handle limit is the main channel's server's; each extra channel has a server of its own.
  if (lane == 0) open_handles_.fetch_sub(1);
}

CResult<std::vector<DirEntry>> Client::list_dir(std::string_view path, const ListCap& cap) {
  if (limits_.max_handles && open_handles_.load() >= limits_.max_handles)
    return std::unexpected(ClientError{std::nullopt, "Limit exceeded: Handle limit reached"});
  std::string p;
  put_str(p, path);
  auto h = handle_reply(call(FXP_OPENDIR, p));
  if (!h) return std::unexpected(h.error());
  open_handles_.fetch_add(1);
  Handle handle(shared_from_this(), *h, true);
  std::vector<DirEntry> out;
  std::uint64_t name_bytes = 0;
  const auto until = std::chrono::steady_clock::now() + cap.time;
  for (std::size_t empty = 0;;) {
    std::string q;
    put_str(q, *h);
    auto r = call(FXP_READDIR, q);
    if (!r) return std::unexpected(r.error());
    const std::size_t before = out.size();
    auto ended = listing_reply(*r, cap, out, name_bytes);
    if (!ended) return std::unexpected(ended.error());
    if (*ended) break;
    if (out.size() == before && out.size() + ++empty > cap.entries)
      return std::unexpected(ClientError{std::nullopt, kListingTooLong});
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(ClientError{std::nullopt, kListingTooSlow});
  }
  if (auto c = handle.close(); !c) return std::unexpected(c.error());
  return out;
}

CResult<std::unique_ptr<Handle>> Client::open(std::string_view path, std::uint32_t flags,
                                              const Attrs& attrs) {
  if (limits_.max_handles && open_handles_.load() >= limits_.max_handles)
    return std::unexpected(ClientError{std::nullopt, "Limit exceeded: Handle limit reached"});
  return opened(0, path, send_open(0, path, flags, attrs));
}

std::shared_ptr<Client::Pending> Client::send_open(unsigned lane, std::string_view path, std::uint32_t flags,
                                                   const Attrs& attrs) {
  std::string p;
  put_str(p, path);
  put_u32(p, flags);
  put_attrs(p, attrs);
  return send(FXP_OPEN, p, lane);
}

CResult<std::unique_ptr<Handle>> Client::opened(unsigned lane, std::string_view path,
                                                const std::shared_ptr<Pending>& p) {
  auto h = handle_reply(wait(p));
  if (!h) return std::unexpected(h.error());
  if (lane == 0) open_handles_.fetch_add(1);
  return std::make_unique<Handle>(shared_from_this(), *h, false, std::string(path), lane);
}

CResult<std::string> Client::read_start(std::string_view path, std::uint64_t len) {
  auto h = open(path, kRead);
  if (!h) return std::unexpected(h.error());
  std::string out;
  while (out.size() < len) {
    const auto want = std::uint32_t(std::min<std::uint64_t>(read_chunk_size(), len - out.size()));
    std::string f;
    put_str(f, (*h)->raw());
    put_u64(f, out.size());
    put_u32(f, want);
    auto r = call(FXP_READ, f);
    if (!r) return std::unexpected(r.error());
    auto data = data_reply(*r, want);
    if (!data) return std::unexpected(data.error());
    if (data->empty()) break;  // the file ends early
    out.append(*data);
  }
  if (auto c = (*h)->close(); !c) return std::unexpected(c.error());
  return out;
}

CResult<> Client::close_together(std::vector<std::unique_ptr<Handle>>& handles) {
  std::vector<std::shared_ptr<Pending>> closing;
  for (auto& h : handles) {
    if (h->closed_) continue;
    h->closed_ = true;
    std::string p;
    put_str(p, h->handle_);
    closing.push_back(send(FXP_CLOSE, p, h->lane_));
    if (h->lane_ == 0) open_handles_.fetch_sub(1);
  }
  CResult<> first;
  for (auto& c : closing)
    if (auto r = expect_ok(wait(c)); !r && first) first = std::unexpected(r.error());
  return first;
}

CResult<std::vector<unsigned>> Client::stripe_lanes() {
  using State = Lane::State;
  std::lock_guard opening(impl_->lanes_open);
  if (!impl_->lanes_settled) {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    bool wake = false;
    {
      std::unique_lock lk(impl_->m);
      impl_->lanes_wanted = true;
      wake = impl_->sleeping;
    }
    if (wake) {
      std::uint64_t one = 1;
      (void)!::write(impl_->wake, &one, sizeof one);
    }
    std::vector<unsigned> open;
    {
      std::unique_lock lk(impl_->m);
      auto settled = [&] {
        if (dead_) return true;
        for (unsigned i = 1; i < kLanes; ++i) {
          const State st = impl_->lanes[i].state;
          if (st != State::Open && st != State::Failed) return false;
        }
        return true;
      };
      if (!impl_->lanes_cv.wait_until(lk, deadline, settled)) {
        // The server answers no channel request: it is as silent as a request that timed out.
        lk.unlock();
        fail_all("Timeout");
        return std::unexpected(ClientError{std::nullopt, "Timeout"});
      }
      if (dead_) {
        std::string t = impl_->dead_text.empty() ? "I/O: the SFTP connection is closed" : impl_->dead_text;
        return std::unexpected(ClientError{std::nullopt, t});
      }
      for (unsigned i = 1; i < kLanes; ++i)
        if (impl_->lanes[i].state == State::Open) open.push_back(i);
    }
    // SFTP starts on each channel as on the main one; the limits are the main server's, since the
    // same server runs behind every channel.
    std::vector<std::shared_ptr<Pending>> inits;
    std::string v;
    put_u32(v, 3);
    for (unsigned i : open) inits.push_back(send(FXP_INIT, v, i));
    for (std::size_t k = 0; k < open.size(); ++k) {
      auto r = wait(inits[k]);
      if (!r) {
        if (dead_) return std::unexpected(r.error());
        continue;
      }
      if (!version_reply(*r)) continue;
      std::lock_guard lk(impl_->m);
      if (impl_->lanes[open[k]].state == State::Open) impl_->lanes[open[k]].serving = true;
    }
    impl_->lanes_settled = true;
  }
  std::vector<unsigned> out;
  std::lock_guard lk(impl_->m);
  for (unsigned i = 1; i < kLanes; ++i)
    if (impl_->lanes[i].serving) out.push_back(i);
  return out;
}

CResult<std::uint64_t> Client::read_all(Handle& h, std::uint64_t max_bytes,
                                        const std::function<CResult<>(std::string_view)>& sink,
                                        const std::function<bool()>& go_on) {
  // Some servers read a file only forward and answer at most their own size per READ. Requests
  // larger than that come back short, and every request after a gap sends such a server back to
  // the file's start. So until the connection has shown the size its server answers, one request
  // goes out alone; a short answer that the file goes on after is that size, and every later
  // request asks for exactly it, in ascending order.
  std::uint32_t chunk = read_chunk_size();
  const std::uint32_t learned = answered_read_.load();
  if (learned != 0) chunk = std::min(chunk, learned);
  std::size_t depth = learned != 0 ? pipeline_depth(chunk) : 1;
  std::optional<std::uint32_t> suspect;  // a short answer not yet known to be the server's size
  struct Req {
    std::uint64_t offset;
    std::uint32_t len;
    std::shared_ptr<Pending> p;
  };
  std::deque<Req> inflight;
  bool stopped = false;    // `go_on` said no
  std::uint64_t next = 0;  // next offset to request
  std::uint64_t done = 0;  // bytes handed to the sink
  bool eof = false;
  auto issue = [&] {
    while (!eof && inflight.size() < depth && next < max_bytes) {
      std::uint32_t len = std::uint32_t(std::min<std::uint64_t>(chunk, max_bytes - next));
      std::string f(kFrameHeader, '\0');
      put_str(f, h.raw());
      put_u64(f, next);
      put_u32(f, len);
      inflight.push_back({next, len, send_framed(FXP_READ, std::move(f))});
      next += len;
    }
  };
  // Waits out requests already sent, so late replies never land on a reused handle.
  auto drain = [&] {
    for (auto& r : inflight) (void)wait(r.p);
    inflight.clear();
  };
  // Gives up the requests on their way instead: the copy is stopped, and on a slow or silent link
  // their answers could take as long as the whole pipeline. Those not yet sent never go.
  auto abandon = [&] {
    std::deque<std::shared_ptr<Pending>> left;
    for (auto& r : inflight) left.push_back(r.p);
    withdraw(left, kReadStopped);
    inflight.clear();
  };
  auto settle = [&](std::uint32_t size) {
    chunk = size;
    answered_read_.store(size);
    depth = pipeline_depth(chunk);
  };
  // The oldest request's reply, kept in `slot`, and the data it carries; `asked` is what it asked for.
  auto take = [&](CResult<Reply>& slot, std::uint32_t& asked) -> CResult<std::string_view> {
    Req req = std::move(inflight.front());
    inflight.pop_front();
    asked = req.len;
    if (!go_on) {
      slot = wait(req.p);
    } else if (auto got = wait_unless(req.p, go_on)) {
      slot = std::move(*got);
    } else {
      stopped = true;
      return std::unexpected(ClientError{std::nullopt, kReadStopped});
    }
    if (!slot) return std::unexpected(slot.error());
    return data_reply(*slot, req.len);
  };
  CResult<Reply> reply, next_reply;
  issue();
  while (!inflight.empty()) {
    std::uint32_t asked = 0;
    auto piece = take(reply, asked);
    if (!piece) {
      stopped ? abandon() : drain();
      return std::unexpected(piece.error());
    }
    const std::string_view data = *piece;
    if (data.empty()) {
      eof = true;
      drain();
      break;
    }
    // The file goes on after a short answer: that answer was the most this server gives at once.
    if (suspect) {
      settle(std::clamp(*suspect, kMinReadChunk, chunk));
      suspect.reset();
    }
    const bool short_read = data.size() < asked;
    if (!short_read && asked == chunk && answered_read_.load() == 0) settle(chunk);
    // Top the pipeline up before handing the piece over, so the server is busy while the sink
    // writes.
    if (!short_read) issue();
    if (auto s = sink(data); !s) {
      abandon();
      return std::unexpected(s.error());
    }
    done += data.size();
    if (short_read) {
      // A short read is the end of the file, or the later requests started past a gap. Asking
      // again from here would send a forward-only server back to the file's start, so when the
      // next reply says the file has ended and the file's size agrees, the copy is complete.
      if (!inflight.empty()) {
        std::uint32_t later = 0;
        auto beyond = take(next_reply, later);
        if (!beyond) {
          stopped ? abandon() : drain();
          return std::unexpected(beyond.error());
        }
        if (beyond->empty()) {
          std::string f;
          put_str(f, h.raw());
          auto size = attrs_reply(call(FXP_FSTAT, f));
          if (size && size->size && *size->size == done) {
            eof = true;
            drain();
            break;
          }
        }
      }
      // A gap: drop what is in flight and go on from here with one request, which tells the end
      // of the file from the server's own size.
      drain();
      next = done;
      suspect = std::uint32_t(data.size());
      depth = 1;
    }
    issue();
  }
  return done;
}

CResult<std::uint64_t> Client::write_all(
    Handle& h, const std::function<CResult<std::size_t>(char*, std::size_t)>& source, std::uint64_t size_hint,
    const std::function<bool(std::uint64_t)>& acked, std::string* doubted) {
  const std::uint32_t chunk = write_chunk_size();
  const std::size_t depth = pipeline_depth(chunk);
  std::uint64_t offset = 0;
  // Builds the WRITE request of the source's next piece for `way` at `offset`: frame room, handle
  // string, offset, data length, and the data read in place. Gives the piece's size, 0 at the end.
  auto fill = [&](const Handle& way, std::string& frame) -> CResult<std::size_t> {
    const std::string& handle = way.raw();
    const std::size_t head = kFrameHeader + 4 + handle.size() + 8 + 4;
    CResult<std::size_t> n = 0;
    frame.resize_and_overwrite(head + chunk, [&](char* buf, std::size_t) -> std::size_t {
      n = source(buf + head, chunk);
      if (!n || *n == 0) return 0;
      if (*n > chunk) {
        n = std::unexpected(ClientError{std::nullopt, "I/O: the source returned more bytes than asked for"});
        return 0;
      }
      char* q = buf + kFrameHeader;
      store_u32(q, std::uint32_t(handle.size()));
      std::memcpy(q + 4, handle.data(), handle.size());
      q += 4 + handle.size();
      store_u32(q, std::uint32_t(offset >> 32));
      store_u32(q + 4, std::uint32_t(offset));
      store_u32(q + 8, std::uint32_t(*n));
      return head + *n;
    });
    return n;
  };
  std::deque<std::shared_ptr<Pending>> inflight;
  // The byte count of each request in flight, in the same order, and the bytes acknowledged.
  std::deque<std::uint64_t> sizes;
  std::uint64_t done = 0;
  std::optional<ClientError> failure;
  // Stopped by `acked`: the requests still on their way are not awaited.
  bool stopped = false;
  auto stop = [&] {
    failure = ClientError{std::nullopt, "the write was stopped"};
    stopped = true;
  };
  auto settle_front = [&] {
    std::optional<CResult<Reply>> got;
    if (acked && !failure)
      got = wait_unless(inflight.front(), [&] { return acked(done); });
    else
      got = wait(inflight.front());
    if (!got) {
      stop();
      return;
    }
    auto r = expect_ok(*got);
    inflight.pop_front();
    if (!sizes.empty()) {
      done += sizes.front();
      sizes.pop_front();
    }
    if (!r && !failure) failure = r.error();
    if (r && acked && !failure && !acked(done)) stop();
  };

  // The frames of the out-of-order question, kept to be written again and checked.
  std::vector<std::string> probe_frames;
  auto piece_of = [&](const std::string& frame) {
    return std::string_view(frame).substr(kFrameHeader + 4 + h.raw().size() + 12);
  };
  bool stripe = size_hint >= kStripeFrom && h.lane() == 0 && !h.path().empty() && out_of_order_.load() >= 0;
  if (stripe && out_of_order_.load() == 0) {
    // Spreading a file over channels writes it out of offset order, which some servers refuse
    // ("Illegal seek"). The connection's first such upload asks: its second piece goes first, alone.
    std::string first, second;
    auto n0 = fill(h, first);
    if (!n0) return std::unexpected(n0.error());
    if (*n0 == 0) return std::uint64_t(0);
    offset = *n0;
    auto n1 = fill(h, second);
    if (!n1) {
      failure = n1.error();
    } else if (*n1 == 0) {
      inflight.push_back(send_framed(FXP_WRITE, std::move(first)));
      sizes.push_back(*n0);
    } else {
      std::string again = second;
      probe_frames = {first, second};
      auto ahead = expect_ok(wait(send_framed(FXP_WRITE, std::move(second))));
      if (!ahead && dead_) return std::unexpected(ahead.error());
      out_of_order_.store(ahead ? 1 : -1);
      stripe = bool(ahead);
      if (ahead) done += *n1;
      inflight.push_back(send_framed(FXP_WRITE, std::move(first)));
      sizes.push_back(*n0);
      // Refused ahead of its turn: the piece goes again in order, and the file in one stream.
      if (!ahead) {
        inflight.push_back(send_framed(FXP_WRITE, std::move(again)));
        sizes.push_back(*n1);
      }
      offset += *n1;
    }
    // Every piece of the question is answered before anything else happens to the file.
    while (!inflight.empty() && !stopped) settle_front();
    if (stopped || failure) return std::unexpected(*failure);
    if (*n1 == 0) return offset;
  }
  // The handles the chunks go round: the caller's, then the same file opened on each extra channel.
  std::vector<Handle*> ways{&h};
  std::vector<std::unique_ptr<Handle>> extra;
  if (stripe) {
    auto lanes = stripe_lanes();
    if (!lanes) return std::unexpected(lanes.error());
    // Neither created nor truncated: the caller's open made the file, and these only add writers.
    // All at once, since through a jump host each answer takes a longer round trip.
    std::vector<std::shared_ptr<Pending>> opening;
    for (unsigned lane : *lanes) opening.push_back(send_open(lane, h.path(), kWrite, {}));
    for (std::size_t k = 0; k < opening.size(); ++k) {
      auto o = opened((*lanes)[k], h.path(), opening[k]);
      if (!o) {
        if (dead_) return std::unexpected(o.error());
        continue;
      }
      ways.push_back(o->get());
      extra.push_back(std::move(*o));
    }
    // What the question wrote before the other handles opened goes again, now that they are open.
    if (!extra.empty())
      for (const auto& frame : probe_frames) {
        inflight.push_back(send_framed(FXP_WRITE, frame));
        sizes.push_back(0);
      }
  }
  for (std::size_t k = 0;; ++k) {
    const Handle& way = *ways[k % ways.size()];
    std::string frame;
    auto n = fill(way, frame);
    if (!n) {
      failure = n.error();
      // A source that gave up because the caller is stopping is a stop as by `acked`: the writes on
      // their way are not awaited, which on a frozen server would take the whole time-out.
      if (acked && !acked(done)) stopped = true;
      break;
    }
    if (*n == 0) break;
    inflight.push_back(send_framed(FXP_WRITE, std::move(frame), way.lane()));
    sizes.push_back(*n);
    offset += *n;
    while (inflight.size() >= depth && !failure) settle_front();
    if (failure) break;
  }
  // Stopped or failed: what has not reached the link yet is not sent at all.
  if (failure) withdraw(inflight, failure->text);
  while (!inflight.empty() && !stopped) settle_front();
  if (stopped) return std::unexpected(*failure);  // the extra handles close behind their writes
  // Every write on the extra channels is acknowledged; closing their handles is the last thing
  // those servers do with the file before the caller goes on with it on the main channel.
  const bool spread = !extra.empty();
  if (auto c = close_together(extra); !c && !failure) failure = c.error();
  if (failure) return std::unexpected(*failure);
  if (doubted) {
    doubted->clear();
    for (const auto& frame : probe_frames) doubted->append(piece_of(frame));
  }
  if (spread) {
    std::string f;
    put_str(f, h.raw());
    auto st = attrs_reply(call(FXP_FSTAT, f));
    if (!st) return std::unexpected(st.error());
    if (st->size && *st->size != offset)
      return std::unexpected(ClientError{
          std::nullopt, fmt::format("the server holds {} of the {} bytes written", *st->size, offset)});
  }
  return offset;
}

CResult<> Client::fsync(Handle& h) {
  if (!fsync_)
    return std::unexpected(ClientError{Status::OpUnsupported, "Operation unsupported: fsync is not offered"});
  std::string p;
  put_str(p, "fsync@openssh.com");
  put_str(p, h.raw());
  return expect_ok(call(FXP_EXTENDED, p));
}

Handle::~Handle() {
  if (!closed_ && client_) client_->close_detached(handle_, lane_);
}

CResult<> Handle::close() {
  if (closed_) return {};
  closed_ = true;
  std::string p;
  put_str(p, handle_);
  auto r = client_->expect_ok(client_->wait(client_->send(FXP_CLOSE, p, lane_)));
  if (lane_ == 0) client_->open_handles_.fetch_sub(1);
  (void)dir_;
  return r;
}

}  // namespace sftp
