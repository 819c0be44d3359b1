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
  // The relay runs on a thread of its own while the target's session is set up, then joins the
  // target's session: its thread ends, and from then on the bytes move inside every wait on that
  // session, on whichever thread drives it. libssh's own waits (its blocking calls, and its
  // non-blocking ones looking at the socket) poll the event below, which holds the session and the
  // relay; a wait outside libssh goes through wait(). That saves a hand-over between threads in
  // each direction: a target with a small receive window waits for every window message through
  // this path, and on a busy machine those wake-ups set the pace. False when libssh would not take
  // the session into the event.
  virtual bool attach(ssh_session target) = 0;
  // Takes the target's session out of the event; call it just before freeing the session, which
  // the event would otherwise still point to.
  virtual void detach(ssh_session target) = 0;
  // Once attached: the event that holds the target's session and the relay, to poll instead of an
  // event of one's own (the session's socket cannot be in two). Null before.
  virtual ssh_event event() = 0;
  // As poll(2) on the caller's descriptors, moving the relay's bytes whenever its own descriptors
  // are ready, until one of the caller's is ready or the time-out (milliseconds, negative for
  // none) has passed. Once the link has ended the target's socket reads as closed.
  virtual int wait(pollfd* fds, nfds_t n, int timeout_ms) = 0;
};

// Starts the relay's thread over an open channel of the jump connection; `fd` is the relay's end
// of the socket pair. The relay owns the channel and the descriptor from here on; null (both freed)
// when its own descriptors cannot be made.
std::shared_ptr<Tunnel> start_tunnel(std::shared_ptr<Connection> jump, ssh_channel chan, int fd);

}  // namespace ssh
