// Fuzz target: the RFB client on whatever a VNC server sends, from the protocol version on through
// the handshake and then server messages, exactly as a session reads them (RfbClient::connect
// with its reader thread). Every event it hands the session must fit the screen it announced,
// every picture must carry exactly its pixels, and it must stop by itself once the bytes run out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <variant>

#include "vnc/rfb_client.hpp"
#include "vnc/stream.hpp"

namespace {

// The server's bytes, handed out in reads whose sizes follow the control byte, so messages split
// across reads are covered too. Replies the client writes are dropped.
class ScriptedStream : public vnc::ByteStream {
 public:
  ScriptedStream(const std::uint8_t* data, std::size_t size, std::size_t piece)
      : data_(data), size_(size), piece_(piece) {}
  util::Result<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    std::lock_guard lk(mu_);
    if (closed_) return util::fail("closed");
    std::size_t n = std::min({buf.size(), size_ - at_, piece_});
    std::memcpy(buf.data(), data_ + at_, n);
    at_ += n;
    return n;
  }
  util::Result<void> write_all(std::span<const std::uint8_t>) override {
    std::lock_guard lk(mu_);
    if (closed_) return util::fail("closed");
    return {};
  }
  void close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0, piece_;
  bool closed_ = false;
};

bool inside(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, const vnc::RfbClient& c) {
  return x + w <= c.width() && y + h <= c.height();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte is not the server's: bit 0 binds a password, the rest pick the read size.
  const std::uint8_t control = data[0];
  static const std::size_t pieces[] = {1, 3, 7, 64, 4096, 1u << 20};
  vnc::ClientSettings settings;
  if (control & 1) settings.password = "s3cret";
  auto stream =
      std::make_unique<ScriptedStream>(data + 1, size - 1, pieces[(control >> 1) % std::size(pieces)]);
  auto client = vnc::RfbClient::connect(std::move(stream), settings);
  if (!client) {
    if (client.error().message.empty()) std::abort();
    return 0;
  }
  vnc::RfbClient& c = **client;
  bool first = true, ended = false;
  for (;;) {
    auto t = c.take_event();
    if (t.state == vnc::RfbClient::TakeState::Stopped) break;
    if (t.state == vnc::RfbClient::TakeState::None) {
      std::this_thread::yield();
      continue;
    }
    if (ended) std::abort();  // nothing follows the error that ends the session
    if (auto* s = std::get_if<vnc::ScreenSize>(&t.event)) {
      if (!first || s->w != c.width() || s->h != c.height()) std::abort();
    } else if (first) {
      std::abort();  // the screen size comes before anything drawn on it
    } else if (auto* img = std::get_if<vnc::RawImage>(&t.event)) {
      if (!inside(img->x, img->y, img->w, img->h, c)) std::abort();
      if (img->pixels.size() != std::size_t(img->w) * img->h * 4) std::abort();
    } else if (auto* cr = std::get_if<vnc::CopyRect>(&t.event)) {
      if (!inside(cr->dx, cr->dy, cr->w, cr->h, c) || !inside(cr->sx, cr->sy, cr->w, cr->h, c)) std::abort();
    } else if (auto* e = std::get_if<vnc::ServerError>(&t.event)) {
      if (e->text.empty()) std::abort();
      ended = true;
    }
    first = false;
  }
  // The bytes ran out, so the session must have ended with its one error.
  if (!ended) std::abort();
  return 0;
}
