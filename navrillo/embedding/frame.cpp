#include "embedding/frame.hpp"

#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace navrillo {
namespace {

double nonNegative(double v) {
  return std::isfinite(v) && v > 0 ? v : 0;
}
double clampOrZero(double v, double high) {
  return std::isfinite(v) ? std::clamp(v, 0.0, high) : 0;
}

}  // namespace

QRectF clampedFrame(double x, double top, double w, double h, QSizeF bounds) {
  const double W = nonNegative(bounds.width()), H = nonNegative(bounds.height());
  const double cx = clampOrZero(x, W), ct = clampOrZero(top, H);
  const double cw = clampOrZero(w, W - cx), ch = clampOrZero(h, H - ct);
  return QRectF(cx, ct, cw, ch);
}

double pageZoom(const QWidget* container) {
  if (!container) return 1;
  const QVariant v = container->property("zoomFactor");
  bool ok = false;
  const double zoom = v.toDouble(&ok);
  return ok && std::isfinite(zoom) && zoom > 0 ? zoom : 1;
}

QRect hostFrame(double x, double top, double w, double h, const QWidget* container) {
  if (!container) return {};
  const double zoom = pageZoom(container);
  const QRectF f = clampedFrame(x * zoom, top * zoom, w * zoom, h * zoom, QSizeF(container->size()));
  // Grown to whole pixels on each side that has an extent; an empty side stays empty.
  const int left = int(std::floor(f.left())), topEdge = int(std::floor(f.top()));
  const int right = f.width() > 0 ? int(std::ceil(f.right())) : left;
  const int bottom = f.height() > 0 ? int(std::ceil(f.bottom())) : topEdge;
  const int W = container->width(), H = container->height();
  return QRect(QPoint(std::min(left, W), std::min(topEdge, H)),
               QPoint(std::min(right, W) - 1, std::min(bottom, H) - 1));
}

}  // namespace navrillo
