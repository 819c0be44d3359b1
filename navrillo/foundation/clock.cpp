/*
 * Runs callbacks after a delay, either on Qt's single-shot timers or from a list whose time moves
 * only through advance().
 */
#include "foundation/clock.hpp"

#include <QTimer>
#include <algorithm>

namespace navrillo {

namespace {
class EventLoopClock : public Clock {
 public:
  void after(int ms, QObject* context, std::function<void()> fire) override {
    QTimer::singleShot(std::max(ms, 0), context, std::move(fire));
  }
};
}  // namespace

Clock& Clock::system() {
  static EventLoopClock clock;
  return clock;
}

void ManualClock::after(int ms, QObject* context, std::function<void()> fire) {
  entries_.push_back({now_ + std::max(ms, 0), next_++, context, std::move(fire)});
}

void ManualClock::advance(int ms) {
  const qint64 until = now_ + std::max(ms, 0);
  for (;;) {
    auto due = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
      return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (due == entries_.end() || due->due > until) break;
    // Taken out of the list before it runs, since the callback may call after() and make the
    // vector reallocate. With now_ at the entry's due time, a callback run at 30 that asks for 10
    // ms more falls due at 40.
    Entry entry = std::move(*due);
    entries_.erase(due);
    now_ = entry.due;
    if (entry.context) entry.fire();
  }
  now_ = until;
}

}  // namespace navrillo
