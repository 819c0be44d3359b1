#pragma once
// VNC screens: the session task that relays an RFB client's server events as "vnc://" events, the
// per-session input queue, the event payloads and the bodies of the screen commands.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "util/app_handle.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "vnc/rfb_client.hpp"
#include "vnc/stream.hpp"

namespace vnc {

struct SizePayload {
  std::string session_id;
  std::uint16_t w = 0, h = 0;
  bool operator==(const SizePayload&) const = default;
};
struct FramePayload {
  std::string session_id;
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  std::string data;
  bool operator==(const FramePayload&) const = default;
};
// A frame's payload when its pixels travel beside it as bytes rather than in `data`.
struct RectPayload {
  std::string session_id;
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const RectPayload&) const = default;
};
struct CopyPayload {
  std::string session_id;
  std::uint16_t dx = 0, dy = 0, sx = 0, sy = 0, w = 0, h = 0;
  bool operator==(const CopyPayload&) const = default;
};
struct ErrPayload {
  std::string session_id;
  std::string message;
  bool operator==(const ErrPayload&) const = default;
};

struct VncPointer {
  std::uint16_t x = 0, y = 0;
  std::uint8_t buttons = 0;
};
struct VncKey {
  std::uint32_t keysym = 0;
  bool down = false;
};
struct VncClose {};
struct VncInput {
  using Pointer = VncPointer;
  using Key = VncKey;
  using Close = VncClose;
  std::variant<Pointer, Key, Close> value;
};

inline constexpr std::size_t kInputQueueSize = 256;

// "vnc-" + a version 4 UUID.
std::string new_session_id();

// Update requests wait while the handle holds more than this for the page (about two whole
// 1920x1080 pictures).
inline constexpr std::size_t kMaxBinaryBacklog = std::size_t{16} << 20;

// The sending end of a session's input queue. Copies share one end; when the last copy is released
// the queue closes, which the session task reads as the end of the session.
class InputSender {
 public:
  InputSender() = default;
  // Waits for room when the queue is full; a closed queue (the task ended) is ignored.
  util::Task<void> send(VncInput input) const;
  // Sends only if the queue has room right now.
  void try_send(VncInput input) const;
  bool valid() const { return static_cast<bool>(end_); }

 private:
  friend class InputQueueAccess;
  struct End;
  std::shared_ptr<End> end_;
};

// Runs the RFB handshake over the stream on the blocking pool; on success starts the session task
// on the calling coroutine's executor and returns the queue's sending end. keep_alive (the SSH
// connection of the tunnel) lives exactly as long as the task.
util::Task<util::Result<InputSender>> open_vnc(std::shared_ptr<util::AppHandle> app, std::string session_id,
                                               std::unique_ptr<ByteStream> stream, std::string password,
                                               std::shared_ptr<void> keep_alive);

// The VNC map: session id -> sending end, behind its own lock.
class VncSessions {
 public:
  util::Task<void> insert(const std::string& id, InputSender sender);
  util::Task<std::optional<InputSender>> find(const std::string& id);
  util::Task<std::optional<InputSender>> remove(const std::string& id);
  util::Task<std::size_t> size();
  // Removes every entry and gives their sending ends.
  util::Task<std::vector<InputSender>> take_all();

 private:
  util::AsyncMutex mutex_;
  std::map<std::string, InputSender> map_;
};

// Command bodies; none fails once its arguments were read.
util::Task<void> vnc_pointer(VncSessions& sessions, const std::string& session_id, std::uint16_t x,
                             std::uint16_t y, std::uint8_t buttons);
util::Task<void> vnc_key(VncSessions& sessions, const std::string& session_id, std::uint32_t keysym,
                         bool down);
// The caller removes the remote-session registry entry before this, without holding its lock.
util::Task<void> close_vnc(VncSessions& sessions, const std::string& session_id);

}  // namespace vnc

template <>
struct rec::Describe<vnc::SizePayload> {
  static constexpr std::string_view name = "SizePayload";
  static constexpr auto fields =
      rec::fields(rec::field("sessionId", &vnc::SizePayload::session_id),
                  rec::field("w", &vnc::SizePayload::w), rec::field("h", &vnc::SizePayload::h));
};
template <>
struct rec::Describe<vnc::FramePayload> {
  static constexpr std::string_view name = "FramePayload";
  static constexpr auto fields = rec::fields(
      rec::field("sessionId", &vnc::FramePayload::session_id), rec::field("x", &vnc::FramePayload::x),
      rec::field("y", &vnc::FramePayload::y), rec::field("w", &vnc::FramePayload::w),
      rec::field("h", &vnc::FramePayload::h), rec::field("data", &vnc::FramePayload::data));
};
template <>
struct rec::Describe<vnc::RectPayload> {
  static constexpr std::string_view name = "RectPayload";
  static constexpr auto fields =
      rec::fields(rec::field("sessionId", &vnc::RectPayload::session_id),
                  rec::field("x", &vnc::RectPayload::x), rec::field("y", &vnc::RectPayload::y),
                  rec::field("w", &vnc::RectPayload::w), rec::field("h", &vnc::RectPayload::h));
};
template <>
struct rec::Describe<vnc::CopyPayload> {
  static constexpr std::string_view name = "CopyPayload";
  static constexpr auto fields =
      rec::fields(rec::field("sessionId", &vnc::CopyPayload::session_id),
                  rec::field("dx", &vnc::CopyPayload::dx), rec::field("dy", &vnc::CopyPayload::dy),
                  rec::field("sx", &vnc::CopyPayload::sx), rec::field("sy", &vnc::CopyPayload::sy),
                  rec::field("w", &vnc::CopyPayload::w), rec::field("h", &vnc::CopyPayload::h));
};
template <>
struct rec::Describe<vnc::ErrPayload> {
  static constexpr std::string_view name = "ErrPayload";
  static constexpr auto fields = rec::fields(rec::field("sessionId", &vnc::ErrPayload::session_id),
                                             rec::field("message", &vnc::ErrPayload::message));
};
