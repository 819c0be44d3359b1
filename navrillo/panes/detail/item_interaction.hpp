// What the list and the grid share of the pointer: clicks that select (Ctrl toggles, Shift extends,
// Ctrl wins), double clicks that open (not with Shift), right clicks on items, hover, the drag of
// the selection out of the view and drops onto folder items. It watches the view's viewport; the
// view says which item is under a point and, for the list, runs the marquee on the background.
#pragma once

#include <QAbstractItemView>
#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>
#include <optional>

#include "foundation/app_state.hpp"
#include "foundation/file_system.hpp"
#include "foundation/folder_sizes.hpp"
#include "foundation/localization.hpp"
#include "foundation/pane_icons.hpp"
#include "foundation/pane_model.hpp"
#include "panes/detail/pane_item_model.hpp"
#include "tools/drag_drop.hpp"
#include "tools/folder_notes.hpp"

namespace navrillo {

// The host's four actions, the same for the list and the grid, and the pane's own drop for drags
// that end on the view but not on an item.
struct ItemViewCallbacks {
  std::function<void()> onActivate;
  std::function<void(const FileItem&)> onOpen;
  std::function<void(const FileItem&)> onContextMenu;
  std::function<void(const QList<QString>& urls, const FileItem& target)> onDrop;
  std::function<void(const QList<QString>& urls)> onBackgroundDrop;
  std::function<void(bool)> onBackgroundDropTargeted;
};

// The objects the list and the grid read besides their pane.
struct ItemViewEnvironment {
  AppState* app = nullptr;
  const LocalizationManager* texts = nullptr;
  DragState* drag = nullptr;
  FolderSizeCache* folderSizes = nullptr;
  FolderNotesStore* notes = nullptr;  // none: no note badges
  PaneIcons* icons = nullptr;
};

// Repaints `view` when what its rows show changes outside the pane: the drag, folder sizes, notes,
// arrived icons, and the settings of the application state (through `relayout`).
void followEnvironment(QAbstractItemView& view, const ItemViewEnvironment& env,
                       std::function<void()> relayout);
// Repaints on the pane's selection and scrolls to its scroll requests; the links to drop when the
// view moves to another tab.
QList<QMetaObject::Connection> followPane(QAbstractItemView& view, PaneModel& pane, PaneItemModel& model);

class ItemInteraction : public QObject {
  Q_OBJECT
 public:
  // Runs a drag of `data` with `image` as its picture and returns when it ends; the app's runner
  // is QDrag::exec, tests record what would have been dragged.
  using DragRunner = std::function<void(QMimeData* data, const QImage& image)>;
  // The background drag of the list: begin (with the press's modifiers), move, end.
  struct Marquee {
    std::function<void(QPoint start, Qt::KeyboardModifiers modifiers)> begin;
    std::function<void(QPoint at)> move;
    std::function<void()> end;
  };

  ItemInteraction(QAbstractItemView& view, PaneItemModel& model, PaneModel& pane, ItemViewCallbacks callbacks,
                  DragState& drag);
  void setPane(PaneModel& pane, PaneItemModel& model);
  void setMarquee(Marquee marquee) { marquee_ = std::move(marquee); }
  void setDragRunner(DragRunner runner) { runDrag_ = std::move(runner); }
  ItemViewCallbacks& callbacks() { return callbacks_; }

  const std::optional<QString>& hovered() const { return hovered_; }
  const std::optional<QString>& dropTarget() const { return dropTarget_; }
  // What a drag that starts on `item` carries: the selection in display order when the item is
  // selected, else the item alone.
  QList<QString> dragURLs(const FileItem& item) const;
  // A single click on an item or, with none, on the background.
  void click(const FileItem* item, Qt::KeyboardModifiers modifiers);
  // A drop of `urls` on `item`; true when accepted. Always ends the shared drag.
  bool dropOn(const FileItem& item, const QList<QString>& urls);

  static constexpr int kMarqueeDistance = 5;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const FileItem* itemAt(QPoint viewportPoint) const;
  bool canTakeDrop(const FileItem& item) const;
  void setHovered(const std::optional<QString>& url);
  void setDropTarget(const std::optional<QString>& url);
  void startDrag(const FileItem& item);

  QAbstractItemView* view_;
  QPointer<PaneItemModel> model_;
  QPointer<PaneModel> pane_;
  ItemViewCallbacks callbacks_;
  DragState* drag_;
  Marquee marquee_;
  DragRunner runDrag_;
  std::optional<QString> hovered_;
  std::optional<QString> dropTarget_;
  // The press being followed: where, on which item (by URL), and what it has become.
  std::optional<QPoint> pressAt_;
  std::optional<QString> pressItem_;
  Qt::KeyboardModifiers pressModifiers_;
  bool dragging_ = false;
  bool marqueeRunning_ = false;
  bool afterDoubleClick_ = false;
};

}  // namespace navrillo
