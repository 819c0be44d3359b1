#pragma once
// A small RFB client: exactly the Raw and CopyRect encodings, one fixed 32-bit true-colour pixel
// format, security types None and VNC authentication. The handshake runs on the caller's thread and
// ends within 10 s whatever the server does; afterwards a reader thread parses server messages into
// a bounded event queue and a writer thread sends queued client messages, so neither take_event()
// nor the input calls ever block on the network.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "util/result.hpp"
#include "vnc/stream.hpp"

namespace vnc {

struct ScreenSize {
  std::uint16_t w = 0, h = 0;
};

// Blue, green, red, x (the pixel format the client asks for) -> red, green, blue, 255: the bytes a
// canvas takes as they are. The length is a whole number of pixels.
void to_opaque_rgba(std::span<std::uint8_t> pixels);

// The bytes of one picture, in a buffer of the client's pool: when the last copy of the handle
// and of its owner() is released, the buffer goes back to the pool for the next picture. A steady
// stream of whole screens so takes no fresh memory per update, and no buffer is ever cleared
// before pixels are read into it.
class PixelBuffer {
 public:
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };
  PixelBuffer() = default;
  std::uint8_t* data() { return block_ ? block_->bytes.get() : nullptr; }
  const std::uint8_t* data() const { return block_ ? block_->bytes.get() : nullptr; }
  std::size_t size() const { return block_ ? block_->size : 0; }
  std::size_t capacity() const { return block_ ? block_->capacity : 0; }
  bool empty() const { return size() == 0; }
  std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
  // Keeps the bytes alive, and out of the pool, while it is held: what a sender that writes them
  // out later holds instead of a copy.
  std::shared_ptr<const void> owner() const { return block_; }

 private:
  friend class PixelPool;
  std::shared_ptr<Block> block_;
};

// Free buffers of one client. Thread-safe: buffers come back from whichever thread drops them last.
class PixelPool : public std::enable_shared_from_this<PixelPool> {
 public:
  // At most this many free buffers, of at most this many bytes together, are kept.
  static constexpr std::size_t kKeepBuffers = 4;
  static constexpr std::size_t kKeepBytes = std::size_t{40} << 20;

  static std::shared_ptr<PixelPool> make() { return std::shared_ptr<PixelPool>(new PixelPool()); }
  // An empty buffer: the smallest free one with room for `want` bytes, else the largest free one,
  // else a new one of min(want, fresh) bytes. Its bytes are whatever they were.
  PixelBuffer take(std::size_t want, std::size_t fresh);
  // Gives the buffer room for `capacity` bytes, keeping the ones it holds.
  static void grow(PixelBuffer& buffer, std::size_t capacity);
  static void resize(PixelBuffer& buffer, std::size_t size) { buffer.block_->size = size; }
  // Free buffers held now, and their bytes. A seam for tests of what the pool keeps; no production
  // path asks.
  std::size_t free_buffers() const;
  std::size_t free_bytes() const;

 private:
  PixelPool() = default;
  void give_back(std::unique_ptr<PixelBuffer::Block> block);
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<PixelBuffer::Block>> free_;
};

struct RawImage {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  PixelBuffer pixels;       // w*h*4 bytes for a canvas: red, green, blue, 255
  std::uint64_t trace = 0;  // the update's number while frame tracing is on, else 0
};
struct CopyRect {
  std::uint16_t dx = 0, dy = 0, sx = 0, sy = 0, w = 0, h = 0;
};
struct ServerError {
  std::string text;
};
// Bell, clipboard text, colour map entries: recognised and dropped by the session.
struct OtherEvent {};
using ServerEvent = std::variant<ScreenSize, RawImage, CopyRect, ServerError, OtherEvent>;

struct ClientSettings {
  std::string password;  // empty when none is bound
  bool shared = true;
  // Asked by the reader as each update begins to arrive: while it answers true, the reader asks
  // for the next update right away, so the server prepares it while this one crosses the network
  // instead of waiting a round trip for the ask. Never asked while the updates held for
  // take_event() fill kMaxAheadBytes. Empty: the caller asks for every update itself.
  std::function<bool()> ask_ahead;
};

// Error texts shown to the user unchanged.
inline constexpr const char* kNotRunning = "The VNC client isn't started. Or it is already closed";
inline constexpr const char* kDecodeError = "Image data cannot be decoded correctly";
// A server that goes silent in the middle of a message (an update half sent) ends the session once
// it has sent nothing for this long. Between messages silence is an idle desktop and has no bound.
inline constexpr std::chrono::seconds kMidMessageSilence{20};
inline constexpr const char* kSilentMidMessage =
    "the VNC server sent nothing for 20 seconds in the middle of an update";
// The reader asks ahead only while the pictures waiting for take_event() are fewer bytes than this
// (about one whole 1920x1080 screen).
inline constexpr std::size_t kMaxAheadBytes = std::size_t{8} << 20;

class RfbClient {
 public:
  static util::Result<std::unique_ptr<RfbClient>> connect(std::unique_ptr<ByteStream> stream,
                                                          const ClientSettings& settings);
  ~RfbClient();
  RfbClient(const RfbClient&) = delete;
  RfbClient& operator=(const RfbClient&) = delete;

  enum class TakeState { Event, None, Stopped };
  struct Take {
    TakeState state = TakeState::None;
    ServerEvent event;
  };
  // Never waits. Stopped once the client is no longer running and every event was taken.
  Take take_event();

  // Queue a client message for sending; fail once the client stopped.
  util::Result<void> pointer(std::uint16_t x, std::uint16_t y, std::uint8_t buttons);
  util::Result<void> key(std::uint32_t keysym, bool down);
  // Incremental FramebufferUpdateRequest covering the whole screen.
  util::Result<void> refresh();
  // Whether an update request is out that no update has answered yet.
  bool request_outstanding() const { return outstanding_; }
  // Stops both threads and closes the stream. Idempotent.
  void close();

  std::uint16_t width() const { return width_; }
  std::uint16_t height() const { return height_; }

 private:
  RfbClient() = default;
  util::Result<void> handshake(const ClientSettings& settings);
  util::Result<void> read_exact(std::uint8_t* out, std::size_t n);
  // Reads n bytes into out, growing it by at most `slice` at a time, only as they arrive.
  util::Result<void> read_growing(std::vector<std::uint8_t>& out, std::size_t n, std::size_t slice);
  // Reads a Raw rectangle's n bytes into a buffer of the pool, made canvas bytes piece by piece.
  util::Result<void> read_pixels(PixelBuffer& out, std::size_t n);
  util::Result<void> enqueue(std::vector<std::uint8_t> msg);
  void reader_loop();
  void writer_loop();
  util::Result<void> read_message();
  void push_event(ServerEvent ev);
  // A FramebufferUpdate's header arrived: ask for the next one now when asking ahead.
  void update_begins();
  void stop_with(std::string text);

  std::unique_ptr<ByteStream> stream_;
  std::uint16_t width_ = 0, height_ = 0;

  // Bytes read but not yet consumed by the parser.
  std::vector<std::uint8_t> inbuf_;
  std::size_t inpos_ = 0, inend_ = 0;

  std::mutex mu_;
  std::condition_variable events_room_;
  std::condition_variable out_ready_;
  std::deque<ServerEvent> events_;
  std::size_t queued_pixels_ = 0;  // bytes of the RawImages in events_
  std::deque<std::vector<std::uint8_t>> outbox_;
  bool running_ = false;
  bool closing_ = false;
  std::thread reader_;
  std::thread writer_;
  // Updates read so far, numbered for the frame trace.
  std::uint64_t updates_ = 0;
  std::function<bool()> ask_ahead_;
  std::atomic<bool> outstanding_{true};  // the handshake asks for the whole screen
  // Inside a server message: when the reader began waiting for the stream (steady clock ticks),
  // 0 while it is not waiting there or is between messages. The writer watches it.
  bool in_message_ = false;  // the reader's own
  std::atomic<std::int64_t> waiting_since_{0};
  std::shared_ptr<PixelPool> pool_ = PixelPool::make();
};

// DES response to a VNC authentication challenge (16 bytes), exposed for tests.
std::vector<std::uint8_t> vnc_auth_response(const std::string& password, const std::uint8_t challenge[16]);

}  // namespace vnc
