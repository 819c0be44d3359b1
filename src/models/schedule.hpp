#pragma once
// Scheduled jobs: a shell script on a set of servers or a Cloudflare action on a set of zones, with
// the cadence that says when the job comes due, and the argument that creates one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "models/schedule_run.hpp"
#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kScheduleIdPrefix = "sch";
inline constexpr std::string_view kScheduleKindServerCommand = "server-command";
inline constexpr std::string_view kScheduleKindCloudflare = "cloudflare";

// The reader checks only JSON types; whether the members fit the kind is the scheduler's business.
struct Cadence {
  std::string kind;                        // "once", "interval", "daily" or "weekly"
  std::optional<std::string> at;           // once: RFC 3339 with any offset
  std::optional<std::uint32_t> every_min;  // interval: minutes
  std::optional<std::string> time;         // daily, weekly: local "HH:MM"
  std::optional<std::uint8_t> weekday;     // weekly: 0 = Sunday
  bool operator==(const Cadence&) const = default;
};

struct CfScheduleAction {
  struct Batch {
    std::string op;
    std::vector<std::string> zone_ids;
    bool operator==(const Batch&) const = default;
  };
  struct Ssl {
    std::string mode;
    std::vector<std::string> zone_ids;
    bool operator==(const Ssl&) const = default;
  };
  std::variant<Batch, Ssl> value;
  bool operator==(const CfScheduleAction&) const = default;
};

struct Schedule {
  std::string id;
  std::string name;
  std::string kind;
  bool enabled = false;
  std::vector<std::string> server_ids;
  std::string script;
  std::optional<CfScheduleAction> cf_action;
  Cadence cadence;
  std::optional<std::string> next_run_at;
  std::optional<ScheduleRunSummary> last_run;
  std::string added_at;
  bool operator==(const Schedule&) const = default;
};

struct ScheduleInput {
  std::string name;
  std::string kind;
  bool enabled = false;
  std::vector<std::string> server_ids;
  std::string script;
  std::optional<CfScheduleAction> cf_action;
  Cadence cadence;
  bool operator==(const ScheduleInput&) const = default;
};

// A new schedule from the add command's input: a fresh "sch" id, addedAt now, no last run. The next
// run time is left empty for the scheduler, which computes it from the cadence.
Schedule make_schedule(const ScheduleInput& input);

}  // namespace models

template <>
struct rec::Describe<models::Cadence> {
  using T = models::Cadence;
  static constexpr std::string_view name = "Cadence";
  static constexpr auto fields = rec::fields(
      rec::field("kind", &T::kind), rec::field("at", &T::at, rec::skip_none),
      rec::field("everyMin", &T::every_min, rec::skip_none), rec::field("time", &T::time, rec::skip_none),
      rec::field("weekday", &T::weekday, rec::skip_none));
};

template <>
struct rec::Describe<models::CfScheduleAction::Batch> {
  using T = models::CfScheduleAction::Batch;
  static constexpr std::string_view name = "Batch";
  static constexpr auto fields = rec::fields(rec::field("op", &T::op), rec::field("zoneIds", &T::zone_ids));
};

template <>
struct rec::Describe<models::CfScheduleAction::Ssl> {
  using T = models::CfScheduleAction::Ssl;
  static constexpr std::string_view name = "Ssl";
  static constexpr auto fields = rec::fields(rec::field("mode", &T::mode), rec::field("zoneIds", &T::zone_ids));
};

template <>
struct rec::Describe<models::CfScheduleAction> {
  using T = models::CfScheduleAction;
  static constexpr std::string_view name = "CfScheduleAction";
  static constexpr std::string_view tag = "kind";
  static constexpr auto alternatives =
      rec::alternatives<T>(rec::alt<T::Batch>("batch"), rec::alt<T::Ssl>("ssl"));
};

template <>
struct rec::Describe<models::Schedule> {
  using T = models::Schedule;
  static constexpr std::string_view name = "Schedule";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("name", &T::name), rec::field("kind", &T::kind),
      rec::field("enabled", &T::enabled), rec::field("serverIds", &T::server_ids, rec::defaulted),
      rec::field("script", &T::script, rec::defaulted), rec::field("cfAction", &T::cf_action, rec::skip_none),
      rec::field("cadence", &T::cadence), rec::field("nextRunAt", &T::next_run_at, rec::skip_none),
      rec::field("lastRun", &T::last_run, rec::skip_none), rec::field("addedAt", &T::added_at, rec::defaulted));
};

template <>
struct rec::Describe<models::ScheduleInput> {
  using T = models::ScheduleInput;
  static constexpr std::string_view name = "ScheduleInput";
  static constexpr auto fields = rec::fields(
      rec::field("name", &T::name), rec::field("kind", &T::kind), rec::field("enabled", &T::enabled),
      rec::field("serverIds", &T::server_ids, rec::defaulted), rec::field("script", &T::script, rec::defaulted),
      rec::field("cfAction", &T::cf_action, rec::skip_none), rec::field("cadence", &T::cadence));
};
