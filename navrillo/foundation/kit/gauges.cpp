/*
 * Two display widgets keep what their setters give them and ask for a repaint; paintEvent then
 * passes the stored values to the shared painters. The ring gauge derives its geometry from one
 * fixed diameter, so the size hint, the ring and the text frame must keep using the same factors.
 */
#include "foundation/kit/gauges.hpp"

#include <QFontMetricsF>

#include "foundation/kit/accessibility.hpp"
#include "foundation/kit/environment.hpp"

namespace navrillo {

Sparkline::Sparkline(QList<double> values, QColor color, bool filled, QWidget* parent)
    : QWidget(parent), values_(std::move(values)), color_(color), filled_(filled) {
  // Mouse events go to what lies beneath, as if the chart were not there.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Sparkline::setValues(QList<double> values) {
  values_ = std::move(values);
  update();
}

void Sparkline::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void Sparkline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintSparkline(p, QRectF(rect()), values_, color_, filled_);
}

BrevaneGauge::BrevaneGauge(double fraction, QColor color, QString text, double diameter, QString symbol,
                           bool showsValue, QWidget* parent)
    : QWidget(parent),
      fraction_(fraction),
      color_(color),
      text_(std::move(text)),
      diameter_(diameter),
      symbol_(std::move(symbol)),
      showsValue_(showsValue) {
  installKitAccessibility();
  setAccessibleName(text_);
}

void BrevaneGauge::setFraction(double fraction) {
  // Kept as given: paintGaugeRing caps it at a full ring and draws no arc for zero, negative or
  // non-finite values.
  fraction_ = fraction;
  update();
}

void BrevaneGauge::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text_);
  update();
}

void BrevaneGauge::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

// Measured at the full font size, not at textSize(), so the widget keeps its height when a long
// text is shrunk.
double BrevaneGauge::textLineHeight() const {
  return std::ceil(QFontMetricsF(kitFont(0.235 * diameter_, QFont::DemiBold)).height());
}

QSize BrevaneGauge::sizeHint() const {
  const double w = showsValue_ ? 1.3 * diameter_ : diameter_;
  const double h = diameter_ + (showsValue_ ? 0.07 * diameter_ + textLineHeight() : 0);
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QRectF BrevaneGauge::ringRect() const {
  return QRectF((width() - diameter_) / 2, 0, diameter_, diameter_);
}

std::optional<QRectF> BrevaneGauge::textRect() const {
  if (!showsValue_) return std::nullopt;
  const double w = 1.3 * diameter_;
  return QRectF((width() - w) / 2, diameter_ + 0.07 * diameter_, w, textLineHeight());
}

// With a diameter of 100 the full size is 23.5 and the room 130. A text 200 wide gets 23.5 * 130 /
// 200, about 15.3; one 400 wide would need 7.6, stops at 11.75 and is elided in paintEvent.
double BrevaneGauge::textSize() const {
  const double full = 0.235 * diameter_;
  const double natural = QFontMetricsF(kitFont(full, QFont::DemiBold)).horizontalAdvance(text_);
  const double room = 1.3 * diameter_;
  if (natural <= room || natural <= 0) return full;
  return std::max(full / 2, full * room / natural);
}

void BrevaneGauge::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  QPainter p(this);
  const QRectF ring = ringRect();
  paintGaugeRing(p, ring, diameter_, fraction_, color_, palette);
  if (!symbol_.isEmpty()) paintSymbol(p, symbol_, ring, 0.42 * diameter_, color_);
  if (const auto box = textRect()) {
    QFont font = kitFont(textSize(), QFont::DemiBold);
    p.setFont(font);
    p.setPen(palette.textPrimary);
    const QString shown = QFontMetricsF(font).elidedText(text_, Qt::ElideRight, box->width());
    p.drawText(*box, Qt::AlignCenter | Qt::TextSingleLine, shown);
  }
}

}  // namespace navrillo
