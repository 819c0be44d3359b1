// The sparkline drawn straight into a small image of device pixels. The painter's antialiased stroke
// with round joins and its gradient fill cost about two million instructions for a 60-sample strip
// (the stroker's arcs at every join and the scan converter's bands over them), and the live tiles
// draw four or five strips on every refresh. Here the line is one function of x: the fill's
// coverage of a pixel is the integral of that function over the pixel's width, and the stroke's is
// the pixel's area on the inside of the nearest edge of the round-capped band, so each pixel costs a
// few operations and the picture stays the painter's to within a level or two of rounding.
#include <QImage>
#include <QList>
#include <QPainter>
#include <QtGlobal>
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "foundation/kit/paint.hpp"

namespace navrillo {

namespace {

// The share of a unit pixel on the inside of a straight edge whose unit normal is (nx, ny), the
// pixel's centre `t` inside it (negative: outside): the exact area a box-filtered edge covers.
double edgeCoverage(double t, double nx, double ny) {
  double a = std::abs(nx), b = std::abs(ny);
  if (a > b) std::swap(a, b);
  const double u = std::abs(t), outer = (a + b) / 2;
  double inside;
  if (u >= outer)
    inside = 1;
  else if (u <= (b - a) / 2)
    inside = 0.5 + u / b;
  else
    inside = 1 - (outer - u) * (outer - u) / (2 * a * b);
  return t >= 0 ? inside : 1 - inside;
}

// ∫ clamp(g, 0, h) over an interval of `width` along which g runs linearly from g1 to g2.
double clampedIntegral(double g1, double g2, double h, double width) {
  auto primitive = [h](double u) {
    if (u <= 0) return 0.0;
    if (u <= h) return u * u / 2;
    return h * h / 2 + h * (u - h);
  };
  if (std::abs(g2 - g1) < 1e-9) return width * std::clamp(g1, 0.0, h);
  return width * (primitive(g2) - primitive(g1)) / (g2 - g1);
}

// One straight piece of the line, with what every pixel near it asks of it worked out once.
struct Segment {
  double ax, ay, bx, by, dx, dy;
  double invLength2;        // 1 / |d|², 0 for a piece of no length
  double slope;             // dy / dx, 0 for a vertical piece
  double normalA, normalB;  // |normal|'s smaller and larger component, for a nearest point inside it
  double cosine;            // dx / |d|: a pixel's distance from the line is its height off it times this
  double heightAt(double at) const { return bx > ax ? ay + slope * (std::clamp(at, ax, bx) - ax) : ay; }
};

struct Strip {
  std::vector<Segment> segments;
  double bottom = 0;  // the fill's lower edge
  double radius = 0;  // half the stroke's width
  // Within `inner` of the line a pixel lies wholly inside the band, beyond `outer` wholly outside:
  // a box-filtered edge reaches at most half a pixel's diagonal either side of it.
  double inner2 = 0, outer2 = 0;
};

// The area of the unit pixel centred on the origin inside both half-planes q·n1 <= t1 and
// q·n2 <= t2: the square clipped by each in turn.
double insideBoth(QPointF n1, double t1, QPointF n2, double t2) {
  std::array<QPointF, 8> a{QPointF(-0.5, -0.5), QPointF(0.5, -0.5), QPointF(0.5, 0.5), QPointF(-0.5, 0.5)}, b;
  size_t count = 4;
  for (const auto& [n, t] : {std::pair{n1, t1}, std::pair{n2, t2}}) {
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
      const QPointF p = a[i], q = a[(i + 1) % count];
      const double dp = QPointF::dotProduct(p, n) - t, dq = QPointF::dotProduct(q, n) - t;
      if (dp <= 0) b[kept++] = p;
      if ((dp < 0) != (dq < 0) && dp != dq) b[kept++] = p + (q - p) * (dp / (dp - dq));
    }
    count = kept;
    std::swap(a, b);
  }
  double area = 0;
  for (size_t i = 0; i < count; ++i) {
    const QPointF p = a[i], q = a[(i + 1) % count];
    area += p.x() * q.y() - q.x() * p.y();
  }
  return std::abs(area) / 2;
}

// The stroke's coverage of the pixel whose centre is `c`, from the band's nearest edge: a point of a
// segment's side, or the round cap or join around a sample. Where a second segment's side also
// cuts the pixel (inside a sharp bend, where the two sides meet in a corner), the pixel's share
// inside either of the two edges.
double strokeCoverage(const Strip& s, double cx, double cy, size_t first, size_t last) {
  struct Near {
    double dist2 = 1e300, t = 0;
    size_t k = 0;
  } best, second;
  for (size_t k = first; k < last; ++k) {
    const Segment& g = s.segments[k];
    const double px = cx - g.ax, py = cy - g.ay;
    const double t = std::clamp((px * g.dx + py * g.dy) * g.invLength2, 0.0, 1.0);
    const double ox = px - t * g.dx, oy = py - t * g.dy;
    const double dist2 = ox * ox + oy * oy;
    if (dist2 < best.dist2) {
      second = best;
      best = {dist2, t, k};
    } else if (dist2 < second.dist2) {
      second = {dist2, t, k};
    }
  }
  if (best.dist2 <= s.inner2) return 1;
  if (best.dist2 >= s.outer2) return 0;
  const double dist = std::sqrt(best.dist2);
  // A centre on the line lies deeper inside the band than a pixel's half diagonal reaches.
  if (dist < 1e-9) return 1;
  const Segment& g = s.segments[best.k];
  const double ox = cx - (g.ax + best.t * g.dx), oy = cy - (g.ay + best.t * g.dy);
  const QPointF n1(ox / dist, oy / dist);
  const double t1 = s.radius - dist;
  // Beside a piece the edge runs along it; at a cap or join the edge is the circle around the sample.
  const double own = best.t > 0 && best.t < 1 && g.normalB > 0 ? edgeCoverage(t1, g.normalA, g.normalB)
                                                               : edgeCoverage(t1, n1.x(), n1.y());
  // Outside a bend the second segment's nearest point is the shared sample, whose circle the
  // nearest edge already follows; inside one it lies along the second segment's side.
  if (second.dist2 >= s.outer2 || !(second.t > 0 && second.t < 1)) return own;
  const double dist2 = std::sqrt(second.dist2);
  const Segment& h = s.segments[second.k];
  const QPointF n2((cx - (h.ax + second.t * h.dx)) / dist2, (cy - (h.ay + second.t * h.dy)) / dist2);
  const double t2 = s.radius - dist2, other = edgeCoverage(t2, n2.x(), n2.y());
  return std::clamp(own + other - insideBoth(n1, t1, n2, t2), own, 1.0);
}

// The fill's coverage of the pixel [x, x+1] × [y, y+1]: the part of it under the line and above the
// strip's bottom, integrated over each straight piece of the line within the pixel's width.
double fillCoverage(const Strip& s, int x, int y, size_t first, size_t last) {
  const double rowBottom = std::min(double(y) + 1, s.bottom), h = rowBottom - y;
  if (h <= 0) return 0;
  double sum = 0;
  for (size_t k = first; k < last; ++k) {
    const Segment& g = s.segments[k];
    const double lo = std::max(double(x), g.ax), hi = std::min(double(x) + 1, g.bx);
    if (!(hi > lo)) continue;
    const double f1 = g.ay + (lo - g.ax) * g.slope, f2 = g.ay + (hi - g.ax) * g.slope;
    sum += clampedIntegral(rowBottom - f1, rowBottom - f2, h, hi - lo);
  }
  return sum;
}

// The chart's colour at each alpha level, premultiplied, in whole numbers as the raster's pixels.
struct Ink {
  QRgb levels[256];
  explicit Ink(const QColor& c) {
    const int r = c.red(), g = c.green(), b = c.blue();
    for (int a = 0; a < 256; ++a)
      levels[a] = qRgba((r * a + 127) / 255, (g * a + 127) / 255, (b * a + 127) / 255, a);
  }
  QRgb at(double alpha) const { return levels[int(std::clamp(alpha, 0.0, 1.0) * 255 + 0.5)]; }
};

}  // namespace

bool rasterSparkline(QPainter& p, const QRectF& rect, const QList<double>& values, const QColor& color,
                     bool filled) {
  if (values.size() < 2 || !(rect.width() > 0) || !(rect.height() > 0)) return false;
  const std::optional<double> whole = wholePixelScale(p);
  // Below one device pixel per point the band is narrower than a pixel, and its far edge would cut
  // the pixels its near edge does: the painter's own scan converter draws that.
  if (!whole || *whole < 1 || p.compositionMode() != QPainter::CompositionMode_SourceOver) return false;
  const double scale = *whole;
  const QTransform t = p.deviceTransform();
  const double dx = t.dx(), dy = t.dy();
  const double radius = 0.75 * scale;
  // The image's pixel grid is the device's, and it reaches past the rect by the round caps, the band
  // above a sample of 1 and below one of 0, and a pixel for the antialiased edges.
  const double left = rect.left() * scale + dx, top = rect.top() * scale + dy;
  const double w = rect.width() * scale, h = rect.height() * scale;
  const int ox = int(std::floor(left - radius - 1)), oy = int(std::floor(top - radius - 1));
  const int width = int(std::ceil(left + w + radius + 1)) - ox,
            height = int(std::ceil(top + h + radius + 1)) - oy;
  if (width <= 0 || height <= 0 || qint64(width) * height > 4'000'000) return false;

  // One strip buffer for every call: the views paint on the main thread only, and the painter has
  // drawn the image before the next call writes it again.
  static Strip s;
  static QImage image;
  static std::vector<QPointF> points;
  static std::vector<QRgb> full;
  static std::vector<double> fillAlpha;
  points.resize(size_t(values.size()));
  const double step = w / double(values.size() - 1);
  for (qsizetype i = 0; i < values.size(); ++i) {
    const double v = std::isfinite(values[i]) ? std::clamp(values[i], 0.0, 1.0) : 0.0;
    points[size_t(i)] = QPointF(left - ox + double(i) * step, top - oy + h - v * h);
  }
  // The last sample sits exactly on the right edge, as the painter's path puts it.
  points.back().setX(left - ox + w);
  s.segments.resize(points.size() - 1);
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    const QPointF a = points[k], b = points[k + 1];
    Segment& g = s.segments[k];
    g.ax = a.x();
    g.ay = a.y();
    g.bx = b.x();
    g.by = b.y();
    g.dx = b.x() - a.x();
    g.dy = b.y() - a.y();
    const double length2 = g.dx * g.dx + g.dy * g.dy;
    g.invLength2 = length2 > 0 ? 1 / length2 : 0;
    g.slope = g.dx > 0 ? g.dy / g.dx : 0;
    const double length = std::sqrt(length2);
    g.normalA = length > 0 ? std::min(std::abs(g.dx), std::abs(g.dy)) / length : 0;
    g.normalB = length > 0 ? std::max(std::abs(g.dx), std::abs(g.dy)) / length : 0;
    g.cosine = length > 0 ? g.dx / length : 0;
  }
  s.bottom = top - oy + h;
  s.radius = radius;
  // A hair inside the exact bounds, so that a pixel on them takes the exact path.
  const double innerReach = std::max(0.0, radius - M_SQRT1_2 - 1e-9), outerReach = radius + M_SQRT1_2 + 1e-9;
  s.inner2 = innerReach * innerReach;
  s.outer2 = outerReach * outerReach;
  if (image.width() < width || image.height() < height || !image.isDetached())
    image = QImage(std::max(width, image.width()), std::max(height, image.height()),
                   QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);

  // The painter's opacity goes into the pixels, the fill's and then the stroke's over it, as the
  // painter composes the fill and then the stroke; the image is then drawn at full opacity.
  const double o = p.opacity(), ca = color.alphaF();
  // The live tiles draw their strips one after another, each in its own colour: the tables of the
  // last few colours are kept, so that a refresh does not make each one again.
  static std::array<std::optional<std::pair<QRgb, Ink>>, 8> inks;
  static size_t nextInk = 0;
  const QRgb key = color.rgba();
  auto kept = std::find_if(inks.begin(), inks.end(), [key](const auto& i) { return i && i->first == key; });
  if (kept == inks.end()) {
    kept = inks.begin() + nextInk;
    nextInk = (nextInk + 1) % inks.size();
    kept->emplace(key, Ink(color));
  }
  const Ink& ink = (*kept)->second;
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const double fillTop = top - oy;
  fillAlpha.assign(size_t(height), 0.0);
  full.assign(size_t(height), 0);
  for (int y = 0; y < height; ++y) {
    // The vertical gradient (0.3 at the top, 0.02 at the bottom, its ends padded), at pixel centres.
    const double g = std::clamp((y + 0.5 - fillTop) / h, 0.0, 1.0);
    fillAlpha[size_t(y)] = filled ? o * ca * (0.3 + (0.02 - 0.3) * g) : 0.0;
    // A pixel the fill covers whole, as most under the line are.
    full[size_t(y)] = ink.at(fillAlpha[size_t(y)] * std::clamp(s.bottom - y, 0.0, 1.0));
  }
  const double reach = radius + M_SQRT1_2, strokeAlpha = o * ca;
  const size_t segments = s.segments.size();
  size_t first = 0;
  const double x0 = points.front().x(), xn = points.back().x();
  for (int x = 0; x < width; ++x) {
    const double cx = x + 0.5;
    while (first < segments && s.segments[first].bx < cx - reach) ++first;
    // The segments within reach of the column's centres, and the heights the line takes within the
    // column itself (a segment clipped to a window, its ends at the window's edges or at samples
    // inside it).
    size_t last = first;
    double fmin = 1e300, fmax = -1e300;
    while (last < segments && s.segments[last].ax <= cx + reach) {
      const Segment& g = s.segments[last];
      for (double at : {double(x), cx + 0.5}) {
        const double y = g.heightAt(at);
        fmin = std::min(fmin, y);
        fmax = std::max(fmax, y);
      }
      ++last;
    }
    // The stroke's rows, and the fill's rows the line crosses; under those the fill covers the
    // column's whole overlap with the strip.
    int strokeTop = height, strokeEnd = 0, fillFrom = height, fullFrom = height;
    // A column whose reach lies within one segment: every pixel's nearest point of the band's edge
    // is beside that segment (a cap or join is farther than the reach, where nothing is covered), so
    // the distance runs linearly down the column and the covered rows are known at once.
    const Segment* alone =
        last == first + 1 && s.segments[first].ax <= cx - reach && s.segments[first].bx >= cx + reach
            ? &s.segments[first]
            : nullptr;
    double lineY = 0, cosine = 0;
    if (alone) {
      lineY = alone->heightAt(cx);
      cosine = alone->cosine;
      const double rows = reach / cosine;
      strokeTop = std::clamp(int(std::floor(lineY - rows - 0.5)), 0, height);
      strokeEnd = std::clamp(int(std::ceil(lineY + rows - 0.5)) + 1, 0, height);
    } else if (last > first) {
      // The heights the line takes within the stroke's reach either side of the column's centres.
      double ymin = 1e300, ymax = -1e300;
      for (size_t k = first; k < last; ++k)
        for (double at : {cx - reach, cx + reach}) {
          const double y = s.segments[k].heightAt(at);
          ymin = std::min(ymin, y);
          ymax = std::max(ymax, y);
        }
      strokeTop = std::max(0, int(std::floor(ymin - reach)));
      strokeEnd = std::min(height, int(std::ceil(ymax + reach)) + 1);
    }
    const double overlap = std::clamp(std::min(double(x) + 1, xn) - std::max(double(x), x0), 0.0, 1.0);
    if (filled && overlap > 0 && last > first) {
      fillFrom = std::max(0, int(std::floor(fmin)));
      fullFrom = std::max(fillFrom, int(std::ceil(fmax)));
    }
    const int end = fillFrom < height ? std::min(height, int(std::ceil(s.bottom)) + 1) : 0;
    // Under the stroke and the line's crossing, a column the strip spans whole takes the rows'
    // finished colours.
    const int rowsEnd = std::max(strokeEnd, end);
    const int solidFrom = overlap == 1 ? std::max(fullFrom, strokeEnd) : rowsEnd;
    QRgb* column = reinterpret_cast<QRgb*>(bits) + x;
    const qsizetype rowStep = stride / qsizetype(sizeof(QRgb));
    for (int y = std::min(strokeTop, fillFrom); y < std::min(solidFrom, rowsEnd); ++y) {
      double fill = 0;
      if (y >= fillFrom) {
        if (y >= fullFrom)
          fill = overlap * std::clamp(s.bottom - y, 0.0, 1.0);
        else
          fill = fillCoverage(s, x, y, first, last);
      }
      double stroke = 0;
      if (y >= strokeTop && y < strokeEnd) {
        if (alone) {
          const double off = std::abs(y + 0.5 - lineY) * cosine;
          stroke = off * off <= s.inner2   ? 1
                   : off * off >= s.outer2 ? 0
                                           : edgeCoverage(s.radius - off, alone->normalA, alone->normalB);
        } else {
          stroke = strokeCoverage(s, cx, y + 0.5, first, last);
        }
      }
      const double sa = strokeAlpha * stroke, fa = fillAlpha[size_t(y)] * fill;
      const double alpha = sa + fa * (1 - sa);
      if (alpha > 0) column[y * rowStep] = ink.at(alpha);
    }
    for (int y = solidFrom; y < rowsEnd; ++y) column[y * rowStep] = full[size_t(y)];
  }

  p.save();
  p.setOpacity(1);
  p.drawImage(QPointF((ox - dx) / scale, (oy - dy) / scale), image, QRectF(0, 0, width, height));
  p.restore();
  return true;
}

}  // namespace navrillo
