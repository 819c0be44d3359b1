#include "ssh/exec.hpp"

#include <fmt/format.h>
#include <libssh/callbacks.h>

#include "known_hosts/known_hosts.hpp"
#include "util/ids.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

namespace ssh {

namespace {

struct ExecState {
  std::size_t cap = kExecOutputCap;
  bool cut = false;  // the front of the output was dropped
  std::string buffer;
  std::size_t arrivals = 0;  // data packets seen, to tell a silent server from a working one
  std::optional<std::uint32_t> exit_status;
  bool closed = false;
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* user) {
  auto* st = static_cast<ExecState*>(user);
  st->buffer.append(static_cast<const char*>(data), len);
  ++st->arrivals;
  // Dropped in batches (amortised); the few spare bytes let the final cut land on a character
  // boundary after the "…" even when the kept front starts inside a character.
  if (st->buffer.size() > 2 * st->cap + 8) {
    st->buffer.erase(0, st->buffer.size() - (st->cap + 4));
    st->cut = true;
  }
  return static_cast<int>(len);
}
void on_close(ssh_session, ssh_channel, void* user) { static_cast<ExecState*>(user)->closed = true; }
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  static_cast<ExecState*>(user)->exit_status = static_cast<std::uint32_t>(status);
}

// Run by /bin/sh with the script as $1. Its input is kept on fd 3 for the reader, since an
// asynchronous list's input is /dev/null. The group is read from /proc, else from ps; it is ours to
// end only when this shell or the login shell that started it (OpenSSH execs the command, Dropbear's
// login shell forks it) leads it, so a server that made no group of its own is never hit. Once the
// input ends the reader ignores the hang-up it sends, gives the group a second, then kills what is
// left; a script that finished first stops the reader.
constexpr std::string_view kEndedWithChannel =
    "exec 3<&0\n"
    "\"${SHELL:-/bin/sh}\" -c \"$1\" </dev/null 3<&- &\n"
    "p=$!\n"
    "g=\n"
    "read -r _ _ _ _ g _ </proc/$$/stat 2>/dev/null || g=$(ps -o pgid= -p $$ 2>/dev/null | tr -d ' ')\n"
    "{ while IFS= read -r _; do :; done\n"
    "  trap '' HUP TERM\n"
    "  if [ \"$g\" = \"$$\" ] || [ \"$g\" = \"$PPID\" ]; then t=0; else t=$p; fi\n"
    "  kill -HUP $t; kill -TERM $t; sleep 1; kill -KILL $t\n"
    "} <&3 >/dev/null 2>&1 &\n"
    "w=$!\n"
    "exec 3<&-\n"
    "wait $p\n"
    "r=$?\n"
    "kill $w 2>/dev/null\n"
    "exit $r\n";

// Asks the server to end a command the client gives up on: its input ends and it gets SIGTERM, then
// the channel closes. None of these waits for an answer; the flush is bounded, as the server may be
// frozen.
void end_abandoned(ssh_session s, ssh_channel chan) {
  ssh_channel_send_eof(chan);
  ssh_channel_request_send_signal(chan, "TERM");
  ssh_channel_close(chan);
  ssh_blocking_flush(s, 500);
}

}  // namespace

std::string ended_with_channel(std::string_view script) {
  return "exec /bin/sh -c " + util::shell_quote(kEndedWithChannel) + " brevane-run " + util::shell_quote(script);
}

util::Result<ExecResult> exec_on(const SshHandle& handle, const std::string& host, std::uint16_t port,
                                 const std::string& command, const util::CancelFlag& cancel, std::size_t cap,
                                 std::optional<std::chrono::milliseconds> silence) {
  ssh_session s = handle.target->get();
  auto ch = handle.channel_open_session_blocking(cancel);
  if (!ch) return util::fail(ch.error());
  ssh_channel chan = *ch;
  // Callbacks first, so every packet is seen in arrival order, the earliest included.
  ExecState st;
  st.cap = cap;
  ssh_channel_callbacks_struct cb{};
  cb.userdata = &st;
  cb.channel_data_function = on_data;
  cb.channel_close_function = on_close;
  cb.channel_exit_status_function = on_exit_status;
  ssh_callbacks_init(&cb);
  ssh_set_channel_callbacks(chan, &cb);
  int rc;
  while ((rc = ssh_channel_request_exec(chan, command.c_str())) == SSH_AGAIN) {
    if (cancel.load()) break;
    ssh_channel_poll_timeout(chan, 5, 0);
  }
  if (rc != SSH_OK) {
    std::string e = ssh_get_error(s);
    ssh_remove_channel_callbacks(chan, &cb);
    ssh_channel_free(chan);
    return util::fail(e);
  }
  std::optional<SessionEvent> event(std::in_place, handle);
  ssh_event ev = event->get();
  std::optional<std::string> lost;
  bool silent = false;
  std::size_t heard = 0;
  auto last_heard = std::chrono::steady_clock::now();
  while (!st.closed) {
    if (cancel.load()) {
      lost = "the command was abandoned";
      break;
    }
    if (st.arrivals != heard) {
      heard = st.arrivals;
      last_heard = std::chrono::steady_clock::now();
    } else if (silence && std::chrono::steady_clock::now() - last_heard >= *silence) {
      silent = true;
      lost = fmt::format("the server sent nothing for {} s",
                         std::chrono::ceil<std::chrono::seconds>(*silence).count());
      break;
    }
    int r = ssh_event_dopoll(ev, 100);
    if (st.closed) break;
    // libssh also marks the channel closed when the socket goes away; only the server's close
    // message ends a run normally.
    if (r == SSH_ERROR || !ssh_is_connected(s) || ssh_channel_is_closed(chan)) {
      const char* e = ssh_get_error(s);
      lost = e && *e ? e : "connection closed";
      break;
    }
  }
  event.reset();
  if (lost && (cancel.load() || silent)) end_abandoned(s, chan);
  ssh_remove_channel_callbacks(chan, &cb);
  ssh_channel_free(chan);
  if (lost) {
    return util::fail(fmt::format("the connection to {}:{} ended before the command finished: {}", host, port, *lost));
  }
  std::string text = util::lossy_utf8(st.buffer);
  if (st.cut || text.size() > cap) text = util::tail_str(text, cap);
  return ExecResult{std::move(text), st.exit_status};
}

util::Task<util::Result<ExecResult>> exec(const SshTarget& target, std::string command,
                                          std::filesystem::path pin_path, ConnectLimits limits) {
  auto t = std::make_shared<SshTarget>(target.clone());
  auto cmd = std::make_shared<std::string>(std::move(command));
  auto fn = [t, cmd, pin_path, limits](const util::CancelFlag& cancel) -> util::Result<ExecResult> {
    auto h = connect_blocking(*t, pin_path, limits, cancel);
    if (!h) return util::fail(h.error());
    auto r = exec_on(*h, t->host, t->port, *cmd, cancel);
    if (r) h->disconnect_blocking();
    return r;
  };
  auto r = co_await util::blocking_cancellable(std::move(fn));
  co_return r;
}

util::Task<util::Result<ExecResult>> exec(const SshTarget& target, std::string command) {
  return exec(target, std::move(command), known_hosts::default_path(), ConnectLimits{});
}

}  // namespace ssh
