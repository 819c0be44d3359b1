#pragma once
// One script on many servers over SSH, one fresh connection per server; used by "bulk_run" and by
// the scheduler's server-command jobs.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/bulk_runs.hpp"
#include "models/results.hpp"
#include "util/runtime.hpp"

namespace lib {

// At most this many connections at once: a run over a thousand servers must not exhaust file
// descriptors. The results keep the order in which the servers finished.
inline constexpr std::size_t kBulkRunParallel = 32;

// Called with each result as its server finishes.
using BulkProgress = std::function<void(const models::BulkRunResult&)>;

// One result per requested id (ids are neither checked nor deduplicated), in completion order. A
// run whose task ends abnormally leaves no entry. Cancelling the call cancels the runs in flight.
// Once `stop` is raised the runs in flight end and none starts: those report
// kCancelledBeforeFinish and kCancelledBeforeStart, after the finished ones.
// The event log's account of a finished run: how many succeeded, the servers on each side (the first
// few of each by name) and the command's first line, so that an alert mail says what ran where.
std::string bulk_run_summary(const std::vector<models::BulkRunResult>& results, const std::string& script);

util::Task<std::vector<models::BulkRunResult>> bulk_run_core(AppState& state,
                                                             std::vector<std::string> server_ids,
                                                             std::string script,
                                                             std::size_t parallel = kBulkRunParallel,
                                                             std::shared_ptr<BulkStop> stop = nullptr,
                                                             BulkProgress progress = {});

}  // namespace lib
