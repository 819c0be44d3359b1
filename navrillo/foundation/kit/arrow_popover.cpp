/*
 * Places, shapes and paints a popup window whose arrow points at an anchor. The open overload for
 * a widget forwards to the one for a rectangle, which computes the placement first; the window
 * geometry, the content's offset, the window shape and the painting read that stored placement, so
 * it must be set before them. Hiding the popover reports the dismissal and then arranges its
 * deletion, so a popover is shown once and not reused.
 */
#include "foundation/kit/arrow_popover.hpp"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

ArrowPopover::ArrowPopover(QWidget* content, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), content_(content) {
  setAttribute(Qt::WA_TranslucentBackground);
  content->setParent(this);
}

ArrowPopover::Placement ArrowPopover::place(QRect anchor, QSize content, ArrowEdge edge, bool rtl,
                                            QRect screen) {
  // Leading is the left in a left-to-right layout.
  bool toTheRight = (edge == ArrowEdge::trailing) != rtl;
  // The arrow strip is part of the frame: content of 200 by 100 makes a frame of 208 by 100.
  // Beside an anchor spanning x 300 to 339 it would start at 340 and reach 547; on a screen
  // spanning 0 to 499 it flips and starts at 300 - 208 = 92.
  const QSize size(content.width() + kArrow, content.height());
  // Where that side has no room and the other has, the popover opens on the other side, so that
  // its arrow still points at the anchor.
  if (screen.isValid()) {
    const bool fitsRight = anchor.right() + size.width() <= screen.right();
    const bool fitsLeft = anchor.left() - size.width() >= screen.left();
    if (toTheRight ? !fitsRight && fitsLeft : !fitsLeft && fitsRight) toTheRight = !toTheRight;
  }
  int x = toTheRight ? anchor.right() + 1 : anchor.left() - size.width();
  int y = anchor.center().y() - size.height() / 2;
  if (screen.isValid()) {
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a frame wider than the screen is then pinned to its left edge.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
  }
  const QRect frame(QPoint(x, y), size);
  // The frame may have been pushed up or down to fit the screen, so the tip follows the anchor's
  // centre rather than the frame's.
  const double tipY = std::clamp<double>(anchor.center().y(), frame.top() + 12, frame.bottom() - 12);
  return {frame, QPointF(toTheRight ? frame.left() : frame.right() + 1, tipY), toTheRight};
}

ArrowPopover* ArrowPopover::open(QWidget* anchor, QWidget* content, ArrowEdge edge,
                                 Qt::LayoutDirection direction, std::function<void()> onDismiss) {
  return open(anchor, QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()), content, edge, direction,
              std::move(onDismiss));
}

ArrowPopover* ArrowPopover::open(QWidget* owner, QRect global, QWidget* content, ArrowEdge edge,
                                 Qt::LayoutDirection direction, std::function<void()> onDismiss) {
  auto* popover = new ArrowPopover(content, owner);
  popover->onDismiss_ = std::move(onDismiss);
  setEnvironmentPalette(popover, environmentPalette(owner));
  popover->setLayoutDirection(direction);
  QScreen* screen = owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
  const QSize size = content->size().isEmpty() ? content->sizeHint() : content->size();
  // Without a screen the rectangle is invalid, and place then neither flips nor clamps.
  popover->placement_ =
      place(global, size, edge, direction == Qt::RightToLeft, screen ? screen->availableGeometry() : QRect());
  popover->setGeometry(popover->placement_.frame);
  content->setGeometry(popover->placement_.arrowOnLeft ? kArrow : 0, 0, size.width(), size.height());
  // Beside the arrow the frame is transparent; cut away, it shows what lies below.
  shapeWindow(*popover, roundedRect(popover->bodyRect(), 10).united(popover->shape()));
  popover->show();
  return popover;
}

QRectF ArrowPopover::bodyRect() const {
  const QRectF all(QPointF(0, 0), QSizeF(placement_.frame.size()));
  return placement_.arrowOnLeft ? all.adjusted(kArrow, 0, 0, 0) : all.adjusted(0, 0, -kArrow, 0);
}

QPainterPath ArrowPopover::shape() const {
  const QRectF body = bodyRect();
  QPainterPath shape = roundedRect(body.adjusted(0.5, 0.5, -0.5, -0.5), 10);
  const double tipY = placement_.arrowTip.y() - placement_.frame.top();
  // The base lies one pixel inside the body so that the two outlines overlap and unite into one,
  // with no border line between body and arrow.
  const double base = placement_.arrowOnLeft ? body.left() + 1 : body.right() - 1;
  QPainterPath arrow;
  arrow.moveTo(base, tipY - kArrow);
  arrow.lineTo(placement_.arrowOnLeft ? 0.5 : placement_.frame.width() - 0.5, tipY);
  arrow.lineTo(base, tipY + kArrow);
  arrow.closeSubpath();
  return shape.united(arrow);
}

void ArrowPopover::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = this->shape();
  p.fillPath(shape, palette.windowBackground);
  p.setPen(QPen(palette.border, 1));
  p.drawPath(shape);
}

void ArrowPopover::hideEvent(QHideEvent* e) {
  QFrame::hideEvent(e);
  // The callback is emptied before it runs, so a second hide event finds nothing to call.
  if (auto done = std::exchange(onDismiss_, {})) done();
  // A hidden popover goes away, but not while a popover below it is still open: destroying the
  // window that had the focus deactivates the application for a moment, which closes every popup.
  if (QWidget* below = QApplication::activePopupWidget(); below && below != this)
    connect(below, &QObject::destroyed, this, &QObject::deleteLater);
  else
    QTimer::singleShot(0, this, [this] { deleteLater(); });
}

}  // namespace navrillo
