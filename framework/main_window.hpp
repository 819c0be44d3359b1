#pragma once
// The one window, labelled "main": the web view showing the embedded front-end.
#include <QMainWindow>
#include <QWebEngineView>
#include <memory>

#include "bridge/session.hpp"
#include "bridge_proxy.hpp"
#include "frame_socket.hpp"
#include "web_page.hpp"

class QWebChannel;
class QWebEngineProfile;

namespace framework {

class QtAppHandle;

inline constexpr const char* kWindowLabel = "main";

struct WindowOptions {
  bool test_run = false;  // log page console messages and answered calls on stderr
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(QWebEngineProfile* profile, lib::CoreHost& core, QtAppHandle& handle, WindowOptions options);
  ~MainWindow() override;
  void load();
  // The page's bridge session on a core: bind() opens one (the constructor binds the first core),
  // unbind() closes it and takes the core's events away from the window. A restart of the core
  // unbinds, stops the old core, starts the new one, binds it and loads the page again.
  void bind(lib::CoreHost& core);
  void unbind();
  QWebEngineView* view() const { return view_; }

 protected:
  bool event(QEvent* e) override;

 private:
  void log_page_text();

  QtAppHandle& handle_;
  WindowOptions options_;
  QWebEngineView* view_ = nullptr;
  WebPage* page_ = nullptr;
  QWebChannel* channel_ = nullptr;
  BridgeProxy* proxy_ = nullptr;
  FrameSocket* frames_ = nullptr;
  std::shared_ptr<bridge::Session> session_;
  bool page_text_pending_ = false;
};

// The script injected into the page before its modules run: qwebchannel.js and the adapter, and
// the address and token of the binary path for screen pictures when there is one.
QString bridge_script_source(const FrameSocket* frames = nullptr);

}  // namespace framework
