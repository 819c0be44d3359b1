/*
 * Draws a spinner and steps its angle from a widget timer that runs only between show and hide.
 */
#include "foundation/kit/busy_ring.hpp"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>
#include <utility>

#include "foundation/kit/environment.hpp"
#include "foundation/kit/motion.hpp"
#include "foundation/kit/paint.hpp"

namespace navrillo {

void paintBusyRing(QPainter& p, const QRectF& ring, const QColor& color, double angle) {
  p.setPen(QPen(withOpacity(color, 0.25), 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(ring);
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arcs in sixteenths of a degree, anticlockwise, so the negated angle turns the arc
  // clockwise.
  p.drawArc(ring, int(-angle * 16), 100 * 16);
}

BusyRing::BusyRing(int side, PaletteColor color, bool reduceMotion, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), reduceMotion_(reduceMotion) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BusyRing::showEvent(QShowEvent*) {
  // A nonzero id means running, so a repeated show starts no second timer.
  if (!timer_ && !reduceMotion_ && !Motion::reduced()) timer_ = startTimer(40);
}

void BusyRing::hideEvent(QHideEvent*) {
  if (timer_) killTimer(std::exchange(timer_, 0));
}

void BusyRing::timerEvent(QTimerEvent*) {
  // Steps of 24 degrees every 40 ms make a turn in 15 steps, about 600 ms.
  angle_ = std::fmod(angle_ + 24, 360);
  update();
}

void BusyRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintBusyRing(p, QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), color_(environmentPalette(this)), angle_);
}

}  // namespace navrillo
