#include "foundation/kit/panel_tile.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <cmath>

#include "foundation/kit/accessibility.hpp"
#include "foundation/kit/environment.hpp"

namespace navrillo {

namespace {
QFont titleFont() {
  return kitFont(12, QFont::Medium);
}
QFont valueFont() {
  return kitFont(12, QFont::DemiBold);
}
QFont subtitleFont() {
  return kitFont(9.5);
}
constexpr double kLineGap = 1, kTrendGap = 3, kTrendHeight = 12, kMinGap = 4, kTitleSpacing = 6;

double lineHeight(const QFont& f) {
  return std::ceil(QFontMetricsF(f).height());
}
double advance(const QFont& f, const QString& s) {
  return std::ceil(QFontMetricsF(f).horizontalAdvance(s));
}
}  // namespace

PanelTile::Metrics PanelTile::metrics(Density density) {
  if (density == Density::compact) return {5, 8, 8, 22, 6, 11.5, 8, false};
  return {7, 8, 9, 30, 7, 14, 9, true};
}

PanelTile::PanelTile(Config config, QWidget* accessory, QWidget* parent)
    : Hoverable(parent), config_(std::move(config)), accessory_(accessory) {
  installKitAccessibility();
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (accessory_) accessory_->setParent(this);
  setAccessibleName(accessibilityLabel());
}

void PanelTile::setConfig(Config config) {
  config_ = std::move(config);
  setAccessibleName(accessibilityLabel());
  updateGeometry();
  place();
  update();
}

QColor PanelTile::color() const {
  return config_.tint.value_or(environmentPalette(this).accent);
}

QString PanelTile::accessibilityLabel() const {
  if (config_.subtitle && !config_.subtitle->isEmpty())
    return config_.title + QStringLiteral(", ") + *config_.subtitle;
  return config_.title;
}

bool PanelTile::showsSubtitle() const {
  return metrics(config_.density).showsSubtitle && config_.subtitle && !config_.subtitle->isEmpty();
}

bool PanelTile::showsTrend() const {
  return config_.trendLine && config_.trendLine->size() >= 2;
}

double PanelTile::mainRowHeight() const {
  const Metrics m = metrics(config_.density);
  double block = lineHeight(titleFont());
  if (showsSubtitle()) block += kLineGap + lineHeight(subtitleFont());
  const double acc = accessory_ ? accessory_->sizeHint().height() : 0;
  return std::max({m.iconBox, block, acc});
}

QSize PanelTile::sizeHint() const {
  const Metrics m = metrics(config_.density);
  double w = 2 * m.horizontalInset + m.iconBox + m.spacing + advance(titleFont(), config_.title) +
             kTitleSpacing + kMinGap;
  if (config_.value) w += kTitleSpacing + advance(valueFont(), *config_.value);
  if (accessory_) w += m.spacing + accessory_->sizeHint().width();
  double h = 2 * m.verticalInset + mainRowHeight();
  if (showsTrend()) h += kTrendGap + kTrendHeight;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

QSize PanelTile::minimumSizeHint() const {
  const Metrics m = metrics(config_.density);
  double w = 2 * m.horizontalInset + m.iconBox + m.spacing + kTitleSpacing + kMinGap;
  if (config_.value) w += kTitleSpacing + advance(valueFont(), *config_.value);
  if (accessory_) w += m.spacing + accessory_->sizeHint().width();
  return QSize(int(std::ceil(w)), sizeHint().height());
}

PanelTile::Geometry PanelTile::geometry() const {
  const Metrics m = metrics(config_.density);
  const QRectF all(rect());
  const double w = width(), h = height();
  const double rowH = mainRowHeight();
  const double rowTop = m.verticalInset;
  const double rowMid = rowTop + rowH / 2;
  Geometry g;
  const double left = m.horizontalInset, right = w - m.horizontalInset;
  g.iconBox = QRectF(left, rowMid - m.iconBox / 2, m.iconBox, m.iconBox);
  double blockRight = right;
  if (accessory_) {
    const QSize a = accessory_->sizeHint();
    g.accessory = QRectF(right - a.width(), rowMid - a.height() / 2.0, a.width(), a.height());
    blockRight = g.accessory.left() - m.spacing;
  }
  const double blockLeft = g.iconBox.right() + m.spacing;
  const double titleH = lineHeight(titleFont());
  const double blockH = titleH + (showsSubtitle() ? kLineGap + lineHeight(subtitleFont()) : 0);
  const double blockTop = rowMid - blockH / 2;
  // The reading keeps its full width; the title gives way and is cut at its tail.
  double titleRight = blockRight - kTitleSpacing - kMinGap;
  if (config_.value) {
    const double vw = advance(valueFont(), *config_.value);
    g.value = QRectF(blockRight - vw, blockTop, vw, titleH);
    titleRight = g.value->left() - kTitleSpacing - kMinGap - kTitleSpacing;
  }
  const double titleW =
      std::clamp(advance(titleFont(), config_.title), 0.0, std::max(0.0, titleRight - blockLeft));
  g.title = QRectF(blockLeft, blockTop, titleW, titleH);
  if (showsSubtitle())
    g.subtitle = QRectF(blockLeft, blockTop + titleH + kLineGap, std::max(0.0, blockRight - blockLeft),
                        lineHeight(subtitleFont()));
  g.activation = QRectF(left, rowTop, std::max(0.0, blockRight - left), rowH);
  if (showsTrend())
    g.trend = QRectF(left, rowTop + rowH + kTrendGap, std::max(0.0, right - left), kTrendHeight);
  if (config_.backdrop.bar) {
    const double f = *config_.backdrop.bar;
    const double clamped = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    g.bar = QRectF(1, h - 1 - 3, std::max(0.0, w - 2), 3);
    g.barFill = QRectF(g.bar->left(), g.bar->top(), g.bar->width() * clamped, 3);
  }
  if (layoutDirection() == Qt::RightToLeft) {
    for (QRectF* r : {&g.iconBox, &g.title, &g.activation, &g.accessory}) *r = mirrored(*r, all, true);
    for (std::optional<QRectF>* r : {&g.value, &g.subtitle, &g.trend, &g.bar, &g.barFill})
      if (*r) **r = mirrored(**r, all, true);
  }
  return g;
}

std::optional<std::pair<QColor, double>> PanelTile::outline() const {
  const Palette palette = environmentPalette(this);
  if (config_.isActive) return std::pair{withOpacity(color(), 0.6), palette.usesGlassEffect ? 1.5 : 2.5};
  if (!palette.usesGlassEffect) return std::pair{palette.border, 2.0};
  return std::nullopt;
}

void PanelTile::place() {
  if (accessory_) accessory_->setGeometry(geometry().accessory.toRect());
}

void PanelTile::resizeEvent(QResizeEvent*) {
  place();
}

void PanelTile::changeEvent(QEvent* e) {
  if (e->type() == QEvent::LayoutDirectionChange) place();
  QWidget::changeEvent(e);
}

void PanelTile::paintEvent(QPaintEvent*) {
  const Palette palette = environmentPalette(this);
  const Metrics m = metrics(config_.density);
  const Geometry g = geometry();
  const QColor tile = color();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF all(rect());
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.save();
  p.setClipPath(roundedRect(all, m.cornerRadius));
  std::optional<QColor> surfaceTint;
  if (config_.isActive || hovering_) surfaceTint = tile;
  paintGlassSurface(p, all, palette, m.cornerRadius, surfaceTint, rtl);
  if (g.bar) {
    p.fillPath(capsule(*g.bar), withOpacity(tile, 0.18));
    if (g.barFill->width() > 0) p.fillPath(capsule(*g.barFill), withOpacity(tile, 0.85));
  }
  p.restore();

  p.save();
  if (pressed_) p.setOpacity(0.75);
  p.fillPath(roundedRect(g.iconBox, m.iconRadius), withOpacity(tile, palette.usesGlassEffect ? 0.18 : 0.3));
  paintSymbol(p, config_.symbol, g.iconBox, m.iconSize, tile);
  const Qt::Alignment leading = rtl ? Qt::AlignRight : Qt::AlignLeft;
  p.setPen(palette.textPrimary);
  p.setFont(titleFont());
  p.drawText(g.title, Qt::AlignVCenter | leading | Qt::TextSingleLine,
             QFontMetricsF(titleFont()).elidedText(config_.title, Qt::ElideRight, g.title.width()));
  if (g.value) {
    // A reading such as "12.5 MB/s" reads left to right in every interface language.
    p.save();
    p.setLayoutDirection(Qt::LeftToRight);
    p.setFont(valueFont());
    p.drawText(*g.value, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextForceLeftToRight,
               *config_.value);
    p.restore();
  }
  if (g.subtitle) {
    p.setPen(palette.textTertiary);
    p.setFont(subtitleFont());
    p.drawText(
        *g.subtitle, Qt::AlignVCenter | leading | Qt::TextSingleLine,
        QFontMetricsF(subtitleFont()).elidedText(*config_.subtitle, Qt::ElideRight, g.subtitle->width()));
  }
  p.restore();

  if (g.trend) {
    p.save();
    p.setOpacity(palette.usesGlassEffect ? 0.8 : 0.95);
    // Time runs left to right in every interface language, as the reading's digits do.
    paintSparkline(p, *g.trend, *config_.trendLine, tile, true);
    p.restore();
  }
  if (const auto line = outline()) strokeInside(p, all, m.cornerRadius, line->first, line->second);
}

void PanelTile::leaveEvent(QEvent* e) {
  pressed_ = false;
  Hoverable::leaveEvent(e);
}

void PanelTile::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && config_.primaryAction &&
      geometry().activation.contains(e->position())) {
    pressed_ = true;
    update();
    e->accept();
    return;
  }
  e->ignore();
}

void PanelTile::mouseReleaseEvent(QMouseEvent* e) {
  const bool run = pressed_ && e->button() == Qt::LeftButton && geometry().activation.contains(e->position());
  pressed_ = false;
  update();
  if (run && config_.primaryAction) config_.primaryAction();
}

}  // namespace navrillo
