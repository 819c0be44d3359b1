#include "main_window.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QPalette>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <cstdio>

#include "operations.hpp"
#include "qt_app_handle.hpp"
#include "scheme_handler.hpp"
#include "util/layout_trace.hpp"
#include "util/trace_file.hpp"

namespace framework {
namespace {

QString read_resource(const QString& name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

const QColor kBackground(10, 13, 17);

// Bytes added to a count while this lives.
struct CountedBytes {
  CountedBytes(std::shared_ptr<std::atomic<std::size_t>> c, std::size_t n) : count(std::move(c)), bytes(n) {
    count->fetch_add(bytes);
  }
  CountedBytes(const CountedBytes&) = delete;
  CountedBytes& operator=(const CountedBytes&) = delete;
  ~CountedBytes() { count->fetch_sub(bytes); }
  std::shared_ptr<std::atomic<std::size_t>> count;
  std::size_t bytes;
};

constexpr const char* kBridgeProbe =
    "window.__BREVANE_BRIDGE__ ? window.__BREVANE_BRIDGE__.invoke('app_version', '{}').then("
    "(v) => console.info('bridge probe: app_version ' + v), (e) => console.error('bridge probe failed: ' + "
    "e))"
    " : console.error('bridge probe failed: no bridge')";

}  // namespace

QString bridge_script_source(const FrameSocket* frames) {
  const QString channel_lib = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  const QString bridge = read_resource(QStringLiteral(":/brevane/adapter/bridge.js"));
  const QString transport = read_resource(QStringLiteral(":/brevane/adapter/channel.js"));
  if (channel_lib.isEmpty() || bridge.isEmpty() || transport.isEmpty()) return {};
  // The page finds the picture socket through this constant alone; its token never reaches storage.
  QString frames_config = QStringLiteral("const frames = null;\n");
  if (frames && frames->listening())
    frames_config = QStringLiteral("const frames = Object.freeze({ url: '%1', token: '%2' });\n")
                        .arg(frames->url(), frames->token());
  return channel_lib + QStringLiteral("\n(function () {\n'use strict';\n") + frames_config + bridge +
         QStringLiteral("\n") + transport + QStringLiteral("\n})();\n");
}

MainWindow::MainWindow(QWebEngineProfile* profile, lib::CoreHost& core, QtAppHandle& handle,
                       WindowOptions options)
    : handle_(handle), options_(options) {
  setWindowTitle(QStringLiteral("Brevane"));
  resize(1320, 860);
  setMinimumSize(1000, 660);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackground);
  setPalette(pal);
  setAutoFillBackground(true);

  view_ = new QWebEngineView(this);
  page_ = new WebPage(profile, options_.test_run, view_);
  page_->setBackgroundColor(kBackground);
  // The terminal's Ctrl+C / Ctrl+V and the data folder's Copy button use the page's clipboard. The
  // permission is this page's alone (not the profile's), and this page never leaves the app's own
  // origin: WebPage refuses every other main-frame address and hands links to the user's programs.
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  page_->settings()->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  view_->setPage(page_);
  setCentralWidget(view_);

  proxy_ = new BridgeProxy(this);
  channel_ = new QWebChannel(this);
  channel_->registerObject(QStringLiteral("bridge"), proxy_);
  page_->setWebChannel(channel_);

  frames_ = new FrameSocket(this);
  QWebEngineScript script;
  script.setName(QStringLiteral("brevane-bridge"));
  script.setSourceCode(bridge_script_source(frames_));
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  page_->scripts().insert(script);

  bind(core);

  if (util::layout_trace_on()) {
    // The main thread's long turns: a timer that should fire every millisecond marks each gap
    // longer than 4 ms, keyed by its length in milliseconds, at the gap's start.
    auto* probe = new QTimer(this);
    probe->setTimerType(Qt::PreciseTimer);
    auto last = std::make_shared<std::uint64_t>(util::trace_now_us());
    connect(probe, &QTimer::timeout, this, [last] {
      const std::uint64_t now = util::trace_now_us();
      if (now - *last > 4000) util::layout_trace_at("busy", *last, (now - *last) / 1000.0);
      *last = now;
    });
    probe->start(1);
  }

  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (!options_.test_run) return;
    std::fprintf(stderr, "brevane: page %s %s\n", ok ? "loaded" : "failed to load",
                 page_->url().toString().toStdString().c_str());
    // Test runs: one call through the page's own bridge, whatever the page itself calls first.
    if (ok) page_->runJavaScript(QString::fromUtf8(kBridgeProbe));
  });
}

MainWindow::~MainWindow() { unbind(); }

bool MainWindow::event(QEvent* e) {
  if (e->type() != QEvent::UpdateRequest || !util::layout_trace_on()) return QMainWindow::event(e);
  // One frame of the window: its widgets painted and the backing store flushed to the screen. The
  // native view's width tells which of its layouts the frame shows.
  const QWidget* native = findChild<QWidget*>(QStringLiteral("navrillo-content"));
  const double width = native && native->isVisible() ? native->width() : -1;
  util::layout_trace("frame", width);
  const bool done = QMainWindow::event(e);
  util::layout_trace("flushed", width);
  return done;
}

void MainWindow::bind(lib::CoreHost& core) {
  QPointer<BridgeProxy> proxy = proxy_;
  // Replies and events arrive on core threads; the proxy lives on the main thread.
  auto post = [proxy](QString text, std::shared_ptr<CountedBytes> counted) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [proxy, counted = std::move(counted), t = std::move(text)]() mutable {
          if (proxy) Q_EMIT proxy->message(t);
          counted.reset();
        },
        Qt::QueuedConnection);
  };
  auto send = [post](std::string text) { post(QString::fromStdString(text), nullptr); };
  // A large listing's reply, lent from its answer's buffer: the window's string is made from it here.
  auto send_view = [post](std::string_view text) {
    post(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), nullptr);
  };
  // An event counts until the main thread has handed it to the channel (or the call was dropped):
  // a main thread slower than a peer's output is where that output piles up.
  auto events = [post, queued = handle_.events_queued()](std::string text) {
    auto counted = std::make_shared<CountedBytes>(queued, text.size());
    post(QString::fromStdString(text), std::move(counted));
  };
  QPointer<QWidget> self = this;
  auto ops = [self](const std::string& op, nlohmann::json args, bridge::OperationReply reply) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, op, args = std::move(args), reply = std::move(reply)]() mutable {
          run_operation(self, op, std::move(args), std::move(reply));
        },
        Qt::QueuedConnection);
  };
  bridge::Session::Observer observer;
  if (options_.test_run) {
    QPointer<MainWindow> me = this;
    observer = [me](const std::string& name, bool ok, const std::string& detail) {
      std::fprintf(stderr, "brevane: command %s answered %s: %s\n", name.c_str(), ok ? "ok" : "with an error",
                   detail.substr(0, 200).c_str());
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [me] {
            if (me) me->log_page_text();
          },
          Qt::QueuedConnection);
    };
  }
  session_ = bridge::Session::create(core, kWindowLabel, send, ops, observer, events, send_view);
  std::weak_ptr<bridge::Session> weak = session_;
  proxy_->set_receiver([weak](const QString& text) {
    if (auto s = weak.lock()) s->receive(text.toStdString());
  });
  handle_.attach(self, session_, frames_);
}

void MainWindow::unbind() {
  handle_.detach();
  if (session_) session_->close();
  session_.reset();
}


void MainWindow::load() {
  view_->setUrl(QUrl(QStringLiteral("brevane://app/index.html")));
}

void MainWindow::log_page_text() {
  // Lets a smoke test see what the page shows after a call came back, without a debugger.
  if (page_text_pending_) return;
  page_text_pending_ = true;
  QTimer::singleShot(400, this, [this] {
    page_->runJavaScript(
        QStringLiteral("document.body ? document.body.innerText : ''"), [this](const QVariant& v) {
          page_text_pending_ = false;
          QString text = v.toString().simplified();
          std::fprintf(stderr, "brevane: page text: %s\n", text.left(300).toStdString().c_str());
        });
  });
}

}  // namespace framework
