#pragma once
// The encrypted VNC tunnel: a "direct-tcpip" channel to 127.0.0.1:port on the server, seen by the
// RFB client as a plain byte stream. libssh sessions are not thread-safe, so one pump thread owns
// the channel and relays it through a byte relay and a queue of outgoing bytes; the client's
// threads touch only those.
#include <cstdint>
#include <memory>

#include "ssh/connect.hpp"
#include "util/result.hpp"
#include "vnc/stream.hpp"

namespace vnc {

// Blocking: opens the channel (no time limit) and starts the pump. The stream keeps the handle, so
// the SSH connection lives exactly as long as the stream. Failure: "could not open the encrypted
// VNC tunnel: " and the SSH library's text.
util::Result<std::unique_ptr<ByteStream>> open_tunnel_blocking(ssh::SshHandle handle, std::uint16_t port);

}  // namespace vnc
