/*
 * Links core code, on whatever thread it runs, to one window and its page session. One mutex
 * guards the window, session and socket pointers, which attach sets and detach clears; while they
 * are unset, text events are dropped and binary sends return false. Text events go through the
 * session, binary ones through the frame socket, and dialogs and links are carried out on the main
 * thread.
 */
#include "qt_app_handle.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

#include "dialogs.hpp"
#include "url_policy.hpp"

namespace framework {

void QtAppHandle::attach(QPointer<QWidget> window, std::shared_ptr<bridge::Session> session,
                         FrameSocket* frames) {
  std::lock_guard lock(m_);
  window_ = window;
  session_ = std::move(session);
  frames_ = frames;
}

// The session is closed while m_ is held, and that mutex is not recursive, so closing must not
// call back into this handle.
void QtAppHandle::detach() {
  std::lock_guard lock(m_);
  if (session_) session_->close();
  session_.reset();
  frames_ = nullptr;
  window_.clear();
}

bool QtAppHandle::emit_binary(std::string_view event, const nlohmann::json& payload,
                              std::span<const std::uint8_t> pixels) {
  return send_binary(event, payload, nullptr, pixels);
}

bool QtAppHandle::emit_binary_owned(std::string_view event, const nlohmann::json& payload,
                                    std::shared_ptr<const void> owner, std::span<const std::uint8_t> pixels) {
  return send_binary(event, payload, std::move(owner), pixels);
}

bool QtAppHandle::send_binary(std::string_view event, const nlohmann::json& payload,
                              std::shared_ptr<const void> owner, std::span<const std::uint8_t> pixels) {
  // The lock is held while the message is queued, so the socket cannot go away meanwhile (detach
  // takes the same lock before the window deletes it).
  std::lock_guard lock(m_);
  // False tells the caller that the binary path is unavailable. An event without listeners returns
  // true instead, because it needs no other route.
  if (!frames_ || !session_ || !frames_->connected()) return false;
  // Nobody listens: dropped here as the ordinary path would drop it, without encoding it first.
  if (!session_->listens(event)) return true;
  nlohmann::json header = {{"event", std::string(event)}, {"payload", payload}};
  const std::string text = bridge::to_json_text(header);
  // The choice rests on the pointer alone, so a null owner given to emit_binary_owned is treated
  // as lent pixels too.
  return owner ? frames_->send(text, pixels, std::move(owner)) : frames_->send(text, pixels);
}

std::size_t QtAppHandle::binary_backlog() const {
  std::lock_guard lock(m_);
  return frames_ ? frames_->backlog() : 0;
}

void QtAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
  // The local copy keeps the session alive if detach runs meanwhile, and event() is called with
  // the lock released.
  std::shared_ptr<bridge::Session> s;
  {
    std::lock_guard lock(m_);
    s = session_;
  }
  // The session's transport queues the message to the main thread itself.
  if (s) s->event(event, payload);
}

void QtAppHandle::post_to_main(std::function<void()> fn) {
  if (!fn || !QCoreApplication::instance()) return;
  // Queued even when the caller is already on the main thread, so fn runs from the event loop and
  // not inside the caller.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

util::Result<void> QtAppHandle::open_url(std::string_view url) {
  BV_TRY_VOID(check_external_url(url));
  QUrl u(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!u.isValid()) return util::fail("the address is not valid");
  if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
    if (!QDesktopServices::openUrl(u)) return util::fail("no program could open " + std::string(url));
    return {};
  }
  // From a core thread the request is handed to the main thread; the browser starts there.
  post_to_main([u] { QDesktopServices::openUrl(u); });
  // Success here means only that the request was queued; the result of openUrl is known only on
  // the main-thread branch above.
  return {};
}

void QtAppHandle::open_dialog(util::OpenDialogOptions options, util::DialogReply reply) {
  // The window is read when the queued call runs, not when the dialog was asked for, so a detach
  // in between yields a null window. The lambda holds a plain this, so the handle must outlive it.
  post_to_main([this, options = std::move(options), reply = std::move(reply)]() mutable {
    QPointer<QWidget> w;
    {
      std::lock_guard lock(m_);
      w = window_;
    }
    open_file_dialog(w, std::move(options), std::move(reply));
  });
}

void QtAppHandle::save_dialog(util::SaveDialogOptions options, util::DialogReply reply) {
  post_to_main([this, options = std::move(options), reply = std::move(reply)]() mutable {
    QPointer<QWidget> w;
    {
      std::lock_guard lock(m_);
      w = window_;
    }
    save_file_dialog(w, std::move(options), std::move(reply));
  });
}

void* QtAppHandle::native_window() const {
  std::lock_guard g(m_);
  return static_cast<void*>(window_.data());
}

}  // namespace framework
