// Detached work for the models: `work` runs on the shared thread pool and `done` receives its result
// on the main thread. Callers that must do nothing once their object is gone capture a QPointer and
// check it in `done`.
#pragma once

#include <QCoreApplication>
#include <QThreadPool>
#include <utility>

namespace navrillo {

template <class Work, class Done>
void detached(Work work, Done done) {
  QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
  });
}

}  // namespace navrillo
