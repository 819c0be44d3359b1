#include "scheduler/cadence.hpp"

#include <ctime>
#include <limits>

#include "util/ids.hpp"

namespace scheduler {
namespace {

using std::chrono::seconds;

// An unsigned decimal with an optional leading "+", fitting 32 bits; nothing else around it.
std::optional<std::uint32_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

seconds interval_step(const models::Cadence& c) {
  const std::uint32_t minutes = c.every_min.value_or(0);
  return seconds(60LL * (minutes == 0 ? 1 : minutes));
}

Instant floor_seconds(Instant t) {
  return std::chrono::time_point_cast<seconds>(t);
}

// The UTC instant at which the local clock shows this wall time, or none when the date skips it.
// mktime is tried as standard time and as daylight time; a guess counts only when converting it
// back shows the same wall time, so a skipped hour gives nothing and a repeated one gives two.
std::optional<std::time_t> local_to_utc(int year, int mon, int mday, int hour, int minute) {
  std::optional<std::time_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = mon;
    tm.tm_mday = mday;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = dst;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_year != year || back.tm_mon != mon || back.tm_mday != mday || back.tm_hour != hour ||
        back.tm_min != minute || back.tm_sec != 0)
      continue;
    if (!best || t < *best) best = t;
  }
  return best;
}

}  // namespace

std::optional<Instant> next_local_occurrence(std::string_view time, std::optional<std::uint8_t> weekday,
                                             Instant now) {
  const auto colon = time.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_unsigned(time.substr(0, colon));
  const auto minute = parse_unsigned(time.substr(colon + 1));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;

  const std::time_t now_t = Clock::to_time_t(floor_seconds(now));
  std::tm today{};
  if (!localtime_r(&now_t, &today)) return std::nullopt;
  for (int offset = 0; offset <= 8; ++offset) {
    // Noon of the examined date, normalised by mktime, gives its calendar fields and weekday
    // without falling into a daylight-saving gap.
    std::tm day{};
    day.tm_year = today.tm_year;
    day.tm_mon = today.tm_mon;
    day.tm_mday = today.tm_mday + offset;
    day.tm_hour = 12;
    day.tm_isdst = -1;
    if (std::mktime(&day) == static_cast<std::time_t>(-1)) continue;
    if (weekday && day.tm_wday != static_cast<int>(*weekday)) continue;
    const auto at = local_to_utc(day.tm_year, day.tm_mon, day.tm_mday, static_cast<int>(*hour),
                                 static_cast<int>(*minute));
    if (!at) continue;
    const Instant candidate = Clock::from_time_t(*at);
    if (candidate > now) return candidate;
  }
  return std::nullopt;
}

std::optional<Instant> initial_next_run(const models::Cadence& c, Instant now) {
  if (c.kind == "once") {
    if (!c.at) return std::nullopt;
    auto at = util::parse_rfc3339(*c.at);
    if (!at || *at <= now) return std::nullopt;
    return at;
  }
  if (c.kind == "interval") return now + interval_step(c);
  if (c.kind == "daily") return c.time ? next_local_occurrence(*c.time, std::nullopt, now) : std::nullopt;
  if (c.kind == "weekly") return c.time ? next_local_occurrence(*c.time, c.weekday, now) : std::nullopt;
  return std::nullopt;
}

std::optional<Instant> next_run_after(const models::Cadence& c, Instant previous, Instant now) {
  if (c.kind == "interval") {
    const seconds step = interval_step(c);
    Instant candidate = previous + step;
    if (candidate > now) return candidate;
    const auto elapsed = std::chrono::duration_cast<seconds>(now - previous).count();
    const auto k = elapsed / step.count() + 1;
    candidate = previous + step * k;
    if (candidate <= now) candidate += step;
    return candidate;
  }
  if (c.kind == "daily") return c.time ? next_local_occurrence(*c.time, std::nullopt, now) : std::nullopt;
  if (c.kind == "weekly") return c.time ? next_local_occurrence(*c.time, c.weekday, now) : std::nullopt;
  return std::nullopt;  // "once" and unknown kinds
}

}  // namespace scheduler
