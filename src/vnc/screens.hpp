#pragma once
// The VNC screen as the command layer uses it: open through the SSH tunnel, register under its
// owner, and the teardown hooks of the remote-session registry.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "session/sessions.hpp"
#include "ssh/target.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"
#include "vnc/session.hpp"

namespace vnc {

inline constexpr const char* kTunnelRequired =
    "VNC requires a bound SSH access method so the desktop travels through an encrypted, host-key-pinned tunnel.";

// Everything "open_vnc" resolved under the store lock beforehand.
struct OpenRequest {
  std::string owner_user_id;
  std::string server_id;
  std::uint16_t vnc_port = 0;
  std::optional<std::string> password;
  ssh::SshTarget ssh;
  std::filesystem::path ssh_pin_path;
};

// Connects over SSH, opens the tunnel to 127.0.0.1:port on the server, runs the RFB handshake,
// registers the screen and ties it to its owner. Gives the session id, or the failure text;
// handshake failures are marked so the caller can log them as connect failures.
struct OpenFailure {
  std::string message;
  bool handshake = false;  // the one failure written to the event log
};
util::Task<std::expected<std::string, OpenFailure>> open_screen(std::shared_ptr<util::AppHandle> app,
                                                                VncSessions& screens, session::Sessions& registry,
                                                                OpenRequest request);

// The registry's teardown hooks for the VNC map.
session::SessionKind session_kind(VncSessions& screens);

}  // namespace vnc
