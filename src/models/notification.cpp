/*
 * Builds in-app notifications and files them in a capped list, with id and time set in one place
 * for both ways of making one.
 */
#include "models/notification.hpp"

#include <utility>

#include "util/ids.hpp"

namespace models {

Notification make_notification(std::string kind, std::string title, std::string body, std::string severity) {
  Notification n;
  n.id = util::new_id(kNotificationIdPrefix);
  n.kind = std::move(kind);
  n.title = std::move(title);
  n.body = std::move(body);
  n.severity = std::move(severity);
  n.added_at = util::now_iso();
  return n;
}

Notification make_notification(const PushNotificationInput& input) {
  return make_notification(input.kind, input.title, input.body, input.severity);
}

void insert_notification(std::vector<Notification>& list, Notification n) {
  list.insert(list.begin(), std::move(n));
  // At 200 entries the insert makes 201, and the resize drops the last.
  if (list.size() > kMaxNotifications) list.resize(kMaxNotifications);
}

}  // namespace models
