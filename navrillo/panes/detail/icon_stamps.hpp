// Icons drawn the way QPainter::drawImage draws them into a box, at a fraction of its cost. An icon
// whose pixels do not match the box's device pixels (a theme's 48 px picture in a 44 pt box at
// twice the scale) is resampled on every paint, and that resampling was the larger part of a grid
// cell's paint. The resampled picture depends only on the icon, the box's size, where the box falls
// inside a device pixel, the opacity and the render hints, and a scroll by whole pixels keeps all of
// these: so the icon is drawn once into a transparent stamp with exactly the same device geometry,
// shifted by whole pixels, and the stamp is then laid over the cell's background at whole pixels.
// Laying a premultiplied stamp over a background gives the same pixels as drawing the icon onto that
// background directly, so the cells look as they did. Painters other than the raster one, and
// transforms other than a scale and a move, draw the icon directly.
#pragma once

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRectF>

namespace navrillo {

class IconStamps {
 public:
  // Draws `image` into `target` (layout units) as p.drawImage(target, image) would.
  void draw(QPainter& p, const QRectF& target, const QImage& image);
  qsizetype size() const { return stamps_.size(); }
  qsizetype bytes() const { return bytes_; }
  // The memory the stamps may take (a few icon types at each column's offset and both line counts
  // need far less); past it they are dropped and drawn anew.
  static constexpr qsizetype kByteLimit = 8 << 20;

 private:
  // Where the box falls inside a device pixel, in steps far finer than the 1/65536 pixel the
  // raster engine computes in: two boxes a whole number of pixels apart differ there only by the
  // rounding of their coordinates, which this leaves out.
  static constexpr double kPhaseSteps = 1 << 24;
  struct Key {
    qint64 image = 0;
    qint64 phaseX = 0, phaseY = 0;
    double width = 0, height = 0, scaleX = 0, scaleY = 0;
    int opacity = 0;
    int hints = 0;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& k, size_t seed) {
    return qHashMulti(seed, k.image, k.phaseX, k.phaseY, k.width, k.height, k.scaleX, k.scaleY, k.opacity,
                      k.hints);
  }
  // Each stamp's top left lies on the whole device pixel at or before the box's top left.
  QHash<Key, QImage> stamps_;
  qsizetype bytes_ = 0;
};

}  // namespace navrillo
