#pragma once
// The team host's listener: one accept loop on the team port, one task per connection that runs
// the TLS handshake, reads one request, answers it and closes, all within 30 seconds. A streamed
// download that asked for it leaves the connection open instead: the next request must then have
// arrived whole within 20 seconds, and is answered within 30 seconds of its own. At most 64
// connections are served at once; further members wait in the kernel's backlog for a free slot.
// A connection whose request has not arrived whole is closed after 5 seconds, and such connections
// hold at most 16 of the slots, at most 4 of them from one peer address; past those shares a new
// connection takes the place of the one that has waited longest. So connections that finish TLS
// and then say nothing cannot keep members out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "teamnet/host.hpp"
#include "teamnet/tls.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace teamnet {

inline constexpr std::size_t kMaxConnections = 64;
inline constexpr std::chrono::seconds kConnectionDeadline{30};
inline constexpr std::chrono::seconds kRequestDeadline{5};
inline constexpr std::size_t kMaxWaitingConnections = 16;
inline constexpr std::size_t kMaxWaitingPerPeer = 4;
inline constexpr std::chrono::seconds kKeptIdle{20};

struct ListenerState;

// The sending side of the stop signal: firing it, or dropping the handle, ends the accept loop.
// Connections already accepted run on to their end.
class ListenerHandle {
 public:
  explicit ListenerHandle(std::shared_ptr<ListenerState> state) : state_(std::move(state)) {}
  ~ListenerHandle() { fire(); }
  ListenerHandle(const ListenerHandle&) = delete;
  ListenerHandle& operator=(const ListenerHandle&) = delete;
  void fire();
  // Connections being served now, and the most ever served at once.
  int live() const;
  int peak() const;
  // Connections whose request has not arrived yet (kept ones between requests among them).
  int waiting() const;
  // Connections accepted since the start.
  int accepted() const;

 private:
  std::shared_ptr<ListenerState> state_;
};

struct Started {
  std::uint16_t port = 0;
  std::unique_ptr<ListenerHandle> handle;
};

struct ListenOptions {
  std::string address = "0.0.0.0";
  std::chrono::steady_clock::duration deadline = kConnectionDeadline;
  // From the accept to the last byte of the request.
  std::chrono::steady_clock::duration request_deadline = kRequestDeadline;
  std::size_t max_waiting = kMaxWaitingConnections;
  std::size_t max_waiting_per_peer = kMaxWaitingPerPeer;
  // From the end of a reply on a kept connection to the last byte of the next request.
  std::chrono::steady_clock::duration kept_idle = kKeptIdle;
};

// Binds the port, builds the TLS configuration and spawns the accept loop on ex.
util::Result<Started> start(util::Executor ex, std::uint16_t port, const Identity& identity, StoreShare store,
                            HostServices services, ListenOptions options = {});

// The process-wide registry of the running listener (LISTENER).
// Puts the handle in, firing the one it replaces.
void register_listener(std::unique_ptr<ListenerHandle> handle);
// Takes the handle out and fires it; returns at once.
void stop();
bool is_running();

}  // namespace teamnet
