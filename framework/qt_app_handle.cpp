#include "qt_app_handle.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

#include "dialogs.hpp"
#include "url_policy.hpp"

namespace framework {

void QtAppHandle::attach(QPointer<QWidget> window, std::shared_ptr<bridge::Session> session) {
  std::lock_guard lock(m_);
  window_ = window;
  session_ = std::move(session);
}

void QtAppHandle::detach() {
  std::lock_guard lock(m_);
  if (session_) session_->close();
  session_.reset();
  window_.clear();
}

void QtAppHandle::emit(std::string_view event, const nlohmann::json& payload) {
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
  return {};
}

void QtAppHandle::open_dialog(util::OpenDialogOptions options, util::DialogReply reply) {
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

}  // namespace framework
