#pragma once
// The metric polls' kept SSH connections, one per server. A server polled every few seconds then sees
// one login per idle period instead of one per poll, in its auth log and in its CPU.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "models/metrics.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace polling {

// How long a kept connection may go unused before it is closed: over five minutes, so a server
// polled at any interval up to that keeps its one login.
inline constexpr std::chrono::minutes kKeptIdle{6};
// The most a probe on a connection may stay silent (no output, no end) before the poll gives up
// on that connection. The probe answers within a second on any live server.
inline constexpr std::chrono::seconds kProbeSilence{20};

class KeptConnections {
 public:
  // `pins` is the host-key pin file (empty: the default one).
  explicit KeptConnections(std::chrono::milliseconds idle = kKeptIdle, std::filesystem::path pins = {});
  // Closes every kept connection without waiting for any server.
  ~KeptConnections();
  KeptConnections(const KeptConnections&) = delete;
  KeptConnections& operator=(const KeptConnections&) = delete;

  // One reading of the server's metrics on its kept connection, opened (and kept) when there is
  // none, when the target's host, port, user or credential changed, or when the kept one broke or
  // went silent; a server polled again while its poll runs is read over a connection of its own.
  // A server reached through a jump host is read over a fresh connection each time, as its tunnel
  // would have to be driven between polls.
  util::Task<util::Result<models::Metrics>> read(const ssh::SshTarget& target, std::string server_id);

  // Closes the server's kept connection (its record changed or went); one in use closes when its
  // poll ends.
  void close(std::string_view server_id);
  // Closes every kept connection (a sign-out).
  void close_all();
  // How many servers have a connection kept now.
  std::size_t kept() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread sweeper_;  // closes the connections left unused for the idle time
};

}  // namespace polling
