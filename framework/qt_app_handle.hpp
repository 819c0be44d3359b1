#pragma once
// util::AppHandle on Qt: events go to the page's bridge session, everything that touches widgets
// is marshalled to the main thread.
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "bridge/session.hpp"
#include "frame_socket.hpp"
#include "util/app_handle.hpp"

namespace framework {

class QtAppHandle final : public util::AppHandle {
 public:
  // The window that parents dialogs and the page session that receives events; both may change
  // (the page reloads) and may be absent (start-up, shut-down).
  // frames, when given, is the page's binary path for screen events; it must outlive detach().
  void attach(QPointer<QWidget> window, std::shared_ptr<bridge::Session> session,
              FrameSocket* frames = nullptr);
  void detach();

  void emit(std::string_view event, const nlohmann::json& payload) override;
  void post_to_main(std::function<void()> fn) override;
  util::Result<void> open_url(std::string_view url) override;
  void open_dialog(util::OpenDialogOptions options, util::DialogReply reply) override;
  void save_dialog(util::SaveDialogOptions options, util::DialogReply reply) override;
  bool emit_binary(std::string_view event, const nlohmann::json& payload,
                   std::span<const std::uint8_t> pixels) override;
  bool emit_binary_owned(std::string_view event, const nlohmann::json& payload,
                         std::shared_ptr<const void> owner, std::span<const std::uint8_t> pixels) override;
  std::size_t binary_backlog() const override;
  std::size_t event_backlog() const override { return events_queued_->load(); }
  // The count behind event_backlog(): the window's transport adds each event it queues for the
  // main thread and takes it off once the event has gone into the web channel (or was dropped).
  std::shared_ptr<std::atomic<std::size_t>> events_queued() const { return events_queued_; }
  void* native_window() const override;

 private:
  // owner null: the pixels are lent and copied.
  bool send_binary(std::string_view event, const nlohmann::json& payload, std::shared_ptr<const void> owner,
                   std::span<const std::uint8_t> pixels);
  mutable std::mutex m_;
  QPointer<QWidget> window_;
  std::shared_ptr<bridge::Session> session_;
  FrameSocket* frames_ = nullptr;
  const std::shared_ptr<std::atomic<std::size_t>> events_queued_ =
      std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace framework
