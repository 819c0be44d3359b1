/*
 * Maps cloud providers to text names, tints and vector icons, and paints an icon in a widget. The
 * shape functions place points as fractions of the rectangle they are given, so one outline serves
 * every size; each returns a single path to be filled with one colour, and its gaps come from the
 * fill rule or from subtraction, not from painting over. The widget picks its path through
 * providerIconPath and fills it in one pass.
 */
#include "foundation/kit/cloud_icons.hpp"

#include <QPainter>
#include <initializer_list>

#include "foundation/kit/environment.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

QString rawValue(CloudProvider provider) {
  static const char* const names[] = {"iCloud", "googleDrive", "oneDrive",    "dropbox", "box",
                                      "pCloud", "mega",        "protonDrive", "yandex",  "other"};
  // The enum's value is the index, so this table and the one in tint must keep the enum's order
  // and gain an entry with each new provider.
  return QString::fromLatin1(names[int(provider)]);
}

// Inverts rawValue by comparing against each listed provider's name. The match is exact and
// case-sensitive: "icloud" gives nullopt.
std::optional<CloudProvider> makeCloudProvider(const QString& raw) {
  for (CloudProvider p : kCloudProviders)
    if (rawValue(p) == raw) return p;
  return std::nullopt;
}

QColor tint(CloudProvider provider) {
  static const quint32 colours[] = {0x3B9CFF, 0x1FA463, 0x0F6CBD, 0x0061FF, 0x0061D5,
                                    0x00A3E0, 0xD9272E, 0x6D4AFF, 0xFC3F1D, 0x8E8E93};
  return hexColor(colours[int(provider)]);
}

namespace {
struct Frac {
  double x, y;
};

// Appends one closed outline to the path; earlier ones stay, so the path's fill rule decides what
// overlapping outlines show. In a 100 by 100 rectangle at (10, 20), the fraction (0.5, 0.06)
// becomes the point (60, 26).
void addPolygon(QPainterPath& path, const QRectF& r, std::initializer_list<Frac> points) {
  bool first = true;
  for (const Frac& f : points) {
    const QPointF at(r.left() + f.x * r.width(), r.top() + f.y * r.height());
    if (first)
      path.moveTo(at);
    else
      path.lineTo(at);
    first = false;
  }
  path.closeSubpath();
}

QRectF part(const QRectF& r, double x, double y, double w, double h) {
  return QRectF(r.left() + x * r.width(), r.top() + y * r.height(), w * r.width(), h * r.height());
}
}  // namespace

QPainterPath googleDriveShape(const QRectF& r) {
  QPainterPath path;
  // The second triangle lies inside the first and is counted twice, so odd-even filling leaves it
  // open.
  path.setFillRule(Qt::OddEvenFill);
  addPolygon(path, r, {{0.5, 0.06}, {0.97, 0.86}, {0.03, 0.86}});
  addPolygon(path, r, {{0.5, 0.34}, {0.72, 0.72}, {0.28, 0.72}});
  return path;
}

QPainterPath dropboxShape(const QRectF& r) {
  QPainterPath path;
  // Neighbouring diamonds overlap slightly, for instance between 0.48 and 0.52 of the width;
  // odd-even filling would cut holes there. All five run in the same direction, so their windings
  // add up instead of cancelling.
  path.setFillRule(Qt::WindingFill);
  addPolygon(path, r, {{0.04, 0.24}, {0.28, 0.08}, {0.52, 0.24}, {0.28, 0.40}});
  addPolygon(path, r, {{0.48, 0.24}, {0.72, 0.08}, {0.96, 0.24}, {0.72, 0.40}});
  addPolygon(path, r, {{0.04, 0.55}, {0.28, 0.39}, {0.52, 0.55}, {0.28, 0.71}});
  addPolygon(path, r, {{0.48, 0.55}, {0.72, 0.39}, {0.96, 0.55}, {0.72, 0.71}});
  addPolygon(path, r, {{0.28, 0.82}, {0.50, 0.68}, {0.72, 0.82}, {0.50, 0.96}});
  return path;
}

QPainterPath cloudShape(const QRectF& r) {
  QPainterPath base;
  base.addRoundedRect(part(r, 0.06, 0.46, 0.88, 0.34), 0.17 * r.width(), 0.17 * r.height());
  QPainterPath left, right;
  left.addEllipse(part(r, 0.16, 0.28, 0.40, 0.40));
  right.addEllipse(part(r, 0.44, 0.20, 0.44, 0.44));
  QPainterPath path = base.united(left).united(right);
  path.setFillRule(Qt::WindingFill);
  return path;
}

QPainterPath boxShape(const QRectF& r) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  addPolygon(path, r, {{0.14, 0.36}, {0.60, 0.36}, {0.60, 0.84}, {0.14, 0.84}});
  addPolygon(path, r, {{0.14, 0.36}, {0.38, 0.16}, {0.86, 0.16}, {0.60, 0.36}});
  addPolygon(path, r, {{0.60, 0.36}, {0.86, 0.16}, {0.86, 0.64}, {0.60, 0.84}});
  return path;
}

QPainterPath letterBadgeShape(const QRectF& r, BadgeLetter letter) {
  QPainterPath path;
  // The letter is a second outline inside the circle, so odd-even filling cuts it out and the
  // background shows through.
  path.setFillRule(Qt::OddEvenFill);
  path.addEllipse(r.adjusted(0.04 * r.width(), 0.04 * r.height(), -0.04 * r.width(), -0.04 * r.height()));
  if (letter == BadgeLetter::m)
    addPolygon(path, r,
               {{0.28, 0.70},
                {0.28, 0.32},
                {0.38, 0.32},
                {0.50, 0.48},
                {0.62, 0.32},
                {0.72, 0.32},
                {0.72, 0.70},
                {0.62, 0.70},
                {0.62, 0.48},
                {0.50, 0.63},
                {0.38, 0.48},
                {0.38, 0.70}});
  else
    addPolygon(path, r,
               {{0.34, 0.28},
                {0.45, 0.28},
                {0.50, 0.44},
                {0.55, 0.28},
                {0.66, 0.28},
                {0.55, 0.55},
                {0.55, 0.74},
                {0.45, 0.74},
                {0.45, 0.55}});
  return path;
}

QPainterPath providerIconPath(CloudProvider provider, const QRectF& r) {
  switch (provider) {
    case CloudProvider::googleDrive:
      return googleDriveShape(r);
    case CloudProvider::dropbox:
      return dropboxShape(r);
    case CloudProvider::box:
      return boxShape(r);
    case CloudProvider::mega:
      return letterBadgeShape(r, BadgeLetter::m);
    case CloudProvider::yandex:
      return letterBadgeShape(r, BadgeLetter::y);
    case CloudProvider::protonDrive: {
      // The circle punches through the cloud, so whatever lies behind shows in the hole.
      const double d = 0.18 * r.width();
      // In a 100 by 100 rectangle at the origin this gives a hole 18 across, centred at (50, 58).
      const QPointF c = r.center() + QPointF(0, 0.08 * r.height());
      QPainterPath hole;
      hole.addEllipse(c, d / 2, d / 2);
      return cloudShape(r).subtracted(hole);
    }
    case CloudProvider::iCloud:
    case CloudProvider::oneDrive:
    case CloudProvider::pCloud:
    case CloudProvider::other:
      break;
  }
  return cloudShape(r);
}

CloudProviderIcon::CloudProviderIcon(CloudProvider provider, double size, std::optional<QColor> color,
                                     QWidget* parent)
    : QWidget(parent), provider_(provider), size_(size), color_(std::move(color)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CloudProviderIcon::sizeHint() const {
  // Rounded up so that a fractional size is not clipped: 13.5 asks for 14, and paintEvent centres
  // the icon with 0.25 on each side.
  return QSize(int(std::ceil(size_)), int(std::ceil(size_)));
}

void CloudProviderIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame((width() - size_) / 2, (height() - size_) / 2, size_, size_);
  p.fillPath(providerIconPath(provider_, frame), color_.value_or(environmentPalette(this).textPrimary));
}

}  // namespace navrillo
