/*
 * Draws a single symbol in a fixed frame as a button that never takes keyboard focus. The setters
 * return early on an unchanged value, and painting combines the tone, the enabled state and the
 * highlight into the final look.
 */
#include "foundation/kit/symbol_button.hpp"

#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/glass.hpp"
#include "foundation/kit/tooltip.hpp"

namespace navrillo {

SymbolButton::SymbolButton(const QString& symbol, QSizeF frame, double symbolSize, Tone tone, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), frame_(frame), symbolSize_(symbolSize), tone_(tone) {
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(sizeHint());
}

void SymbolButton::setSymbol(const QString& symbol) {
  if (symbol == symbol_) return;
  symbol_ = symbol;
  update();
}

void SymbolButton::setTone(Tone tone) {
  if (tone == tone_) return;
  tone_ = tone;
  update();
}

void SymbolButton::setHighlighted(bool on) {
  if (on == highlighted_) return;
  highlighted_ = on;
  update();
}

// The button must be checkable first, as setChecked does nothing otherwise. Since nextCheckState
// is overridden to do nothing, a click emits clicked but leaves the state until this is called
// again.
void SymbolButton::setOn(bool on) {
  setCheckable(true);
  setChecked(on);
}

void SymbolButton::setHelp(const QString& help) {
  if (help == help_) return;
  help_ = help;
  setAccessibleName(help);
  tooltip(this, help);
}

QColor toneColor(const Palette& palette, Tone tone) {
  switch (tone) {
    case Tone::primary:
      return palette.textPrimary;
    case Tone::secondary:
      return palette.textSecondary;
    case Tone::tertiary:
      return palette.textTertiary;
    case Tone::accent:
      return palette.accent;
  }
  // Reached only by a value outside the enumeration.
  return palette.textPrimary;
}

QColor SymbolButton::foreground(const Palette& palette) const {
  return isEnabled() ? toneColor(palette, tone_) : palette.textTertiary;
}

// A fractional frame is rounded up to whole pixels, 17.5 becoming 18, while painting keeps to the
// exact frame from the top left corner.
QSize SymbolButton::sizeHint() const {
  return QSize(int(std::ceil(frame_.width())), int(std::ceil(frame_.height())));
}

void SymbolButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A disabled button stays at full opacity, as the tertiary colour from foreground already marks
  // it.
  p.setOpacity(isEnabled() ? plainButtonOpacity(*this) : 1.0);
  const QRectF box(QPointF(0, 0), frame_);
  if (highlighted_) p.fillPath(roundedRect(box, 5), withOpacity(palette.accent, 0.16));
  // Symbols that point back or forth follow the reading direction.
  if (layoutDirection() == Qt::RightToLeft && isDirectional(symbol_)) {
    // Together the two steps send x to width - x: in a frame 20 wide, 5 lands on 15. Without the
    // shift the flipped symbol would fall left of the widget.
    p.translate(box.width(), 0);
    p.scale(-1, 1);
  }
  paintSymbol(p, symbol_, box, symbolSize_, foreground(palette));
}

bool SymbolButton::isDirectional(const QString& symbol) {
  return symbol.contains(QLatin1String("backward")) || symbol.contains(QLatin1String("forward"));
}

}  // namespace navrillo
