#pragma once
// When a schedule comes due: its cadence turned into the next instant in UTC. Daily and weekly
// times are wall-clock times of the machine's local zone, daylight-saving changes included.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "models/schedule.hpp"

namespace scheduler {

using Clock = std::chrono::system_clock;
using Instant = Clock::time_point;

// The first due instant of a schedule created or changed at `now`; none is a normal answer.
std::optional<Instant> initial_next_run(const models::Cadence& cadence, Instant now);

// The due instant after a run that was due at `previous`. Intervals stay on the grid set by the
// first due instant, so periods missed while the app was closed are skipped, not made up.
std::optional<Instant> next_run_after(const models::Cadence& cadence, Instant previous, Instant now);

// The first instant strictly after `now` at which the local wall clock shows `time` ("H:M"), on
// `weekday` (0 = Sunday) when one is given. A wall time skipped by a daylight-saving change skips
// that date; one that occurs twice gives the earlier instant.
std::optional<Instant> next_local_occurrence(std::string_view time, std::optional<std::uint8_t> weekday,
                                             Instant now);

}  // namespace scheduler
