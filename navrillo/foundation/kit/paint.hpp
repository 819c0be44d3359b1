// Drawing helpers shared by the kit's controls: fonts sized in layout units, colours at an opacity,
// rounded shapes stroked inside their edge, right-to-left mirroring, the bundled symbols, and the
// surfaces, sparklines and rings that several controls draw. Main thread only, like the views.
#pragma once

#include <QColor>
#include <QEnterEvent>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "foundation/file_system.hpp"
#include "foundation/theme.hpp"

namespace navrillo {

// The system font at `size` layout units (the unit every kit measure uses), whatever the screen's
// logical DPI says a point is.
QFont kitFont(double size, QFont::Weight weight = QFont::Normal);
QColor withOpacity(QColor color, double opacity);

// Rounded rectangle; the corner curve is circular (Qt has no continuous-corner curve, and at these
// radii the difference is below a pixel).
QPainterPath roundedRect(const QRectF& rect, double radius);
QPainterPath capsule(const QRectF& rect);
// Strokes the rounded rectangle along the inside of its edge, as a card outline sits.
void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& color, double width);

// QPainter::fillRect(rect, color), and the same pixels. Qt 6.4's raster engine hands a translucent
// blend of 96 spans or more (about as many scan lines of a fill) to its worker threads, and for a line
// a few pixels wide, a separator or a handle, the handoff costs several times the blend: a tall
// translucent rect is filled in bands cut at whole device rows, each blended on this thread.
void fillRectInBands(QPainter& p, const QRectF& rect, const QColor& color);

// For a widget whose own drawing does not depend on its size (a plain fill, or nothing at all): a
// resize then repaints only the part it uncovers and the children that moved or changed size, not
// the ones that stayed as they were (the sidebar and the ribbon's tiles while the window is dragged
// wider). Qt's static contents: the pixels it keeps are the ones a full repaint would draw.
void repaintOnlyUncoveredOnResize(QWidget* widget);

// A soft black shadow under the rounded rectangle `rect`, moved down by `yOffset` and spread over
// `blur`, at `opacity` where it is densest: rings of falling opacity stand in for a blur.
void paintSoftShadow(QPainter& p, const QRectF& rect, double cornerRadius, double blur, double yOffset,
                     double opacity);

// `rect` laid out left to right inside `bounds`, moved to its mirror place when `rtl`.
QRectF mirrored(const QRectF& rect, const QRectF& bounds, bool rtl);

// Symbols are bundled SVG drawings under the names the views use ("chevron.up"); `size` is the
// font size the symbol stands beside, `rect` the box it is centred in. Unknown names draw nothing.
bool hasSymbol(const QString& name);
void paintSymbol(QPainter& p, const QString& name, const QRectF& rect, double size, const QColor& color);

// An icon from the shared cache; where the desktop has no icon theme (the cache then holds an empty
// image) the kit's `fallback` symbol in `color`.
void paintIcon(QPainter& p, const QImage& image, const QRectF& rect, const QString& fallback,
               const QColor& color);
// An item's icon, with the folder or document symbol as the fallback.
void paintItemIcon(QPainter& p, const FileItem& item, const QRectF& rect, const QColor& fallback);

// A control that changes its look while the pointer is over it: entering and leaving set the flag
// (without animation) and repaint.
template <class Base>
class Hoverable : public Base {
 public:
  using Base::Base;
  bool isHovering() const { return hovering_; }

 protected:
  void enterEvent(QEnterEvent* e) override {
    hovering_ = true;
    this->update();
    Base::enterEvent(e);
  }
  void leaveEvent(QEvent* e) override {
    hovering_ = false;
    this->update();
    Base::leaveEvent(e);
  }
  bool hovering_ = false;
};

enum class GlassMaterial { sidebar, popover, menu, hudWindow, headerView };

// A rounded surface: with the glass effect on, the surface colour at 0.45 (what lies behind shows
// through; Qt Widgets has no blur of the window behind) and, when tinted, a diagonal wash of the
// tint; with it off, the opaque surface colour. Always a border of the palette's stroke width.
void paintGlassSurface(QPainter& p, const QRectF& rect, const Palette& palette,
                       std::optional<double> radius = {}, std::optional<QColor> tint = {}, bool rtl = false);

// A line chart of samples in 0...1 over `rect`, with a fading fill under it when `filled`.
void paintSparkline(QPainter& p, const QRectF& rect, const QList<double>& values, const QColor& color,
                    bool filled);
// The chart as the painter's antialiased stroke (round caps and joins) and gradient fill of its paths.
void paintSparklinePaths(QPainter& p, const QRectF& rect, const QList<double>& values, const QColor& color,
                         bool filled);
// The same chart computed pixel by pixel into an image on the device's pixel grid and drawn at once;
// false, with nothing drawn, where the painter's transform is not a whole-pixel scale of at least 1
// or its composition is not source-over (paintSparkline then draws the paths).
bool rasterSparkline(QPainter& p, const QRectF& rect, const QList<double>& values, const QColor& color,
                     bool filled);

// The scale from the painter's points to the device's pixels when it only scales (alike in x and y)
// and moves by whole pixels, so that an image at the device's pixels lands on them one to one; none
// otherwise.
std::optional<double> wholePixelScale(const QPainter& p);

// One line of text drawn as QPainter::drawText(rect, flags, text) draws it, its shaping and line
// layout kept between draws: a view that draws the same few labels at every refresh lays each out
// once for as long as its text, the painter's font and the direction stay. Flags other than a single
// line with a vertical centre and a horizontal alignment (and a forced direction), or a text that
// drawText would first rewrite (tabs, line breaks, length variants), go to drawText itself.
class LaidOutLine {
 public:
  LaidOutLine();
  ~LaidOutLine();
  void draw(QPainter& p, const QRectF& rect, int flags, const QString& text);

 private:
  struct Layout;
  std::unique_ptr<Layout> layout_;
};

// The ring of a gauge in the square `rect` (ticks, track, value arc) for a diameter `diameter`.
void paintGaugeRing(QPainter& p, const QRectF& rect, double diameter, double fraction, const QColor& color,
                    const Palette& palette);

}  // namespace navrillo
