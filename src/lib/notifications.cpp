// The notification commands: the newest-first list, capped, with read marks.
#include "lib/accounts.hpp"
#include "logs/event_log.hpp"
#include "util/ids.hpp"

namespace lib {

// Hands back a copy made while the lock is held, so the caller can go through it after the lock is
// gone.
util::Task<util::Result<std::vector<models::Notification>>> list_notifications(AppState& state) {
  auto g = co_await state.store_lock.lock();
  co_return state.store->notifications;
}

util::Task<util::Result<models::Notification>> push_notification(AppState& state, LogsPtr logs,
                                                                 models::PushNotificationInput input) {
  models::Notification n = models::make_notification(input);
  {
    // The block ends the lock before the event is logged, so writing the log entry doesn't hold up
    // other users of the store.
    auto g = co_await state.store_lock.lock();
    Store& s = *state.store;
    models::insert_notification(s.notifications, n);
    // A failed save ends the call here with its error, and no event is logged.
    BV_CO_TRY_VOID(s.save());
  }
  logs::log_event(logs, "team", n.severity, n.title, n.body, logs::Meta{});
  co_return n;
}

util::Task<util::Result<void>> mark_notification_read(AppState& state, std::string id) {
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  for (auto& n : s.notifications)
    if (n.id == id) {
      // An entry that is already read keeps its first time, so marking it again doesn't move the
      // mark.
      if (!n.read_at) n.read_at = util::now_iso();
      break;
    }
  // An id that matches nothing is no error: the list is saved unchanged and the result is that of
  // the save.
  co_return s.save();
}

util::Task<util::Result<void>> mark_all_notifications_read(AppState& state) {
  auto g = co_await state.store_lock.lock();
  Store& s = *state.store;
  // Taken once before the loop, so entries marked by the same call carry the same time.
  const std::string now = util::now_iso();
  for (auto& n : s.notifications)
    if (!n.read_at) n.read_at = now;
  co_return s.save();
}

util::Task<util::Result<std::uint32_t>> unread_count(AppState& state) {
  auto g = co_await state.store_lock.lock();
  std::uint32_t count = 0;
  for (const auto& n : state.store->notifications)
    if (!n.read_at) ++count;
  co_return count;
}

}  // namespace lib
