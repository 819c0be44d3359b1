#include "embedding/nvl_embed.hpp"

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "embedding/frame.hpp"
#include "embedding/freed_memory.hpp"
#include "embedding/key_router.hpp"
#include "embedding/native_files_rpc.hpp"
#include "embedding/server_files_view.hpp"
#include "foundation/kit/paint.hpp"
#include "shell/root_view.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

NVLNativeContentController::NVLNativeContentController(QWidget* rootView) : root_(rootView) {
  setObjectName(QStringLiteral("navrillo-content"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  if (rootView) {
    box->addWidget(rootView);
    setFocusProxy(rootView);
  }
  // The hosted tree must not push its own size hint onto the window around it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  setMinimumSize(0, 0);
  // Opaque over the page: a redraw of the page underneath (one for every frame the web engine
  // sends, a window resize among them) then leaves the native pixels as they are, instead of
  // drawing the whole native tree again over the page's new pixels.
  setAutoFillBackground(true);
  // A window resize drag resizes the view at every step: only what it uncovers and the children that
  // changed are drawn again.
  repaintOnlyUncoveredOnResize(this);
}

void NVLNativeContentController::placeAtPage(double x, double top, double w, double h) {
  QWidget* container = parentWidget();
  if (!container) return;
  setGeometry(follower_.fromPage(pageFrame(x, top, w, h, pageZoom(container)), container->size()));
}

bool NVLNativeContentController::event(QEvent* e) {
  // The container's resizes are watched from wherever the view is placed.
  if (e->type() == QEvent::ParentChange && watched_ != parentWidget()) {
    if (watched_) watched_->removeEventFilter(this);
    watched_ = parentWidget();
    if (watched_) watched_->installEventFilter(this);
    follower_ = {};
  }
  return QWidget::event(e);
}

bool NVLNativeContentController::eventFilter(QObject* watched, QEvent* e) {
  // Delivered before the window paints its new size, so the view is drawn at its new place in the
  // window's first frame at that size.
  if (e->type() == QEvent::Resize && watched == watched_ && follower_.placed())
    setGeometry(follower_.resized(static_cast<QResizeEvent*>(e)->size()));
  return QWidget::eventFilter(watched, e);
}

NVLEmbed::NVLEmbed() : rootViewFactory_(shellRootView()) {}

NVLEmbed::RootViewFactory NVLEmbed::shellRootView() {
  return [](const Graph& graph) -> QWidget* { return new RootView(graph); };
}

NVLEmbed& NVLEmbed::shared() {
  static NVLEmbed* embed = new NVLEmbed;  // lives for the whole process
  return *embed;
}

Defaults NVLEmbed::defaults() const {
  if (graphSetup_) return graphSetup_().defaults;
  return Defaults(UserDefaults::standard());
}

ThemeManager* NVLEmbed::themeManager() const {
  if (graph_) return graph_->theme.get();
  return serverTheme_.get();
}

bool NVLEmbed::hasFocus() const {
  QWidget* focus = QApplication::focusWidget();
  return contentController_ && contentController_->isVisible() && focus &&
         contentController_->isAncestorOf(focus);
}

void NVLEmbed::releaseGraph() {
  const bool filesMode = graph_ != nullptr;
  if (graph_) graph_->release();
  graph_.reset();
  serverTheme_.reset();
  if (filesMode) giveBackFreedMemory();
}

void NVLEmbed::removeContent() {
  // A server's listing, like a graph, leaves its rows freed in small blocks.
  const bool serverMode =
      contentController_ && contentMode_ && contentMode_->kind == ContentMode::Kind::server;
  if (contentController_) {
    contentController_->hide();
    contentController_->setParent(nullptr);
    delete contentController_.data();
  }
  contentController_ = nullptr;
  contentMode_.reset();
  if (serverMode) giveBackFreedMemory();
}

void NVLEmbed::replaceContent() {
  removeContent();
  releaseGraph();
}

void NVLEmbed::applyPendingTheme() {
  if (ThemeManager* theme = themeManager(); theme && pendingTheme_)
    theme->applyHost(pendingTheme_->hex, pendingTheme_->dark, pendingTheme_->contrast);
}

void NVLEmbed::installKeyRouter() {
  if (!keyRouter_) keyRouter_ = std::make_unique<KeyRouter>(*this);
}

void NVLEmbed::place(QWidget* container, double x, double top, double w, double h) {
  NVLNativeContentController* view = contentController_;
  if (!container || !view) return;
  if (!view->parentWidget() && !previousFirstResponder_)
    previousFirstResponder_ = QApplication::focusWidget();
  if (view->parentWidget() != container) {
    view->setParent(container);
    view->raise();
  }
  view->placeAtPage(x, top, w, h);
  // Files mode without the window shell has nothing to show: the page stays uncovered.
  view->setVisible(view->rootView() != nullptr);
  if (view->rootView()) view->setFocus(Qt::OtherFocusReason);
  if (contentMode_ && contentMode_->kind == ContentMode::Kind::local) installKeyRouter();
}

void NVLEmbed::attach(QWidget* container, double x, double top, double w, double h) {
  if (!container) return;
  const bool reuse = contentMode_ && contentMode_->kind == ContentMode::Kind::local && contentController_;
  if (!reuse) {
    replaceContent();
    GraphSetup setup = graphSetup_ ? graphSetup_() : GraphSetup::live();
    setup.jobs = &jobs_;
    graph_ = GraphObjects::build(setup, graphObserver_);
    QWidget* root = rootViewFactory_ ? rootViewFactory_(graph_->graph()) : nullptr;
    contentController_ = new NVLNativeContentController(root);
    contentMode_ = ContentMode::local();
    applyPendingTheme();
  }
  place(container, x, top, w, h);
}

void NVLEmbed::serverAttach(QWidget* container, double x, double top, double w, double h,
                            const QString& serverId, const QString& serverName, const QString& contextToken) {
  const ContentMode mode = ContentMode::server(serverId, serverName, contextToken);
  if (!(contentMode_ == mode && contentController_)) {
    replaceContent();
    serverTheme_ = std::make_unique<ThemeManager>(defaults());
    auto* root = new NVLServerThemeRoot(*serverTheme_, serverId, serverName, contextToken, jobs_);
    contentController_ = new NVLNativeContentController(root);
    contentMode_ = mode;
    applyPendingTheme();
  }
  place(container, x, top, w, h);
}

void NVLEmbed::restoreFocus(QWidget* window) {
  QWidget* previous = previousFirstResponder_;
  if (previous && previous->window() == window) {
    previous->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (QWidget* content = contentViewOf(window)) content->setFocus(Qt::OtherFocusReason);
}

void NVLEmbed::serverClose(const QString& serverId) {
  if (!contentMode_ || contentMode_->kind != ContentMode::Kind::server || contentMode_->id != serverId)
    return;
  QWidget* window =
      contentController_ && contentController_->parentWidget() ? contentController_->window() : nullptr;
  removeContent();
  serverTheme_.reset();
  if (window) restoreFocus(window);
  previousFirstResponder_ = nullptr;
}

void NVLEmbed::owner(const QString& ownerId, const QString& storePath) {
  NativeFileOwner::set(ownerId, storePath);
}

void NVLEmbed::layout(double x, double top, double w, double h) {
  if (!contentController_ || !contentController_->parentWidget()) return;
  contentController_->placeAtPage(x, top, w, h);
}

void NVLEmbed::theme(HostTheme theme) {
  pendingTheme_ = std::move(theme);
  if (ThemeManager* manager = themeManager())
    manager->applyHost(pendingTheme_->hex, pendingTheme_->dark, pendingTheme_->contrast);
}

void NVLEmbed::detach() {
  if (!contentController_) return;
  // The keyboard goes back to the page the view covered, not to whatever widget comes next.
  if (hasFocus()) {
    QWidget* back = previousFirstResponder_;
    if (!back || back->window() != contentController_->window()) back = contentController_->parentWidget();
    if (back) back->setFocus(Qt::OtherFocusReason);
  }
  contentController_->hide();
}

void NVLEmbed::reset() {
  jobs_.reset();
  if (contentController_) contentController_->hide();
  // The graph's background work stops before its views go; its objects are dropped after them, as
  // the views refer to them.
  if (graph_) graph_->stop();  // among it, the notes' pending change is written
  NativeFileOwner::set(std::nullopt, std::nullopt);
  removeContent();
  releaseGraph();
  previousFirstResponder_ = nullptr;
  keyRouter_.reset();
}

QWidget* contentViewOf(void* window) {
  if (!window || !qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (static_cast<void*>(top) != window) continue;
    if (auto* main = qobject_cast<QMainWindow*>(top)) return main->centralWidget();
    return top;
  }
  return nullptr;
}

namespace entry {
namespace {

// Widgets exist only under a QApplication (a headless run has a plain core application or none).
bool hasWidgets() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

template <class F>
void onMain(F work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  Q_ASSERT_X(false, "navrillo", "a Navrillo entry point was called off the main thread");
  QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

// Copied on entry; invalid UTF-8 becomes replacement characters.
std::optional<QString> text(const char* s) {
  if (!s) return std::nullopt;
  return QString::fromUtf8(s);
}

}  // namespace

void attach(void* window, double x, double top, double w, double h) {
  onMain([=] {
    if (hasWidgets()) NVLEmbed::shared().attach(contentViewOf(window), x, top, w, h);
  });
}

void serverAttach(void* window, double x, double top, double w, double h, const char* serverId,
                  const char* serverName, const char* contextToken) {
  auto id = text(serverId), name = text(serverName), token = text(contextToken);
  if (!id || !name || !token) return;
  onMain([=] {
    if (hasWidgets())
      NVLEmbed::shared().serverAttach(contentViewOf(window), x, top, w, h, *id, *name, *token);
  });
}

void serverClose(const char* serverId) {
  auto id = text(serverId);
  if (!id) return;
  onMain([id = *id] { NVLEmbed::shared().serverClose(id); });
}

void owner(const char* ownerId, const char* storePath) {
  auto o = text(ownerId).value_or(QString()), p = text(storePath).value_or(QString());
  onMain([o, p] { NVLEmbed::shared().owner(o, p); });
}

void layout(double x, double top, double w, double h) {
  onMain([=] { NVLEmbed::shared().layout(x, top, w, h); });
}

void theme(const char* colors, bool dark, bool contrast) {
  auto list = text(colors);
  if (!list) return;
  HostTheme t{parseHostColors(*list), dark, contrast};
  onMain([t] { NVLEmbed::shared().theme(t); });
}

void detach() {
  onMain([] { NVLEmbed::shared().detach(); });
}

void reset() {
  onMain([] { NVLEmbed::shared().reset(); });
}

void filesReply(const char* requestId, const char* json) {
  auto id = text(requestId);
  if (!id || !json) return;
  onMain([id = *id, body = QByteArray(json)] { NativeFilesRPC::reply(id, body); });
}

void filesProgress(const char* requestId, qint64 done, qint64 total) {
  auto id = text(requestId);
  if (!id) return;
  onMain([id = *id, done, total] { NativeFilesRPC::progress(id, done, total); });
}

}  // namespace entry
}  // namespace navrillo
