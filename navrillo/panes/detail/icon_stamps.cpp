#include "panes/detail/icon_stamps.hpp"

#include <QPaintEngine>
#include <cmath>

namespace navrillo {

namespace {

// Whether every row of the box that a clip lets through is let through from its left to its right.
bool rowsWhole(const QRegion& clip, const QRect& box) {
  for (const QRect& r : clip)
    if (r.intersects(box) && (r.left() > box.left() || r.right() < box.right())) return false;
  return true;
}

bool insideLeftAndRight(QPainter& p, const QRectF& device) {
  // The buffer the engine writes, which a widget's painter reaches through a redirection.
  const QPaintDevice* d = p.paintEngine()->paintDevice();
  const double width = d->devType() == QInternal::Image ? static_cast<const QImage*>(d)->width()
                                                        : d->width() * d->devicePixelRatio();
  if (device.left() < 0 || device.right() > width) return false;
  const QRect box = device.toAlignedRect();
  const QRegion system = p.paintEngine()->systemClip();
  if (!system.isEmpty() && !rowsWhole(system, box)) return false;
  return !p.hasClipping() || rowsWhole(p.deviceTransform().map(p.clipRegion()), box);
}

}  // namespace

void IconStamps::draw(QPainter& p, const QRectF& target, const QImage& image) {
  const QTransform m = p.deviceTransform();
  const bool resampled =
      m.m11() * target.width() != image.width() || m.m22() * target.height() != image.height();
  // Pictures drawn pixel for pixel cost no more than laying a stamp; other engines and transforms
  // keep Qt's own drawing.
  if (!resampled || image.isNull() || target.isEmpty() || !p.paintEngine() ||
      p.paintEngine()->type() != QPaintEngine::Raster ||
      p.compositionMode() != QPainter::CompositionMode_SourceOver || m.type() > QTransform::TxScale ||
      m.m11() <= 0 || m.m22() <= 0) {
    p.drawImage(target, image);
    return;
  }
  const QRectF device = m.mapRect(target);
  const double left = std::floor(device.left()), top = std::floor(device.top());
  // A box cut at its left or right starts its rows where the cut is, and the engine's samples there
  // may round apart from the stamp's by a step: such a box is drawn directly. Rows cut at the top or
  // bottom (scrolled half out, or outside the strip a scroll exposes) are the stamp's own rows.
  if (!insideLeftAndRight(p, device)) {
    p.drawImage(target, image);
    return;
  }
  const Key key{image.cacheKey(),
                std::llround((device.left() - left) * kPhaseSteps),
                std::llround((device.top() - top) * kPhaseSteps),
                target.width(),
                target.height(),
                m.m11(),
                m.m22(),
                int(std::lround(p.opacity() * 256)),
                int(p.renderHints())};
  auto it = stamps_.constFind(key);
  if (it == stamps_.constEnd()) {
    // The box's edges may cover a part of the pixel past them.
    const QSize size(int(std::ceil(device.right() - left)) + 1, int(std::ceil(device.bottom() - top)) + 1);
    const qsizetype bytes = qsizetype(size.width()) * size.height() * 4;
    if (bytes_ + bytes > kByteLimit) {
      stamps_.clear();
      bytes_ = 0;
    }
    // A box too large to keep is drawn as it is.
    if (bytes > kByteLimit) {
      p.drawImage(target, image);
      return;
    }
    bytes_ += bytes;
    QImage stamp(size, QImage::Format_ARGB32_Premultiplied);
    stamp.fill(Qt::transparent);
    QPainter sp(&stamp);
    sp.setRenderHints(p.renderHints());
    sp.setOpacity(p.opacity());
    // The same device geometry moved by whole pixels: the same pixels, coverage and samples.
    sp.setTransform(QTransform(m.m11(), 0, 0, m.m22(), m.dx() - left, m.dy() - top));
    sp.drawImage(target, image);
    sp.end();
    it = stamps_.insert(key, std::move(stamp));
  }
  // Laid at whole device pixels, one to one: the opacity is in the stamp already.
  p.save();
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  p.setOpacity(1);
  p.setWorldTransform(QTransform::fromTranslate(left, top) * m.inverted() * p.worldTransform());
  p.drawImage(QPointF(0, 0), *it);
  p.restore();
}

}  // namespace navrillo
