/*
 * Two one-shot timers, made on the first call, each run malloc_trim on the work pool.
 */
#include "embedding/freed_memory.hpp"

#include <malloc.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "foundation/background.hpp"

namespace navrillo {
namespace {

void trimHeaps() {
  workPool().start([] { ::malloc_trim(0); });
}

QTimer* trimTimer(int delay) {
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setSingleShot(true);
  timer->setInterval(delay);
  QObject::connect(timer, &QTimer::timeout, trimHeaps);
  return timer;
}

}  // namespace

void giveBackFreedMemory() {
  if (!QCoreApplication::instance()) return;
  // Owned by the application object; once it deletes them the pointers are null and a later call
  // does nothing.
  static QPointer<QTimer> soon = trimTimer(1000), settled = trimTimer(21000);
  if (soon && !soon->isActive()) soon->start();
  if (settled) settled->start();
}

}  // namespace navrillo
