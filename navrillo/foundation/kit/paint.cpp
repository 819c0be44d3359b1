/*
 * Supplies the shared drawing routines that the kit's controls call from their paint events: fonts
 * and shapes, fills and outlines, icons and tinted symbols, glass cards, sparklines, gauge rings
 * and single lines of text. Callers pass the painter, the frame and the colours. The costly
 * results, such as parsed SVG files, tinted images and text layouts, are kept between calls, the
 * images and renderers in unguarded function-local statics, so drawing has to stay on one thread.
 * Large translucent fills and square outlines are cut into bands of device rows, which relies on
 * the painter's transform being checked first.
 */
#include "foundation/kit/paint.hpp"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <memory>

namespace navrillo {

QFont kitFont(double size, QFont::Weight weight) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  QFont font = QGuiApplication::font();
  // The size is in logical pixels and is turned into points for the screen's resolution: 12 at 96
  // dpi becomes 9 points. Without a screen, or with a resolution of zero, 96 dpi is assumed.
  font.setPointSizeF(size * 72.0 / (dpi > 0 ? dpi : 96.0));
  font.setWeight(weight);
  return font;
}

QColor withOpacity(QColor color, double opacity) {
  // Scales the alpha the colour already has: half of a colour at 0.5 gives 0.25.
  color.setAlphaF(float(color.alphaF() * opacity));
  return color;
}

QPainterPath roundedRect(const QRectF& rect, double radius) {
  QPainterPath path;
  // A radius above half the shorter side is cut to that half, and zero or less gives a plain
  // rectangle.
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  if (r <= 0)
    path.addRect(rect);
  else
    path.addRoundedRect(rect, r, r);
  return path;
}

QPainterPath capsule(const QRectF& rect) {
  return roundedRect(rect, std::min(rect.width(), rect.height()) / 2);
}

namespace {

// Device rows per band: a band of a fill is one span a row, of a square outline two, so either stays
// well under the 96 spans at which the raster engine starts handing the blend to its threads.
constexpr int kBandRows = 40;

// The device rows of `top` and `bottom` (painter coordinates) when the painter only scales by a
// whole number and moves by whole pixels: bands cut there land on whole device rows.
struct DeviceRows {
  double scale, dy, top, bottom;
};
std::optional<DeviceRows> deviceRows(const QPainter& p, double top, double bottom) {
  const std::optional<double> scale = wholePixelScale(p);
  // At a fractional scale a device row's edge is no exact painter coordinate, and an antialiased
  // fill cut there would blend its edge rows twice.
  if (!scale || *scale != std::round(*scale)) return std::nullopt;
  const double dy = p.deviceTransform().dy();
  return DeviceRows{*scale, dy, top * *scale + dy, bottom * *scale + dy};
}

// Calls band(from, to) for consecutive bands from `top` to `bottom` in painter coordinates, cut at
// whole device rows every kBandRows.
template <class Band>
void forEachBand(const DeviceRows& rows, double top, double bottom, Band band) {
  double from = top;
  // Rows from 0.5 to 100 are cut at 40 and 80. A last band of one row or less is joined to the one
  // before it: rows 0 to 80.5 are cut at 40 only.
  for (double row = std::floor(rows.top) + kBandRows; row < rows.bottom - 1; row += kBandRows) {
    const double to = (row - rows.dy) / rows.scale;
    band(from, to);
    from = to;
  }
  band(from, bottom);
}

}  // namespace

void repaintOnlyUncoveredOnResize(QWidget* widget) {
  // With static contents Qt repaints only the newly exposed part after a resize. This suits a
  // widget whose drawing is anchored at the top left and does not otherwise depend on its size.
  widget->setAttribute(Qt::WA_StaticContents);
}

void fillRectInBands(QPainter& p, const QRectF& rect, const QColor& color) {
  const bool opaque = color.alpha() == 255 && p.opacity() >= 1;  // filled without blending
  const auto rows = opaque ? std::nullopt : deviceRows(p, rect.top(), rect.bottom());
  // Below two full bands the split is not worth it, and without device rows the cuts would not
  // fall on row edges.
  if (!rows || rows->bottom - rows->top < 2 * kBandRows) {
    p.fillRect(rect, color);
    return;
  }
  forEachBand(*rows, rect.top(), rect.bottom(), [&](double from, double to) {
    p.fillRect(QRectF(rect.left(), from, rect.width(), to - from), color);
  });
}

void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& color, double width) {
  if (width <= 0) return;
  const double half = width / 2;
  p.save();
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, width));
  // The pen is centred on the path, so the path is inset by half the width and its radius reduced
  // by as much; the stroke's outer edge then follows rect. For a radius of 8 and a width of 1 the
  // path has a radius of 7.5.
  const double r = std::max(0.0, radius - half);
  const QPainterPath path = roundedRect(rect.adjusted(half, half, -half, -half), r);
  // A tall square outline (a pane's frame) is two spans a row: stroked once per band of rows, each
  // clipped to its band, as a tall fill is (fillRectInBands).
  const QRectF wide = rect.adjusted(-width - 2, -width - 2, width + 2, width + 2);
  const auto rows = r > 0 ? std::nullopt : deviceRows(p, wide.top(), wide.bottom());
  if (!rows || rows->bottom - rows->top < 2 * kBandRows) {
    p.drawPath(path);
  } else {
    forEachBand(*rows, wide.top(), wide.bottom(), [&](double from, double to) {
      p.save();
      // Intersecting keeps the clip the caller has set.
      p.setClipRect(QRectF(wide.left(), from, wide.width(), to - from), Qt::IntersectClip);
      p.drawPath(path);
      p.restore();
    });
  }
  p.restore();
}

void paintIcon(QPainter& p, const QImage& image, const QRectF& rect, const QString& fallback,
               const QColor& color) {
  // Whether an image has any visible pixel, by the image's identity: the cache hands out the same few.
  static QHash<qint64, bool> visible;
  auto it = visible.find(image.cacheKey());
  if (it == visible.end()) {
    // The scan stops at the first pixel that is not fully transparent. A null image has no rows,
    // so it counts as invisible and the fallback symbol is drawn.
    bool any = false;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height() && !any; ++y)
      for (int x = 0; x < argb.width() && !any; ++x) any = qAlpha(argb.pixel(x, y)) > 0;
    it = visible.insert(image.cacheKey(), any);
  }
  if (*it) return p.drawImage(rect, image);
  paintSymbol(p, fallback, rect, rect.height() * 0.75, color);
}

void paintItemIcon(QPainter& p, const FileItem& item, const QRectF& rect, const QColor& fallback) {
  paintIcon(p, IconCache::shared().icon(item), rect,
            item.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"), fallback);
}

// Stacks translucent shapes from the widest to the narrowest, so the darkness builds up towards
// rect. A blur of 12 at opacity 0.3 gives 12 rings, growing by 12 down to 1, each with alpha 6 of
// 255; where all of them overlap they add up to about 0.25.
void paintSoftShadow(QPainter& p, const QRectF& rect, double cornerRadius, double blur, double yOffset,
                     double opacity) {
  if (opacity <= 0) return;
  // About a ring a point, so that no band shows on a wide shadow.
  const int rings = std::max(6, int(std::ceil(blur)));
  for (int ring = rings; ring >= 1; --ring) {
    const double grow = blur * ring / rings;
    // An alpha of at least 1 keeps a very faint shadow from rounding away to nothing.
    p.fillPath(
        roundedRect(rect.translated(0, yOffset).adjusted(-grow, -grow, grow, grow), cornerRadius + grow),
        QColor(0, 0, 0, std::max(1, int(std::lround(255 * opacity / rings)))));
  }
}

// Reflects the position within bounds and keeps the size: in bounds from 0 to 100, a rect from 10
// to 30 lands at 70 to 90. Applying it twice gives the first rect back.
QRectF mirrored(const QRectF& rect, const QRectF& bounds, bool rtl) {
  if (!rtl) return rect;
  QRectF out = rect;
  out.moveLeft(bounds.left() + bounds.right() - rect.right());
  return out;
}

namespace {
QString symbolPath(const QString& name) {
  return QStringLiteral(":/navrillo/foundation/kit/symbols/") + name + QStringLiteral(".svg");
}

// Returns the parsed drawing, or null when the file is absent or invalid. The null is cached too,
// so a missing name is looked up once. The cache owns the renderer and drops no entry, so callers
// may hold the pointer but must not delete it.
QSvgRenderer* renderer(const QString& name) {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  auto it = cache.find(name);
  if (it == cache.end()) {
    std::shared_ptr<QSvgRenderer> r;
    if (QFile::exists(symbolPath(name))) {
      r = std::make_shared<QSvgRenderer>(symbolPath(name));
      if (!r->isValid()) r.reset();
    }
    it = cache.insert(name, r);
  }
  return it->get();
}
}  // namespace

bool hasSymbol(const QString& name) {
  return !name.isEmpty() && renderer(name) != nullptr;
}

void paintSymbol(QPainter& p, const QString& name, const QRectF& rect, double size, const QColor& color) {
  if (name.isEmpty() || size <= 0) return;
  QSvgRenderer* svg = renderer(name);
  if (!svg) return;
  // The drawings sit on a 24-unit grid whose glyph body is about 1.2 font sizes tall.
  const double side = size * 1.2;
  const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
  const double scale = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  // Rounded up to whole device pixels: size 12 has a side of 14.4, which at a ratio of 2 needs
  // 28.8 and so takes 29.
  const int px = std::max(1, int(std::ceil(side * scale)));
  // Rasterising an SVG costs far more than drawing the finished image, and a view repaints the same
  // few symbols in the same few colours: keep each finished image.
  static QHash<QString, QImage> drawn;
  // The key holds pixels and not the font size, so size 10 at a ratio of 2 and size 20 at a ratio
  // of 1 share an image. The colour includes its alpha.
  const QString key =
      name + QLatin1Char('/') + QString::number(px) + QLatin1Char('/') + QString::number(color.rgba(), 16);
  auto it = drawn.constFind(key);
  if (it == drawn.constEnd()) {
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter ip(&image);
      ip.setRenderHint(QPainter::Antialiasing);
      svg->render(&ip, QRectF(0, 0, px, px));
      // SourceIn keeps the coverage of what was drawn and replaces its colour, so the SVG's own
      // colours do not matter, only its transparency.
      ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
      ip.fillRect(image.rect(), color);
    }
    // Emptying the whole cache bounds the memory when many colours or sizes pass through; what is
    // still in use is rendered again on its next draw.
    if (drawn.size() > 1024) drawn.clear();
    it = drawn.insert(key, image);
  }
  QImage image = *it;
  // The ratio is set on a copy, so the cached image can serve devices with other ratios.
  image.setDevicePixelRatio(scale);
  p.drawImage(box, image);
}

void paintGlassSurface(QPainter& p, const QRectF& rect, const Palette& palette, std::optional<double> radius,
                       std::optional<QColor> tint, bool rtl) {
  const double r = radius.value_or(palette.cornerRadius);
  const QPainterPath shape = roundedRect(rect, r);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // With the glass effect the surface is translucent and a tint washes over it from the top
  // leading corner to the bottom trailing one. Without it the surface colour is laid on as it is
  // and the tint is not used.
  if (palette.usesGlassEffect) {
    p.fillPath(shape, withOpacity(palette.surface, 0.45));
    if (tint) {
      QLinearGradient wash(rtl ? rect.topRight() : rect.topLeft(),
                           rtl ? rect.bottomLeft() : rect.bottomRight());
      wash.setColorAt(0, withOpacity(*tint, 0.16));
      wash.setColorAt(1, withOpacity(*tint, 0.02));
      p.fillPath(shape, wash);
    }
  } else {
    p.fillPath(shape, palette.surface);
  }
  // Stroked last, so that the fill does not cover the border.
  strokeInside(p, rect, r, palette.border, palette.cardStrokeWidth);
  p.restore();
}

// Gives the scale when the transform only scales evenly and moves by whole device pixels;
// rotation, shear, mirroring and uneven scales give none. The scale itself may be fractional, such
// as 1.5, so a caller that needs whole rows tests that as well, as deviceRows does. The small
// tolerance absorbs floating-point error in the offsets.
std::optional<double> wholePixelScale(const QPainter& p) {
  const QTransform t = p.deviceTransform();
  if (t.type() > QTransform::TxScale || t.m11() != t.m22() || t.m11() <= 0) return std::nullopt;
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
  if (!whole(t.dx()) || !whole(t.dy())) return std::nullopt;
  return t.m11();
}

void paintSparkline(QPainter& p, const QRectF& rect, const QList<double>& values, const QColor& color,
                    bool filled) {
  const double w = rect.width(), h = rect.height();
  // One value has no step to the next, and the negated comparisons also turn away a NaN size.
  if (values.size() < 2 || !(w > 0) || !(h > 0)) return;
  // The path version draws whatever rasterSparkline declines by returning false.
  if (!rasterSparkline(p, rect, values, color, filled)) paintSparklinePaths(p, rect, values, color, filled);
}

void paintSparklinePaths(QPainter& p, const QRectF& rect, const QList<double>& values, const QColor& color,
                         bool filled) {
  const double w = rect.width(), h = rect.height();
  if (values.size() < 2 || !(w > 0) || !(h > 0)) return;
  // The first and last values sit on the left and right edges: 5 values over a width of 100 are 25
  // apart.
  const double step = w / double(values.size() - 1);
  QPainterPath line;
  for (qsizetype i = 0; i < values.size(); ++i) {
    // A non-finite value is drawn on the baseline. In a height of 40, a value of 0.25 lands 30
    // below the top.
    const double v = std::isfinite(values[i]) ? std::clamp(values[i], 0.0, 1.0) : 0.0;
    const QPointF point(rect.left() + double(i) * step, rect.top() + h - v * h);
    if (i == 0)
      line.moveTo(point);
    else
      line.lineTo(point);
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (filled) {
    QPainterPath area = line;
    area.lineTo(rect.right(), rect.bottom());
    area.lineTo(rect.left(), rect.bottom());
    area.closeSubpath();
    area.setFillRule(Qt::WindingFill);
    // The fade spans the frame and not the curve, so a given height has the same shade whatever
    // the samples are.
    QLinearGradient fade(QPointF(0, rect.top()), QPointF(0, rect.bottom()));
    fade.setColorAt(0, withOpacity(color, 0.3));
    fade.setColorAt(1, withOpacity(color, 0.02));
    p.fillPath(area, fade);
  }
  QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  pen.setMiterLimit(10);
  p.setPen(pen);
  // Without a brush the open line is only stroked; with one, drawPath would fill it too.
  p.setBrush(Qt::NoBrush);
  p.drawPath(line);
  p.restore();
}

void paintGaugeRing(QPainter& p, const QRectF& rect, double diameter, double fraction, const QColor& color,
                    const Palette& palette) {
  // The ring opens at the bottom: it starts at the lower left, passes the top at 270 degrees and
  // ends at 405, the lower right. Both values repeat BrevaneGauge::startAngle and sweep, and the
  // 0.073 below repeats its lineWidth(), so keep them equal.
  constexpr double kStart = 135, kSweep = 270;
  const QPointF c = rect.center();
  const double big = std::min(rect.width(), rect.height()) / 2;
  const double t = 0.073 * diameter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Angles grow clockwise on screen (y points down); QPainterPath's grow counter-clockwise.
  QPainterPath ticks;
  // 23 ticks bound 22 equal steps of about 12.3 degrees; tick 11 points straight up.
  for (int i = 0; i <= 22; ++i) {
    const double a = qDegreesToRadians(kStart + i * kSweep / 22);
    const QPointF dir(std::cos(a), std::sin(a));
    ticks.moveTo(c + dir * (big - 0.05 * diameter));
    ticks.lineTo(c + dir * big);
  }
  p.setPen(QPen(withOpacity(palette.textTertiary, 0.55), 1));
  p.drawPath(ticks);
  // For a diameter of 100 in a frame of that size, the ticks reach from 45 to 50, the stroke is
  // 7.3 thick and r is 37.35. The track therefore ends at 41, which leaves 4 free below the ticks.
  const double r = big - 0.09 * diameter - t / 2;
  const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
  auto arc = [&](double sweep) {
    QPainterPath path;
    path.arcMoveTo(circle, -kStart);
    path.arcTo(circle, -kStart, -sweep);
    return path;
  };
  QPen stroke(palette.border, t, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
  stroke.setMiterLimit(10);
  p.setPen(stroke);
  p.drawPath(arc(kSweep));
  // An empty arc is skipped, since its round caps could still leave a dot at the start. Values
  // above 1 fill the ring.
  if (std::isfinite(fraction) && fraction > 0) {
    stroke.setColor(color);
    p.setPen(stroke);
    p.drawPath(arc(kSweep * std::min(fraction, 1.0)));
  }
  p.restore();
}

}  // namespace navrillo

namespace navrillo {

// One shaped line with the inputs it was built from, which draw() compares to decide whether it
// can be reused.
struct LaidOutLine::Layout {
  QString text;
  QFont font;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  QTextLayout layout;
  double height = 0, width = 0, advance = 0;
};

// Defined where Layout is complete, because destroying the owning pointer needs the full type.
LaidOutLine::LaidOutLine() = default;
LaidOutLine::~LaidOutLine() = default;

// Draws as QPainter::drawText does for a single, vertically centred line, but keeps the shaped
// text between calls. Any other flag, an empty text, or one with tabs, line breaks or the
// character 0x9c goes to drawText itself.
void LaidOutLine::draw(QPainter& p, const QRectF& r, int flags, const QString& text) {
  constexpr int handled = Qt::AlignHorizontal_Mask | Qt::AlignVCenter | Qt::TextSingleLine |
                          Qt::TextForceLeftToRight | Qt::TextForceRightToLeft;
  const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) {
    return c == u'\t' || c == u'\n' || c == u'\r' || c == QChar(ushort(0x9c));
  });
  if ((flags & ~handled) || !(flags & Qt::AlignVCenter) || !(flags & Qt::TextSingleLine) || !plain ||
      text.isEmpty()) {
    p.drawText(r, flags, text);
    return;
  }
  // The direction and the visual alignment drawText takes from the painter and the flags.
  const Qt::LayoutDirection direction = (flags & Qt::TextForceLeftToRight)   ? Qt::LeftToRight
                                        : (flags & Qt::TextForceRightToLeft) ? Qt::RightToLeft
                                                                             : p.layoutDirection();
  int align = flags & Qt::AlignHorizontal_Mask;
  if (!align) align = Qt::AlignLeft;
  // Left and right mean leading and trailing unless AlignAbsolute is set, so the exclusive or
  // swaps them for right-to-left text.
  if (!(align & Qt::AlignAbsolute) && (align & (Qt::AlignLeft | Qt::AlignRight)) &&
      direction == Qt::RightToLeft)
    align ^= Qt::AlignLeft | Qt::AlignRight;
  const QFont& font = p.font();
  // Colour, rect and alignment are left out of the comparison, because they are applied afresh at
  // each draw. Only a new text, font or direction costs a new layout.
  if (!layout_ || layout_->text != text || layout_->direction != direction || !(layout_->font == font)) {
    layout_ = std::make_unique<Layout>();
    layout_->text = text;
    layout_->font = font;
    layout_->direction = direction;
    QTextLayout& l = layout_->layout;
    l.setText(text);
    l.setFont(font);
    QTextOption option;
    option.setTextDirection(direction);
    option.setAlignment(Qt::AlignLeft);
    l.setTextOption(option);
    l.setCacheEnabled(true);
    l.beginLayout();
    QTextLine line = l.createLine();
    // Far wider than a text in practice, so the line does not wrap. It is laid out from the left
    // at 0, and the real alignment is added as an offset below.
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    l.endLayout();
    layout_->height = line.height();
    layout_->width = line.naturalTextWidth();
    layout_->advance = line.horizontalAdvance();
  }
  const Layout& l = *layout_;
  // Vertically centred on the rect as it comes (no rounding to whole pixels, as drawText does here).
  const double yoff = (r.height() - l.height) / 2;
  // xoff places the box tested for clipping, from the natural width; lineX places the glyphs, from
  // the advance. With an advance of 60 in a rect 100 wide, lineX is 20 when centred and 40 when
  // right-aligned. In a rect 50 wide the latter is -10, and the clip cuts the text's left end.
  double xoff = 0, lineX = 0;
  if (align & Qt::AlignRight) {
    xoff = r.width() - l.width;
    lineX = r.width() - l.advance;
  } else if (align & Qt::AlignHCenter) {
    xoff = (r.width() - l.width) / 2;
    lineX = (r.width() - l.advance) / 2;
  }
  const QRectF bounds(r.x() + xoff, r.y() + yoff, l.width, l.height);
  // Clipping only when the text overflows spares the usual case a save and restore.
  const bool clip = !r.contains(bounds);
  if (clip) {
    p.save();
    p.setClipRect(r, Qt::IntersectClip);
  }
  l.layout.lineAt(0).draw(&p, QPointF(r.x() + lineX, r.y() + yoff));
  if (clip) p.restore();
}

}  // namespace navrillo
