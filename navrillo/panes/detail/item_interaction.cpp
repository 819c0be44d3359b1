/*
 * Turns mouse and drag events on an item view's viewport into clicks, opening, context menus, file
 * drags, marquee selection and drops. The event filter keeps the state of one left press until its
 * release and settles on the way whether it is a click, a drag or a marquee. Clicks select on
 * release, not on press, so pressing an item in a selected group can still drag the whole group.
 * Items are remembered by URL and looked up again, so a reload in between cannot leave a stale
 * row. Two free functions connect a view to the signals that repaint, relayout or scroll it.
 */
#include "panes/detail/item_interaction.hpp"

#include <QApplication>
#include <QDropEvent>
#include <QMouseEvent>

#include "foundation/app_state.hpp"
#include "foundation/kit/environment.hpp"

namespace navrillo {

// env.app and env.drag must be set, as they are used without a check; the other three sources may
// be null. The view is the context of each connection, so the lambdas holding a reference to it
// are not called after it is gone.
void followEnvironment(QAbstractItemView& view, const ItemViewEnvironment& env,
                       std::function<void()> relayout) {
  auto repaint = [&view] { view.viewport()->update(); };
  QObject::connect(env.app, &AppState::viewSettingsChanged, &view, std::move(relayout));
  QObject::connect(env.drag, &DragState::payloadChanged, &view, repaint);
  if (env.folderSizes) QObject::connect(env.folderSizes, &FolderSizeCache::sizesChanged, &view, repaint);
  if (env.notes) QObject::connect(env.notes, &FolderNotesStore::notesChanged, &view, repaint);
  if (env.icons) QObject::connect(env.icons, &PaneIcons::iconsArrived, &view, repaint);
}

// Returns the connections so that the caller can cut them when the view turns to another pane.
QList<QMetaObject::Connection> followPane(QAbstractItemView& view, PaneModel& pane, PaneItemModel& model) {
  QList<QMetaObject::Connection> links;
  links << QObject::connect(&pane, &PaneModel::selectionChanged, &view,
                            [&view] { view.viewport()->update(); });
  // Queued: a listing announces its scroll request before the rows it scrolls to.
  QPointer<PaneItemModel> rows(&model);
  links << QObject::connect(
      &pane, &PaneModel::scrollRequested, &view,
      [&view, rows](const QString& url) {
        // The queued call may run after the model was destroyed or the view was given another one;
        // its rows would then not be the ones meant. A URL without a row is ignored.
        if (!rows || view.model() != rows) return;
        if (const int row = rows->rowOf(url); row >= 0)
          view.scrollTo(rows->index(row), QAbstractItemView::EnsureVisible);
      },
      Qt::QueuedConnection);
  return links;
}

ItemInteraction::ItemInteraction(QAbstractItemView& view, PaneItemModel& model, PaneModel& pane,
                                 ItemViewCallbacks callbacks, DragState& drag)
    : QObject(&view),
      view_(&view),
      model_(&model),
      pane_(&pane),
      callbacks_(std::move(callbacks)),
      drag_(&drag) {
  // A scroll area receives its mouse and drag events on the viewport, so the filter sits there.
  // Mouse tracking delivers moves with no button held, which the hover mark needs.
  view.viewport()->installEventFilter(this);
  view.viewport()->setMouseTracking(true);
  view.viewport()->setAcceptDrops(true);
  view.setAcceptDrops(true);
  runDrag_ = [this](QMimeData* data, const QImage& image) { runFileDrag(view_, data, image); };
}

void ItemInteraction::setPane(PaneModel& pane, PaneItemModel& model) {
  pane_ = &pane;
  model_ = &model;
  // Both marks hold URLs from the former pane.
  hovered_.reset();
  dropTarget_.reset();
}

// The pointer leads into the model's own rows and holds only until they change, so callers copy
// the item before handing it to a callback.
const FileItem* ItemInteraction::itemAt(QPoint viewportPoint) const {
  const QModelIndex index = view_->indexAt(viewportPoint);
  if (!index.isValid() || !model_) return nullptr;
  return &model_->item(index.row());
}

// An item outside the selection is dragged alone. With rows a, b, c and a and c selected, dragging
// c gives a and c in row order, whatever order they were selected in; dragging b gives only b.
QList<QString> ItemInteraction::dragURLs(const FileItem& item) const {
  if (!pane_->selection().contains(item.url)) return {item.url};
  QList<QString> out;
  for (const FileItem& i : model_->items())
    if (pane_->selection().contains(i.url)) out.append(i.url);
  return out;
}

// A null item means the background, which empties the selection. Control takes precedence over
// Shift: with both held, the item is toggled and the range is not extended.
void ItemInteraction::click(const FileItem* item, Qt::KeyboardModifiers modifiers) {
  if (callbacks_.onActivate) callbacks_.onActivate();
  if (!item) {
    if (!pane_->selection().isEmpty()) pane_->setSelection({});
    return;
  }
  const bool toggling = modifiers.testFlag(Qt::ControlModifier);
  const bool extending = !toggling && modifiers.testFlag(Qt::ShiftModifier);
  pane_->select(*item, extending, toggling);
}

bool ItemInteraction::canTakeDrop(const FileItem& item) const {
  return item.isNavigable() && !drag_->isDragged(item.url);
}

// Accepts only if some paths remain after filtering for this folder and a callback is there to
// take them. The drag is ended and the target mark removed in either case.
bool ItemInteraction::dropOn(const FileItem& item, const QList<QString>& urls) {
  bool accepted = false;
  if (item.isNavigable()) {
    const QList<QString> kept = AppState::droppable(drag_->expand(urls), item.url);
    if (!kept.isEmpty() && callbacks_.onDrop) {
      const FileItem target = item;  // the callback may reload the rows
      callbacks_.onDrop(kept, target);
      accepted = true;
    }
  }
  drag_->end();
  setDropTarget(std::nullopt);
  return accepted;
}

void ItemInteraction::setHovered(const std::optional<QString>& url) {
  // Mouse moves arrive in quick succession; without this test each one inside the same item would
  // repaint the view.
  if (url == hovered_) return;
  hovered_ = url;
  view_->viewport()->update();
}

void ItemInteraction::setDropTarget(const std::optional<QString>& url) {
  if (url == dropTarget_) return;
  dropTarget_ = url;
  view_->viewport()->update();
}

void ItemInteraction::startDrag(const FileItem& item) {
  const QList<QString> urls = dragURLs(item);
  drag_->begin(urls);
  const DragPreview preview{urls, item};
  runDrag_(fileMimeData(urls), preview.render(environmentPalette(view_), view_->devicePixelRatioF()));
  // A drag that ended outside the module leaves no row dimmed.
  drag_->end();
}

// Returning true keeps an event from the view's own handling, so its built-in selection and
// dragging do not run beside this one; false lets the view see it too.
bool ItemInteraction::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_->viewport() || !pane_ || !model_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint at = e->position().toPoint();
      const FileItem* item = itemAt(at);
      if (e->button() == Qt::RightButton) {
        if (!item) {
          e->ignore();  // the pane's own right click
          return true;
        }
        if (callbacks_.onContextMenu) callbacks_.onContextMenu(FileItem(*item));
        return true;
      }
      if (e->button() != Qt::LeftButton) return true;
      pressAt_ = at;
      pressItem_ = item ? std::optional<QString>(item->url) : std::nullopt;
      pressModifiers_ = e->modifiers();
      dragging_ = false;
      marqueeRunning_ = false;
      afterDoubleClick_ = false;
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return true;
      // Qt sends press, release, double click, release. The flag and the cleared press point keep
      // that last release from counting as another click, which with Control held would toggle the
      // item again.
      afterDoubleClick_ = true;
      pressAt_.reset();
      if (const FileItem* item = itemAt(e->position().toPoint());
          item && !e->modifiers().testFlag(Qt::ShiftModifier) && callbacks_.onOpen)
        callbacks_.onOpen(FileItem(*item));
      return true;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint at = e->position().toPoint();
      // With no left press in progress a move only updates the hover mark. Moves after a finished
      // drag or a double click also come this way, since both clear pressAt_.
      if (!(e->buttons() & Qt::LeftButton) || !pressAt_) {
        const FileItem* item = itemAt(at);
        setHovered(item ? std::optional<QString>(item->url) : std::nullopt);
        return false;
      }
      const int distance = (at - *pressAt_).manhattanLength();
      if (pressItem_) {
        // The distance is the sum of both axes: 6 right and 4 down make 10. The item is looked up
        // where the press began, not under the pointer, and is dragged only if it still has the
        // URL noted then.
        if (!dragging_ && distance >= QApplication::startDragDistance()) {
          dragging_ = true;
          if (const FileItem* item = itemAt(*pressAt_); item && item->url == *pressItem_) startDrag(*item);
          pressAt_.reset();
        }
      } else if (marquee_.begin) {
        // Only a press on the background gets here. The marquee begins at the press point, so the
        // stretch moved before the threshold is included; once running, it goes on even if the
        // pointer comes back close to the start.
        if (!marqueeRunning_ && distance >= kMarqueeDistance) {
          marqueeRunning_ = true;
          marquee_.begin(*pressAt_, pressModifiers_);
        }
        if (marqueeRunning_) marquee_.move(at);
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return true;
      if (marqueeRunning_) {
        marquee_.end();
      } else if (pressAt_ && !dragging_ && !afterDoubleClick_) {
        const FileItem* item = itemAt(*pressAt_);
        // Counts as a click only if the pressed item is still in its place. If another has taken
        // it, nothing is selected; a press on the background clears the selection instead. The
        // modifiers are those held at release, while a marquee uses those held at the press.
        if (item && pressItem_ && item->url == *pressItem_)
          click(item, e->modifiers());
        else if (!pressItem_)
          click(nullptr, e->modifiers());
      }
      pressAt_.reset();
      pressItem_.reset();
      dragging_ = marqueeRunning_ = afterDoubleClick_ = false;
      return true;
    }
    case QEvent::Leave:
      setHovered(std::nullopt);
      return false;
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      if (!e->mimeData()->hasUrls()) return false;
      e->acceptProposedAction();
      return true;
    }
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      // A row that cannot take the drop refuses it and does not pass it to the background, so
      // hovering a plain file never targets the pane's folder.
      const FileItem* item = itemAt(e->position().toPoint());
      const bool onBackground = !item;
      if (callbacks_.onBackgroundDropTargeted) callbacks_.onBackgroundDropTargeted(onBackground);
      if (item && canTakeDrop(*item)) {
        setDropTarget(item->url);
        e->acceptProposedAction();
      } else {
        setDropTarget(std::nullopt);
        if (onBackground && callbacks_.onBackgroundDrop)
          e->acceptProposedAction();
        else
          e->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      setDropTarget(std::nullopt);
      if (callbacks_.onBackgroundDropTargeted) callbacks_.onBackgroundDropTargeted(false);
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const QList<QString> urls = droppedPaths(e->mimeData());
      if (callbacks_.onBackgroundDropTargeted) callbacks_.onBackgroundDropTargeted(false);
      bool accepted = false;
      if (const FileItem* item = itemAt(e->position().toPoint())) {
        // Passes a copy, since the original row may be replaced while the drop is handled.
        accepted = dropOn(FileItem(*item), urls);
      } else if (callbacks_.onBackgroundDrop && !urls.isEmpty()) {
        callbacks_.onBackgroundDrop(urls);
        accepted = true;
      } else {
        // Nothing took the drop, so the drag is ended here; for a drop on an item, dropOn() does
        // that.
        drag_->end();
      }
      // The files were copied or moved here; the source must not remove its own.
      e->setDropAction(Qt::CopyAction);
      e->setAccepted(accepted);
      return true;
    }
    default:
      return false;
  }
}

}  // namespace navrillo
