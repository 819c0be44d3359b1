// Helpers of the shell tests: mouse and drag events sent straight to a widget, screenshots in
// every look, a recording desktop and an application state over a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <memory>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"
#include "foundation/localization.hpp"
#include "foundation/support.hpp"
#include "looks.hpp"
#include "recording_desktop.hpp"
#include "test_graph.hpp"
#include "test_output.hpp"

namespace navrillo::test {

inline void mouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
                  Qt::MouseButtons held = Qt::LeftButton, Qt::KeyboardModifiers mods = {}) {
  QMouseEvent e(type, at, w->mapToGlobal(at), button, held, mods);
  QApplication::sendEvent(w, &e);
}
inline void press(QWidget* w, QPointF at) {
  mouse(w, QEvent::MouseButtonPress, at);
}
inline void moveTo(QWidget* w, QPointF at) {
  mouse(w, QEvent::MouseMove, at, Qt::NoButton);
}
inline void release(QWidget* w, QPointF at) {
  mouse(w, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}
inline void click(QWidget* w, QPointF at) {
  press(w, at);
  release(w, at);
}
inline void hover(QWidget* w, bool inside) {
  if (inside) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), w->mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(w, &e);
  } else {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
}

inline std::unique_ptr<QMimeData> urlsData(const QStringList& paths) {
  auto data = std::make_unique<QMimeData>();
  QList<QUrl> urls;
  for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
  data->setUrls(urls);
  return data;
}

// Sends a drag entering, moving over, leaving or dropping on `w` at its centre. Returns whether the
// widget accepted the event.
inline bool dragEvent(QWidget* w, QEvent::Type type, const QMimeData* data) {
  const QPoint at = w->rect().center();
  if (type == QEvent::DragLeave) {
    QDragLeaveEvent e;
    QApplication::sendEvent(w, &e);
    return true;
  }
  if (type == QEvent::Drop) {
    QDropEvent e(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
  }
  if (type == QEvent::DragEnter) {
    QDragEnterEvent e(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
  }
  QDragMoveEvent e(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, {});
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}

// A settings store, texts and an application state over a temporary folder.
class ShellFixture : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  UserDefaults store{dir.filePath("defaults.json")};
  Defaults defaults{store};
  LocalizationManager texts{defaults, AppLanguage::en};
  RecordingDesktop desktop;
  TestGraph world{dir.path(), defaults, texts, desktop};
  std::unique_ptr<AppState> state;
  QString p(const QString& rel) const { return QDir::cleanPath(dir.filePath(rel)); }
  // The graph over the fixture's objects and application state; `with` puts the test's own in it.
  Graph graph(const std::function<void(GraphParts&)>& with = {}) { return world.over(*state, with); }
  QString mkdir(const QString& rel) const {
    QDir().mkpath(p(rel));
    return p(rel);
  }
  void SetUp() override {
    mkdir("home");
    state = std::make_unique<AppState>(defaults, p("home"), desktop);
  }
};

}  // namespace navrillo::test
