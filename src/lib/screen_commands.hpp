#pragma once
// The remote-screen commands: VNC screens through an SSH tunnel, RDP screens on their own threads,
// and the RDP certificate pin commands.
#include <memory>

#include "lib/app_state.hpp"
#include "lib/command_support.hpp"
#include "rdp/session.hpp"
#include "util/app_handle.hpp"
#include "vnc/session.hpp"

namespace lib {

// The VNC and RDP maps: session id -> the sending end of that session's input queue.
struct ScreenSessions {
  vnc::VncSessions vnc;
  rdp::RdpSessions rdp;
};

// Gives the application state its screen maps, ties them to the teardown of the session registry
// and registers "open_vnc", "vnc_pointer", "vnc_key", "close_vnc", "open_rdp", "rdp_pointer",
// "rdp_key", "close_rdp", "trust_rdp_certificate", "pending_rdp_certificates" and
// "reset_rdp_certificate".
void register_screen_commands(AppState& state, std::shared_ptr<util::AppHandle> app, const AddCommandFn& add);

}  // namespace lib
