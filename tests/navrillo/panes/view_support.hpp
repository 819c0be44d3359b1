// The pane views' fixture: the real models over a temporary home, the host's four actions
// recorded, pointer and drag events sent to a view's viewport, and screenshots kept under the
// build folder (<build>/tests/navrillo/panes/shots) for a person to look at.
#pragma once

#include <QAbstractItemView>
#include <QDir>
#include <QDropEvent>
#include <QMouseEvent>
#include <QWidget>

#include "foundation/kit/environment.hpp"
#include "looks.hpp"
#include "panes/file_list_view.hpp"
#include "support.hpp"
#include "test_graph.hpp"
#include "test_output.hpp"

namespace navrillo::test {

class ViewFixture : public PaneFixture {
 protected:
  // The graph's objects over the temporary folder; the views below share its drag, sizes, notes and
  // icons.
  TestGraph world{dir.path(), defaults, texts, desktop};
  DragState& drag = world.drag;
  FolderSizeCache& sizes = world.folderSizes;
  FolderNotesStore& notes = world.folderNotes;
  PaneIcons& icons = world.icons;
  QStringList calls;  // "activate", "open NAME", "menu NAME", "drop NAME<-a,b", "pane-drop a,b"
  QList<QStringList> dragged;

  // The graph a pane view is built over: the objects above and the application state.
  Graph graph() { return world.over(*app); }
  ItemViewEnvironment environment() { return {app.get(), &texts, &drag, &sizes, &notes, &icons}; }
  ItemViewCallbacks callbacks() {
    return {[this] { calls.append("activate"); },
            [this](const FileItem& i) { calls.append("open " + i.name); },
            [this](const FileItem& i) { calls.append("menu " + i.name); },
            [this](const QList<QString>& urls, const FileItem& t) {
              calls.append("drop " + t.name + "<-" + names(urls).join(','));
            },
            [this](const QList<QString>& urls) { calls.append("pane-drop " + names(urls).join(',')); },
            {}};
  }
  QStringList names(const QList<QString>& urls) const {
    QStringList out;
    for (const QString& u : urls) out.append(QDir(home()).relativeFilePath(u));
    return out;
  }
  QStringList selectedNames() const {
    QStringList out;
    for (const FileItem& i : pane().selectedItems()) out.append(i.name);
    return out;
  }
  // Records what a drag would carry instead of running one.
  void recordDrags(ItemInteraction& interaction) {
    interaction.setDragRunner([this](QMimeData* data, const QImage&) {
      dragged.append(names(droppedPaths(data)));
      EXPECT_EQ(names(drag.payload()), dragged.last());  // the shared payload while it runs
      delete data;
    });
  }

  static void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::KeyboardModifiers mods = {},
                    Qt::MouseButton button = Qt::LeftButton) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                  type == QEvent::MouseMove ? Qt::MouseButtons(button) : held, mods);
    QCoreApplication::sendEvent(w, &e);
  }
  static void click(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) {
    mouse(w, QEvent::MouseButtonPress, at, mods);
    mouse(w, QEvent::MouseButtonRelease, at, mods);
  }
  static void doubleClick(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = {}) {
    click(w, at, mods);
    mouse(w, QEvent::MouseButtonPress, at, mods);
    mouse(w, QEvent::MouseButtonDblClick, at, mods);
    mouse(w, QEvent::MouseButtonRelease, at, mods);
  }
  // Press at `from`, move through `to`, and release there unless `release` is false.
  static void dragAlong(QWidget* w, QPoint from, const QList<QPoint>& to, Qt::KeyboardModifiers mods = {},
                        bool release = true) {
    mouse(w, QEvent::MouseButtonPress, from, mods);
    for (QPoint p : to) mouse(w, QEvent::MouseMove, p, mods);
    if (release) mouse(w, QEvent::MouseButtonRelease, to.isEmpty() ? from : to.last(), mods);
  }
  // A file drag of `paths` over `w` ending in a drop at `at`; whether the drop was accepted.
  static bool dropAt(QWidget* w, QPoint at, const QList<QString>& paths, Qt::KeyboardModifiers mods = {}) {
    std::unique_ptr<QMimeData> data(fileMimeData(paths));
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &move);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, mods);
    QCoreApplication::sendEvent(w, &drop);
    return drop.isAccepted();
  }
};

}  // namespace navrillo::test
