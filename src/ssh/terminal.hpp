#pragma once
// Interactive SSH terminals: open, write, resize, close. Each terminal is driven by its own thread,
// which relays output as "term://data" events and applies queued commands in order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "session/sessions.hpp"
#include "ssh/connect.hpp"
#include "util/app_handle.hpp"

namespace ssh {

struct TermSize {
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

struct OpenTerminal {
  std::string server_id;
  std::string server_name;  // for the connect-failure entry
  TermSize size;
  std::string owner_user_id;
};

// Connects, requests an "xterm-256color" pseudo-terminal and a shell, starts the relay, registers
// the session and ties it to its owner. Gives the session id ("term-" + UUID).
util::Task<util::Result<std::string>> open_terminal(const SshTarget& target, OpenTerminal req,
                                                    std::shared_ptr<util::AppHandle> app,
                                                    session::Sessions& sessions);
util::Task<util::Result<std::string>> open_terminal(const SshTarget& target, OpenTerminal req,
                                                    std::shared_ptr<util::AppHandle> app,
                                                    session::Sessions& sessions,
                                                    std::filesystem::path pin_path, ConnectLimits limits);

// Where a relayed shell's output goes, on the relay's own thread: every piece of output as it
// arrives (a slow sink holds the server back), then ended once with whether a close command ended it.
struct ShellSink {
  std::function<void(std::string_view bytes)> output;
  std::function<void(bool close_sent)> ended;
};
class TermSender;
// The same shell as a terminal (connection, "xterm-256color" pseudo-terminal of `size`, shell, the
// relay thread), unregistered, for another front than the page. Commands go through the sender;
// releasing it closes the shell.
util::Task<util::Result<std::shared_ptr<TermSender>>> open_shell_relay(const SshTarget& target, TermSize size,
                                                                       ShellSink sink,
                                                                       std::filesystem::path pin_path,
                                                                       ConnectLimits limits);

// "write_terminal": fails with "channel closed" once the terminal or container shell has ended;
// an unknown id is no error.
util::Task<util::Result<void>> write_terminal(session::Sessions& sessions, const std::string& session_id,
                                              std::string data);
// "resize_terminal": never fails; container shells and ended terminals ignore it.
util::Task<void> resize_terminal(session::Sessions& sessions, const std::string& session_id, TermSize size);
// "close_terminal": never fails; an unknown or already closed id is no error.
util::Task<void> close_terminal(session::Sessions& sessions, const std::string& session_id);

}  // namespace ssh
