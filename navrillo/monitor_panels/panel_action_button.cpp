/*
 * Draws a filled button by hand from a tone, a symbol and a title that the constructor fixes. The
 * size hint and the placement use the same font and padding constants, so at its hinted size the
 * title fits uncut. Painting takes the fill from the tone and the rectangles from the placement,
 * then puts either the ring or the symbol into the icon's frame.
 */
#include "monitor_panels/panel_action_button.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {
QFont buttonTitleFont() {
  return kitFont(11.5, QFont::DemiBold);
}
constexpr double kButtonIcon = 12, kButtonSpacing = 6, kButtonPadX = 12, kButtonPadY = 7;
}  // namespace

// An empty action is allowed and leaves the click unconnected. The fixed size policy makes layouts
// keep to sizeHint instead of stretching the fill.
PanelActionButton::PanelActionButton(QString symbol, const QString& title, Tone tone, bool isBusy,
                                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), tone_(tone), busy_(isBusy) {
  setText(title);
  setEnabled(!isBusy);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

QColor PanelActionButton::fillColor() const {
  const Palette palette = environmentPalette(this);
  switch (tone_) {
    case Tone::danger:
      return palette.danger;
    case Tone::positive:
      return palette.network;
    case Tone::neutral:
      break;
  }
  return palette.accent;
}

QSize PanelActionButton::sizeHint() const {
  const QFontMetricsF fm(buttonTitleFont());
  const double w =
      kButtonPadX + kButtonIcon + kButtonSpacing + std::ceil(fm.horizontalAdvance(text())) + kButtonPadX;
  const double h = kButtonPadY + std::max(kButtonIcon, std::ceil(fm.height())) + kButtonPadY;
  return {int(std::ceil(w)), int(std::ceil(h))};
}

PanelActionButton::Geometry PanelActionButton::placement() const {
  const QRectF all(rect());
  const double mid = all.center().y();
  // The reverse of sizeHint: 93 - 24 - 12 - 6 leaves 51 for the title. Below a width of 42 nothing
  // is left, and the clamp avoids a negative rectangle.
  const double titleW = std::max(0.0, all.width() - 2 * kButtonPadX - kButtonIcon - kButtonSpacing);
  const double lh = std::ceil(QFontMetricsF(buttonTitleFont()).height());
  Geometry g{QRectF(kButtonPadX, mid - kButtonIcon / 2, kButtonIcon, kButtonIcon),
             QRectF(kButtonPadX + kButtonIcon + kButtonSpacing, mid - lh / 2, titleW, lh)};
  // Everything is laid out left to right first and then flipped as a whole, so the arithmetic
  // exists once.
  if (layoutDirection() == Qt::RightToLeft) {
    g.icon = mirrored(g.icon, all, true);
    g.title = mirrored(g.title, all, true);
  }
  return g;
}

void PanelActionButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Geometry g = placement();
  QPainter p(this);
  // A control that cannot run here reads as such; its tooltip says why.
  if (!isEnabled()) p.setOpacity(0.45);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(QRectF(rect()), 7), fillColor());
  if (busy_) {
    // The spinner at 0.6 of the small control size: a three-quarter ring.
    const double side = kButtonIcon * 0.6;
    const QRectF ring(g.icon.center().x() - side / 2, g.icon.center().y() - side / 2, side, side);
    p.setPen(QPen(palette.textOnAccent, 1.5, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // starts at the top and runs 270 degrees, leaving the upper right quarter open.
    p.drawArc(ring, 90 * 16, 270 * 16);
  } else {
    paintSymbol(p, symbol_, g.icon, 12, palette.textOnAccent);
  }
  p.setPen(palette.textOnAccent);
  p.setFont(buttonTitleFont());
  p.drawText(g.title, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine,
             QFontMetricsF(buttonTitleFont()).elidedText(text(), Qt::ElideRight, g.title.width()));
}

}  // namespace navrillo
