#include "monitor_panels/detail/popover.hpp"

#include <QHideEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

Popover::Popover(QWidget* content, QWidget* owner) : QWidget(owner, Qt::Popup), content_(content) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(content_);
}

QRect Popover::placement(const QRect& anchor, QSize size, Edge edge, bool rtl, const QRect& screen) {
  QRect r(QPoint(), size);
  if (edge == Edge::bottom) {
    r.moveTop(anchor.bottom() + 1 + kGap);
    if (rtl)
      r.moveRight(anchor.right());
    else
      r.moveLeft(anchor.left());
  } else {
    // Beside the leading edge: to the left in left-to-right, to the right in right-to-left; the
    // other side when that side has no room.
    const bool toLeft = rtl ? anchor.right() + kGap + size.width() > screen.right() + 1
                            : anchor.left() - kGap - size.width() >= screen.left();
    if (toLeft)
      r.moveRight(anchor.left() - 1 - kGap);
    else
      r.moveLeft(anchor.right() + 1 + kGap);
    r.moveTop(anchor.top());
  }
  if (!screen.isEmpty()) {
    if (r.right() > screen.right()) r.moveRight(screen.right());
    if (r.left() < screen.left()) r.moveLeft(screen.left());
    if (r.bottom() > screen.bottom()) r.moveBottom(screen.bottom());
    if (r.top() < screen.top()) r.moveTop(screen.top());
  }
  return r;
}

void Popover::present(QWidget* anchor, Edge edge, Qt::LayoutDirection direction) {
  anchor_ = anchor;
  if (parentWidget()) setEnvironmentPalette(this, environmentPalette(parentWidget()));
  setLayoutDirection(direction);
  adjustSize();
  const QRect global(anchor->mapToGlobal(QPoint()), anchor->size());
  const QScreen* screen = anchor->screen();
  setGeometry(placement(global, size(), edge, direction == Qt::RightToLeft,
                        screen ? screen->availableGeometry() : QRect()));
  show();
}

void Popover::dismiss() {
  if (!isVisible()) return;
  closingFromCode_ = true;
  hide();
  closingFromCode_ = false;
}

void Popover::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  if (!closingFromCode_ && !e->spontaneous()) Q_EMIT dismissed();
}

void Popover::paintEvent(QPaintEvent* e) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.fillRect(rect(), palette.windowBackground);
  // The frame runs along the edges: a repaint of the content's inside (a live tile's new figures)
  // leaves it as it is, and stroking it only to clip every pixel away costs more than the fill.
  if (e->region().subtracted(QRegion(rect().adjusted(2, 2, -2, -2))).isEmpty()) return;
  p.setPen(palette.border);
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace navrillo
