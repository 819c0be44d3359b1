// Time for the models and controls that wait before they act (a tooltip's delay, debounced saves).
// The app uses the event loop's timers; tests hand in a ManualClock and move time themselves, so no
// test sleeps and none depends on how busy the machine is.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

namespace navrillo {

class Clock {
 public:
  virtual ~Clock() = default;
  // Runs `fire` on the main thread once `ms` milliseconds have passed; nothing runs if `context`
  // has been destroyed by then.
  virtual void after(int ms, QObject* context, std::function<void()> fire) = 0;
  // The process's clock: a single-shot timer on the main thread's event loop.
  static Clock& system();
};

class ManualClock : public Clock {
 public:
  void after(int ms, QObject* context, std::function<void()> fire) override;
  // Moves time forward by `ms` and runs, in the order they fall due, the callbacks due by then
  // (also those that a callback schedules within the same stretch).
  void advance(int ms);
  qint64 now() const { return now_; }
  int pending() const { return int(entries_.size()); }

 private:
  struct Entry {
    qint64 due;
    quint64 order;
    QPointer<QObject> context;
    std::function<void()> fire;
  };
  qint64 now_ = 0;
  quint64 next_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace navrillo
