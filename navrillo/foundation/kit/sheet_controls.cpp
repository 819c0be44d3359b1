/*
 * Paints a push button and a small on/off switch by hand, in the palette looked up at every paint.
 * The button's setters store a value and ask for a repaint, a new layout or both; sizeHint and
 * paintEvent then read the same metrics, so the room asked for fits what is drawn. A busy spell
 * runs from setBusy, which starts the timer, through timerEvent, which turns the angle, to the
 * ring in paintEvent. The switch holds no state of its own: its track and knob follow the button's
 * checked flag.
 */
#include "foundation/kit/sheet_controls.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimerEvent>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/glass.hpp"

namespace navrillo {

namespace {

// The font size also sets the side of the icon's slot; padX is the room on either side of the
// content, which the plain style replaces with 2.
struct SheetMetrics {
  double font, height, padX, radius;
};

SheetMetrics sheetMetrics(SheetButton::Size size) {
  switch (size) {
    case SheetButton::Size::mini:
      return {10, 18, 7, 4};
    case SheetButton::Size::small:
      return {11, 22, 9, 5};
    case SheetButton::Size::regular:
      return {13, 26, 12, 6};
    case SheetButton::Size::large:
      break;
  }
  // The large size lands here, so that every path returns a value. It shares the regular size's
  // font of 13 and differs in height, padding and radius.
  return {13, 32, 16, 7};
}

}  // namespace

SheetButton::SheetButton(const QString& title, Style style, Size size, std::function<void()> action,
                         QWidget* parent)
    : Hoverable<QAbstractButton>(parent), style_(style), size_(size) {
  setText(title);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // An empty action is left unconnected, because calling an empty std::function throws. The lambda
  // owns the action and goes with the button's connection.
  if (action) connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

void SheetButton::setStyle(Style style) {
  style_ = style;
  update();
}

void SheetButton::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  updateGeometry();
  update();
}

void SheetButton::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // A timer_ of 0 means that none runs, so a second one is never started over the first. A tick
  // every 40 ms at 24 degrees makes a full turn in 15 ticks, about 0.6 s.
  if (busy_ && !timer_) timer_ = startTimer(40);
  // The id is cleared as the timer dies, so that the next busy spell starts a fresh one. The angle
  // is kept, and the ring resumes where it stopped.
  if (!busy_ && timer_) killTimer(std::exchange(timer_, 0));
  updateGeometry();
  update();
}

void SheetButton::setTitleColor(PaletteColor color) {
  titleColor_ = std::move(color);
  update();
}

void SheetButton::setDestructive(bool destructive) {
  destructive_ = destructive;
  update();
}

void SheetButton::setMinimumTitleWidth(double width) {
  minTitleWidth_ = width;
  updateGeometry();
}

void SheetButton::setTitleSize(double size) {
  titleSize_ = size;
  updateGeometry();
  update();
}

QFont SheetButton::titleFont() const {
  return kitFont(titleSize_.value_or(sheetMetrics(size_).font),
                 style_ == Style::prominent ? QFont::DemiBold : QFont::Normal);
}

QColor SheetButton::titleColor() const {
  const Palette palette = environmentPalette(this);
  if (destructive_) return palette.danger;
  switch (style_) {
    case Style::prominent:
      return palette.textOnAccent;
    case Style::bordered:
      return palette.textPrimary;
    case Style::plain:
      break;
  }
  // The stored colour is a function of the palette, called at each paint, so a custom title colour
  // follows a change of palette.
  return titleColor_ ? titleColor_(palette) : palette.textSecondary;
}

QSize SheetButton::sizeHint() const {
  const SheetMetrics m = sheetMetrics(size_);
  double w = std::max(minTitleWidth_, QFontMetricsF(titleFont()).horizontalAdvance(text()));
  // Symbol and ring share one slot, so a button that already has a symbol keeps its width when it
  // turns busy. A regular bordered button with a symbol and a title 40.2 wide asks for 40.2 + 19 +
  // 24 = 83.2, rounded up to 84.
  if (!symbol_.isEmpty() || busy_) w += m.font + 6;
  const double padX = style_ == Style::plain ? 2 : m.padX;
  return {int(std::ceil(w + 2 * padX)), int(m.height)};
}

void SheetButton::timerEvent(QTimerEvent* e) {
  // The base class runs timers of its own, such as the one for auto-repeat, and they must still
  // reach it.
  if (e->timerId() != timer_) return Hoverable<QAbstractButton>::timerEvent(e);
  angle_ = std::fmod(angle_ + 24, 360);
  update();
}

void SheetButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const SheetMetrics m = sheetMetrics(size_);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setOpacity(isEnabled() ? 1.0 : 0.45);
  if (style_ == Style::prominent) {
    QColor fill = palette.accent;
    if (isDown()) fill = fill.darker(115);
    p.fillPath(roundedRect(r, m.radius), fill);
  } else if (style_ == Style::bordered) {
    p.fillPath(roundedRect(r, m.radius),
               isDown() || isHovering() ? palette.surfaceHover : palette.surfaceElevated);
    strokeInside(p, r, m.radius, palette.border, palette.cardStrokeWidth);
  } else if (isDown()) {
    p.setOpacity(plainButtonOpacity(*this));
  }
  const QColor color = titleColor();
  const QFont font = titleFont();
  const double textW = QFontMetricsF(font).horizontalAdvance(text());
  const bool lead = !symbol_.isEmpty() || busy_;
  const double contentW = textW + (lead ? m.font + 6 : 0);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Centred by the title's real width, so a minimum title width adds equal room on both sides.
  // Both rectangles are laid out left to right first and mirrored afterwards.
  double x = (width() - contentW) / 2;
  QRectF icon(x, 0, m.font, height());
  QRectF title(x + (lead ? m.font + 6 : 0), 0, textW + 1, height());
  icon = mirrored(icon, QRectF(rect()), rtl);
  title = mirrored(title, QRectF(rect()), rtl);
  if (busy_) {
    const double d = m.font * 0.9;
    paintBusyRing(p, QRectF(icon.center().x() - d / 2, icon.center().y() - d / 2, d, d), color, angle_);
  } else if (!symbol_.isEmpty()) {
    paintSymbol(p, symbol_, icon, m.font, color);
  }
  p.setFont(font);
  p.setPen(color);
  p.drawText(title, Qt::AlignCenter | Qt::TextSingleLine, text());
}

SheetSwitch::SheetSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

QRectF SheetSwitch::knobRect() const {
  const double d = height() - 3;
  const QRectF left(1.5, 1.5, d, d), right(width() - 1.5 - d, 1.5, d, d);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // At 26 by 15 the knob is 12 across and starts at x = 1.5 or 12.5. Right to left swaps the ends,
  // so a checked switch has its knob on the left there.
  return isChecked() != rtl ? right : left;
}

void SheetSwitch::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(isEnabled() ? 1.0 : 0.45);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(capsule(track), isChecked() ? palette.accent : palette.borderStrong);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(Qt::white));
  p.drawEllipse(knobRect());
}

}  // namespace navrillo
