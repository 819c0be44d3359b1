/*
 * Builds the result records of script runs and database tests; the output of a completed run
 * passes through run_output, while the reason of a failed one is stored as given.
 */
#include "models/results.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/ids.hpp"
#include "util/text.hpp"

namespace models {

std::string run_output(std::string_view text, std::size_t limit) {
  auto end = text.find_last_not_of(" \t\r\n\v\f");
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  // Cutting after the trim means that trailing blank lines do not use up the limit.
  return util::tail_str(text, limit);
}

BulkRunResult completed_run(std::string server_id, std::string server_name, std::optional<std::int32_t> exit_code,
                            std::string_view output, std::uint64_t ms) {
  BulkRunResult r;
  r.server_id = std::move(server_id);
  r.server_name = std::move(server_name);
  r.exit_code = exit_code;
  r.ok = exit_code && *exit_code == 0;
  r.output = run_output(output);
  r.ms = ms;
  return r;
}

BulkRunResult failed_run(std::string server_id, std::string server_name, std::string reason, std::uint64_t ms) {
  BulkRunResult r;
  r.server_id = std::move(server_id);
  r.server_name = std::move(server_name);
  r.ok = false;
  r.output = std::move(reason);
  r.ms = ms;
  return r;
}

DbTestResult db_test_result(std::string server_id, const DbEngineProbe& engine, double elapsed_seconds) {
  constexpr std::uint32_t kQueries = 100;
  // Keeps the divisions below away from zero: an elapsed time of 0 gives 100 / 0.001 = 100,000
  // queries per second.
  double secs = std::max(elapsed_seconds, 0.001);
  DbTestResult r;
  r.server_id = std::move(server_id);
  r.engine = std::string(engine.display);
  r.queries = kQueries;
  r.qps = kQueries / secs;
  // For 0.5 seconds this gives 5 ms, beside a qps of 200.
  r.avg_ms = secs * 1000.0 / kQueries;
  r.detail = fmt::format("{} x {} via local socket auth in {:.2f}s", kQueries, engine.probe, secs);
  return r;
}

}  // namespace models
