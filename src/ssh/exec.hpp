#pragma once
// One remote command over its own connection: merged output and the exit status.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ssh/connect.hpp"

namespace ssh {

// The most output a run keeps in memory: beyond it only the last bytes stay, after a leading "…",
// so a server that floods its output cannot exhaust memory.
inline constexpr std::size_t kExecOutputCap = 8u << 20;

struct ExecResult {
  std::string output;                      // standard output and error in arrival order, lossy UTF-8
  std::optional<std::uint32_t> exit_status;  // none when the server sent none (killed by a signal)
};

// Connects, runs the command, reads until the channel closes, disconnects. A connection lost before
// the channel closed is an error, never a success with partial output. Callers bound it with their
// own time-out; cancelling it releases the connection.
util::Task<util::Result<ExecResult>> exec(const SshTarget& target, std::string command);
util::Task<util::Result<ExecResult>> exec(const SshTarget& target, std::string command,
                                          std::filesystem::path pin_path, ConnectLimits limits);

// Blocking form over an existing connection (the caller's thread drives the session). The output
// keeps at most `cap` bytes (as tail_str cuts it).
util::Result<ExecResult> exec_on(const SshHandle& handle, const std::string& host, std::uint16_t port,
                                 const std::string& command, const util::CancelFlag& cancel,
                                 std::size_t cap = kExecOutputCap);

}  // namespace ssh
