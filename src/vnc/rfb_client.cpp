#include "vnc/rfb_client.hpp"

#include <fmt/format.h>
#include <openssl/des.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <stdexcept>

#include "util/bytes.hpp"
#include "util/frame_trace.hpp"

namespace vnc {
namespace {

// The reader waits for the session to drain this many parsed events before it reads more, so a
// fast server cannot grow memory without bound.
constexpr std::size_t kMaxQueuedEvents = 64;
// The whole handshake, a few short round trips, must be over within this time.
constexpr std::chrono::seconds kHandshakeLimit{10};
// A pixel buffer of the pool that is too small starts at this size and doubles as the pixels
// arrive, never past what the rectangle needs.
constexpr std::size_t kPixelSlice = 1u << 20;
// Raw pixels are read and converted in pieces of this size, small enough to be still in the cache
// when they are converted right after the read.
constexpr std::size_t kPixelPiece = 256u << 10;
// Clipboard and name texts larger than this are refused as garbage.
constexpr std::uint32_t kMaxText = 16u << 20;
// A desktop name or refusal reason is read in slices of this size, like pixels: its length prefix
// alone must not make every connection attempt reserve and clear up to kMaxText.
constexpr std::size_t kTextSlice = 64u << 10;

const char* kUnknownMessage = "Unkonw server message";
const char* kConnectError = "Connect error with unknown reason";

std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, static_cast<std::uint16_t>(x >> 16));
  put16(v, static_cast<std::uint16_t>(x));
}

std::uint8_t reverse_bits(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1u << i)) r |= static_cast<std::uint8_t>(0x80u >> i);
  return r;
}

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::vector<std::uint8_t> vnc_auth_response(const std::string& password, const std::uint8_t challenge[16]) {
  // VNC authentication uses the first 8 password bytes, zero padded, each byte bit-reversed, as a
  // DES key, and encrypts the two challenge blocks in ECB mode.
  DES_cblock key{};
  for (std::size_t i = 0; i < 8 && i < password.size(); ++i)
    key[i] = reverse_bits(static_cast<std::uint8_t>(password[i]));
  DES_key_schedule schedule;
  DES_set_key_unchecked(&key, &schedule);
  std::vector<std::uint8_t> out(16);
  for (int block = 0; block < 2; ++block) {
    DES_cblock in, res;
    std::memcpy(in, challenge + block * 8, 8);
    DES_ecb_encrypt(&in, &res, &schedule, DES_ENCRYPT);
    std::memcpy(out.data() + block * 8, res, 8);
  }
  return out;
}
#pragma GCC diagnostic pop

util::Result<void> RfbClient::read_exact(std::uint8_t* out, std::size_t n) {
  // The writer ends a wait inside a message that lasts past kMidMessageSilence.
  struct Watched {
    RfbClient& c;
    explicit Watched(RfbClient& client) : c(client) {
      if (c.in_message_) c.waiting_since_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    ~Watched() { c.waiting_since_.store(0); }
  };
  while (n > 0) {
    if (inpos_ == inend_) {
      // Sized once: resizing to each read's length would clear the whole buffer again on every
      // read, which costs more than the bytes of a short read.
      if (inbuf_.empty()) inbuf_.resize(64 * 1024);
      if (out && n >= inbuf_.size()) {
        // Pixels go straight where they belong rather than through the buffer.
        const Watched watched(*this);
        auto got = stream_->read_some({out, n});
        if (!got) return util::fail(got.error());
        if (*got == 0) return util::fail("the VNC server closed the connection");
        out += *got;
        n -= *got;
        continue;
      }
      inpos_ = inend_ = 0;
      const Watched watched(*this);
      auto got = stream_->read_some(inbuf_);
      if (!got) return util::fail(got.error());
      if (*got == 0) return util::fail("the VNC server closed the connection");
      inend_ = *got;
    }
    std::size_t take = std::min(n, inend_ - inpos_);
    if (out) {
      std::memcpy(out, inbuf_.data() + inpos_, take);
      out += take;
    }
    inpos_ += take;
    n -= take;
  }
  return {};
}

util::Result<void> RfbClient::read_growing(std::vector<std::uint8_t>& out, std::size_t n, std::size_t slice) {
  // The header only announces a size: memory is taken slice by slice as the bytes really arrive,
  // so a few bytes from a hostile server cannot reserve gigabytes.
  out.clear();
  out.reserve(std::min(n, slice));
  while (out.size() < n) {
    std::size_t take = std::min(n - out.size(), slice);
    std::size_t at = out.size();
    out.resize(at + take);
    BV_TRY_VOID(read_exact(out.data() + at, take));
  }
  return {};
}

namespace {
std::uint32_t opaque_rgba(std::uint32_t v) {
  return ((v & 0xffu) << 16) | (v & 0xff00u) | ((v >> 16) & 0xffu) | 0xff000000u;
}
}  // namespace

void to_opaque_rgba(std::span<std::uint8_t> pixels) {
  // One 32-bit word per pixel (the buffer is little-endian as the pixel format asked). This runs
  // over eight million bytes per whole screen: four pixels at a time, a block of fixed size the
  // compiler turns into vector instructions at the optimisation level of a release build (a plain
  // loop over every pixel stays scalar there, three to five times slower), then the rest one by one.
  const std::size_t n = pixels.size() / 4;
  std::uint8_t* p = pixels.data();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint32_t v[4];
    std::memcpy(v, p + 4 * i, sizeof v);
    for (auto& x : v) x = opaque_rgba(x);
    std::memcpy(p + 4 * i, v, sizeof v);
  }
  for (; i < n; ++i) {
    std::uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    v = opaque_rgba(v);
    std::memcpy(p + 4 * i, &v, 4);
  }
}

PixelBuffer PixelPool::take(std::size_t want, std::size_t fresh) {
  std::unique_ptr<PixelBuffer::Block> block;
  {
    std::lock_guard lk(mu_);
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      const bool fits = (*it)->capacity >= want;
      if (best == free_.end()) {
        best = it;
        continue;
      }
      const bool best_fits = (*best)->capacity >= want;
      if (fits ? (!best_fits || (*it)->capacity < (*best)->capacity)
               : (!best_fits && (*it)->capacity > (*best)->capacity))
        best = it;
    }
    if (best != free_.end()) {
      block = std::move(*best);
      free_.erase(best);
    }
  }
  if (!block) {
    block = std::make_unique<PixelBuffer::Block>();
    block->capacity = std::min(want, fresh);
    block->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block->capacity);
  }
  block->size = 0;
  PixelBuffer out;
  out.block_ = std::shared_ptr<PixelBuffer::Block>(block.release(),
                                                   [pool = shared_from_this()](PixelBuffer::Block* b) {
                                                     pool->give_back(std::unique_ptr<PixelBuffer::Block>(b));
                                                   });
  return out;
}

void PixelPool::grow(PixelBuffer& buffer, std::size_t capacity) {
  PixelBuffer::Block& b = *buffer.block_;
  if (capacity <= b.capacity) return;
  auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  if (b.size) std::memcpy(bytes.get(), b.bytes.get(), b.size);
  b.bytes = std::move(bytes);
  b.capacity = capacity;
}

void PixelPool::give_back(std::unique_ptr<PixelBuffer::Block> block) {
  std::vector<std::unique_ptr<PixelBuffer::Block>> dropped;  // freed once the lock is released
  std::lock_guard lk(mu_);
  free_.push_back(std::move(block));
  // Over the limits, the smallest buffers go first: whole screens are the ones worth keeping.
  auto total = [&] {
    std::size_t t = 0;
    for (const auto& b : free_) t += b->capacity;
    return t;
  };
  while (free_.size() > kKeepBuffers || (free_.size() > 0 && total() > kKeepBytes)) {
    auto smallest = std::min_element(free_.begin(), free_.end(),
                                     [](const auto& a, const auto& b) { return a->capacity < b->capacity; });
    dropped.push_back(std::move(*smallest));
    free_.erase(smallest);
  }
}

std::size_t PixelPool::free_buffers() const {
  std::lock_guard lk(mu_);
  return free_.size();
}

std::size_t PixelPool::free_bytes() const {
  std::lock_guard lk(mu_);
  std::size_t t = 0;
  for (const auto& b : free_) t += b->capacity;
  return t;
}

util::Result<void> RfbClient::read_pixels(PixelBuffer& out, std::size_t n) {
  // As with texts, the header only announces a size: a buffer too small grows as the bytes arrive,
  // so a few bytes from a hostile server cannot reserve gigabytes. A buffer of the pool is used as
  // it is, never cleared first; each piece becomes canvas bytes right after it is read.
  out = {};
  if (n == 0) return {};
  out = pool_->take(n, kPixelSlice);
  while (out.size() < n) {
    const std::size_t at = out.size();
    const std::size_t take = std::min(n - at, kPixelPiece);
    if (at + take > out.capacity())
      PixelPool::grow(out, std::min(n, std::max({out.capacity() * 2, at + take, kPixelSlice})));
    BV_TRY_VOID(read_exact(out.data() + at, take));
    to_opaque_rgba({out.data() + at, take});
    PixelPool::resize(out, at + take);
  }
  return {};
}

util::Result<void> RfbClient::handshake(const ClientSettings& settings) {
  std::uint8_t version[12];
  BV_TRY_VOID(read_exact(version, 12));
  if (std::memcmp(version, "RFB ", 4) != 0 || version[7] != '.' || version[11] != '\n')
    return util::fail(kConnectError);
  int major = 0, minor = 0;
  for (int i = 4; i < 7; ++i) {
    if (version[i] < '0' || version[i] > '9') return util::fail(kConnectError);
    major = major * 10 + (version[i] - '0');
  }
  for (int i = 8; i < 11; ++i) {
    if (version[i] < '0' || version[i] > '9') return util::fail(kConnectError);
    minor = minor * 10 + (version[i] - '0');
  }
  if (major < 3) return util::fail(kConnectError);
  // Speak 3.8 to any newer server, 3.7 and 3.3 to those; other 3.x minors are treated as 3.3.
  int use = 3;
  if (major > 3 || minor >= 8)
    use = 8;
  else if (minor == 7)
    use = 7;
  std::string reply = fmt::format("RFB 003.00{}\n", use);
  BV_TRY_VOID(stream_->write_all({reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()}));

  auto read_reason = [&]() -> util::Result<std::string> {
    std::uint8_t len_bytes[4];
    BV_TRY_VOID(read_exact(len_bytes, 4));
    std::uint32_t len = util::load_be32(len_bytes);
    if (len > kMaxText) return util::fail(kConnectError);
    std::vector<std::uint8_t> reason;
    BV_TRY_VOID(read_growing(reason, len, kTextSlice));
    return std::string(reason.begin(), reason.end());
  };

  std::uint32_t security = 0;
  if (use >= 7) {
    std::uint8_t count = 0;
    BV_TRY_VOID(read_exact(&count, 1));
    if (count == 0) {
      auto reason = read_reason();
      if (!reason) return util::fail(reason.error());
      return util::fail("VNC Error with message: " + *reason);
    }
    std::vector<std::uint8_t> types(count);
    BV_TRY_VOID(read_exact(types.data(), count));
    bool has_none = std::find(types.begin(), types.end(), 1) != types.end();
    bool has_vnc = std::find(types.begin(), types.end(), 2) != types.end();
    // With a password the client prefers VNC authentication; without one, no authentication.
    if (has_vnc && (!settings.password.empty() || !has_none))
      security = 2;
    else if (has_none)
      security = 1;
    else
      return util::fail(fmt::format("Unknow VNC security type: {}", types[0]));
    std::uint8_t chosen = static_cast<std::uint8_t>(security);
    BV_TRY_VOID(stream_->write_all({&chosen, 1}));
  } else {
    std::uint8_t t[4];
    BV_TRY_VOID(read_exact(t, 4));
    security = util::load_be32(t);
    if (security == 0) {
      auto reason = read_reason();
      if (!reason) return util::fail(reason.error());
      return util::fail("VNC Error with message: " + *reason);
    }
    if (security != 1 && security != 2)
      return util::fail(fmt::format("Unknow VNC security type: {}", security));
  }

  if (security == 2) {
    std::uint8_t challenge[16];
    BV_TRY_VOID(read_exact(challenge, 16));
    auto response = vnc_auth_response(settings.password, challenge);
    BV_TRY_VOID(stream_->write_all(response));
  }
  if (security == 2 || use >= 8) {
    std::uint8_t r[4];
    BV_TRY_VOID(read_exact(r, 4));
    if (util::load_be32(r) != 0) {
      if (security == 2) return util::fail("Wrong password");
      if (use >= 8) {
        auto reason = read_reason();
        if (!reason) return util::fail(reason.error());
        return util::fail("VNC Error with message: " + *reason);
      }
      return util::fail(kConnectError);
    }
  }

  std::uint8_t shared = settings.shared ? 1 : 0;
  BV_TRY_VOID(stream_->write_all({&shared, 1}));

  std::uint8_t init[24];
  BV_TRY_VOID(read_exact(init, 24));
  width_ = be16(init);
  height_ = be16(init + 2);
  std::uint32_t name_len = util::load_be32(init + 20);
  if (name_len > kMaxText) return util::fail(kConnectError);
  // The desktop's name is read past: nothing shows it.
  std::vector<std::uint8_t> name;
  BV_TRY_VOID(read_growing(name, name_len, kTextSlice));

  // SetPixelFormat: 32 bpp, depth 24, little-endian true colour, red 16, green 8, blue 0.
  std::vector<std::uint8_t> msg = {0, 0, 0, 0, 32, 24, 0, 1};
  put16(msg, 255);
  put16(msg, 255);
  put16(msg, 255);
  msg.insert(msg.end(), {16, 8, 0, 0, 0, 0});
  // SetEncodings: exactly Raw then CopyRect.
  msg.insert(msg.end(), {2, 0});
  put16(msg, 2);
  put32(msg, 0);
  put32(msg, 1);
  // The first update request asks for the whole screen.
  msg.insert(msg.end(), {3, 0});
  put16(msg, 0);
  put16(msg, 0);
  put16(msg, width_);
  put16(msg, height_);
  BV_TRY_VOID(stream_->write_all(msg));
  return {};
}

util::Result<std::unique_ptr<RfbClient>> RfbClient::connect(std::unique_ptr<ByteStream> stream,
                                                            const ClientSettings& settings) {
  std::unique_ptr<RfbClient> client(new RfbClient());
  client->stream_ = std::move(stream);
  client->ask_ahead_ = settings.ask_ahead;
  // A server that accepts and then says nothing would hold the handshake for good: past the
  // limit the stream is closed, which wakes the blocked read.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false, expired = false;
  std::thread watchdog([&] {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, kHandshakeLimit, [&] { return done; })) {
      expired = true;
      client->stream_->close();
    }
  });
  auto hs = client->handshake(settings);
  {
    std::lock_guard lk(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  if (expired)
    hs = util::fail(fmt::format("the VNC server did not answer within {} seconds", kHandshakeLimit.count()));
  if (!hs) {
    client->stream_->close();
    return util::fail(hs.error());
  }
  client->running_ = true;
  client->events_.push_back(ScreenSize{client->width_, client->height_});
  client->reader_ = std::thread([c = client.get()] { c->reader_loop(); });
  client->writer_ = std::thread([c = client.get()] { c->writer_loop(); });
  return client;
}

RfbClient::~RfbClient() {
  close();
}

void RfbClient::close() {
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    running_ = false;
  }
  events_room_.notify_all();
  out_ready_.notify_all();
  if (stream_) stream_->close();
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

void RfbClient::push_event(ServerEvent ev) {
  std::unique_lock lk(mu_);
  events_room_.wait(lk, [&] { return closing_ || events_.size() < kMaxQueuedEvents; });
  if (closing_) return;
  if (auto* img = std::get_if<RawImage>(&ev)) queued_pixels_ += img->pixels.size();
  events_.push_back(std::move(ev));
}

void RfbClient::stop_with(std::string text) {
  {
    std::lock_guard lk(mu_);
    if (!running_) return;
    running_ = false;
    if (!closing_) events_.push_back(ServerError{std::move(text)});
  }
  out_ready_.notify_all();
  // Wake the peer thread: a dead stream serves neither direction.
  stream_->close();
}

RfbClient::Take RfbClient::take_event() {
  Take t;
  {
    std::lock_guard lk(mu_);
    if (!events_.empty()) {
      t.state = TakeState::Event;
      t.event = std::move(events_.front());
      events_.pop_front();
      if (auto* img = std::get_if<RawImage>(&t.event)) queued_pixels_ -= img->pixels.size();
    } else {
      t.state = running_ ? TakeState::None : TakeState::Stopped;
      if (t.state == TakeState::Stopped) t.event = ServerError{kNotRunning};
    }
  }
  if (t.state == TakeState::Event) events_room_.notify_one();
  return t;
}

util::Result<void> RfbClient::enqueue(std::vector<std::uint8_t> msg) {
  {
    std::lock_guard lk(mu_);
    if (!running_) return util::fail(kNotRunning);
    outbox_.push_back(std::move(msg));
  }
  out_ready_.notify_one();
  return {};
}

util::Result<void> RfbClient::pointer(std::uint16_t x, std::uint16_t y, std::uint8_t buttons) {
  std::vector<std::uint8_t> m = {5, buttons};
  put16(m, x);
  put16(m, y);
  return enqueue(std::move(m));
}

util::Result<void> RfbClient::key(std::uint32_t keysym, bool down) {
  std::vector<std::uint8_t> m = {4, static_cast<std::uint8_t>(down ? 1 : 0), 0, 0};
  put32(m, keysym);
  return enqueue(std::move(m));
}

util::Result<void> RfbClient::refresh() {
  std::vector<std::uint8_t> m = {3, 1};
  put16(m, 0);
  put16(m, 0);
  put16(m, width_);
  put16(m, height_);
  outstanding_ = true;
  return enqueue(std::move(m));
}

void RfbClient::update_begins() {
  bool room = false;
  if (ask_ahead_ && ask_ahead_()) {
    std::lock_guard lk(mu_);
    room = queued_pixels_ < kMaxAheadBytes;
  }
  if (room)
    (void)refresh();
  else
    outstanding_ = false;
}

void RfbClient::writer_loop() {
  // The writer looks whether the reader waits too long inside a message at least this often.
  constexpr auto kSilenceCheck = std::chrono::seconds(1);
  for (;;) {
    std::vector<std::uint8_t> msg;
    {
      std::unique_lock lk(mu_);
      const bool ready =
          out_ready_.wait_for(lk, kSilenceCheck, [&] { return !running_ || !outbox_.empty(); });
      if (!running_) return;
      const std::int64_t since = waiting_since_.load();
      const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
      if (since != 0 && std::chrono::steady_clock::duration(now - since) >= kMidMessageSilence) {
        lk.unlock();
        stop_with(kSilentMidMessage);
        return;
      }
      if (!ready) continue;
      msg = std::move(outbox_.front());
      outbox_.pop_front();
    }
    auto w = stream_->write_all(msg);
    if (msg[0] == 3 && util::frame_trace_on()) util::frame_trace(0, "request");
    if (!w) {
      stop_with(w.error().message);
      return;
    }
  }
}

void RfbClient::reader_loop() {
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (!running_) return;
    }
    util::Result<void> r;
    try {
      r = read_message();
    } catch (const std::bad_alloc&) {
      // A picture too large for this machine ends this session, never the process.
      r = util::fail(kDecodeError);
    } catch (const std::length_error&) {
      r = util::fail(kDecodeError);
    }
    if (!r) {
      stop_with(r.error().message);
      return;
    }
  }
}

util::Result<void> RfbClient::read_message() {
  std::uint8_t type = 0;
  in_message_ = false;
  BV_TRY_VOID(read_exact(&type, 1));
  in_message_ = true;
  switch (type) {
    case 0: {  // FramebufferUpdate
      const bool traced = util::frame_trace_on();
      const std::uint64_t seq = traced ? ++updates_ : 0;
      if (traced) util::frame_trace(seq, "begin");
      update_begins();
      std::uint64_t bytes = 0;
      std::uint8_t head[3];
      BV_TRY_VOID(read_exact(head, 3));
      std::uint16_t count = be16(head + 1);
      for (std::uint16_t i = 0; i < count; ++i) {
        std::uint8_t rect[12];
        BV_TRY_VOID(read_exact(rect, 12));
        std::uint16_t x = be16(rect), y = be16(rect + 2), w = be16(rect + 4), h = be16(rect + 6);
        auto encoding = static_cast<std::int32_t>(util::load_be32(rect + 8));
        // A rectangle must lie inside the negotiated screen; anything else is a broken server.
        bool inside = std::uint32_t(x) + w <= width_ && std::uint32_t(y) + h <= height_;
        if (encoding == 0) {
          if (!inside) return util::fail(kDecodeError);
          RawImage img{x, y, w, h, {}, seq};
          BV_TRY_VOID(read_pixels(img.pixels, std::size_t(w) * h * 4));
          bytes += img.pixels.size();
          if (traced) util::frame_trace(seq, "read", bytes);
          push_event(std::move(img));
        } else if (encoding == 1) {
          std::uint8_t src[4];
          BV_TRY_VOID(read_exact(src, 4));
          std::uint16_t sx = be16(src), sy = be16(src + 2);
          bool src_inside = std::uint32_t(sx) + w <= width_ && std::uint32_t(sy) + h <= height_;
          if (!inside || !src_inside) return util::fail(kDecodeError);
          push_event(CopyRect{x, y, sx, sy, w, h});
        } else {
          return util::fail(kDecodeError);
        }
      }
      if (traced) util::frame_trace(seq, "end", bytes);
      return {};
    }
    case 1: {  // SetColourMapEntries (not used in true colour; skipped)
      std::uint8_t head[5];
      BV_TRY_VOID(read_exact(head, 5));
      BV_TRY_VOID(read_exact(nullptr, std::size_t(be16(head + 3)) * 6));
      push_event(OtherEvent{});
      return {};
    }
    case 2:  // Bell
      push_event(OtherEvent{});
      return {};
    case 3: {  // ServerCutText
      std::uint8_t head[7];
      BV_TRY_VOID(read_exact(head, 7));
      std::uint32_t len = util::load_be32(head + 3);
      if (len > kMaxText) return util::fail(kUnknownMessage);
      BV_TRY_VOID(read_exact(nullptr, len));
      push_event(OtherEvent{});
      return {};
    }
    default:
      return util::fail(kUnknownMessage);
  }
}

}  // namespace vnc
