#pragma once
// Event-log retention: whole month files older than the window are deleted at start and daily.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "logs/host.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace logs {

inline constexpr std::chrono::seconds kMaintenancePeriod{86400};

// Starts the maintenance task (first pass at once, then every period). Returns at once.
void spawn(std::shared_ptr<Host> app, std::chrono::steady_clock::duration period = kMaintenancePeriod);

// Deletes the month files of dir whose age relative to year/month is at least months.
std::uint32_t purge_dir(const std::filesystem::path& dir, int year, unsigned month, std::uint32_t months);

// One pass with the stored window and the current UTC month. Never fails.
util::Task<std::uint32_t> purge(std::shared_ptr<Host> app);

// Commands.
util::Task<util::Result<std::uint32_t>> purge_log_events(std::shared_ptr<Host> app);
util::Task<util::Result<void>> set_log_retention(std::shared_ptr<Host> app, std::uint32_t months);

}  // namespace logs
