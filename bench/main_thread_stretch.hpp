#pragma once
// The longest time between the main thread waking and its next return to the event loop: how long a
// window would stay frozen while the benchmarked work runs. Connected to the event dispatcher for
// the lifetime of the object; a loop that processes events itself brackets each turn with
// begin() and end(), so that only the time spent blocked (between aboutToBlock and awake) is left out.
#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <algorithm>

namespace bench_support {

class MainThreadStretch {
 public:
  MainThreadStretch() {
    clock_.start();
    dispatcher_ = QAbstractEventDispatcher::instance();
    awake_ = QObject::connect(dispatcher_, &QAbstractEventDispatcher::awake, [this] { begin(); });
    block_ = QObject::connect(dispatcher_, &QAbstractEventDispatcher::aboutToBlock, [this] { end(); });
  }
  ~MainThreadStretch() {
    QObject::disconnect(awake_);
    QObject::disconnect(block_);
  }
  MainThreadStretch(const MainThreadStretch&) = delete;
  MainThreadStretch& operator=(const MainThreadStretch&) = delete;

  void begin() { since_ = clock_.nsecsElapsed(); }
  void end() {
    if (since_ >= 0) longest_ = std::max(longest_, clock_.nsecsElapsed() - since_);
    since_ = -1;
  }
  // Forgets the stretches seen so far.
  void reset() {
    longest_ = 0;
    since_ = -1;
  }
  qint64 now() const { return clock_.nsecsElapsed(); }
  double longestMs() const { return double(longest_) / 1e6; }

 private:
  QElapsedTimer clock_;
  QAbstractEventDispatcher* dispatcher_;
  QMetaObject::Connection awake_, block_;
  qint64 since_ = -1;
  qint64 longest_ = 0;
};

}  // namespace bench_support
