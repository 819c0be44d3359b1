// The module's one embedding object: what is shown over the core's web view (files mode, the whole
// file manager over the object graph, or server mode, one server's files), where it is placed, the
// widget to give the keyboard back to, the host's last theme and the key router. The core drives it
// through the C entry points of bv_navrillo.cpp; everything here runs on the main thread.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "embedding/frame.hpp"
#include "embedding/graph.hpp"
#include "embedding/host_theme.hpp"
#include "tools/job_queue.hpp"

namespace navrillo {

class KeyRouter;

struct ContentMode {
  enum class Kind { local, server };
  Kind kind = Kind::local;
  QString id, name, token;  // server mode only
  static ContentMode local() { return {}; }
  static ContentMode server(QString id, QString name, QString token) {
    return {Kind::server, std::move(id), std::move(name), std::move(token)};
  }
  bool operator==(const ContentMode&) const = default;
};

// The native view placed over the web view: a plain container whose one child is the content. It
// follows its container's resizes at once (FrameFollower) until the page's next rectangle comes.
class NVLNativeContentController : public QWidget {
  Q_OBJECT
 public:
  explicit NVLNativeContentController(QWidget* rootView);
  QWidget* rootView() const { return root_; }
  // Moves the view to the page's rectangle (x, top, w, h in the page's CSS pixels) over its parent.
  void placeAtPage(double x, double top, double w, double h);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QPointer<QWidget> root_;
  QPointer<QWidget> watched_;
  FrameFollower follower_;
};

class NVLEmbed {
 public:
  // Files mode's root view over the graph: the window shell's root view unless another is set. With
  // none, files mode builds and keeps its graph but shows no native view over the page.
  using RootViewFactory = std::function<QWidget*(const Graph& graph)>;
  static RootViewFactory shellRootView();

  static NVLEmbed& shared();

  void attach(QWidget* window, double x, double top, double w, double h);
  void serverAttach(QWidget* window, double x, double top, double w, double h, const QString& serverId,
                    const QString& serverName, const QString& contextToken);
  void serverClose(const QString& serverId);
  void owner(const QString& ownerId, const QString& storePath);
  void layout(double x, double top, double w, double h);
  void theme(HostTheme theme);
  void detach();
  void reset();

  NVLNativeContentController* contentController() const { return contentController_.data(); }
  const std::optional<ContentMode>& contentMode() const { return contentMode_; }
  GraphObjects* graph() const { return graph_.get(); }
  // The file jobs of both modes (the transfers panel's and the server view's), kept until a reset.
  NativeFileJobCenter& jobs() { return jobs_; }
  // The graph's theme manager in files mode, the server view's in server mode.
  ThemeManager* themeManager() const;
  const std::optional<HostTheme>& pendingTheme() const { return pendingTheme_; }
  bool keyRouterInstalled() const { return keyRouter_ != nullptr; }
  // True while the keyboard focus is inside the shown native view.
  bool hasFocus() const;

  void setRootViewFactory(RootViewFactory factory) { rootViewFactory_ = std::move(factory); }
  // Where files mode's objects are built from (the process's own setup unless a test sets another).
  void setGraphSetup(std::function<GraphSetup()> setup) { graphSetup_ = std::move(setup); }
  void setGraphObserver(std::function<void(const QString&)> built) { graphObserver_ = std::move(built); }
  void releaseGraph();

 private:
  NVLEmbed();
  void replaceContent();
  void place(QWidget* window, double x, double top, double w, double h);
  void removeContent();
  void applyPendingTheme();
  void installKeyRouter();
  void restoreFocus(QWidget* window);
  Defaults defaults() const;

  // Owned here, parented to the web view while placed (the window may still delete it first).
  QPointer<NVLNativeContentController> contentController_;
  std::optional<ContentMode> contentMode_;
  QPointer<QWidget> previousFirstResponder_;
  NativeFileJobCenter jobs_;
  std::unique_ptr<GraphObjects> graph_;
  // Server mode's theme manager; files mode's is the graph's.
  std::unique_ptr<ThemeManager> serverTheme_;
  std::optional<HostTheme> pendingTheme_;
  std::unique_ptr<KeyRouter> keyRouter_;
  RootViewFactory rootViewFactory_;
  std::function<GraphSetup()> graphSetup_;
  std::function<void(const QString&)> graphObserver_;
};

// The window's content view: a main window's central widget, else the window itself; none for a
// pointer that is not one of the application's live top-level widgets.
QWidget* contentViewOf(void* window);

// The C entry points' bodies: copy the arguments, then run on the main thread (a call from another
// thread is a fault of the caller: it asserts in debug builds and is posted to the main thread).
namespace entry {
void attach(void* window, double x, double top, double w, double h);
void serverAttach(void* window, double x, double top, double w, double h, const char* serverId,
                  const char* serverName, const char* contextToken);
void serverClose(const char* serverId);
void owner(const char* ownerId, const char* storePath);
void layout(double x, double top, double w, double h);
void theme(const char* colors, bool dark, bool contrast);
void detach();
void reset();
void filesReply(const char* requestId, const char* json);
void filesProgress(const char* requestId, qint64 done, qint64 total);
}  // namespace entry

}  // namespace navrillo
