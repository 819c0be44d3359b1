/*
 * Dresses the pane's pull-down menus and popovers and works out where they open. Menus stay plain
 * QMenus that get a palette, a direction, drawn icons and a position from free functions. A
 * popover is its own popup window: showBelow() sizes it to its content, asks the static
 * placement() for a rectangle in global coordinates, shows itself and hands the focus to the
 * content. Closing is reported from the hide event through closed().
 */
#include "panes/detail/menus.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {
constexpr int kPopoverAnchorGap = 4, kPopoverScreenMargin = 4;
}

// Roles set without a group apply to every colour group, so the disabled colours have to come
// after the general ones or they would be overwritten.
void themeMenu(QMenu& menu, const Palette& palette, Qt::LayoutDirection direction) {
  QPalette qp = menu.palette();
  for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
    qp.setColor(role, palette.surfaceElevated);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    qp.setColor(role, palette.textPrimary);
  qp.setColor(QPalette::Disabled, QPalette::WindowText, palette.textTertiary);
  qp.setColor(QPalette::Disabled, QPalette::Text, palette.textTertiary);
  qp.setColor(QPalette::Disabled, QPalette::ButtonText, palette.textTertiary);
  // The style embosses disabled text (the headings) with the light colour: no emboss here.
  qp.setColor(QPalette::Disabled, QPalette::Light, Qt::transparent);
  qp.setColor(QPalette::Highlight, palette.accent);
  qp.setColor(QPalette::HighlightedText, palette.textOnAccent);
  qp.setColor(QPalette::Mid, palette.separator);
  menu.setPalette(qp);
  menu.setLayoutDirection(direction);
}

QIcon symbolIcon(const QString& symbol, const QColor& color) {
  constexpr int side = 16, scale = 2;
  // The pixmap has 32 by 32 real pixels but is painted in 16 by 16 units, so the icon stays sharp
  // on a double-density screen.
  QPixmap pixmap(side * scale, side * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  paintSymbol(p, symbol, QRectF(0, 0, side, side), 11, color);
  return QIcon(pixmap);
}

// The menu must have its entries before this call, since its width is measured here. In a
// right-to-left layout the menu's right edge meets the anchor's: a corner at x 500 and a menu 200
// wide give a left edge of 300.
void popupBelow(QMenu& menu, QWidget& anchor) {
  const bool rtl = anchor.layoutDirection() == Qt::RightToLeft;
  const QPoint corner = rtl ? anchor.rect().bottomRight() : anchor.rect().bottomLeft();
  QPoint at = anchor.mapToGlobal(corner + QPoint(0, kPopoverAnchorGap));
  if (rtl) at.rx() -= menu.sizeHint().width();
  menu.popup(at);
}

// Adding the content to the layout makes it a child of the popover, which then deletes it with
// itself.
AnchoredPopover::AnchoredPopover(QWidget* content, double padding, const Palette& palette,
                                 Qt::LayoutDirection direction, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), content_(content), palette_(palette) {
  setAttribute(Qt::WA_TranslucentBackground);
  setLayoutDirection(direction);
  auto* box = new QVBoxLayout(this);
  const int pad = int(std::round(padding));
  box->setContentsMargins(pad, pad, pad, pad);
  box->addWidget(content);
  setEnvironmentPalette(this, palette);
}

// An anchor at (0, 0) of 40 by 20 and a popover 200 wide give x = 19 - 100 = -81 and y = 19 + 1 +
// 4 = 24; on a screen starting at 0, x is then moved to the margin, 4. The inner max keeps the
// upper bound of the clamp from falling below the lower one when the popover is wider than the
// screen. An invalid screen skips both corrections.
QRect AnchoredPopover::placement(QSize size, const QRect& anchor, const QRect& screen) {
  QRect r(QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 1 + kPopoverAnchorGap), size);
  if (screen.isValid()) {
    r.moveLeft(std::clamp(r.left(), screen.left() + kPopoverScreenMargin,
                          std::max(screen.left() + kPopoverScreenMargin,
                                   screen.right() + 1 - kPopoverScreenMargin - size.width())));
    // No room below: above the anchor instead.
    if (r.bottom() > screen.bottom() - kPopoverScreenMargin)
      r.moveBottom(anchor.top() - 1 - kPopoverAnchorGap);
  }
  return r;
}

void AnchoredPopover::showBelow(QWidget& anchor) {
  adjustSize();
  const QRect global(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
  QScreen* screen = anchor.screen() ? anchor.screen() : QGuiApplication::primaryScreen();
  setGeometry(placement(sizeHint(), global, screen ? screen->availableGeometry() : QRect()));
  show();
  // Comes after show(), and the pointer is checked because the content may have been deleted on
  // its own.
  if (content_) content_->setFocus(Qt::PopupFocusReason);
}

void AnchoredPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(roundedRect(box, palette_.cornerRadius), palette_.surfaceElevated);
  strokeInside(p, QRectF(rect()), palette_.cornerRadius, palette_.border, palette_.cardStrokeWidth);
}

void AnchoredPopover::resizeEvent(QResizeEvent*) {
  // Its transparent corners are cut away: without a compositing manager they would show black.
  shapeWindow(*this, roundedRect(QRectF(rect()), palette_.cornerRadius));
}

// Hiding is the common end of a click outside and of a close from code, so listeners need only
// this signal.
void AnchoredPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Q_EMIT closed();
}

}  // namespace navrillo
