/*
 * Shows one panel's items as rows and turns raw mouse and drag events on the viewport into the
 * panel's callbacks. The model replaces its rows when the controller changes, and the delegate
 * draws each row from the list's own layout, hover and drop target. The event filter holds the
 * press state: a press records the place and row, a move may turn it into a drag, and a release
 * decides whether it was a click. Since callbacks and drags can change the rows, items are copied
 * out of the model before they are handed on. The shared drag state decides which rows fade and
 * which folders refuse a drop.
 */
#include "inspectors/detail/peek_rows.hpp"

#include <QApplication>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include "foundation/formatters.hpp"
#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

// An id with no open panel starts as an empty list. The controller is held weakly, so follow()
// does nothing once it is gone.
PeekItemModel::PeekItemModel(PeekController& controller, QUuid id, QObject* parent)
    : FileRowModel(controller.panel(id) ? controller.panel(id)->items : QList<FileItem>(), parent),
      controller_(&controller),
      id_(id) {
  connect(&controller, &PeekController::changed, this, &PeekItemModel::follow);
}

void PeekItemModel::follow() {
  if (!controller_) return;
  // A panel that closed keeps its last rows until its view goes.
  if (const PeekController::Panel* p = controller_->panel(id_)) replace(p->items);
}

namespace {

// The system font's digits are of one width already, as a size column's must be.
QFont monoDigits(double size) {
  return kitFont(size);
}

// Reads hover, drop target and geometry from the list at paint time, so the list must repaint its
// viewport whenever one of them changes. The list is its parent, which keeps the reference valid.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(PeekRowList& list, DragState& drag) : QStyledItemDelegate(&list), list_(list), drag_(drag) {}

  // The height is the same for each row, as setUniformItemSizes(true) requires.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(100, int(std::ceil(PeekRowList::rowHeight())));
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const FileItem& item = list_.itemModel().item(index.row());
    const Palette palette = environmentPalette(&list_);
    const QRectF row(option.rect);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The rows of the drag in progress, from here or anywhere in the module, fade.
    if (drag_.isDragged(item.url)) p->setOpacity(0.4);
    const bool hovered = list_.hovered() == item.url;
    if (hovered) p->fillRect(row, palette.surfaceHover);
    const PeekRowList::RowLayout l = list_.rowLayout(row, item);
    paintItemIcon(*p, item, l.icon, palette.textSecondary);
    const bool rtl = list_.layoutDirection() == Qt::RightToLeft;
    p->setFont(kitFont(PeekRowList::kNameSize));
    p->setPen(palette.textPrimary);
    p->drawText(l.name, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine,
                QFontMetricsF(p->font()).elidedText(Formatters::shownName(item.name), Qt::ElideMiddle,
                                                    l.name.width()));
    if (item.isNavigable()) {
      paintSymbol(*p, rtl ? QStringLiteral("chevron.backward") : QStringLiteral("chevron.forward"),
                  l.trailing, PeekRowList::kChevronSize, hovered ? palette.accent : palette.textTertiary);
    } else {
      p->setFont(monoDigits(PeekRowList::kSizeSize));
      p->setPen(palette.textTertiary);
      p->drawText(l.trailing, Qt::AlignVCenter | (rtl ? Qt::AlignLeft : Qt::AlignRight) | Qt::TextSingleLine,
                  Formatters::bytes(item.size));
    }
    // Full opacity returns before the drop highlight, so a faded row would not fade the highlight
    // too.
    p->setOpacity(1);
    if (list_.rowTarget() == item.url) DropHighlight::paint(*p, row, true, 5, palette);
    p->restore();
  }

 private:
  PeekRowList& list_;
  DragState& drag_;
};

}  // namespace

// The taller of icon and name sets the height: with a font no higher than 14 that is 2 * 3 + 14 =
// 20.
double PeekRowList::rowHeight() {
  return 2 * kRowPadY + std::max(kIcon, QFontMetricsF(kitFont(kNameSize)).height());
}

// Selection, focus and the view's built-in dragging are turned off because eventFilter() does
// clicks and drags itself; leaving them on would give two handlers for one gesture.
PeekRowList::PeekRowList(PeekItemModel& model, DragState& drag, Callbacks callbacks, QWidget* parent)
    : QListView(parent), model_(&model), drag_(&drag), callbacks_(std::move(callbacks)) {
  setModel(&model);
  setItemDelegate(new RowDelegate(*this, drag));
  setUniformItemSizes(true);
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setDragEnabled(false);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setViewportMargins(0, int(kListPadY), 0, int(kListPadY));
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  // Mouse and drop events of a scroll area arrive at its viewport, so that is what is watched.
  // Mouse tracking makes moves arrive with no button held, which hovering needs.
  viewport()->installEventFilter(this);
  viewport()->setMouseTracking(true);
  viewport()->setAcceptDrops(true);
  setAcceptDrops(true);
  // setDragRunner() can replace this; startDrag() calls it without a test, so it must stay
  // callable.
  runDrag_ = [this](QMimeData* data, const QImage& image) { runFileDrag(this, data, image); };
  // The fading of dragged rows follows the module's drag, wherever it began.
  connect(&drag, &DragState::payloadChanged, viewport(), [this] { viewport()->update(); });
}

QRect PeekRowList::rowRect(const QString& url) const {
  const int row = model_->rowOf(url);
  return row < 0 ? QRect() : visualRect(model_->index(row));
}

// The icon and the trailing piece are placed first and the name gets the rest, but no more than
// its own text needs. With the row at x 0 the icon spans 8 to 22 and the name starts at 28; if the
// trailing piece starts at 150, the name must end by 134 and so is at most 106 wide. The mirroring
// for right-to-left comes last, once no step reads a neighbour's edge any more.
PeekRowList::RowLayout PeekRowList::rowLayout(const QRectF& row, const FileItem& item) const {
  RowLayout l;
  const double cy = row.center().y();
  const double left = row.left() + kRowPadX, right = row.right() + 1 - kRowPadX;
  l.icon = QRectF(left, cy - kIcon / 2, kIcon, kIcon);
  double trailingW = 0;
  if (item.isNavigable())
    trailingW = kChevronSize * 1.2;
  else
    trailingW = QFontMetricsF(monoDigits(kSizeSize)).horizontalAdvance(Formatters::bytes(item.size)) + 1;
  l.trailing = QRectF(right - trailingW, row.top(), trailingW, row.height());
  const double nameLeft = l.icon.right() + kRowSpacing;
  // The spacer between the name and the trailing piece is at least 4 wide, with spacing either side.
  const double nameRight = l.trailing.left() - kRowSpacing - 4 - kRowSpacing;
  const double nameW = std::clamp(QFontMetricsF(kitFont(kNameSize)).horizontalAdvance(item.name) + 1, 0.0,
                                  std::max(0.0, nameRight - nameLeft));
  l.name = QRectF(nameLeft, row.top(), nameW, row.height());
  if (layoutDirection() == Qt::RightToLeft)
    for (QRectF* r : {&l.icon, &l.name, &l.trailing}) *r = mirrored(*r, row, true);
  return l;
}

// Null off the rows. The pointer leads into the model's own list, so it must not be used after
// anything that can replace the rows.
const FileItem* PeekRowList::itemAt(QPoint viewportPoint) const {
  const QModelIndex index = indexAt(viewportPoint);
  return index.isValid() ? &model_->item(index.row()) : nullptr;
}

// Moves arrive for each step of the pointer; returning early on the same row avoids repainting for
// them.
void PeekRowList::setHovered(const std::optional<QString>& url) {
  if (url == hovered_) return;
  hovered_ = url;
  viewport()->update();
}

void PeekRowList::setRowTarget(const std::optional<QString>& url) {
  if (url == rowTarget_) return;
  rowTarget_ = url;
  viewport()->update();
}

// begin() has to come first so that the rows count as dragged while the runner blocks, and end()
// only after it returns.
void PeekRowList::startDrag(const FileItem& item) {
  const QList<QString> urls{item.url};
  drag_->begin(urls);
  const DragPreview preview{urls, item};
  runDrag_(fileMimeData(urls), preview.render(environmentPalette(this), devicePixelRatioF()));
  // A drag that ended outside the module leaves no row dimmed.
  drag_->end();
}

// Returning true ends the event here, before the view's own handling; false lets it go on.
bool PeekRowList::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport()) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint at = e->position().toPoint();
      const FileItem* item = itemAt(at);
      if (e->button() == Qt::RightButton) {
        // The callback gets a copy, as it may change the rows that `item` points into.
        if (item && callbacks_.onInspect) callbacks_.onInspect(FileItem(*item));
        return true;
      }
      if (e->button() != Qt::LeftButton) return true;
      pressAt_ = at;
      // No row with a set pressAt_ means a press on the background, which the release tells apart
      // from no press at all.
      pressRow_ = item ? std::optional<QString>(item->url) : std::nullopt;
      dragging_ = false;
      return true;
    }
    // pressAt_ is not set here, so the release that follows is no click and a double click opens
    // an item once.
    case QEvent::MouseButtonDblClick:
      return true;  // rows have no double-click action: the second press opened nothing new
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      const QPoint at = e->position().toPoint();
      // Without a recorded press this is plain hovering. While a press is held the hover stays
      // where it was.
      if (!(e->buttons() & Qt::LeftButton) || !pressAt_) {
        const FileItem* item = itemAt(at);
        setHovered(item ? std::optional<QString>(item->url) : std::nullopt);
        return false;
      }
      // The distance is the sum of both axes: with a start distance of 10, 6 across and 4 down
      // begins a drag. A press on the background never does.
      if (pressRow_ && !dragging_ &&
          (at - *pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        dragging_ = true;
        // The rows may have been replaced since the press, so the row now under that point must
        // still be the pressed one. Clearing pressAt_ first keeps a later release from counting as
        // a click.
        const FileItem* item = itemAt(*pressAt_);
        pressAt_.reset();
        if (item && item->url == *pressRow_) startDrag(FileItem(*item));
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() != Qt::LeftButton) return true;
      // The press state is read into locals and cleared before any callback runs, so each way out
      // leaves the list ready for the next press.
      const bool clicked = pressAt_ && !dragging_;
      const std::optional<QString> pressed = pressRow_;
      pressAt_.reset();
      pressRow_.reset();
      dragging_ = false;
      if (!clicked) return true;
      const FileItem* item = itemAt(e->position().toPoint());
      // A click needs press and release on the same row, or both on the background; pressing one
      // row and letting go over another does nothing.
      if (pressed && item && item->url == *pressed) {
        if (callbacks_.onOpen) callbacks_.onOpen(FileItem(*item));
      } else if (!pressed && !item && callbacks_.onBackgroundClick) {
        callbacks_.onBackgroundClick();
      }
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
      const FileItem* item = itemAt(e->position().toPoint());
      // The panel hears on each move whether the pointer is off the rows, so its highlight goes
      // out as soon as a row is reached.
      if (callbacks_.onBackgroundTargeted) callbacks_.onBackgroundTargeted(!item);
      if (item && item->isNavigable() && !drag_->isDragged(item->url)) {
        setRowTarget(item->url);
        e->acceptProposedAction();
        return true;
      }
      setRowTarget(std::nullopt);
      // A file row, or a folder that is itself being dragged, takes nothing; the list's background
      // is the panel's.
      if (!item && callbacks_.onBackgroundDrop)
        e->acceptProposedAction();
      else
        e->ignore();
      return true;
    }
    // A drag that leaves brings no drop, so both highlights are cleared here as well as in the
    // drop case.
    case QEvent::DragLeave:
      setRowTarget(std::nullopt);
      if (callbacks_.onBackgroundTargeted) callbacks_.onBackgroundTargeted(false);
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      const QList<QString> urls = droppedPaths(e->mimeData());
      if (callbacks_.onBackgroundTargeted) callbacks_.onBackgroundTargeted(false);
      setRowTarget(std::nullopt);
      // Stays false when the callback is not set or declines, and the source then learns that
      // nothing was taken.
      bool accepted = false;
      if (const FileItem* item = itemAt(e->position().toPoint())) {
        const FileItem target = *item;  // the drop may change the rows
        accepted = callbacks_.onRowDrop && callbacks_.onRowDrop(target, urls);
      } else {
        accepted = callbacks_.onBackgroundDrop && callbacks_.onBackgroundDrop(urls);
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
