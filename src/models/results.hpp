#pragma once
// Small records around terminals, multi-server script runs and the diagnostics tests of a server.
// TermSize is only read; the others are only written (readers exist for round trips in tests).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/records.hpp"

namespace models {

struct TermSize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool operator==(const TermSize&) const = default;
};

struct TermData {
  std::string session_id;
  std::string data;
  bool operator==(const TermData&) const = default;
};

struct BulkRunResult {
  std::string server_id;
  std::string server_name;
  std::optional<std::int32_t> exit_code;  // null when the script never reached an exit status
  bool ok = false;
  std::string output;
  std::uint64_t ms = 0;
  bool operator==(const BulkRunResult&) const = default;
};

struct PingResult {
  std::string server_id;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  double loss_pct = 0;
  double min_ms = 0;
  double avg_ms = 0;
  double max_ms = 0;
  bool operator==(const PingResult&) const = default;
};

struct DbTestResult {
  std::string server_id;
  std::string engine;
  std::uint32_t queries = 0;
  double qps = 0;
  double avg_ms = 0;
  std::string detail;
  bool operator==(const DbTestResult&) const = default;
};

struct LoadTestResult {
  std::string server_id;
  std::string kind;
  double score = 0;
  std::string unit;
  std::string detail;
  std::uint64_t ms = 0;
  bool operator==(const LoadTestResult&) const = default;
};

// Cap of the run output kept in a result, in bytes, before the leading "…".
inline constexpr std::size_t kRunOutputLimit = 4000;

// The output a result carries: trailing white space removed, then at most the last `limit` bytes,
// started at a character boundary, after "…" when cut.
std::string run_output(std::string_view text, std::size_t limit = kRunOutputLimit);

// A finished run: "ok" exactly when the exit status is 0.
BulkRunResult completed_run(std::string server_id, std::string server_name, std::optional<std::int32_t> exit_code,
                            std::string_view output, std::uint64_t ms);
// A run that never reached the server or lost it: no exit status, the reason as output.
BulkRunResult failed_run(std::string server_id, std::string server_name, std::string reason, std::uint64_t ms);

// A database engine as the database test names it: display name and the probe named in its detail.
struct DbEngineProbe {
  std::string_view display;
  std::string_view probe;
};

// A database test of 100 probes timed as one loop; the elapsed time is never taken below 1 ms.
DbTestResult db_test_result(std::string server_id, const DbEngineProbe& engine, double elapsed_seconds);

}  // namespace models

template <>
struct rec::Describe<models::TermSize> {
  using T = models::TermSize;
  static constexpr std::string_view name = "TermSize";
  static constexpr auto fields = rec::fields(rec::field("cols", &T::cols), rec::field("rows", &T::rows));
};

template <>
struct rec::Describe<models::TermData> {
  using T = models::TermData;
  static constexpr std::string_view name = "TermData";
  static constexpr auto fields = rec::fields(rec::field("sessionId", &T::session_id), rec::field("data", &T::data));
};

template <>
struct rec::Describe<models::BulkRunResult> {
  using T = models::BulkRunResult;
  static constexpr std::string_view name = "BulkRunResult";
  static constexpr auto fields =
      rec::fields(rec::field("serverId", &T::server_id), rec::field("serverName", &T::server_name),
                  rec::field("exitCode", &T::exit_code), rec::field("ok", &T::ok), rec::field("output", &T::output),
                  rec::field("ms", &T::ms));
};

template <>
struct rec::Describe<models::PingResult> {
  using T = models::PingResult;
  static constexpr std::string_view name = "PingResult";
  static constexpr auto fields =
      rec::fields(rec::field("serverId", &T::server_id), rec::field("sent", &T::sent),
                  rec::field("received", &T::received), rec::field("lossPct", &T::loss_pct),
                  rec::field("minMs", &T::min_ms), rec::field("avgMs", &T::avg_ms), rec::field("maxMs", &T::max_ms));
};

template <>
struct rec::Describe<models::DbTestResult> {
  using T = models::DbTestResult;
  static constexpr std::string_view name = "DbTestResult";
  static constexpr auto fields =
      rec::fields(rec::field("serverId", &T::server_id), rec::field("engine", &T::engine),
                  rec::field("queries", &T::queries), rec::field("qps", &T::qps), rec::field("avgMs", &T::avg_ms),
                  rec::field("detail", &T::detail));
};

template <>
struct rec::Describe<models::LoadTestResult> {
  using T = models::LoadTestResult;
  static constexpr std::string_view name = "LoadTestResult";
  static constexpr auto fields =
      rec::fields(rec::field("serverId", &T::server_id), rec::field("kind", &T::kind), rec::field("score", &T::score),
                  rec::field("unit", &T::unit), rec::field("detail", &T::detail), rec::field("ms", &T::ms));
};
