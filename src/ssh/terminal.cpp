#include "ssh/terminal.hpp"

#include <libssh/callbacks.h>
#include <poll.h>

#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "known_hosts/known_hosts.hpp"
#include "ssh/term_session.hpp"
#include "util/ids.hpp"
#include "util/log_hook.hpp"
#include "util/text.hpp"

namespace ssh {

namespace {

struct Opened {
  SshHandle handle;
  ssh_channel chan = nullptr;
};

util::Result<Opened> open_shell_blocking(const SshTarget& t, const std::filesystem::path& pin_path,
                                         const ConnectLimits& limits, TermSize size,
                                         const util::CancelFlag& cancel) {
  auto h = connect_blocking(t, pin_path, limits, cancel);
  if (!h) return util::fail(h.error());
  ssh_session s = h->target->get();
  auto ch = h->channel_open_session_blocking(cancel);
  if (!ch) return util::fail(ch.error());
  ssh_channel chan = *ch;
  ssh_set_blocking(s, 1);
  int rc = ssh_channel_request_pty_size(chan, "xterm-256color", size.cols, size.rows);
  if (rc == SSH_OK) rc = ssh_channel_request_shell(chan);
  if (rc != SSH_OK) {
    std::string e = ssh_get_error(s);
    ssh_channel_free(chan);
    return util::fail(e);
  }
  ssh_set_blocking(s, 0);
  return Opened{std::move(*h), chan};
}

// The relay: one thread per terminal owns the session from here on.
class Relay {
 public:
  Relay(ShellSink sink, SshHandle handle, ssh_channel chan, std::shared_ptr<TermQueue> q)
      : sink_(std::move(sink)), handle_(std::move(handle)), chan_(chan), q_(std::move(q)) {}

  void run() {
    // The session is this thread's except while a borrower (an upload) has it.
    SessionDrive& drive = q_->drive();
    drive.hold();
    ssh_session s = handle_.target->get();
    ssh_channel_callbacks_struct cb{};
    cb.userdata = this;
    cb.channel_data_function = [](ssh_session, ssh_channel, void* data, uint32_t len, int, void* u) -> int {
      static_cast<Relay*>(u)->sink_.output(std::string_view(static_cast<const char*>(data), len));
      return static_cast<int>(len);
    };
    cb.channel_eof_function = [](ssh_session, ssh_channel, void* u) {
      static_cast<Relay*>(u)->ended_ = true;
    };
    cb.channel_close_function = [](ssh_session, ssh_channel, void* u) {
      static_cast<Relay*>(u)->ended_ = true;
    };
    ssh_callbacks_init(&cb);
    ssh_set_channel_callbacks(chan_, &cb);
    SessionEvent event(handle_);
    ssh_event ev = event.get();
    ssh_event_add_fd(
        ev, q_->wake_fd(), POLLIN,
        [](socket_t, int, void* u) -> int {
          static_cast<TermQueue*>(u)->drain_wake();
          return 0;
        },
        q_.get());

    // Commands wait here in queue order, never blocking the loop: output, close and new commands keep
    // being read while the server's window is full. A command takes effect only once every command
    // before it has: a resize after the keystrokes queued before it, a close after they are written.
    std::deque<TermCmd> backlog;
    std::size_t backlog_bytes = 0;
    constexpr std::size_t kBacklogMax = 1 << 20;  // bytes of keystrokes
    constexpr std::size_t kBacklogCommands = 16 * kTermQueueSize;
    bool close_queued = false;
    std::optional<std::chrono::steady_clock::time_point> close_deadline;
    bool close_sent = false;
    while (!ended_) {
      bool closed = false;
      TermCmd cmd;
      while (!close_queued && backlog_bytes < kBacklogMax && backlog.size() < kBacklogCommands &&
             q_->try_receive(cmd, closed)) {
        if (auto* d = std::get_if<TermData>(&cmd)) backlog_bytes += d->bytes.size();
        if (std::holds_alternative<TermClose>(cmd)) close_queued = true;
        backlog.push_back(std::move(cmd));
      }
      // A queue with no sender left closes the terminal after what was sent before.
      if (closed && !close_queued) {
        backlog.emplace_back(TermClose{});
        close_queued = true;
      }
      // Keystrokes queued before a close get a bounded time to go out: a server that never opens its
      // window again must not hold the close.
      if (close_queued && !close_deadline) close_deadline = std::chrono::steady_clock::now() + kCloseDrain;
      bool window_full = false;
      while (!backlog.empty() && !window_full) {
        TermCmd& front = backlog.front();
        if (auto* d = std::get_if<TermData>(&front)) {
          std::size_t before = d->bytes.size();
          window_full = !write_some(d->bytes);
          backlog_bytes -= before - d->bytes.size();
          if (d->bytes.empty()) backlog.pop_front();
        } else if (auto* r = std::get_if<TermResize>(&front)) {
          ssh_channel_change_pty_size(chan_, r->cols, r->rows);
          backlog.pop_front();
        } else {
          break;  // the close, now that everything before it has taken effect
        }
      }
      bool close_now = !backlog.empty() && std::holds_alternative<TermClose>(backlog.front());
      if (close_queued && std::chrono::steady_clock::now() >= *close_deadline) close_now = true;
      if (close_now) {
        ssh_channel_close(chan_);
        close_sent = true;
        break;
      }
      int rc = ssh_event_dopoll(ev, backlog.empty() ? 1000 : 20);
      if (ended_) break;
      drive.yield();
      if (ended_) break;
      if (rc == SSH_ERROR || !ssh_is_connected(s) || ssh_channel_is_closed(chan_)) break;
    }
    // Later sends fail with "channel closed", and so do sends already waiting for room.
    q_->end();
    sink_.ended(close_sent);
    ssh_event_remove_fd(ev, q_->wake_fd());
    ssh_remove_channel_callbacks(chan_, &cb);
    if (close_sent && ssh_is_connected(s)) ssh_blocking_flush(s, 200);
    ssh_channel_free(chan_);
    drive.release();
  }

 private:
  static constexpr std::chrono::seconds kCloseDrain{5};

  // Writes as much of bytes as the server's window takes and removes it from bytes; false when the
  // window is full (or the server takes no more input: then bytes is dropped).
  bool write_some(std::string& bytes) {
    while (!bytes.empty()) {
      uint32_t win = ssh_channel_window_size(chan_);
      std::size_t n = std::min<std::size_t>({bytes.size(), win, 32 * 1024});
      if (n == 0) return false;
      int w = ssh_channel_write(chan_, bytes.data(), static_cast<uint32_t>(n));
      if (w < 0) {
        bytes.clear();  // the loop ends at the next message
        return true;
      }
      if (w == 0) return false;
      bytes.erase(0, static_cast<std::size_t>(w));
    }
    return true;
  }

  ShellSink sink_;
  SshHandle handle_;
  ssh_channel chan_;
  std::shared_ptr<TermQueue> q_;
  bool ended_ = false;
};

// A terminal's output as "term://data" events for the page.
struct PageSink {
  std::shared_ptr<util::AppHandle> app;
  std::string id;
  util::Utf8Stream decoder;  // one per session: characters split across packets arrive whole

  void output(std::string_view bytes) {
    std::string text = decoder.feed(bytes);
    if (!text.empty()) emit_data(std::move(text));
  }
  void ended(bool close_sent) {
    std::string rest = decoder.finish();
    if (!rest.empty()) emit_data(std::move(rest));
    // A shell that ended by itself (or a lost connection) is told to the page now, after its last
    // output, rather than at the next keystroke that would fail.
    if (!close_sent) emit_event("term://ended", nlohmann::json{{"sessionId", id}});
  }
  // The decoded text moves into the event rather than being copied again.
  void emit_data(std::string text) {
    nlohmann::json payload = nlohmann::json::object();
    payload["sessionId"] = id;
    payload["data"] = std::move(text);
    emit_event("term://data", payload);
  }
  void emit_event(const char* name, const nlohmann::json& payload) {
    try {
      app->emit(name, payload);
    } catch (...) {
      // a failed event is dropped
    }
  }
};

util::Task<util::Result<Opened>> open_shell(const SshTarget& target, const std::filesystem::path& pin_path,
                                            ConnectLimits limits, TermSize size) {
  auto t = std::make_shared<SshTarget>(target.clone());
  auto fn = [t, pin_path, limits, size](const util::CancelFlag& c) {
    return open_shell_blocking(*t, pin_path, limits, size, c);
  };
  co_return co_await util::blocking_cancellable(std::move(fn));
}

}  // namespace

util::Task<util::Result<std::shared_ptr<TermSender>>> open_shell_relay(const SshTarget& target, TermSize size,
                                                                       ShellSink sink,
                                                                       std::filesystem::path pin_path,
                                                                       ConnectLimits limits) {
  BV_CO_TRY(opened, co_await open_shell(target, pin_path, limits, size));
  auto ex = co_await util::asio::this_coro::executor;
  auto q = std::make_shared<TermQueue>(ex);
  auto relay = std::make_shared<Relay>(std::move(sink), std::move(opened.handle), opened.chan, q);
  std::thread([relay] { relay->run(); }).detach();
  co_return std::make_shared<TermSender>(q);
}

util::Task<util::Result<std::string>> open_terminal(const SshTarget& target, OpenTerminal req,
                                                    std::shared_ptr<util::AppHandle> app,
                                                    session::Sessions& sessions,
                                                    std::filesystem::path pin_path, ConnectLimits limits) {
  std::string id = "term-" + util::new_uuid();
  auto opened = co_await open_shell(target, pin_path, limits, req.size);
  if (!opened) {
    util::log_connect_failure(app.get(), "SSH", req.server_name, req.server_id, opened.error().message);
    co_return util::fail(opened.error());
  }
  auto ex = co_await util::asio::this_coro::executor;
  auto q = std::make_shared<TermQueue>(ex);
  auto page = std::make_shared<PageSink>(PageSink{app, id, {}});
  ShellSink sink{[page](std::string_view b) { page->output(b); },
                 [page](bool close_sent) { page->ended(close_sent); }};
  auto relay = std::make_shared<Relay>(std::move(sink), opened->handle, opened->chan, q);
  std::thread([relay] { relay->run(); }).detach();
  auto entry = std::make_shared<TermSession>(std::make_shared<TermSender>(q), std::move(opened->handle));
  co_await sessions.put_terminal(id, std::move(entry));
  BV_CO_TRY_VOID(co_await sessions.own_connection(id, req.server_id, req.owner_user_id));
  co_return id;
}

util::Task<util::Result<std::string>> open_terminal(const SshTarget& target, OpenTerminal req,
                                                    std::shared_ptr<util::AppHandle> app,
                                                    session::Sessions& sessions) {
  return open_terminal(target, std::move(req), std::move(app), sessions, known_hosts::default_path(),
                       ConnectLimits{});
}

util::Task<util::Result<void>> write_terminal(session::Sessions& sessions, const std::string& session_id,
                                              std::string data) {
  if (auto t = co_await find_term_session(sessions, session_id)) {
    auto tx = t->tx;
    t.reset();
    TermCmd cmd = TermData{std::move(data)};
    bool ok = co_await tx->send(std::move(cmd));
    if (!ok) co_return util::fail("channel closed");
    co_return util::Result<void>{};
  }
  if (auto c = co_await sessions.find_container(session_id)) {
    bool ok = co_await c->send(std::move(data));
    if (!ok) co_return util::fail("channel closed");
  }
  co_return util::Result<void>{};
}

util::Task<void> resize_terminal(session::Sessions& sessions, const std::string& session_id, TermSize size) {
  if (auto t = co_await find_term_session(sessions, session_id)) {
    auto tx = t->tx;
    t.reset();
    TermCmd cmd = TermResize{size.cols, size.rows};
    (void)co_await tx->send(std::move(cmd));
  }
}

util::Task<void> close_terminal(session::Sessions& sessions, const std::string& session_id) {
  co_await sessions.forget(session_id);
  if (auto t = co_await take_term_session(sessions, session_id)) {
    TermCmd cmd = TermClose{};
    (void)co_await t->tx->send(std::move(cmd));
    co_return;
  }
  (void)co_await sessions.take_container(session_id);
}

}  // namespace ssh
