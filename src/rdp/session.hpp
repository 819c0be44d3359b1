#pragma once
// RDP screens: one OS thread per session runs the FreeRDP client, checks the server certificate
// against the pins before any credential is sent, and streams changed rectangles as "rdp://" events.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "session/sessions.hpp"
#include "util/app_handle.hpp"
#include "util/records.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace rdp {

struct SizePayload {
  std::string session_id;
  std::uint16_t w = 0, h = 0;
};
struct FramePayload {
  std::string session_id;
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  std::string data;
};
struct ErrPayload {
  std::string session_id;
  std::string message;
};
struct TrustRequiredPayload {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
  std::string fingerprint;
};
struct TrustMismatchPayload {
  std::string session_id;
  std::string host;
  std::uint16_t port = 0;
  std::string expected_fingerprint;
  std::string presented_fingerprint;
};

struct RdpPointer {
  std::uint16_t x = 0, y = 0;
  std::uint8_t buttons = 0;
};
struct RdpKey {
  std::uint16_t scancode = 0;
  bool down = false;
};
struct RdpClose {};
struct RdpInput {
  std::variant<RdpPointer, RdpKey, RdpClose> value;
};

// Unbounded input channel: senders never wait; the session thread polls it.
class InputChannel {
 public:
  void push(RdpInput in);
  // nullopt when empty; sets closed when every sender is gone and nothing is left.
  std::optional<RdpInput> try_pop(bool& closed);
  void sender_added();
  void sender_released();
  void mark_receiver_gone();

 private:
  std::mutex mu_;
  std::deque<RdpInput> q_;
  int senders_ = 0;
  bool receiver_gone_ = false;
};

// The OS thread of one session. Whoever ends the session awaits join(); if the last holder lets go
// without that, the join goes to the blocking pool, whose own shutdown waits for it, so no session
// thread is left running at exit.
class SessionThread {
 public:
  explicit SessionThread(std::thread t) : t_(std::move(t)) {}
  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;
  ~SessionThread();
  // Waits on the blocking pool until the thread has returned; at once when it was joined already.
  util::Task<void> join();

 private:
  std::mutex mu_;
  std::thread t_;
};

class RdpSender {
 public:
  RdpSender() = default;
  explicit RdpSender(std::shared_ptr<InputChannel> ch, std::shared_ptr<SessionThread> thread = nullptr);
  RdpSender(const RdpSender& o);
  RdpSender& operator=(const RdpSender& o);
  ~RdpSender();
  void send(RdpInput in) const;
  // Asks the session to end and waits until its thread has returned.
  util::Task<void> close() const;
  bool valid() const { return static_cast<bool>(ch_); }

 private:
  std::shared_ptr<InputChannel> ch_;
  std::shared_ptr<SessionThread> thread_;
};

// One fast-path input event for the server.
struct FastPathEvent {
  enum class Kind { Mouse, Key } kind = Kind::Mouse;
  std::uint16_t flags = 0;  // mouse pointer flags, or key flags (0x01 release, 0x02 extended)
  std::uint16_t x = 0, y = 0;
  std::uint8_t code = 0;
  bool operator==(const FastPathEvent&) const = default;
};

// Turns absolute pointer masks and key presses into only the changes the server must see.
class InputTracker {
 public:
  std::vector<FastPathEvent> pointer(std::uint16_t x, std::uint16_t y, std::uint8_t buttons);
  std::vector<FastPathEvent> key(std::uint16_t scancode, bool down);

 private:
  std::uint16_t x_ = 0, y_ = 0;
  bool buttons_[3] = {false, false, false};
  std::map<std::pair<std::uint8_t, bool>, bool> keys_down_;
};

// Width 1280 / height 800 when absent; otherwise clamped to 640..4096.
std::uint16_t clamp_dimension(std::optional<std::uint16_t> v, std::uint16_t fallback);

struct Target {
  std::string host;
  std::uint16_t port = 3389;
  std::string user;
  std::string password;
  std::optional<std::string> domain;
};

// "rdp-" + a version 4 UUID.
std::string new_session_id();

// Starts the session thread and waits (without blocking the runtime) for its start result.
util::Task<util::Result<RdpSender>> open_rdp(std::shared_ptr<util::AppHandle> app, std::string session_id,
                                              Target target, std::optional<std::uint16_t> width,
                                              std::optional<std::uint16_t> height);

// The RDP map and the input commands; none fails once its arguments were read.
class RdpSessions {
 public:
  util::Task<void> insert(const std::string& id, RdpSender sender);
  util::Task<std::optional<RdpSender>> find(const std::string& id);
  util::Task<std::optional<RdpSender>> remove(const std::string& id);
  util::Task<std::vector<RdpSender>> take_all();

 private:
  util::AsyncMutex mutex_;
  std::map<std::string, RdpSender> map_;
};
util::Task<void> rdp_pointer(RdpSessions& s, const std::string& id, std::uint16_t x, std::uint16_t y, std::uint8_t buttons);
util::Task<void> rdp_key(RdpSessions& s, const std::string& id, std::uint16_t scancode, bool down);
util::Task<void> close_rdp(RdpSessions& s, const std::string& id);

// The registry's teardown hooks for the RDP map.
session::SessionKind session_kind(RdpSessions& sessions);

}  // namespace rdp

template <>
struct rec::Describe<rdp::SizePayload> {
  static constexpr std::string_view name = "SizePayload";
  static constexpr auto fields = rec::fields(rec::field("sessionId", &rdp::SizePayload::session_id),
                                             rec::field("w", &rdp::SizePayload::w), rec::field("h", &rdp::SizePayload::h));
};
template <>
struct rec::Describe<rdp::FramePayload> {
  static constexpr std::string_view name = "FramePayload";
  static constexpr auto fields = rec::fields(
      rec::field("sessionId", &rdp::FramePayload::session_id), rec::field("x", &rdp::FramePayload::x),
      rec::field("y", &rdp::FramePayload::y), rec::field("w", &rdp::FramePayload::w),
      rec::field("h", &rdp::FramePayload::h), rec::field("data", &rdp::FramePayload::data));
};
template <>
struct rec::Describe<rdp::ErrPayload> {
  static constexpr std::string_view name = "ErrPayload";
  static constexpr auto fields = rec::fields(rec::field("sessionId", &rdp::ErrPayload::session_id),
                                             rec::field("message", &rdp::ErrPayload::message));
};
template <>
struct rec::Describe<rdp::TrustRequiredPayload> {
  static constexpr std::string_view name = "TrustRequiredPayload";
  static constexpr auto fields = rec::fields(
      rec::field("sessionId", &rdp::TrustRequiredPayload::session_id), rec::field("host", &rdp::TrustRequiredPayload::host),
      rec::field("port", &rdp::TrustRequiredPayload::port),
      rec::field("fingerprint", &rdp::TrustRequiredPayload::fingerprint));
};
template <>
struct rec::Describe<rdp::TrustMismatchPayload> {
  static constexpr std::string_view name = "TrustMismatchPayload";
  static constexpr auto fields = rec::fields(
      rec::field("sessionId", &rdp::TrustMismatchPayload::session_id),
      rec::field("host", &rdp::TrustMismatchPayload::host), rec::field("port", &rdp::TrustMismatchPayload::port),
      rec::field("expectedFingerprint", &rdp::TrustMismatchPayload::expected_fingerprint),
      rec::field("presentedFingerprint", &rdp::TrustMismatchPayload::presented_fingerprint));
};
