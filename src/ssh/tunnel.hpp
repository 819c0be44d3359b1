#pragma once
// The tunnel under a session reached through a jump host. libssh takes a session's transport only
// as a descriptor, so the target's session runs on one end of a socket pair and a relay moves
// the bytes between the other end and the jump connection's "direct-tcpip" channel.
#include <libssh/libssh.h>
#include <poll.h>

#include <memory>

#include "ssh/connect.hpp"

namespace ssh {

class Tunnel {
 public:
  virtual ~Tunnel() = default;
  // The relay runs on a thread of its own until the one thread that drives the target's session
  // takes it over. From then on the bytes move only inside that thread's wait(), which saves a
  // hand-over between threads in each direction: a target with a small receive window waits for
  // every window message through this path, and on a busy machine those wake-ups set the pace.
  virtual void take_over() = 0;
  // As poll(2) on the caller's descriptors, moving the relay's bytes whenever its own descriptors
  // are ready, until one of the caller's is ready or the time-out (milliseconds, negative for
  // none) has passed. Once the link has ended the target's socket reads as closed.
  virtual int wait(pollfd* fds, nfds_t n, int timeout_ms) = 0;
};

// Starts the relay's thread over an open channel of the jump connection; `fd` is the relay's end
// of the socket pair. The relay owns the channel and the descriptor from here on.
std::shared_ptr<Tunnel> start_tunnel(std::shared_ptr<Connection> jump, ssh_channel chan, int fd);

}  // namespace ssh
