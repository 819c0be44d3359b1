// The next due instant of each cadence kind. Local wall times are computed in child processes, each
// with its own TZ, so the daylight-saving rules of real zones are exercised without touching the
// test process's own zone.
#include "scheduler/cadence.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "util/ids.hpp"

namespace {

using scheduler::Instant;

// Text that does not parse fails the expectation with the text shown, then yields a default
// Instant so the rest of the table still runs.
Instant at(const char* text) {
  auto t = util::parse_rfc3339(text);
  EXPECT_TRUE(t) << text;
  return t.value_or(Instant{});
}

// Turns an absent instant into the word none, so that present and absent results can share one
// column of expected text.
std::string show(const std::optional<Instant>& t) {
  return t ? util::format_iso(*t) : "none";
}

// Arguments left out stay unset in the result, which lets a case build an incomplete cadence, such
// as a daily one without a time. An interval case passes two empty arguments to reach every.
models::Cadence cadence(std::string kind, std::optional<std::string> time = {},
                        std::optional<std::uint8_t> weekday = {}, std::optional<std::uint32_t> every = {},
                        std::optional<std::string> when = {}) {
  models::Cadence c;
  c.kind = std::move(kind);
  c.time = std::move(time);
  c.weekday = weekday;
  c.every_min = every;
  c.at = std::move(when);
  return c;
}

// Runs fn in a child process whose local zone is tz and answers what it printed.
std::string in_zone(const char* tz, const std::function<std::string()>& fn) {
  // The pipe has to exist before the fork so that both processes hold its ends; it is the way the
  // text gets back to the parent.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("TZ", tz, 1);
    ::tzset();
    // The zone is set before fn runs, so its local-time conversions use tz. The child then leaves
    // through _exit, which skips exit handlers and does not flush stdio buffers copied from the
    // parent.
    const std::string out = fn();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has just closed its own write end; with it open, read would never report end of
  // file. Reading to the end before waitpid also keeps a child with more output than the pipe
  // holds from blocking forever.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or was killed by a signal fails here, with the zone named, besides giving
  // short or empty text.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tz;
  return out;
}

// Steps are counted from previous, not from now. With previous at 10:00 and a step of 15 minutes,
// 10:47:30 lies between the third step (10:45) and the fourth, so 11:00 is expected.
TEST(Cadence, IntervalStaysOnTheGridOfItsFirstDueInstant) {
  struct Case {
    // Both an unset and a zero step are expected to act as one minute: 10:03:00 with a step of 0
    // gives 10:04:00.
    std::optional<std::uint32_t> every;
    const char* now;
    const char* expected;
  } cases[] = {
      {15, "2026-12-15T10:10:00Z", "2026-12-15T10:15:00+00:00"},
      {15, "2026-12-15T10:47:30Z", "2026-12-15T11:00:00+00:00"},
      {15, "2026-12-15T10:45:00Z", "2026-12-15T11:00:00+00:00"},  // exactly on the grid: strictly later
      {15, "2026-12-18T09:59:59Z", "2026-12-18T10:00:00+00:00"},  // closed for days: one step ahead of now
      {std::nullopt, "2026-12-15T10:00:30Z", "2026-12-15T10:01:00+00:00"},
      {0, "2026-12-15T10:03:00Z", "2026-12-15T10:04:00+00:00"},
  };
  const Instant previous = at("2026-12-15T10:00:00Z");
  for (const auto& c : cases)
    EXPECT_EQ(show(scheduler::next_run_after(cadence("interval", {}, {}, c.every), previous, at(c.now))),
              c.expected)
        << c.now;
  // A first run has no earlier due instant to align with, so it is now plus the step, and the
  // fraction of a second is kept.
  const Instant now = at("2026-12-15T10:00:00.250Z");
  EXPECT_EQ(show(scheduler::initial_next_run(cadence("interval", {}, {}, 60), now)),
            "2026-12-15T11:00:00.250+00:00");
}

TEST(Cadence, OnceAndUnknownKinds) {
  const Instant now = at("2026-12-15T10:00:00Z");
  // The initial column holds for initial_next_run alone. In the first row 12:00:01+02:00 is
  // 10:00:01 in UTC, one second after now, so it still counts as ahead. Kinds are matched with
  // case, which is why Daily gives none.
  struct Case {
    models::Cadence c;
    const char* initial;
  } cases[] = {
      {cadence("once", {}, {}, {}, "2026-12-15T12:00:01+02:00"), "2026-12-15T10:00:01+00:00"},
      {cadence("once", {}, {}, {}, "2026-12-15T09:00:00Z"), "none"},
      {cadence("once", {}, {}, {}, "2026-12-15T10:00:00Z"), "none"},  // equal to now
      {cadence("once"), "none"},
      {cadence("once", {}, {}, {}, "tomorrow"), "none"},
      {cadence("Daily", "07:30"), "none"},
      {cadence("hourly", "07:30"), "none"},
      {cadence("", "07:30"), "none"},
      {cadence("daily"), "none"},
      {cadence("weekly", {}, 1), "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(scheduler::initial_next_run(c.c, now)), c.initial)
        << c.c.kind << " " << c.c.at.value_or("");
    // Holds for the first row too, whose instant is still ahead of now: once a one-time cadence
    // has come due, nothing follows it.
    EXPECT_EQ(show(scheduler::next_run_after(c.c, now, now)), "none") << c.c.kind;
  }
}

TEST(Cadence, TimeOfDayTextIsReadStrictly) {
  auto out = in_zone("UTC", [] {
    std::string s;
    // Six o'clock is earlier than each accepted time in the list, so all of those land on the same
    // day.
    const Instant now = at("2026-12-15T06:00:00Z");
    // One-digit parts and a leading plus are accepted; spaces, a minus sign, seconds and missing
    // parts are not. 4294967296 is 2 to the power 32, which would wrap to hour 0 if it were cut to
    // 32 bits.
    for (const char* t : {"7:5", "+7:30", "07:30", "07:30:00", "7:", ":30", "24:00", "7:60", " 7:30", "7:30 ",
                          "-7:30", "7", "4294967296:00", "23:59"})
      s += std::string(t) + "=" + show(scheduler::next_local_occurrence(t, std::nullopt, now)) + "\n";
    return s;
  });
  EXPECT_EQ(out,
            "7:5=2026-12-15T07:05:00+00:00\n"
            "+7:30=2026-12-15T07:30:00+00:00\n"
            "07:30=2026-12-15T07:30:00+00:00\n"
            "07:30:00=none\n7:=none\n:30=none\n24:00=none\n7:60=none\n 7:30=none\n7:30 =none\n-7:30=none\n"
            "7=none\n4294967296:00=none\n"
            "23:59=2026-12-15T23:59:00+00:00\n");
}

TEST(Cadence, DailyAndWeeklyInUtc) {
  auto out = in_zone("UTC", [] {
    std::string s;
    // 2026-12-14 is a Monday.
    auto daily = [](const char* now) {
      return show(scheduler::initial_next_run(cadence("daily", "07:30"), at(now)));
    };
    // Weekdays count from 0 for Sunday to 6 for Saturday. The same instant serves as previous and
    // now, so the result depends on the calendar and not on an earlier due time.
    auto weekly = [](std::optional<std::uint8_t> wd, const char* now) {
      return show(scheduler::next_run_after(cadence("weekly", "07:30", wd), at(now), at(now)));
    };
    s += daily("2026-12-14T07:30:00Z") + "\n";                 // exactly the time: tomorrow
    s += daily("2026-12-14T07:29:59.900Z") + "\n";             // just before: today
    s += weekly(1, "2026-12-14T06:00:00Z") + "\n";             // Monday before the time: today
    s += weekly(1, "2026-12-14T08:00:00Z") + "\n";             // after it: next Monday
    s += weekly(0, "2026-12-14T08:00:00Z") + "\n";             // Sunday
    s += weekly(std::nullopt, "2026-12-14T08:00:00Z") + "\n";  // like daily
    // Seven is out of range and gives none; it is not taken as another name for Sunday.
    s += weekly(7, "2026-12-14T08:00:00Z") + "\n";
    return s;
  });
  EXPECT_EQ(out,
            "2026-12-15T07:30:00+00:00\n2026-12-14T07:30:00+00:00\n2026-12-14T07:30:00+00:00\n"
            "2026-12-21T07:30:00+00:00\n2026-12-20T07:30:00+00:00\n2026-12-15T07:30:00+00:00\nnone\n");
}

TEST(Cadence, DaylightSavingChangesInSeveralZones) {
  // Times are local to the zone, while now and expected are UTC. For Lord Howe in October, 02:10
  // is skipped on the 4th, so the 5th is taken: 02:10 at eleven hours ahead is 15:10 UTC on the
  // 4th.
  struct Case {
    const char* zone;
    const char* time;
    const char* now;
    const char* expected;
  } cases[] = {
      // Spring forward: 02:30 does not exist on 29 March, so the next day's occurrence is taken.
      {"Europe/Berlin", "02:30", "2026-03-28T12:00:00Z", "2026-03-30T00:30:00+00:00"},
      // Fall back: 02:30 happens twice on 25 October; the first (summer time) instant is taken.
      {"Europe/Berlin", "02:30", "2026-10-24T12:00:00Z", "2026-10-25T00:30:00+00:00"},
      {"Europe/Berlin", "07:00", "2026-07-01T04:00:00Z", "2026-07-01T05:00:00+00:00"},
      {"America/New_York", "02:15", "2026-03-07T12:00:00Z", "2026-03-09T06:15:00+00:00"},
      {"America/New_York", "01:30", "2026-10-31T12:00:00Z", "2026-11-01T05:30:00+00:00"},
      {"America/New_York", "07:30", "2026-06-01T12:00:00Z", "2026-06-02T11:30:00+00:00"},
      // Lord Howe Island moves its clocks by half an hour.
      {"Australia/Lord_Howe", "02:10", "2026-10-03T00:00:00Z", "2026-10-04T15:10:00+00:00"},
      {"Australia/Lord_Howe", "01:45", "2026-04-04T00:00:00Z", "2026-04-04T14:45:00+00:00"},
      {"UTC", "02:30", "2026-03-28T12:00:00Z", "2026-03-29T02:30:00+00:00"},
  };
  for (const auto& c : cases) {
    // Each row gets a child of its own, because the zone is set once per process before fn runs.
    auto out = in_zone(
        c.zone, [&c] { return show(scheduler::next_local_occurrence(c.time, std::nullopt, at(c.now))); });
    EXPECT_EQ(out, c.expected) << c.zone << " " << c.time << " from " << c.now;
  }
}

}  // namespace
