// Where the native view goes over the web view: the page measures a rectangle in its own CSS pixels
// from the top left corner of the view; the web view shows the page at a zoom factor, so the widget
// rectangle is that rectangle scaled, then clamped inside the container. Qt's origin is the top left
// corner as the page's is, so nothing is flipped.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>

class QWidget;

namespace navrillo {

// The rectangle (x, top, w, h) clamped into a container of `bounds`: a coordinate that is not finite
// counts as 0, a negative one as 0, and the rectangle never reaches past the container's far edges
// (it may end up empty). No rounding.
QRectF clampedFrame(double x, double top, double w, double h, QSizeF bounds);

// The page's zoom factor of a web view container (its "zoomFactor" property), 1 for any other
// widget or a value that is not a finite positive number.
double pageZoom(const QWidget* container);

// The widget rectangle for a page rectangle over `container`: scaled by the page zoom, clamped, then
// grown to whole pixels so that native pixels cover every page pixel of it, and kept inside.
QRect hostFrame(double x, double top, double w, double h, const QWidget* container);

}  // namespace navrillo
