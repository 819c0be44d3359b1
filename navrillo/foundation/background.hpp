// Detached work for the models: `work` runs on the views' work pool and `done` receives its result
// on the main thread. Callers that must do nothing once their object is gone capture a QPointer and
// check it in `done`.
#pragma once

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace navrillo {

// Work for a pool thread that lets no exception go: there no handler of the application would see
// it, and it would end the process. It is written to the log instead; work that fails so gives no
// answer.
// The pool the models' work runs on. Not Qt's global pool: the raster paint engine splits a large
// antialiased fill into tasks there and the painting thread waits for them, so long work queued on
// that pool would hold up every paint of the window behind it.
// Its work is waited for when the application object goes, as Qt's own pool's is: work still
// running at the process's exit would meet Qt's globals (the type database, say) half destroyed.
inline QThreadPool& workPool() {
  static QThreadPool pool;
  static const bool drained = [] {
    qAddPostRoutine([] { pool.waitForDone(); });
    return true;
  }();
  (void)drained;
  return pool;
}

template <class Task>
auto guardedTask(Task task) {
  return [task = std::move(task)]() mutable {
    try {
      task();
    } catch (const std::exception& e) {
      qCritical("navrillo: an exception left work on a background thread: %s", e.what());
    } catch (...) {
      qCritical("navrillo: an exception of an unknown type left work on a background thread");
    }
  };
}

template <class Work, class Done>
void detached(Work work, Done done) {
  workPool().start(guardedTask([work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
  }));
}

// Work on many items (a listing, a sort) side by side: runs `work(from, to)` over the pieces of
// [0, n), one piece on this thread and each other on a thread of its own, and returns the pieces'
// bounds in order. Small ranges stay in one piece.
template <class Work>
std::vector<qsizetype> inPieces(qsizetype n, Work work) {
  constexpr qsizetype kLeast = 8192;
  const qsizetype pieces = std::clamp<qsizetype>(n / kLeast, 1, std::max(1, QThread::idealThreadCount()));
  std::vector<qsizetype> bounds;
  for (qsizetype p = 0; p <= pieces; ++p) bounds.push_back(n * p / pieces);
  std::vector<std::thread> threads;
  for (qsizetype p = 1; p < pieces; ++p) threads.emplace_back([&, p] { work(bounds[p], bounds[p + 1]); });
  work(bounds[0], bounds[1]);
  for (std::thread& t : threads) t.join();
  return bounds;
}

}  // namespace navrillo
