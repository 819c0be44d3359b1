#pragma once
// Live metrics of a server over SSH: the fixed probe script, the reader of its output, and one
// reading (probe run and parse). The team host's metrics service runs the same probe and reader,
// so both ends of a team produce identical records.
#include <string>
#include <string_view>
#include <vector>

#include "models/metrics.hpp"
#include "ssh/target.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

// The namespace is not "poll": that name is taken by the C library's poll(2) at global scope.
namespace polling {

// The probe: 20 lines of POSIX shell reading /proc and df, sent as one exec request.
extern const std::string_view kProbe;

// The numbers of a text: words split at white space, trailing "%" removed, words that do not
// read as decimal floating point dropped.
std::vector<double> nums(std::string_view text);

// Reads the probe's output. Never fails: whatever is missing keeps its default. A figure that
// overflows or is not a number becomes 0, so every record read here can be written and read back.
models::Metrics parse(std::string_view server_id, std::string_view output, std::string_view timestamp);

// One reading: the probe over a fresh SSH connection, its output parsed whatever the exit status.
// The error is the SSH layer's sentence.
util::Task<util::Result<models::Metrics>> read_metrics(const ssh::SshTarget& target, std::string server_id);

}  // namespace polling
