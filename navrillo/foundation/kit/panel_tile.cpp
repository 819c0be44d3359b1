/*
 * Measures, lays out and paints a tile: icon, title, optional reading, subtitle, trend line and
 * fill bar, with room for an accessory widget. placement() turns the configuration and current
 * size into rectangles, which painting, hit testing, the accessory and the repaint region all
 * share, so a layout change belongs there and in the size hints. setConfig compares the state
 * before and after and repaints only what differs. Tiles with a reading or trend keep their
 * surface as an image under a key, and draw the changing parts over it.
 */
#include "foundation/kit/panel_tile.hpp"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <cmath>
#include <utility>

#include "foundation/kit/accessibility.hpp"
#include "foundation/kit/environment.hpp"

namespace navrillo {

namespace {
constexpr double kLineGap = 1, kTrendGap = 3, kTrendHeight = 12, kMinGap = 4, kTitleSpacing = 6;

// The tile's fonts and their line heights, made again only when the application's font or the
// screen's density changes: a font made anew for each measure or draw looks its font engine up
// again every time, which costs more than the drawing.
struct TileFonts {
  QFont title, value, subtitle;
  double titleLine = 0, subtitleLine = 0;
  // The widths of the titles and readings lately measured: one refresh measures the same texts
  // several times over (the size hints before and after, the layout, the geometry), and the
  // readings come back to the same few values.
  mutable QHash<QString, double> titleWidths, valueWidths;
  // Widths are rounded up (41.2 is kept as 42) so that a box of that width holds the whole text.
  // The map is keyed by text alone, so each font needs its own map, and fonts() must clear both
  // when it remakes the fonts. Past 512 entries the map is emptied outright, which bounds it when
  // readings keep changing.
  double width(QHash<QString, double>& widths, const QFont& font, const QString& text) const {
    auto it = widths.constFind(text);
    if (it != widths.constEnd()) return *it;
    if (widths.size() > 512) widths.clear();
    return *widths.insert(text, std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
  }
  double titleWidth(const QString& text) const { return width(titleWidths, title, text); }
  double valueWidth(const QString& text) const { return width(valueWidths, value, text); }
};
// A titleLine of 0 marks the first call. The returned reference stays valid for the life of the
// program, but what it refers to changes when the fonts are remade.
const TileFonts& fonts() {
  static TileFonts f;
  static QFont base;
  static double dpi = 0;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double now = screen ? screen->logicalDotsPerInchY() : 96.0;
  const QFont app = QGuiApplication::font();
  if (f.titleLine == 0 || now != dpi || app != base) {
    base = app;
    dpi = now;
    f.title = kitFont(12, QFont::Medium);
    f.value = kitFont(12, QFont::DemiBold);
    f.subtitle = kitFont(9.5);
    f.titleWidths.clear();
    f.valueWidths.clear();
    f.titleLine = std::ceil(QFontMetricsF(f.title).height());
    f.subtitleLine = std::ceil(QFontMetricsF(f.subtitle).height());
  }
  return f;
}

// The painter's whole-pixel scale when the tile's size also comes to whole device pixels, so that the
// surface image covers the tile exactly.
std::optional<double> wholeTileScale(const QPainter& p, QSize size) {
  const std::optional<double> s = wholePixelScale(p);
  // The tolerance absorbs floating-point error. At a scale of 1.5 a tile of 200 by 46 comes to 300
  // by 69 and passes; a height of 45 would come to 67.5 and gives none.
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
  if (!s || !whole(size.width() * *s) || !whole(size.height() * *s)) return std::nullopt;
  return s;
}
}  // namespace

PanelTile::Metrics PanelTile::metrics(Density density) {
  // The last value is showsSubtitle: a compact tile draws no subtitle even when the configuration
  // has one.
  if (density == Density::compact) return {5, 8, 8, 22, 6, 11.5, 8, false};
  return {7, 8, 9, 30, 7, 14, 9, true};
}

PanelTile::PanelTile(Config config, QWidget* accessory, QWidget* parent)
    : Hoverable(parent), config_(std::move(config)), accessory_(accessory) {
  installKitAccessibility();
  setAttribute(Qt::WA_Hover);
  // The height is fixed at the hint; only the width may stretch or shrink.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (accessory_) accessory_->setParent(this);
  setAccessibleName(accessibilityLabel());
}

// The old placement, hints and label are all computed from config_, so they must be taken before
// the exchange. The accessory is placed again even when the hints are unchanged, because its
// position comes from the new configuration.
void PanelTile::setConfig(Config config) {
  const Geometry was = placement();
  const QSize hint = sizeHint(), minimum = minimumSizeHint();
  const QString label = accessibilityLabel();
  const Config before = std::exchange(config_, std::move(config));
  if (accessibilityLabel() != label) setAccessibleName(accessibilityLabel());
  // A new reading of the same width leaves the layout as it is.
  if (sizeHint() != hint || minimumSizeHint() != minimum) updateGeometry();
  place();
  if (const QRegion changed = changedRegion(before, was); !changed.isEmpty()) update(changed);
}

QRegion PanelTile::changedRegion(const Config& b, const Geometry& was) const {
  const Geometry g = placement();
  const Config& c = config_;
  // These reach the shared surface or shift the whole layout, so the entire tile is repainted. A
  // bar appearing or going away counts too, because it moves the outline between the surface and
  // the last step of painting.
  if (b.symbol != c.symbol || b.title != c.title || b.tint != c.tint || b.density != c.density ||
      b.isActive != c.isActive || b.backdrop.bar.has_value() != c.backdrop.bar.has_value() ||
      was.iconBox != g.iconBox || was.title != g.title)
    return QRegion(rect());
  QRegion region;
  // Antialiased edges, a stroke's round caps and a glyph's overhang reach a little past a part's box.
  auto add = [&](const std::optional<QRectF>& before, const std::optional<QRectF>& now) {
    for (const std::optional<QRectF>& r : {before, now})
      if (r) region += r->adjusted(-2, -2, 2, 2).toAlignedRect();
  };
  // Both the old and the new box are added: a reading that shrinks from 50 to 42 wide must also
  // have its former pixels cleared.
  if (b.value != c.value || was.value != g.value) add(was.value, g.value);
  if (b.subtitle != c.subtitle || was.subtitle != g.subtitle) add(was.subtitle, g.subtitle);
  if (b.trendLine != c.trendLine || was.trend != g.trend) add(was.trend, g.trend);
  if (b.backdrop != c.backdrop || was.bar != g.bar) add(was.bar, g.bar);
  return region & rect();
}

QColor PanelTile::color() const {
  return config_.tint.value_or(environmentPalette(this).accent);
}

// The reading is left out, so a refresh that changes only the value does not rename the tile. The
// subtitle is included even at a density that does not draw it.
QString PanelTile::accessibilityLabel() const {
  if (config_.subtitle && !config_.subtitle->isEmpty())
    return config_.title + QStringLiteral(", ") + *config_.subtitle;
  return config_.title;
}

bool PanelTile::showsSubtitle() const {
  return metrics(config_.density).showsSubtitle && config_.subtitle && !config_.subtitle->isEmpty();
}

// A line needs two points, so a single sample takes no room in the layout.
bool PanelTile::showsTrend() const {
  return config_.trendLine && config_.trendLine->size() >= 2;
}

double PanelTile::mainRowHeight() const {
  const Metrics m = metrics(config_.density);
  double block = fonts().titleLine;
  if (showsSubtitle()) block += kLineGap + fonts().subtitleLine;
  const double acc = accessory_ ? accessory_->sizeHint().height() : 0;
  return std::max({m.iconBox, block, acc});
}

// The gaps here must add up to those placement() takes off, or the title would be cut at the
// hinted width. With a title of 80 and a reading of 50 the text block asks for 80 + 6 + 4 + 6 + 50
// = 146; placement() subtracts 50 and the same 16, leaving 80.
QSize PanelTile::sizeHint() const {
  const Metrics m = metrics(config_.density);
  double w = 2 * m.horizontalInset + m.iconBox + m.spacing + fonts().titleWidth(config_.title) +
             kTitleSpacing + kMinGap;
  if (config_.value) w += kTitleSpacing + fonts().valueWidth(*config_.value);
  if (accessory_) w += m.spacing + accessory_->sizeHint().width();
  double h = 2 * m.verticalInset + mainRowHeight();
  if (showsTrend()) h += kTrendGap + kTrendHeight;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

// The same sum without the title's width: the title may shrink to nothing, while the reading and
// the accessory keep theirs.
QSize PanelTile::minimumSizeHint() const {
  const Metrics m = metrics(config_.density);
  double w = 2 * m.horizontalInset + m.iconBox + m.spacing + kTitleSpacing + kMinGap;
  if (config_.value) w += kTitleSpacing + fonts().valueWidth(*config_.value);
  if (accessory_) w += m.spacing + accessory_->sizeHint().width();
  return QSize(int(std::ceil(w)), sizeHint().height());
}

// Everything is laid out left to right in the tile's own coordinates and mirrored at the end.
// Optional rectangles stay unset for parts that are not shown, and paintEvent draws a part only if
// its rectangle is set.
PanelTile::Geometry PanelTile::placement() const {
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
  const TileFonts& f = fonts();
  const double titleH = f.titleLine;
  const double blockH = titleH + (showsSubtitle() ? kLineGap + f.subtitleLine : 0);
  const double blockTop = rowMid - blockH / 2;
  // The reading keeps its full width; the title gives way and is cut at its tail.
  double titleRight = blockRight - kTitleSpacing - kMinGap;
  if (config_.value) {
    const double vw = f.valueWidth(*config_.value);
    g.value = QRectF(blockRight - vw, blockTop, vw, titleH);
    titleRight = g.value->left() - kTitleSpacing - kMinGap - kTitleSpacing;
  }
  // In a tile narrower than its minimum, titleRight falls left of blockLeft; the inner max keeps
  // the upper bound from going below 0, which std::clamp does not allow.
  const double titleW = std::clamp(f.titleWidth(config_.title), 0.0, std::max(0.0, titleRight - blockLeft));
  g.title = QRectF(blockLeft, blockTop, titleW, titleH);
  if (showsSubtitle())
    g.subtitle = QRectF(blockLeft, blockTop + titleH + kLineGap, std::max(0.0, blockRight - blockLeft),
                        f.subtitleLine);
  // The pressable area is the main row only, ending before the accessory, so presses on the trend
  // do not start the action.
  g.activation = QRectF(left, rowTop, std::max(0.0, blockRight - left), rowH);
  if (showsTrend())
    g.trend = QRectF(left, rowTop + rowH + kTrendGap, std::max(0.0, right - left), kTrendHeight);
  if (config_.backdrop.bar) {
    const double f = *config_.backdrop.bar;
    // NaN is tested first because std::clamp would let it through into the width. In a tile 202
    // wide the bar is 200, so 0.25 fills 50 and 1.4 fills all 200.
    const double clamped = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
    g.bar = QRectF(1, h - 1 - 3, std::max(0.0, w - 2), 3);
    g.barFill = QRectF(g.bar->left(), g.bar->top(), g.bar->width() * clamped, 3);
  }
  // In a tile 200 wide, a box 30 wide at 8 moves to 162. The fill is mirrored along with its bar,
  // so it grows from the right.
  if (layoutDirection() == Qt::RightToLeft) {
    for (QRectF* r : {&g.iconBox, &g.title, &g.activation, &g.accessory}) *r = mirrored(*r, all, true);
    for (std::optional<QRectF>* r : {&g.value, &g.subtitle, &g.trend, &g.bar, &g.barFill})
      if (*r) **r = mirrored(**r, all, true);
  }
  return g;
}

std::optional<std::pair<QColor, double>> PanelTile::outline() const {
  const Palette palette = environmentPalette(this);
  return outlineOf(palette, config_.tint.value_or(palette.accent), config_.isActive);
}

std::optional<std::pair<QColor, double>> PanelTile::outlineOf(const Palette& palette, const QColor& tile,
                                                              bool active) {
  if (active) return std::pair{withOpacity(tile, 0.6), palette.usesGlassEffect ? 1.5 : 2.5};
  if (!palette.usesGlassEffect) return std::pair{palette.border, 2.0};
  // With the glass effect an inactive tile needs no further outline, since paintGlassSurface
  // already draws a border.
  return std::nullopt;
}

void PanelTile::place() {
  if (accessory_) accessory_->setGeometry(placement().accessory.toRect());
}

void PanelTile::resizeEvent(QResizeEvent*) {
  place();
}

void PanelTile::changeEvent(QEvent* e) {
  // A change of direction mirrors the layout without a resize, so the accessory has to be moved
  // here.
  if (e->type() == QEvent::LayoutDirectionChange) {
    place();
    update();
  }
  QWidget::changeEvent(e);
}

// Holds the last result for one line of text; the returned reference is good until the next call
// with the same cache. Font and width are part of the test, as either can change where the text is
// cut.
const QString& PanelTile::elided(Elided& cache, const QFont& font, const QString& text, double width) {
  if (cache.width != width || cache.text != text || cache.font != font) {
    cache.text = text;
    cache.font = font;
    cache.width = width;
    cache.elided = QFontMetricsF(font).elidedText(text, Qt::ElideRight, width);
  }
  return cache.elided;
}

// Paints into the cached image or straight onto the widget. Whatever affects the result must be in
// the key, or a stale image would be reused; `line` may stay outside it because it follows from
// the palette, tile colour and active state that the key holds.
void PanelTile::paintSurface(QPainter& p, const SurfaceKey& key, const Outline& line) {
  const Metrics m = metrics(key.density);
  const QRectF all(QPointF(), QSizeF(key.size));
  p.setRenderHint(QPainter::Antialiasing);
  p.save();
  p.setClipPath(roundedRect(all, m.cornerRadius));
  paintGlassSurface(p, all, key.palette, m.cornerRadius, key.tinted ? std::optional(key.tile) : std::nullopt,
                    key.rtl);
  p.restore();
  p.save();
  // Pressing dims the icon but not the surface behind it; paintEvent dims the texts by the same
  // amount.
  if (key.pressed) p.setOpacity(0.75);
  p.fillPath(roundedRect(key.iconBox, m.iconRadius),
             withOpacity(key.tile, key.palette.usesGlassEffect ? 0.18 : 0.3));
  paintSymbol(p, key.symbol, key.iconBox, m.iconSize, key.tile);
  p.restore();
  if (key.outlined && line) strokeInside(p, all, m.cornerRadius, line->first, line->second);
}

void PanelTile::paintEvent(QPaintEvent* e) {
  const Palette palette = environmentPalette(this);
  const Metrics m = metrics(config_.density);
  const Geometry g = placement();
  const QColor tile = config_.tint.value_or(palette.accent);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRectF all(rect());
  const Outline line = outlineOf(palette, tile, config_.isActive);
  const QRegion& dirty = e->region();
  // Uses the same margin of 2 as changedRegion, so a part whose overhang touches the dirty region
  // is drawn again too.
  auto shows = [&](const QRectF& r) { return dirty.intersects(r.adjusted(-2, -2, 2, 2).toAlignedRect()); };
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The surface, the icon and (without a bar, which the outline is drawn over) the outline. The fill
  // bar lies under the outline, so with a bar the outline comes last, as it always did.
  SurfaceKey key{size(),
                 0,
                 palette,
                 tile,
                 config_.symbol,
                 g.iconBox,
                 config_.density,
                 config_.isActive || hovering_,
                 config_.isActive,
                 pressed_,
                 rtl,
                 !g.bar};
  const std::optional<double> scale = wholeTileScale(p, size());
  // A tile whose reading changes redraws often; a plain row draws its few paths directly.
  if (scale && (config_.value || showsTrend())) {
    // With the scale in the key, moving to a screen of another density rebuilds the image. Direct
    // painting leaves surfaceKey_ alone, so the kept image still matches its key.
    key.pixelRatio = *scale;
    if (!(key == surfaceKey_) || surface_.isNull()) {
      surfaceKey_ = key;
      surface_ = QImage(size() * *scale, QImage::Format_ARGB32_Premultiplied);
      // Lets paintSurface work in the tile's units while filling device pixels: 200 by 46 units
      // cover 300 by 69 pixels at 1.5.
      surface_.setDevicePixelRatio(*scale);
      // A new QImage has undefined contents, and the corners outside the rounded shape are never
      // painted.
      surface_.fill(Qt::transparent);
      QPainter ip(&surface_);
      paintSurface(ip, key, line);
    }
    // Over a region of several rectangles the raster engine composes an image span by span and
    // hands more than about a hundred spans to its worker threads, whose waking costs more than
    // these few rows; clipped to one rectangle at a time, it blends each one directly.
    for (const QRect& r : dirty) {
      p.save();
      p.setClipRect(r);
      p.drawImage(QPointF(0, 0), surface_);
      p.restore();
    }
  } else {
    p.save();
    paintSurface(p, key, line);
    p.restore();
  }
  if (g.bar) {
    p.save();
    p.setClipPath(roundedRect(all, m.cornerRadius));
    p.setPen(Qt::NoPen);
    p.fillPath(capsule(*g.bar), withOpacity(tile, 0.18));
    if (g.barFill->width() > 0) p.fillPath(capsule(*g.barFill), withOpacity(tile, 0.85));
    p.restore();
  }

  p.save();
  if (pressed_) p.setOpacity(0.75);
  const TileFonts& f = fonts();
  const Qt::Alignment leading = rtl ? Qt::AlignRight : Qt::AlignLeft;
  p.setPen(palette.textPrimary);
  if (shows(g.title)) {
    p.setFont(f.title);
    titleLine_.draw(p, g.title, Qt::AlignVCenter | leading | Qt::TextSingleLine,
                    elided(title_, f.title, config_.title, g.title.width()));
  }
  if (g.value && shows(*g.value)) {
    // A reading such as "12.5 MB/s" reads left to right in every interface language.
    p.save();
    p.setLayoutDirection(Qt::LeftToRight);
    p.setFont(f.value);
    valueLine_.draw(p, *g.value,
                    Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine | Qt::TextForceLeftToRight,
                    *config_.value);
    p.restore();
  }
  if (g.subtitle && shows(*g.subtitle)) {
    p.setPen(palette.textTertiary);
    p.setFont(f.subtitle);
    subtitleLine_.draw(p, *g.subtitle, Qt::AlignVCenter | leading | Qt::TextSingleLine,
                       elided(subtitle_, f.subtitle, *config_.subtitle, g.subtitle->width()));
  }
  p.restore();

  // Drawn after the restore, so the trend has its own opacity and is not dimmed by a press.
  if (g.trend && shows(*g.trend)) {
    p.save();
    p.setOpacity(palette.usesGlassEffect ? 0.8 : 0.95);
    // Time runs left to right in every interface language, as the reading's digits do.
    paintSparkline(p, *g.trend, *config_.trendLine, tile, true);
    p.restore();
  }
  if (g.bar && line) strokeInside(p, all, m.cornerRadius, line->first, line->second);
}

// Needs no update() of its own, as Hoverable::leaveEvent asks for the repaint.
void PanelTile::leaveEvent(QEvent* e) {
  pressed_ = false;
  Hoverable::leaveEvent(e);
}

// Accepting the press brings the release to this tile; anything else is ignored and goes on to the
// parent.
void PanelTile::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && config_.primaryAction &&
      placement().activation.contains(e->position())) {
    pressed_ = true;
    update();
    e->accept();
    return;
  }
  e->ignore();
}

// The action runs only if both press and release fall inside the activation area. `run` is taken
// before pressed_ is cleared, and the action comes last, so it finds the tile already at rest.
void PanelTile::mouseReleaseEvent(QMouseEvent* e) {
  const bool run =
      pressed_ && e->button() == Qt::LeftButton && placement().activation.contains(e->position());
  pressed_ = false;
  update();
  if (run && config_.primaryAction) config_.primaryAction();
}

}  // namespace navrillo
