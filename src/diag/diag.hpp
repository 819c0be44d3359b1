#pragma once
// Diagnostics of a managed server: the one-test-per-server guard and the event-log entries shared
// by the ping, load and database tests, the tests themselves and the parsers of their outputs.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "models/results.hpp"
#include "ssh/target.hpp"
#include "util/app_handle.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace diag {

// The ids of servers with a test running, behind their own lock (held in the application state).
struct Guard {
  util::AsyncMutex& lock;
  std::set<std::string>& running;
};

// "a test is already running on this server" when the id is already in the set.
util::Task<util::Result<void>> guard_start(Guard g, std::string server_id);
util::Task<void> guard_end(Guard g, std::string server_id);

// "Ping", "CPU load", "RAM load", "Disk write", "Database"; the kind itself for anything else.
std::string_view test_label(std::string_view kind);

// The event-log entry of a finished test; `server_name` is looked up after the test ended (the id
// itself when there is no such server).
void log_test_result(util::AppHandle* app, std::string_view server_id, std::string_view server_name,
                     std::string_view kind, std::string_view severity, double score, std::string summary);
void log_test_ok(util::AppHandle* app, std::string_view server_id, std::string_view server_name,
                 std::string_view kind, double score, std::string summary);
void log_test_err(util::AppHandle* app, std::string_view server_id, std::string_view server_name,
                  std::string_view kind, std::string error);

// --- ping ---
inline constexpr int kPingTimeoutSec = 15;
// Runs "ping -c 5 -w 10 -- HOST" directly (no shell) and gives its output; on Linux "-w" is the
// overall deadline. A host starting with "-" or holding control characters is refused before any
// process starts. `program` is the ping program (tests point it elsewhere).
util::Task<util::Result<std::string>> run_local_ping(std::string host, std::string program = "ping");
util::Result<models::PingResult> parse_ping_output(std::string_view text);
// The ping test of a host already read from the store: time-out, run, parse.
util::Task<util::Result<models::PingResult>> ping_host(std::string server_id, std::string host,
                                                       std::string program = "ping");
// "error" at 100 % loss, "warn" above 0, else "info"; and the summary line.
std::string_view ping_severity(double loss_pct);
std::string ping_summary(const models::PingResult& r);

// --- load and disk ---
std::optional<std::uint64_t> parse_df_free_kb(std::string_view text);
std::optional<double> parse_dd_throughput_mb_s(std::string_view text);
std::optional<std::pair<double, std::string>> split_num_unit(std::string_view text);
std::optional<double> unit_to_mb_multiplier(std::string_view unit);
// The remote command line of a kind ("cpu", "ram", "disk").
std::string load_command(std::string_view kind);
// Runs the measurement of a kind on the target; the result's `ms` counts from the call.
util::Task<util::Result<models::LoadTestResult>> load_test(const ssh::SshTarget& target,
                                                           std::string server_id, std::string kind);
std::string load_summary(const models::LoadTestResult& r);

// --- database ---
bool is_cloud_engine(std::string_view engine);
std::string db_loop_command(std::string_view query_command);
struct DbEngine {
  std::string_view value, label, client, query_command, query_shown;
};
const DbEngine* find_db_engine(std::string_view value);
// Checks the engine value (before any remote command) the way the test does after resolving.
util::Result<const DbEngine*> db_engine_for(std::string_view value);
util::Task<util::Result<models::DbTestResult>> db_test(const ssh::SshTarget& target, std::string server_id,
                                                       const DbEngine& engine);
std::string db_summary(const models::DbTestResult& r);

}  // namespace diag
