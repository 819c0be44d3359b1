#include "monitor_panels/detail/ribbon_buttons.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/plain_text.hpp"

namespace navrillo {

namespace {
constexpr double kBarButtonHeight = 32, kLabelSpacing = 7;
QFont summaryFont() {
  return kitFont(12);
}
QFont toolTitleFont() {
  return kitFont(12.5);
}
double textWidth(const QFont& f, const QString& s) {
  return std::ceil(QFontMetricsF(f).horizontalAdvance(s));
}
double textHeight(const QFont& f) {
  return std::ceil(QFontMetricsF(f).height());
}
// Lays boxes of the given widths left to right from `x` with `spacing`, centred on `mid`.
QList<QRectF> row(double x, double mid, const QList<QSizeF>& sizes, double spacing) {
  QList<QRectF> out;
  for (const QSizeF& s : sizes) {
    out.append(QRectF(x, mid - s.height() / 2, s.width(), s.height()));
    x += s.width() + spacing;
  }
  return out;
}
}  // namespace

SystemBarButton::SystemBarButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SystemBarButton::setOpen(bool open) {
  if (open == open_) return;
  open_ = open;
  update();
}

void SystemBarButton::setSummary(const QString& summary) {
  if (summary == text()) return;
  setText(summary);
  updateGeometry();
  update();
}

QColor SystemBarButton::fillColor() const {
  return open_ ? withOpacity(environmentPalette(this).accent, 0.15) : QColor(Qt::transparent);
}

double SystemBarButton::summaryWidth() const {
  // The layout asks for the size hint several times a refresh, and the parts are laid out again
  // for every paint: the summary is measured once for each text and font.
  const QFont font = summaryFont();
  if (measuredWidth_ < 0 || measuredText_ != text() || measuredFont_ != font) {
    measuredText_ = text();
    measuredFont_ = font;
    measuredWidth_ = textWidth(font, measuredText_);
  }
  return measuredWidth_;
}

QSize SystemBarButton::sizeHint() const {
  const double w = 10 + 16 + kLabelSpacing + summaryWidth() + kLabelSpacing + 10 + 10;
  return {int(std::ceil(w)), int(kBarButtonHeight)};
}

SystemBarButton::Geometry SystemBarButton::placement() const {
  const QList<QRectF> r =
      row(10, height() / 2.0,
          {QSizeF(16, 16), QSizeF(summaryWidth(), textHeight(summaryFont())), QSizeF(10, 10)}, kLabelSpacing);
  Geometry g{r[0], r[1], r[2]};
  if (layoutDirection() == Qt::RightToLeft) {
    const QRectF all(rect());
    g = {mirrored(g.symbol, all, true), mirrored(g.summary, all, true), mirrored(g.chevron, all, true)};
  }
  return g;
}

void SystemBarButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Geometry g = placement();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor fill = fillColor();
  std::optional<double> scale = wholePixelScale(p);
  // The image covers the button exactly only when its size comes to whole device pixels too.
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
  if (scale && (!whole(width() * *scale) || !whole(height() * *scale))) scale.reset();
  if (fill.alpha() > 0 && scale) {
    // The summary changes with every sample and the button is drawn again whole; the wash under it
    // stays. Its antialiased path is filled once into an image of device pixels, which then blends
    // onto the bar as the path's fill does, instead of being scan-converted again (in spans enough
    // for the raster engine to wake its worker threads).
    const QSize size = this->size();
    if (wash_.isNull() || washSize_ != size || washScale_ != *scale || washColor_ != fill.rgba()) {
      washSize_ = size;
      washScale_ = *scale;
      washColor_ = fill.rgba();
      wash_ = QImage(size * *scale, QImage::Format_ARGB32_Premultiplied);
      wash_.setDevicePixelRatio(*scale);
      wash_.fill(Qt::transparent);
      QPainter ip(&wash_);
      ip.setRenderHint(QPainter::Antialiasing);
      ip.fillPath(roundedRect(QRectF(rect()), 8), fill);
    }
    p.drawImage(QPointF(0, 0), wash_);
  } else {
    p.fillPath(roundedRect(QRectF(rect()), 8), fill);
  }
  paintSymbol(p, QStringLiteral("gauge.with.needle"), g.symbol, 13, palette.accent);
  p.setFont(summaryFont());
  p.setPen(palette.textSecondary);
  summaryLine_.draw(p, g.summary, Qt::AlignCenter | Qt::TextSingleLine, text());
  // The chevron turns half a turn (pointing up) while the group is open.
  paintSymbol(p, open_ ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), g.chevron, 9,
              palette.textTertiary);
}

ToolBarButton::ToolBarButton(QString id, QWidget* parent) : QAbstractButton(parent), id_(std::move(id)) {
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToolBarButton::setLook(const QString& symbol, const QString& title, std::optional<PaletteColor> tint,
                            int badge, bool active) {
  symbol_ = symbol;
  tint_ = std::move(tint);
  badge_ = badge;
  active_ = active;
  if (title != text()) {
    setText(title);
    updateGeometry();
  }
  setToolTip(plainTip(title));
  update();
}

QColor ToolBarButton::iconColor() const {
  const Palette palette = environmentPalette(this);
  return tint_ ? (*tint_)(palette) : palette.accent;
}

QColor ToolBarButton::fillColor() const {
  return active_ ? withOpacity(iconColor(), 0.15) : QColor(Qt::transparent);
}

QSize ToolBarButton::sizeHint() const {
  const double w = 11 + 16 + kLabelSpacing + textWidth(toolTitleFont(), text()) + 11;
  return {int(std::ceil(w)), int(kBarButtonHeight)};
}

ToolBarButton::Geometry ToolBarButton::placement() const {
  const QList<QRectF> r =
      row(11, height() / 2.0,
          {QSizeF(16, 16), QSizeF(textWidth(toolTitleFont(), text()), textHeight(toolTitleFont()))},
          kLabelSpacing);
  Geometry g{r[0], r[1], std::nullopt};
  // The dot sits at the icon's top trailing corner, 5 points further out and 3 up.
  if (badge_ > 0) g.badge = QRectF(g.icon.right() - 3 + 5 - 3, g.icon.top() - 3, 6, 6);
  if (layoutDirection() == Qt::RightToLeft) {
    const QRectF all(rect());
    g.icon = mirrored(g.icon, all, true);
    g.title = mirrored(g.title, all, true);
    if (g.badge) g.badge = mirrored(*g.badge, all, true);
  }
  return g;
}

void ToolBarButton::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Geometry g = placement();
  QPainter p(this);
  // A control that cannot run here reads as such; its tooltip says why.
  if (!isEnabled()) p.setOpacity(0.45);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedRect(QRectF(rect()), 8), fillColor());
  paintSymbol(p, symbol_, g.icon, 13, iconColor());
  if (g.badge) {
    p.setPen(Qt::NoPen);
    p.setBrush(palette.danger);
    p.drawEllipse(*g.badge);
  }
  p.setFont(toolTitleFont());
  p.setPen(palette.textPrimary);
  p.drawText(g.title, Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace navrillo
