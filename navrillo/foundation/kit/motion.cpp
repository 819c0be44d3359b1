/*
 * Runs property animations, at most one for each target and property, by keeping the running one
 * in a dynamic property of the target.
 */
#include "foundation/kit/motion.hpp"

#include <QEasingCurve>
#include <QPointer>
#include <QPropertyAnimation>

namespace navrillo {

namespace {
bool reducedMotion = false;
}

bool Motion::reduced() {
  return reducedMotion;
}
void Motion::setReduced(bool reduced) {
  reducedMotion = reduced;
}

void Motion::animate(QObject* target, const QByteArray& property, const QVariant& to, int durationMs,
                     std::function<void()> done, QEasingCurve::Type easing) {
  const QByteArray slot = "navrillo.motion." + property;
  // Deleted at once, so its destroyed handler clears the slot before the new animation is stored
  // there. The replaced animation's done callback does not run.
  if (auto* running = target->property(slot.constData()).value<QObject*>()) delete running;
  if (reducedMotion || durationMs <= 0) {
    target->setProperty(property.constData(), to);
    if (done) done();
    return;
  }
  auto* animation = new QPropertyAnimation(target, property, target);
  animation->setDuration(durationMs);
  animation->setEasingCurve(easing);
  // No start value is set, so the animation begins at the property's value when it starts.
  animation->setEndValue(to);
  target->setProperty(slot.constData(), QVariant::fromValue<QObject*>(animation));
  QObject::connect(animation, &QObject::destroyed, target, [target = QPointer<QObject>(target), slot] {
    if (target) target->setProperty(slot.constData(), QVariant());
  });
  if (done) QObject::connect(animation, &QAbstractAnimation::finished, target, std::move(done));
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace navrillo
