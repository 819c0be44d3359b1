#pragma once
// In-app notifications with their read mark, and the argument with which a caller adds one.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kNotificationIdPrefix = "notif";
// Notifications kept in the store, newest first.
inline constexpr std::size_t kMaxNotifications = 200;

struct Notification {
  std::string id;
  std::string kind;
  std::string title;
  std::string body;
  std::string severity;  // "info", "warn" or "error" from the system's producers; any text reads
  std::string added_at;
  std::optional<std::string> read_at;  // written as null while unread
  bool operator==(const Notification&) const = default;
};

struct PushNotificationInput {
  std::string kind;
  std::string title;
  std::string body;
  std::string severity;
  bool operator==(const PushNotificationInput&) const = default;
};

// A new unread notification: a fresh "notif" id and addedAt now.
Notification make_notification(std::string kind, std::string title, std::string body, std::string severity);
Notification make_notification(const PushNotificationInput& input);

// Puts a notification at the front of the newest-first list and drops what lies beyond the cap.
void insert_notification(std::vector<Notification>& list, Notification n);

}  // namespace models

template <>
struct rec::Describe<models::Notification> {
  using T = models::Notification;
  static constexpr std::string_view name = "Notification";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("kind", &T::kind), rec::field("title", &T::title),
      rec::field("body", &T::body), rec::field("severity", &T::severity),
      rec::field("addedAt", &T::added_at, rec::defaulted), rec::field("readAt", &T::read_at));
};

template <>
struct rec::Describe<models::PushNotificationInput> {
  using T = models::PushNotificationInput;
  static constexpr std::string_view name = "PushNotificationInput";
  static constexpr auto fields = rec::fields(rec::field("kind", &T::kind), rec::field("title", &T::title),
                                             rec::field("body", &T::body), rec::field("severity", &T::severity));
};
