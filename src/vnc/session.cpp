#include "vnc/session.hpp"

#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "util/base64.hpp"
#include "util/frame_trace.hpp"
#include "util/ids.hpp"

namespace vnc {

using Queue = util::Channel<VncInput>;

struct InputSender::End {
  std::shared_ptr<Queue> queue;
  ~End() {
    // The last sending end is gone: the task sees a closed queue and ends the session.
    if (queue) queue->close();
  }
};

class InputQueueAccess {
 public:
  static InputSender make(std::shared_ptr<Queue> q) {
    InputSender s;
    s.end_ = std::make_shared<InputSender::End>();
    s.end_->queue = std::move(q);
    return s;
  }
};

std::string new_session_id() {
  return util::new_id("vnc");
}

util::Task<void> InputSender::send(VncInput input) const {
  if (!end_) co_return;
  boost::system::error_code ec;
  co_await end_->queue->async_send(boost::system::error_code{}, std::move(input),
                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

void InputSender::try_send(VncInput input) const {
  if (end_) end_->queue->try_send(boost::system::error_code{}, std::move(input));
}

namespace {

void emit_value(util::AppHandle& app, std::string_view event, const auto& payload) {
  try {
    app.emit(event, rec::to_value(payload));
  } catch (...) {
    // A failed emit never ends the session.
  }
}

// Size, copy and error events take the binary path when the handle has one, so they stay in order
// with the frames that take it; otherwise they are ordinary events.
void emit_screen(util::AppHandle& app, std::string_view event, const auto& payload) {
  try {
    if (app.emit_binary(event, rec::to_value(payload), {})) return;
  } catch (...) {
    return;
  }
  emit_value(app, event, payload);
}

// While the screen changes the task looks for server messages often; after a quiet spell it goes
// back to the slow pace, which costs next to nothing on an idle desktop.
constexpr auto kBusyPoll = std::chrono::milliseconds(2);
constexpr auto kIdlePoll = std::chrono::milliseconds(33);
constexpr auto kBusySpell = std::chrono::milliseconds(500);

util::Task<void> session_task(std::shared_ptr<util::AppHandle> app, std::string id,
                              std::shared_ptr<void> keep_alive, std::shared_ptr<RfbClient> client,
                              std::shared_ptr<Queue> queue) {
  bool closed_by_user = false;
  using Clock = std::chrono::steady_clock;
  auto last_event = Clock::now() - kBusySpell;
  // While the page keeps up, the client asks for each next update as the last one begins to
  // arrive; otherwise a request goes out once the server answered the last, or after the slow pace
  // if it has nothing to send.
  auto last_request = Clock::now();
  for (;;) {
    // A screen the user closed sends nothing more, however much the server still has to say: the
    // inputs queued before the close are forwarded below, then the session ends.
    auto take = queue->is_open() ? client->take_event() : RfbClient::Take{};
    if (take.state == RfbClient::TakeState::Event) {
      last_event = Clock::now();
      if (auto* s = std::get_if<ScreenSize>(&take.event)) {
        emit_screen(*app, "vnc://size", SizePayload{id, s->w, s->h});
      } else if (auto* img = std::get_if<RawImage>(&take.event)) {
        bool sent = false;
        try {
          if (img->trace) util::frame_trace(img->trace, "taken");
          auto payload = rec::to_value(RectPayload{id, img->x, img->y, img->w, img->h});
          if (img->trace) {
            util::frame_trace(img->trace, "converted");
            payload["trace"] = img->trace;
          }
          // The reader made the pixels canvas bytes as they arrived; the buffer is handed on, not
          // copied, and goes back to the client's pool once the page has it.
          sent = app->emit_binary_owned("vnc://frame", payload, img->pixels.owner(), img->pixels.bytes());
          if (img->trace) util::frame_trace(img->trace, "queued", img->pixels.size());
        } catch (...) {
          // Falls back to the ordinary event below.
        }
        if (sent) continue;
        std::optional<FramePayload> frame;
        try {
          frame = FramePayload{id,     img->x, img->y,
                               img->w, img->h, util::base64_encode(img->pixels.data(), img->pixels.size())};
        } catch (const std::bad_alloc&) {
          // No room for the encoded picture: this session ends, the process goes on.
        }
        if (!frame) {
          emit_screen(*app, "vnc://error", ErrPayload{id, kDecodeError});
          break;
        }
        emit_value(*app, "vnc://frame", *frame);
      } else if (auto* c = std::get_if<CopyRect>(&take.event)) {
        emit_screen(*app, "vnc://copy", CopyPayload{id, c->dx, c->dy, c->sx, c->sy, c->w, c->h});
      } else if (auto* e = std::get_if<ServerError>(&take.event)) {
        emit_screen(*app, "vnc://error", ErrPayload{id, e->text});
        break;
      }
      continue;
    }
    if (take.state == RfbClient::TakeState::Stopped) {
      emit_screen(*app, "vnc://error", ErrPayload{id, std::get<ServerError>(take.event).text});
      break;
    }
    // Nothing from the server: forward every queued input, then ask for the next update and pause.
    bool leave = false;
    for (;;) {
      std::optional<VncInput> msg;
      bool queue_closed = false;
      bool got = queue->try_receive([&](boost::system::error_code ec, VncInput in) {
        if (ec)
          queue_closed = true;
        else
          msg = std::move(in);
      });
      if (!got) {
        if (!queue->is_open())
          queue_closed = true;
        else
          break;
      }
      if (queue_closed) {
        leave = true;
        closed_by_user = true;
        break;
      }
      if (auto* p = std::get_if<VncInput::Pointer>(&msg->value)) {
        (void)client->pointer(p->x, p->y, p->buttons);
      } else if (auto* k = std::get_if<VncInput::Key>(&msg->value)) {
        (void)client->key(k->keysym, k->down);
      } else {
        leave = true;
        closed_by_user = true;
        break;
      }
    }
    if (leave) break;
    const auto now = Clock::now();
    // A page still busy with earlier pictures gets no new ones asked for it.
    if (app->binary_backlog() < kMaxBinaryBacklog &&
        (!client->request_outstanding() || now - last_request >= kIdlePoll)) {
      (void)client->refresh();
      last_request = now;
    }
    co_await util::sleep_for(now - last_event < kBusySpell ? kBusyPoll : kIdlePoll);
  }
  (void)closed_by_user;
  // From here on nobody reads the queue: closing it makes every waiting and later send (input,
  // close) return at once instead of filling the queue and then waiting for room for good.
  util::close_from_reader(*queue);
  // Joining the client's threads may wait for a blocked read to wake: do it off the io threads. The
  // task does not wait for it: the job owns the client and the SSH connection and refers to nothing
  // of this runtime, so a runtime that stops meanwhile leaves no completion aimed at it.
  boost::asio::post(util::blocking_pool(),
                    [client = std::move(client), keep_alive = std::move(keep_alive)]() mutable {
                      client->close();
                      client.reset();
                      keep_alive.reset();
                    });
}

}  // namespace

util::Task<util::Result<InputSender>> open_vnc(std::shared_ptr<util::AppHandle> app, std::string session_id,
                                               std::unique_ptr<ByteStream> stream, std::string password,
                                               std::shared_ptr<void> keep_alive) {
  ClientSettings settings{std::move(password), true, {}};
  // The same rule as the session's own requests: none for a page still far behind.
  settings.ask_ahead = [app] { return app->binary_backlog() < kMaxBinaryBacklog; };
  struct Job {
    std::unique_ptr<ByteStream> stream;
    ClientSettings settings;
  } job{std::move(stream), std::move(settings)};
  // The job lives in this frame across the wait; the blocking lambda only holds its address.
  Job* job_ptr = &job;
  BV_CO_TRY(connected, co_await util::blocking([job_ptr]() {
              return RfbClient::connect(std::move(job_ptr->stream), job_ptr->settings);
            }));
  std::shared_ptr<RfbClient> client = std::move(connected);
  auto ex = co_await boost::asio::this_coro::executor;
  auto queue = std::make_shared<Queue>(ex, kInputQueueSize);
  auto sender = InputQueueAccess::make(queue);
  boost::asio::co_spawn(
      ex, session_task(std::move(app), std::move(session_id), std::move(keep_alive), client, queue),
      boost::asio::detached);
  co_return sender;
}

util::Task<void> VncSessions::insert(const std::string& id, InputSender sender) {
  auto g = co_await mutex_.lock();
  map_[id] = std::move(sender);
}

util::Task<std::optional<InputSender>> VncSessions::find(const std::string& id) {
  auto g = co_await mutex_.lock();
  auto it = map_.find(id);
  if (it == map_.end()) co_return std::nullopt;
  co_return it->second;
}

util::Task<std::optional<InputSender>> VncSessions::remove(const std::string& id) {
  auto g = co_await mutex_.lock();
  auto it = map_.find(id);
  if (it == map_.end()) co_return std::nullopt;
  auto s = std::move(it->second);
  map_.erase(it);
  co_return s;
}

util::Task<std::vector<InputSender>> VncSessions::take_all() {
  auto g = co_await mutex_.lock();
  std::vector<InputSender> out;
  for (auto& [id, s] : map_) out.push_back(std::move(s));
  map_.clear();
  co_return out;
}

util::Task<std::size_t> VncSessions::size() {
  auto g = co_await mutex_.lock();
  co_return map_.size();
}

util::Task<void> vnc_pointer(VncSessions& sessions, const std::string& session_id, std::uint16_t x,
                             std::uint16_t y, std::uint8_t buttons) {
  auto s = co_await sessions.find(session_id);
  if (s) co_await s->send(VncInput{VncInput::Pointer{x, y, buttons}});
}

util::Task<void> vnc_key(VncSessions& sessions, const std::string& session_id, std::uint32_t keysym,
                         bool down) {
  auto s = co_await sessions.find(session_id);
  if (s) co_await s->send(VncInput{VncInput::Key{keysym, down}});
}

util::Task<void> close_vnc(VncSessions& sessions, const std::string& session_id) {
  auto s = co_await sessions.remove(session_id);
  if (s) co_await s->send(VncInput{VncInput::Close{}});
}

}  // namespace vnc
