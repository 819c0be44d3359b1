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
// Far beyond any screen, and small enough that the edges stay within int.
constexpr double kFar = 1 << 24;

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

QRect pageFrame(double x, double top, double w, double h, double zoom) {
  const auto scaled = [zoom](double v) { return std::min(nonNegative(v) * zoom, kFar); };
  const double left = scaled(x), topEdge = scaled(top), width = scaled(w), height = scaled(h);
  // Grown to whole pixels on each side that has an extent; an empty side stays empty.
  const int l = int(std::floor(left)), t = int(std::floor(topEdge));
  const int r = width > 0 ? int(std::ceil(left + width)) : l;
  const int b = height > 0 ? int(std::ceil(topEdge + height)) : t;
  return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

QRect clampedInto(QRect frame, QSize bounds) {
  // Whole pixels in, whole pixels out.
  return clampedFrame(frame.x(), frame.y(), frame.width(), frame.height(), QSizeF(bounds)).toRect();
}

QRect followedFrame(QRect frame, QSize from, QSize to) {
  const int right = frame.left() + frame.width() + (to.width() - from.width());
  const int bottom = frame.top() + frame.height() + (to.height() - from.height());
  return QRect(QPoint(frame.left(), frame.top()),
               QPoint(std::max(right, frame.left()) - 1, std::max(bottom, frame.top()) - 1));
}

namespace {

// Edges within a pixel of each other: the page's rectangles are rounded out to whole pixels from
// fractional CSS pixels, which can land either side.
bool sameEdges(QRect a, QRect b) {
  const auto near = [](int p, int q) { return std::abs(p - q) <= 1; };
  return near(a.left(), b.left()) && near(a.top(), b.top()) &&
         near(a.left() + a.width(), b.left() + b.width()) && near(a.top() + a.height(), b.top() + b.height());
}

}  // namespace

QRect FrameFollower::fromPage(QRect frame, QSize now) {
  // The newest of the container's sizes at which following gives the page's rectangle.
  for (std::size_t i = sizes_.size(); i-- > 0;) {
    if (!sameEdges(followedFrame(page_, sizes_.front(), sizes_[i]), frame)) continue;
    page_ = frame;
    sizes_.erase(sizes_.begin(), sizes_.begin() + std::ptrdiff_t(i));
    return clampedInto(followedFrame(page_, sizes_.front(), now), now);
  }
  page_ = frame;
  sizes_.assign(1, now);
  return clampedInto(frame, now);
}

QRect FrameFollower::resized(QSize now) {
  if (sizes_.empty()) return {};
  if (sizes_.back() != now) sizes_.push_back(now);
  // The oldest sizes go first, the size the page's rectangle belongs to last.
  if (sizes_.size() > kKeptSizes) sizes_.erase(sizes_.begin() + 1, sizes_.begin() + 2);
  return clampedInto(followedFrame(page_, sizes_.front(), now), now);
}

}  // namespace navrillo
