// Where the native view goes over the web view: the page measures a rectangle in its own CSS pixels
// from the top left corner of the view; the web view shows the page at a zoom factor, so the widget
// rectangle is that rectangle scaled, then clamped inside the container. Qt's origin is the top left
// corner as the page's is, so nothing is flipped.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <vector>

class QWidget;

namespace navrillo {

// The rectangle (x, top, w, h) clamped into a container of `bounds`: a coordinate that is not finite
// counts as 0, a negative one as 0, and the rectangle never reaches past the container's far edges
// (it may end up empty). No rounding.
QRectF clampedFrame(double x, double top, double w, double h, QSizeF bounds);

// The page's zoom factor of a web view container (its "zoomFactor" property), 1 for any other
// widget or a value that is not a finite positive number.
double pageZoom(const QWidget* container);

// The page rectangle in container pixels before the container's bounds are applied: a coordinate
// that is not finite or negative counts as 0, then everything is scaled by `zoom` and grown to whole
// pixels so that native pixels cover every page pixel of it (an empty side stays empty).
QRect pageFrame(double x, double top, double w, double h, double zoom);

// `frame` kept inside a container of `bounds` by clampedFrame's rule.
QRect clampedInto(QRect frame, QSize bounds);

// `frame`, laid out in a container of `from`, in a container of `to`: its left and top edges stay,
// its right and bottom edges keep their distance to the container's right and bottom edges, as the
// page's main area does while the window is resized. Not clamped.
QRect followedFrame(QRect frame, QSize from, QSize to);

// Where the native view goes while the window is resized. The page lays itself out again only after
// the web view took its new size, and its new rectangle reaches the window after the window's own
// resize work: the view follows the container at once instead (followedFrame), and a rectangle that
// the page measured at one of the container's earlier sizes and that agrees with following is taken
// as that size's layout, so a late one never pulls the view back to an older width. Any other
// rectangle of the page is taken as it is, measured at the container's present size.
class FrameFollower {
 public:
  // The page's rectangle (pageFrame, not clamped) while the container has `now`: the frame to show.
  QRect fromPage(QRect frame, QSize now);
  // The container now has `now`: the frame to show.
  QRect resized(QSize now);
  bool placed() const { return !sizes_.empty(); }

 private:
  static constexpr std::size_t kKeptSizes = 64;
  QRect page_;
  // The container's sizes since the page's rectangle was measured, that size first.
  std::vector<QSize> sizes_;
};

}  // namespace navrillo
