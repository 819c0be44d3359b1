/*
 * Turns mouse drags into changes of a number owned elsewhere. HandleBase follows press, move and
 * release and passes each step to the subclass's dragged, which reads the bound value, adds the
 * step, clamps the sum and writes it back. Hover changes only the colours: placement works out
 * rectangles and colours from the current size and hover state, and paintEvent draws them.
 */
#include "shell/handles.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

// Each lambda holds its own copy of d; mutable lets the second call a non-const setter on its
// copy.
Binding Binding::sidebarWidth(Defaults d) {
  return {[d] { return d.sidebarWidth(); }, [d](double v) mutable { d.setSidebarWidth(v); }};
}
Binding Binding::previewWidth(Defaults d) {
  return {[d] { return d.previewWidth(); }, [d](double v) mutable { d.setPreviewWidth(v); }};
}
Binding Binding::previewHeight(Defaults d) {
  return {[d] { return d.previewHeight(); }, [d](double v) mutable { d.setPreviewHeight(v); }};
}

HandleBase::HandleBase(Qt::CursorShape cursor, QWidget* parent) : QWidget(parent) {
  // Qt keeps a cursor per widget: it shows while the pointer is over the handle and goes when the
  // pointer leaves, which is the push on entering and the one pop on leaving.
  setCursor(cursor);
  // With tracking on, moves also arrive while no button is held; mouseMoveEvent drops them by
  // testing pressed_.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
}

void HandleBase::enterEvent(QEnterEvent* e) {
  hovering_ = true;
  update();
  QWidget::enterEvent(e);
}

void HandleBase::leaveEvent(QEvent* e) {
  hovering_ = false;
  update();
  QWidget::leaveEvent(e);
}

void HandleBase::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  pressed_ = true;
  dragging_ = false;
  pressAt_ = lastAt_ = e->globalPosition();
}

void HandleBase::mouseMoveEvent(QMouseEvent* e) {
  if (!pressed_) return;
  const QPointF at = e->globalPosition();
  // lastAt_ stays at the press point until the threshold is passed, so the first step carries the
  // whole distance. Pressed at x 100, a move to 106 does nothing, 112 reports 12, and 115 then
  // reports 3.
  if (!dragging_) {
    const QPointF moved = at - pressAt_;
    if (std::hypot(moved.x(), moved.y()) < kDragThreshold) return;
    dragging_ = true;
  }
  // Measured against the last reported position, not the handle's own place: the owner moves the
  // handle with the edge it resizes, and whether that layout has happened yet must not matter.
  QPointF step = at - lastAt_;
  lastAt_ = at;
  if (layoutDirection() == Qt::RightToLeft) step.setX(-step.x());
  dragged(step);
}

void HandleBase::mouseReleaseEvent(QMouseEvent* e) {
  pressed_ = dragging_ = false;
  QWidget::mouseReleaseEvent(e);
}

// --- ResizeHandle ---

ResizeHandle::ResizeHandle(Binding width, double minimum, double maximum, bool invert, QWidget* parent)
    : HandleBase(Qt::SizeHorCursor, parent),
      width_(std::move(width)),
      minimum_(minimum),
      maximum_(maximum),
      invert_(invert) {
  setFixedWidth(int(kWidth));
}

// From 240, a step of 10 gives 250, or 230 when inverted. The clamped value is what gets stored,
// so movement past a limit is not saved up and turning back moves the edge at once.
void ResizeHandle::dragged(QPointF t) {
  const double d = invert_ ? -t.x() : t.x();
  width_.set(std::min(maximum_, std::max(minimum_, width_.get() + d)));
}

ResizeHandle::Geometry ResizeHandle::placement() const {
  const Palette palette = environmentPalette(this);
  // The line is 1 wide in the middle of the 5-wide handle; the 2 on either side only widen the
  // area to grab.
  return {QRectF(2, 0, 1, height()), isHovering() ? withOpacity(palette.accent, 0.5) : palette.separator};
}

void ResizeHandle::paintEvent(QPaintEvent*) {
  const Geometry g = placement();
  QPainter p(this);
  fillRectInBands(p, g.line, g.color);
}

// --- VerticalResizeHandle ---

VerticalResizeHandle::VerticalResizeHandle(Binding height, double minimum, double maximum, QWidget* parent)
    : HandleBase(Qt::SizeVerCursor, parent),
      height_(std::move(height)),
      minimum_(minimum),
      maximum_(maximum) {
  setFixedHeight(int(kHeight));
}

void VerticalResizeHandle::dragged(QPointF t) {
  // Moving up makes the part below the handle taller.
  height_.set(std::min(maximum_, std::max(minimum_, height_.get() - t.y())));
}

VerticalResizeHandle::Geometry VerticalResizeHandle::placement() const {
  const Palette palette = environmentPalette(this);
  const QRectF strip(0, 0, width(), kHeight);
  // Centred in the 7-high strip, the pill spans 2 to 5 vertically; in a strip 200 wide it spans 83
  // to 117.
  const QRectF pill(strip.center().x() - 17, strip.center().y() - 1.5, 34, 3);
  return {strip, pill, palette.sidebarBackground,
          isHovering() ? palette.accent : withOpacity(palette.textTertiary, 0.5)};
}

void VerticalResizeHandle::paintEvent(QPaintEvent*) {
  const Geometry g = placement();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(g.strip, g.stripColor);
  p.fillPath(capsule(g.capsule), g.capsuleColor);
}

// --- SplitHandle ---

SplitHandle::SplitHandle(Binding fraction, QWidget* parent)
    : HandleBase(Qt::SizeHorCursor, parent), fraction_(std::move(fraction)) {}

void SplitHandle::dragged(QPointF t) {
  // totalWidth_ is 0 until setTotalWidth is called, and dividing by it would be meaningless, so
  // drags do nothing before that. With a total of 1000, a step of 50 moves the fraction from 0.5
  // to 0.55.
  if (totalWidth_ <= 0) return;
  fraction_.set(std::min(kMaximum, std::max(kMinimum, fraction_.get() + t.x() / totalWidth_)));
}

SplitHandle::Geometry SplitHandle::placement() const {
  const Palette palette = environmentPalette(this);
  const QRectF frame(0, 0, width(), height());
  return {frame, QRectF(frame.center().x() - 0.5, 0, 1, height()), palette.windowBackground,
          isHovering() ? withOpacity(palette.accent, 0.6) : palette.separator};
}

void SplitHandle::paintEvent(QPaintEvent*) {
  const Geometry g = placement();
  QPainter p(this);
  // The background goes first, as the line lies inside the frame and would be covered.
  fillRectInBands(p, g.frame, g.background);
  fillRectInBands(p, g.line, g.lineColor);
}

}  // namespace navrillo
