/*
 * Keeps one offset between 0 and the hidden width of the content, and changes it from the wheel,
 * the owner or a resize. The children are not moved here: scrolled() tells the owner to call
 * place() for them again.
 */
#include "panes/detail/scroll_strip.hpp"

#include <QWheelEvent>
#include <algorithm>

namespace navrillo {

ScrollStrip::ScrollStrip(QWidget* parent) : QWidget(parent) {}

void ScrollStrip::setContentWidth(double width) {
  contentWidth_ = std::max(0.0, width);
  // Shorter content may leave the old offset too large; setting it again clamps it.
  setOffset(offset_);
}

double ScrollStrip::maxOffset() const {
  return std::max(0.0, contentWidth_ - width());
}

void ScrollStrip::setOffset(double offset) {
  const double next = std::clamp(offset, 0.0, maxOffset());
  if (next == offset_) return;
  offset_ = next;
  Q_EMIT scrolled();
}

QRectF ScrollStrip::place(const QRectF& content) const {
  const double x = content.x() - offset_;
  if (layoutDirection() == Qt::RightToLeft)
    return {width() - x - content.width(), content.y(), content.width(), content.height()};
  return {x, content.y(), content.width(), content.height()};
}

void ScrollStrip::wheelEvent(QWheelEvent* event) {
  // A sideways swipe moves the strip as it goes; a plain wheel turns into a sideways move, since the
  // strip has nothing to scroll up or down.
  const QPoint pixels = event->pixelDelta();
  const QPoint angle = event->angleDelta();
  // One wheel notch is 120 angle units and moves the strip by 40.
  double delta = 0;
  if (!pixels.isNull())
    delta = pixels.x() != 0 ? pixels.x() : pixels.y();
  else
    delta = (angle.x() != 0 ? angle.x() : angle.y()) / 120.0 * 40;
  if (layoutDirection() == Qt::RightToLeft && (pixels.x() != 0 || angle.x() != 0)) delta = -delta;
  const double before = offset_;
  setOffset(offset_ - delta);
  // At either end the event stays unaccepted, so a parent can use it.
  event->setAccepted(offset_ != before);
}

// Signals even when the offset is unchanged, because mirrored positions depend on the width.
void ScrollStrip::resizeEvent(QResizeEvent*) {
  offset_ = std::clamp(offset_, 0.0, maxOffset());
  Q_EMIT scrolled();
}

}  // namespace navrillo
