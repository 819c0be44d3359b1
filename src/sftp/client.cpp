#include "sftp/client.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace sftp {

namespace {

enum : std::uint8_t {
  FXP_INIT = 1,
  FXP_VERSION = 2,
  FXP_OPEN = 3,
  FXP_CLOSE = 4,
  FXP_READ = 5,
  FXP_WRITE = 6,
  FXP_LSTAT = 7,
  FXP_OPENDIR = 11,
  FXP_READDIR = 12,
  FXP_REMOVE = 13,
  FXP_MKDIR = 14,
  FXP_RMDIR = 15,
  FXP_REALPATH = 16,
  FXP_STAT = 17,
  FXP_RENAME = 18,
  FXP_STATUS = 101,
  FXP_HANDLE = 102,
  FXP_DATA = 103,
  FXP_NAME = 104,
  FXP_ATTRS = 105,
  FXP_EXTENDED = 200,
  FXP_EXTENDED_REPLY = 201,
};

constexpr std::uint32_t ATTR_SIZE = 0x1, ATTR_UIDGID = 0x2, ATTR_PERMISSIONS = 0x4, ATTR_ACMODTIME = 0x8,
                        ATTR_EXTENDED = 0x80000000u;
// A reply longer than this is a broken stream, not a packet.
constexpr std::uint32_t kMaxIncoming = 16u * 1024 * 1024;
constexpr std::size_t kPipelineDepth = 128;

void put_u32(std::string& s, std::uint32_t v) {
  char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}
void put_u64(std::string& s, std::uint64_t v) {
  put_u32(s, std::uint32_t(v >> 32));
  put_u32(s, std::uint32_t(v));
}
void put_str(std::string& s, std::string_view v) {
  put_u32(s, std::uint32_t(v.size()));
  s.append(v);
}
std::uint32_t be32(const char* p) {
  auto u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

void put_attrs(std::string& s, const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= ATTR_SIZE;
  if (a.uid && a.gid) flags |= ATTR_UIDGID;
  if (a.permissions) flags |= ATTR_PERMISSIONS;
  if (a.atime && a.mtime) flags |= ATTR_ACMODTIME;
  put_u32(s, flags);
  if (flags & ATTR_SIZE) put_u64(s, *a.size);
  if (flags & ATTR_UIDGID) put_u32(s, *a.uid), put_u32(s, *a.gid);
  if (flags & ATTR_PERMISSIONS) put_u32(s, *a.permissions);
  if (flags & ATTR_ACMODTIME) put_u32(s, *a.atime), put_u32(s, *a.mtime);
}

struct Reader {
  std::string_view d;
  bool ok = true;
  std::uint32_t u32() {
    if (d.size() < 4) return ok = false, 0;
    auto v = be32(d.data());
    d.remove_prefix(4);
    return v;
  }
  std::uint64_t u64() {
    std::uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string_view str() {
    auto n = u32();
    if (!ok || d.size() < n) return ok = false, std::string_view{};
    auto v = d.substr(0, n);
    d.remove_prefix(n);
    return v;
  }
  Attrs attrs() {
    Attrs a;
    auto flags = u32();
    if (flags & ATTR_SIZE) a.size = u64();
    if (flags & ATTR_UIDGID) a.uid = u32(), a.gid = u32();
    if (flags & ATTR_PERMISSIONS) a.permissions = u32();
    if (flags & ATTR_ACMODTIME) a.atime = u32(), a.mtime = u32();
    if (flags & ATTR_EXTENDED) {
      auto n = u32();
      for (std::uint32_t i = 0; ok && i < n; ++i) str(), str();
    }
    return a;
  }
};

const char* status_name(std::uint32_t code) {
  static const char* names[] = {"Ok",           "Eof",           "No such file",     "Permission denied",    "Failure",
                                "Bad message",  "No connection", "Connection lost", "Operation unsupported"};
  return code < 9 ? names[code] : "Unknown status";
}

ClientError unexpected() { return {std::nullopt, "Unexpected packet"}; }
ClientError malformed() { return {std::nullopt, "malformed reply"}; }

ClientError status_error(const Client::Reply& r) {
  Reader rd{r.body};
  auto code = rd.u32();
  auto msg = rd.str();
  if (!rd.ok) return malformed();
  return {Status(code), std::string(status_name(code)) + ": " + std::string(msg)};
}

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
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  CResult<Reply> result;
};

struct Client::Impl {
  std::mutex m;
  std::deque<std::string> out;
  std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> pending;
  std::uint32_t next_id = 1;
  int wake = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  std::string dead_text;
};

Client::Client(ssh_session s, ssh_channel c, std::shared_ptr<void> keep, std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()), session_(s), channel_(c), keep_(std::move(keep)), timeout_(timeout) {
  impl_->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Client::~Client() {
  impl_->stop = true;
  if (impl_->wake >= 0) {
    std::uint64_t one = 1;
    (void)!::write(impl_->wake, &one, sizeof one);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  if (channel_) {
    if (ssh_channel_is_open(channel_)) ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  if (impl_->wake >= 0) ::close(impl_->wake);
}

CResult<std::shared_ptr<Client>> Client::start(ssh_session session, ssh_channel channel, std::shared_ptr<void> keep,
                                               std::chrono::milliseconds timeout) {
  std::shared_ptr<Client> c(new Client(session, channel, std::move(keep), timeout));
  if (c->impl_->wake < 0) return std::unexpected(ClientError{std::nullopt, "I/O: could not create a wake-up handle"});
  c->impl_->thread = std::thread([raw = c.get()] { raw->pump(); });
  if (auto r = c->handshake(); !r) return std::unexpected(r.error());
  return c;
}

void Client::fail_all(std::string text) {
  std::unordered_map<std::uint32_t, std::shared_ptr<Pending>> failing;
  {
    std::lock_guard lk(impl_->m);
    dead_ = true;
    if (impl_->dead_text.empty()) impl_->dead_text = text;
    failing.swap(impl_->pending);
    impl_->out.clear();
  }
  for (auto& [id, p] : failing) p->complete(std::unexpected(ClientError{std::nullopt, text}));
}

void Client::pump() {
  std::string in;
  std::vector<char> buf(256 * 1024);
  const socket_t fd = ssh_get_fd(session_);
  while (!impl_->stop) {
    std::deque<std::string> out;
    {
      std::lock_guard lk(impl_->m);
      out.swap(impl_->out);
    }
    for (auto& pkt : out) {
      std::size_t off = 0;
      while (off < pkt.size()) {
        int n = ssh_channel_write(channel_, pkt.data() + off, std::uint32_t(pkt.size() - off));
        if (n == SSH_ERROR) {
          fail_all(std::string("I/O: ") + ssh_get_error(session_));
          return;
        }
        off += std::size_t(n);
      }
    }
    // Drain what libssh has buffered or can read without waiting.
    for (;;) {
      int n = ssh_channel_read_nonblocking(channel_, buf.data(), std::uint32_t(buf.size()), 0);
      if (n > 0) {
        in.append(buf.data(), std::size_t(n));
        continue;
      }
      if (n == SSH_ERROR) {
        fail_all(std::string("I/O: ") + ssh_get_error(session_));
        return;
      }
      if (n == SSH_EOF || ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
        // Deliver what came before the end, then fail the rest.
        n = 0;
        if (in.empty()) {
          fail_all("I/O: the server closed the SFTP channel");
          return;
        }
      }
      break;
    }
    // Dispatch every complete packet.
    std::size_t pos = 0;
    while (in.size() - pos >= 4) {
      std::uint32_t len = be32(in.data() + pos);
      if (len < 1 || len > kMaxIncoming) {
        fail_all("Bad message: reply length out of range");
        return;
      }
      if (in.size() - pos - 4 < len) break;
      const char* p = in.data() + pos + 4;
      Reply r;
      r.type = std::uint8_t(p[0]);
      std::uint32_t id = 0;
      if (r.type == FXP_VERSION) {
        r.body.assign(p + 1, len - 1);
      } else if (len >= 5) {
        id = be32(p + 1);
        r.body.assign(p + 5, len - 5);
      } else {
        fail_all("Bad message: short reply");
        return;
      }
      pos += 4 + len;
      std::shared_ptr<Pending> waiter;
      {
        std::lock_guard lk(impl_->m);
        auto it = impl_->pending.find(id);
        if (it != impl_->pending.end()) {
          waiter = std::move(it->second);
          impl_->pending.erase(it);
        }
      }
      if (waiter) waiter->complete(std::move(r));
    }
    if (pos) in.erase(0, pos);
    if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
      fail_all("I/O: the server closed the SFTP channel");
      return;
    }
    bool more_out;
    {
      std::lock_guard lk(impl_->m);
      more_out = !impl_->out.empty();
    }
    if (more_out) continue;
    pollfd fds[2] = {{fd, POLLIN, 0}, {impl_->wake, POLLIN, 0}};
    int pr = ::poll(fds, 2, 200);
    if (pr > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t v;
      (void)!::read(impl_->wake, &v, sizeof v);
    }
  }
}

std::shared_ptr<Client::Pending> Client::send(std::uint8_t type, std::string payload) {
  auto p = std::make_shared<Pending>();
  std::string pkt;
  pkt.reserve(payload.size() + 9);
  {
    std::lock_guard lk(impl_->m);
    if (dead_) {
      std::string t = impl_->dead_text.empty() ? "I/O: the SFTP connection is closed" : impl_->dead_text;
      p->complete(std::unexpected(ClientError{std::nullopt, t}));
      return p;
    }
    if (type == FXP_INIT) {
      p->id = 0;
      put_u32(pkt, std::uint32_t(payload.size() + 1));
      pkt.push_back(char(type));
    } else {
      p->id = impl_->next_id++;
      if (impl_->next_id == 0) impl_->next_id = 1;
      put_u32(pkt, std::uint32_t(payload.size() + 5));
      pkt.push_back(char(type));
      put_u32(pkt, p->id);
    }
    pkt.append(payload);
    impl_->pending[p->id] = p;
    impl_->out.push_back(std::move(pkt));
  }
  std::uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  return p;
}

CResult<Client::Reply> Client::wait(const std::shared_ptr<Pending>& p) {
  std::unique_lock lk(p->m);
  if (!p->cv.wait_for(lk, timeout_, [&] { return p->done; })) {
    lk.unlock();
    {
      std::lock_guard g(impl_->m);
      impl_->pending.erase(p->id);
    }
    lk.lock();
    if (!p->done) return std::unexpected(ClientError{std::nullopt, "Timeout"});
  }
  return std::move(p->result);
}

CResult<> Client::expect_ok(const CResult<Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type != FXP_STATUS) return std::unexpected(unexpected());
  auto e = status_error(*r);
  if (e.status == Status::Ok) return {};
  return std::unexpected(e);
}

CResult<> Client::handshake() {
  std::string v;
  put_u32(v, 3);
  auto r = call(FXP_INIT, v);
  if (!r) return std::unexpected(r.error());
  if (r->type != FXP_VERSION) return std::unexpected(unexpected());
  Reader rd{r->body};
  rd.u32();
  bool limits = false;
  while (rd.ok && !rd.d.empty()) {
    auto name = rd.str();
    auto data = rd.str();
    if (!rd.ok) break;
    if (name == "hardlink@openssh.com" && data == "1") hardlink_ = true;
    if (name == "fsync@openssh.com" && data == "1") fsync_ = true;
    if (name == "statvfs@openssh.com" && data == "2") statvfs_ = true;
    if (name == "limits@openssh.com" && data == "1") limits = true;
  }
  if (!rd.ok) return std::unexpected(malformed());
  if (limits) {
    std::string p;
    put_str(p, "limits@openssh.com");
    auto lr = call(FXP_EXTENDED, p);
    if (!lr) return std::unexpected(lr.error());
    if (lr->type != FXP_EXTENDED_REPLY) return std::unexpected(unexpected());
    Reader l{lr->body};
    limits_.max_packet = l.u64();
    limits_.max_read = l.u64();
    limits_.max_write = l.u64();
    limits_.max_handles = l.u64();
    if (!l.ok) return std::unexpected(malformed());
    if (limits_.max_packet && limits_.max_packet < packet_size_) packet_size_ = std::uint32_t(limits_.max_packet);
  }
  return {};
}

std::uint32_t Client::chunk_size() const {
  std::uint64_t c = 64 * 1024;
  if (limits_.max_read && limits_.max_read < c) c = limits_.max_read;
  if (limits_.max_write && limits_.max_write < c) c = limits_.max_write;
  // Leave room for the request's own header inside one packet.
  if (packet_size_ > 1024 && c > packet_size_ - 1024) c = packet_size_ - 1024;
  return std::uint32_t(c);
}

CResult<std::string> Client::realpath(std::string_view path) {
  std::string p;
  put_str(p, path);
  auto r = call(FXP_REALPATH, p);
  if (!r) return std::unexpected(r.error());
  if (r->type == FXP_STATUS) return std::unexpected(status_error(*r));
  if (r->type != FXP_NAME) return std::unexpected(unexpected());
  Reader rd{r->body};
  auto count = rd.u32();
  if (!rd.ok) return std::unexpected(malformed());
  if (count == 0) return std::unexpected(ClientError{std::nullopt, "no file"});
  auto name = rd.str();
  if (!rd.ok) return std::unexpected(malformed());
  return std::string(name);
}

namespace {
CResult<Attrs> attrs_reply(const CResult<Client::Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type == FXP_STATUS) return std::unexpected(status_error(*r));
  if (r->type != FXP_ATTRS) return std::unexpected(unexpected());
  Reader rd{r->body};
  auto a = rd.attrs();
  if (!rd.ok) return std::unexpected(malformed());
  return a;
}
}  // namespace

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
  send(FXP_REMOVE, p);
}

CResult<> Client::rename(std::string_view from, std::string_view to) {
  std::string p;
  put_str(p, from);
  put_str(p, to);
  return expect_ok(call(FXP_RENAME, p));
}

void Client::close_detached(std::string handle) {
  std::string p;
  put_str(p, handle);
  send(FXP_CLOSE, p);
  open_handles_.fetch_sub(1);
}

namespace {
CResult<std::string> handle_reply(const CResult<Client::Reply>& r) {
  if (!r) return std::unexpected(r.error());
  if (r->type == FXP_STATUS) return std::unexpected(status_error(*r));
  if (r->type != FXP_HANDLE) return std::unexpected(unexpected());
  Reader rd{r->body};
  auto h = rd.str();
  if (!rd.ok) return std::unexpected(malformed());
  return std::string(h);
}
}  // namespace

CResult<std::vector<DirEntry>> Client::list_dir(std::string_view path) {
  if (limits_.max_handles && open_handles_.load() >= limits_.max_handles)
    return std::unexpected(ClientError{std::nullopt, "Limit exceeded: Handle limit reached"});
  std::string p;
  put_str(p, path);
  auto h = handle_reply(call(FXP_OPENDIR, p));
  if (!h) return std::unexpected(h.error());
  open_handles_.fetch_add(1);
  Handle handle(shared_from_this(), *h, true);
  std::vector<DirEntry> out;
  for (;;) {
    std::string q;
    put_str(q, *h);
    auto r = call(FXP_READDIR, q);
    if (!r) return std::unexpected(r.error());
    if (r->type == FXP_STATUS) {
      auto e = status_error(*r);
      if (e.status == Status::Eof) break;
      return std::unexpected(e);
    }
    if (r->type != FXP_NAME) return std::unexpected(unexpected());
    Reader rd{r->body};
    auto count = rd.u32();
    for (std::uint32_t i = 0; rd.ok && i < count; ++i) {
      DirEntry e;
      e.name = std::string(rd.str());
      rd.str();  // long listing line
      e.attrs = rd.attrs();
      if (rd.ok) out.push_back(std::move(e));
    }
    if (!rd.ok) return std::unexpected(malformed());
  }
  if (auto c = handle.close(); !c) return std::unexpected(c.error());
  return out;
}

CResult<std::unique_ptr<Handle>> Client::open(std::string_view path, std::uint32_t flags, const Attrs& attrs) {
  if (limits_.max_handles && open_handles_.load() >= limits_.max_handles)
    return std::unexpected(ClientError{std::nullopt, "Limit exceeded: Handle limit reached"});
  std::string p;
  put_str(p, path);
  put_u32(p, flags);
  put_attrs(p, attrs);
  auto h = handle_reply(call(FXP_OPEN, p));
  if (!h) return std::unexpected(h.error());
  open_handles_.fetch_add(1);
  return std::make_unique<Handle>(shared_from_this(), *h, false);
}

CResult<std::uint64_t> Client::read_all(Handle& h, std::uint64_t max_bytes,
                                        const std::function<CResult<>(std::string_view)>& sink) {
  const std::uint32_t chunk = chunk_size();
  struct Req {
    std::uint64_t offset;
    std::uint32_t len;
    std::shared_ptr<Pending> p;
  };
  std::deque<Req> inflight;
  std::uint64_t next = 0;  // next offset to request
  std::uint64_t done = 0;  // bytes handed to the sink
  bool eof = false;
  auto issue = [&] {
    while (!eof && inflight.size() < kPipelineDepth && next < max_bytes) {
      std::uint32_t len = std::uint32_t(std::min<std::uint64_t>(chunk, max_bytes - next));
      std::string p;
      put_str(p, h.raw());
      put_u64(p, next);
      put_u32(p, len);
      inflight.push_back({next, len, send(FXP_READ, std::move(p))});
      next += len;
    }
  };
  // Waits out requests already sent, so late replies never land on a reused handle.
  auto drain = [&] {
    for (auto& r : inflight) (void)wait(r.p);
    inflight.clear();
  };
  issue();
  while (!inflight.empty()) {
    Req req = std::move(inflight.front());
    inflight.pop_front();
    auto r = wait(req.p);
    if (!r) {
      drain();
      return std::unexpected(r.error());
    }
    if (r->type == FXP_STATUS) {
      auto e = status_error(*r);
      if (e.status == Status::Eof) {
        eof = true;
        drain();
        break;
      }
      drain();
      return std::unexpected(e);
    }
    if (r->type != FXP_DATA) {
      drain();
      return std::unexpected(unexpected());
    }
    Reader rd{r->body};
    auto data = rd.str();
    if (!rd.ok || data.size() > req.len) {
      drain();
      return std::unexpected(malformed());
    }
    if (data.empty()) {
      eof = true;
      drain();
      break;
    }
    if (auto s = sink(data); !s) {
      drain();
      return std::unexpected(s.error());
    }
    done += data.size();
    if (data.size() < req.len) {
      // A short read: the later requests started past a gap. Drop them and go on from here.
      drain();
      next = done;
    }
    issue();
  }
  return done;
}

CResult<std::uint64_t> Client::write_all(Handle& h,
                                         const std::function<CResult<std::size_t>(char*, std::size_t)>& source) {
  const std::uint32_t chunk = chunk_size();
  std::vector<char> buf(chunk);
  std::deque<std::shared_ptr<Pending>> inflight;
  std::uint64_t offset = 0;
  std::optional<ClientError> failure;
  auto settle_front = [&] {
    auto r = expect_ok(wait(inflight.front()));
    inflight.pop_front();
    if (!r && !failure) failure = r.error();
  };
  for (;;) {
    auto n = source(buf.data(), buf.size());
    if (!n) {
      failure = n.error();
      break;
    }
    if (*n == 0) break;
    std::string p;
    p.reserve(*n + h.raw().size() + 20);
    put_str(p, h.raw());
    put_u64(p, offset);
    put_str(p, std::string_view(buf.data(), *n));
    inflight.push_back(send(FXP_WRITE, std::move(p)));
    offset += *n;
    while (inflight.size() >= kPipelineDepth && !failure) settle_front();
    if (failure) break;
  }
  while (!inflight.empty()) settle_front();
  if (failure) return std::unexpected(*failure);
  return offset;
}

CResult<> Client::fsync(Handle& h) {
  if (!fsync_) return std::unexpected(ClientError{Status::OpUnsupported, "Operation unsupported: fsync is not offered"});
  std::string p;
  put_str(p, "fsync@openssh.com");
  put_str(p, h.raw());
  return expect_ok(call(FXP_EXTENDED, p));
}

Handle::~Handle() {
  if (!closed_ && client_) client_->close_detached(handle_);
}

CResult<> Handle::close() {
  if (closed_) return {};
  closed_ = true;
  std::string p;
  put_str(p, handle_);
  auto r = client_->expect_ok(client_->call(FXP_CLOSE, p));
  client_->open_handles_.fetch_sub(1);
  (void)dir_;
  return r;
}

}  // namespace sftp
