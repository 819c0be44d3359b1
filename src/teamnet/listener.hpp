#pragma once
// The team host's listener: one accept loop on the team port, one task per connection that runs
// the TLS handshake, reads one request, answers it and closes, all within 30 seconds. At most 64
// connections are served at once; further members wait in the kernel's backlog for a free slot.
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
};

// Binds the port, builds the TLS configuration and spawns the accept loop on ex.
util::Result<Started> start(util::Executor ex, std::uint16_t port, const Identity& identity, StoreShare store,
                            Services services, ListenOptions options = {});

// The process-wide registry of the running listener (LISTENER).
// Puts the handle in, firing the one it replaces.
void register_listener(std::unique_ptr<ListenerHandle> handle);
// Takes the handle out and fires it; returns at once.
void stop();
bool is_running();

}  // namespace teamnet
