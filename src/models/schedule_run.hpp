#pragma once
// Outcome of one run of a schedule, the per-target results, and the short summary a schedule keeps
// as its last run.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kScheduleRunIdPrefix = "run";
// Runs kept in the store, newest first.
inline constexpr std::size_t kMaxScheduleRuns = 200;
inline constexpr std::string_view kMissedRunMessage = "missed — came due while the app was not running";

struct ScheduleRunTargetResult {
  std::string target;
  bool ok = false;
  std::string detail;
  bool operator==(const ScheduleRunTargetResult&) const = default;
};

struct ScheduleRun {
  std::string id;
  std::string schedule_id;
  std::string started_at;
  std::string finished_at;
  bool ok = false;
  bool missed = false;
  std::string message;
  std::vector<ScheduleRunTargetResult> results;
  bool operator==(const ScheduleRun&) const = default;
};

struct ScheduleRunSummary {
  std::string at;
  bool ok = false;
  bool missed = false;
  std::string message;
  bool operator==(const ScheduleRunSummary&) const = default;
};

// The summary a schedule keeps of this run (its finish time, outcome and message).
ScheduleRunSummary summary_of(const ScheduleRun& run);

// A run is ok only when it touched at least one target and every target succeeded.
bool all_targets_ok(const std::vector<ScheduleRunTargetResult>& results);

// Puts a new run at the front of the newest-first list and drops what lies beyond the cap.
void insert_run(std::vector<ScheduleRun>& runs, ScheduleRun run);

}  // namespace models

template <>
struct rec::Describe<models::ScheduleRunTargetResult> {
  using T = models::ScheduleRunTargetResult;
  static constexpr std::string_view name = "ScheduleRunTargetResult";
  static constexpr auto fields =
      rec::fields(rec::field("target", &T::target), rec::field("ok", &T::ok), rec::field("detail", &T::detail));
};

template <>
struct rec::Describe<models::ScheduleRun> {
  using T = models::ScheduleRun;
  static constexpr std::string_view name = "ScheduleRun";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("scheduleId", &T::schedule_id), rec::field("startedAt", &T::started_at),
      rec::field("finishedAt", &T::finished_at), rec::field("ok", &T::ok), rec::field("missed", &T::missed),
      rec::field("message", &T::message), rec::field("results", &T::results));
};

template <>
struct rec::Describe<models::ScheduleRunSummary> {
  using T = models::ScheduleRunSummary;
  static constexpr std::string_view name = "ScheduleRunSummary";
  static constexpr auto fields = rec::fields(rec::field("at", &T::at), rec::field("ok", &T::ok),
                                             rec::field("missed", &T::missed), rec::field("message", &T::message));
};
