/*
 * Defines the event-log records and, through the rec::Describe specializations, the key under
 * which each member is read and written. A filter describes which events are wanted, and a page
 * carries the resulting events along with its counts. The key strings are separate from the member
 * names, so renaming a member leaves the format alone while editing a key changes it.
 */
#pragma once
// Event-log records: one logged event, the listing filter and the listing page.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/records.hpp"

struct AppEvent {
  std::string id;
  std::string ts;
  std::string category;
  std::string severity;
  std::string title;
  std::string body;
  // Context values; "serverId" and "user" carry meaning for the log's filters.
  std::optional<std::map<std::string, nlohmann::json>> meta;
  bool operator==(const AppEvent&) const = default;
};

// The optional members keep "not given" distinct from an empty or zero value: an unset limit is
// not the same as a limit of 0.
struct EventFilter {
  std::vector<std::string> categories;
  std::optional<std::string> min_severity;
  std::optional<std::string> search;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> user;
  std::optional<std::string> server_id;
  bool operator==(const EventFilter&) const = default;
};

struct EventPage {
  std::vector<AppEvent> events;
  std::uint32_t total = 0;
  std::uint32_t retention_months = 0;
  bool operator==(const EventPage&) const = default;
};

template <>
struct rec::Describe<AppEvent> {
  static constexpr std::string_view name = "AppEvent";
  // An event without meta is written without that key, because of skip_none.
  static constexpr auto fields =
      rec::fields(rec::field("id", &AppEvent::id), rec::field("ts", &AppEvent::ts),
                  rec::field("category", &AppEvent::category), rec::field("severity", &AppEvent::severity),
                  rec::field("title", &AppEvent::title), rec::field("body", &AppEvent::body),
                  rec::field("meta", &AppEvent::meta, rec::skip_none));
};

template <>
struct rec::Describe<EventFilter> {
  static constexpr std::string_view name = "EventFilter";
  // These optionals lack skip_none, so an unset one is written as null. Only categories is marked
  // defaulted, as a plain vector has no unset state of its own.
  static constexpr auto fields = rec::fields(
      rec::field("categories", &EventFilter::categories, rec::defaulted),
      rec::field("minSeverity", &EventFilter::min_severity), rec::field("search", &EventFilter::search),
      rec::field("offset", &EventFilter::offset), rec::field("limit", &EventFilter::limit),
      rec::field("user", &EventFilter::user), rec::field("serverId", &EventFilter::server_id));
};

template <>
struct rec::Describe<EventPage> {
  static constexpr std::string_view name = "EventPage";
  static constexpr auto fields =
      rec::fields(rec::field("events", &EventPage::events), rec::field("total", &EventPage::total),
                  rec::field("retentionMonths", &EventPage::retention_months));
};

// Severity rank shared by the filters and the alert rules: "error" 2, "warn" 1, any other text 0
// (compared exactly, so "Error" is 0).
int severity_rank(std::string_view severity);
