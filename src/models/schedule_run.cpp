#include "models/schedule_run.hpp"

#include <algorithm>
#include <utility>

namespace models {

ScheduleRunSummary summary_of(const ScheduleRun& run) {
  // Values are matched to the summary's fields by position, so both orders must change together.
  return ScheduleRunSummary{run.finished_at, run.ok, run.missed, run.message};
}

bool all_targets_ok(const std::vector<ScheduleRunTargetResult>& results) {
  // all_of is true for an empty list, hence the separate test.
  return !results.empty() &&
         std::all_of(results.begin(), results.end(), [](const ScheduleRunTargetResult& r) { return r.ok; });
}

void insert_run(std::vector<ScheduleRun>& runs, ScheduleRun run) {
  runs.insert(runs.begin(), std::move(run));
  if (runs.size() > kMaxScheduleRuns) runs.resize(kMaxScheduleRuns);
}

}  // namespace models
