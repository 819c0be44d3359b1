#pragma once
// One remote command over its own connection: merged output and the exit status.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ssh/connect.hpp"

namespace ssh {

// The most output a run keeps in memory: beyond it only the last bytes stay, after a leading "…",
// so a server that floods its output cannot exhaust memory.
inline constexpr std::size_t kExecOutputCap = 8u << 20;

struct ExecResult {
  std::string output;                      // standard output and error in arrival order, lossy UTF-8
  std::optional<std::uint32_t> exit_status;  // none when the server sent none (killed by a signal)
};

// The script as a command that ends with its channel: the login shell runs it as before, while a
// reader of the channel's input waits for the input's end, which comes when the client closes the
// channel (a cancelled run, a sign-out, a quit). The reader then hangs up the script's process group,
// so its children end too, instead of going on under init. sshd starts each session command as a
// process group of its own; where the group is not the command's own, only the script's shell is
// hung up. The script's standard input is empty. For POSIX servers only: a Windows shell takes the
// script as it is.
std::string ended_with_channel(std::string_view script);

// Connects, runs the command, reads until the channel closes, disconnects. A connection lost before
// the channel closed is an error, never a success with partial output. Callers bound it with their
// own time-out; cancelling it releases the connection, after ending the command's input and asking
// the server to end the command (SIGTERM), which a command made by ended_with_channel obeys.
util::Task<util::Result<ExecResult>> exec(const SshTarget& target, std::string command);
util::Task<util::Result<ExecResult>> exec(const SshTarget& target, std::string command,
                                          std::filesystem::path pin_path, ConnectLimits limits);

// Blocking form over an existing connection (the caller's thread drives the session). The output
// keeps at most `cap` bytes (as tail_str cuts it). With `silence`, a run whose server sends no output
// and no end for that long fails, and the command is asked to end as on a cancel.
util::Result<ExecResult> exec_on(const SshHandle& handle, const std::string& host, std::uint16_t port,
                                 const std::string& command, const util::CancelFlag& cancel,
                                 std::size_t cap = kExecOutputCap,
                                 std::optional<std::chrono::milliseconds> silence = std::nullopt);

}  // namespace ssh
