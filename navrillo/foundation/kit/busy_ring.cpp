#include "foundation/kit/busy_ring.hpp"

#include <QPainter>
#include <QTimerEvent>
#include <cmath>

#include "foundation/kit/environment.hpp"

namespace navrillo {

BusyRing::BusyRing(int side, QWidget* parent) : QWidget(parent) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BusyRing::showEvent(QShowEvent*) {
  if (turns()) timer_.start(80, this);
}

void BusyRing::hideEvent(QHideEvent*) {
  timer_.stop();
}

void BusyRing::timerEvent(QTimerEvent* e) {
  if (e->timerId() != timer_.timerId()) return;
  angle_ = std::fmod(angle_ + 30, 360);
  update();
}

void BusyRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(environmentPalette(this).textTertiary, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), int(-angle_ * 16), 270 * 16);
}

}  // namespace navrillo
