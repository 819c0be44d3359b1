#include "vnc/session.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <new>
#include <optional>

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

std::string new_session_id() { return util::new_id("vnc"); }

std::string base64(const std::uint8_t* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  // EVP_EncodeBlock takes an int length; encode very large buffers in slices of whole triples.
  constexpr std::size_t kSlice = 3u << 28;
  std::size_t written = 0;
  for (std::size_t off = 0; off < n; off += kSlice) {
    std::size_t len = std::min(kSlice, n - off);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written,
                                                        data + off, static_cast<int>(len)));
  }
  out.resize(written);
  return out;
}

void swap_red_blue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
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

util::Task<void> session_task(std::shared_ptr<util::AppHandle> app, std::string id, std::shared_ptr<void> keep_alive,
                              std::shared_ptr<RfbClient> client, std::shared_ptr<Queue> queue) {
  bool closed_by_user = false;
  for (;;) {
    auto take = client->take_event();
    if (take.state == RfbClient::TakeState::Event) {
      if (auto* s = std::get_if<ScreenSize>(&take.event)) {
        emit_value(*app, "vnc://size", SizePayload{id, s->w, s->h});
      } else if (auto* img = std::get_if<RawImage>(&take.event)) {
        swap_red_blue(img->pixels);
        std::optional<FramePayload> frame;
        try {
          frame = FramePayload{id,     img->x, img->y,
                               img->w, img->h, base64(img->pixels.data(), img->pixels.size())};
        } catch (const std::bad_alloc&) {
          // No room for the encoded picture: this session ends, the process goes on.
        }
        if (!frame) {
          emit_value(*app, "vnc://error", ErrPayload{id, kDecodeError});
          break;
        }
        emit_value(*app, "vnc://frame", *frame);
      } else if (auto* c = std::get_if<CopyRect>(&take.event)) {
        emit_value(*app, "vnc://copy", CopyPayload{id, c->dx, c->dy, c->sx, c->sy, c->w, c->h});
      } else if (auto* e = std::get_if<ServerError>(&take.event)) {
        emit_value(*app, "vnc://error", ErrPayload{id, e->text});
        break;
      }
      continue;
    }
    if (take.state == RfbClient::TakeState::Stopped) {
      emit_value(*app, "vnc://error", ErrPayload{id, std::get<ServerError>(take.event).text});
      break;
    }
    // Nothing from the server: forward every queued input, then ask for one refresh and pause.
    bool leave = false;
    for (;;) {
      std::optional<VncInput> msg;
      bool queue_closed = false;
      bool got = queue->try_receive([&](boost::system::error_code ec, VncInput in) {
        if (ec) queue_closed = true;
        else msg = std::move(in);
      });
      if (!got) {
        if (!queue->is_open()) queue_closed = true;
        else break;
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
    (void)client->refresh();
    co_await util::sleep_for(std::chrono::milliseconds(33));
  }
  (void)closed_by_user;
  // From here on nobody reads the queue: closing it makes every waiting and later send (input,
  // close) return at once instead of filling the queue and then waiting for room for good.
  util::close_from_reader(*queue);
  // Joining the client's threads may wait for a blocked read to wake: do it off the io threads. The
  // task does not wait for it: the job owns the client and the SSH connection and refers to nothing
  // of this runtime, so a runtime that stops meanwhile leaves no completion aimed at it.
  boost::asio::post(util::blocking_pool(), [client = std::move(client), keep_alive = std::move(keep_alive)]() mutable {
    client->close();
    client.reset();
    keep_alive.reset();
  });
}

}  // namespace

util::Task<util::Result<InputSender>> open_vnc(std::shared_ptr<util::AppHandle> app, std::string session_id,
                                                std::unique_ptr<ByteStream> stream, std::string password,
                                                std::shared_ptr<void> keep_alive) {
  struct Job {
    std::unique_ptr<ByteStream> stream;
    ClientSettings settings;
  } job{std::move(stream), ClientSettings{std::move(password), true}};
  // The job lives in this frame across the wait; the blocking lambda only holds its address.
  Job* job_ptr = &job;
  auto connected =
      co_await util::blocking([job_ptr]() { return RfbClient::connect(std::move(job_ptr->stream), job_ptr->settings); });
  if (!connected) co_return util::fail(connected.error());
  std::shared_ptr<RfbClient> client = std::move(*connected);
  auto ex = co_await boost::asio::this_coro::executor;
  auto queue = std::make_shared<Queue>(ex, kInputQueueSize);
  auto sender = InputQueueAccess::make(queue);
  boost::asio::co_spawn(ex, session_task(std::move(app), std::move(session_id), std::move(keep_alive), client, queue),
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

util::Task<void> vnc_pointer(VncSessions& sessions, const std::string& session_id, std::uint16_t x, std::uint16_t y,
                             std::uint8_t buttons) {
  auto s = co_await sessions.find(session_id);
  if (s) co_await s->send(VncInput{VncInput::Pointer{x, y, buttons}});
}

util::Task<void> vnc_key(VncSessions& sessions, const std::string& session_id, std::uint32_t keysym, bool down) {
  auto s = co_await sessions.find(session_id);
  if (s) co_await s->send(VncInput{VncInput::Key{keysym, down}});
}

util::Task<void> close_vnc(VncSessions& sessions, const std::string& session_id) {
  auto s = co_await sessions.remove(session_id);
  if (s) co_await s->send(VncInput{VncInput::Close{}});
}

}  // namespace vnc
