/*
 * Deletes month files of the event log once their age in months reaches the stored retention. A
 * detached loop runs the purge periodically and a command runs it on demand; both read the window
 * under the store lock, then scan the folder in a blocking job. Another command changes the
 * window, which takes effect at the next purge.
 */
#include "logs/retention.hpp"

#include <charconv>
#include <ctime>
#include <iostream>

#include "logs/event_log.hpp"
#include "util/text.hpp"

namespace logs {

namespace fs = std::filesystem;

namespace {

template <class T>
std::optional<T> parse_int(std::string_view s, bool allow_minus) {
  // An optional sign, then digits only.
  if (!s.empty() && (s.front() == '+' || (allow_minus && s.front() == '-'))) {
    // from_chars does not accept a plus sign, so it is removed first.
    if (s.front() == '+') s.remove_prefix(1);
  }
  std::string_view digits = !s.empty() && s.front() == '-' ? s.substr(1) : s;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Trailing characters and values too large for T are refused, so 11x gives nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::pair<int, unsigned> utc_now_year_month() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1)};
}

}  // namespace

// Returns how many files were deleted; a folder that cannot be opened counts as 0.
std::uint32_t purge_dir(const fs::path& dir, int year, unsigned month, std::uint32_t months) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return 0;
  std::uint32_t removed = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string stem = it->path().stem().string();
    if (stem.empty() || !util::is_valid_utf8(stem) || !stem.starts_with("events-")) continue;
    std::string_view rest = std::string_view(stem).substr(7);
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) continue;
    auto y = parse_int<std::int32_t>(rest.substr(0, dash), true);
    auto m = parse_int<std::uint32_t>(rest.substr(dash + 1), false);
    if (!y || !m) continue;
    // Signed 32-bit arithmetic with wrap-around, as the age is defined on 32-bit numbers.
    auto age = static_cast<std::int32_t>(static_cast<std::uint32_t>(year) * 12u + month -
                                         (static_cast<std::uint32_t>(*y) * 12u + *m));
    // In February 2025 with months 3, November 2024 has age 24302 - 24299 = 3 and goes, while
    // December has age 2 and stays. Both sides are widened so that the negative age of a future
    // month stays negative instead of turning into a huge unsigned number.
    if (static_cast<std::int64_t>(age) >= static_cast<std::int64_t>(months)) {
      std::error_code rm;
      if (fs::remove(it->path(), rm) && !rm) ++removed;
    }
  }
  return removed;
}

util::Task<std::uint32_t> purge(std::shared_ptr<Host> app) {
  auto dir = logs_dir(*app);
  if (!dir) co_return 0;
  std::uint32_t window;
  {
    // The guard's scope ends before the folder scan, so slow disk work does not hold up other
    // users of the store.
    auto guard = co_await app->store_lock().lock();
    window = app->log_retention_months();
  }
  auto [y, m] = utc_now_year_month();
  const fs::path& d = *dir;
  int year = y;
  unsigned month = m;
  co_return co_await util::blocking([&d, year, month, window] { return purge_dir(d, year, month, window); });
}

void spawn(std::shared_ptr<Host> app, std::chrono::steady_clock::duration period) {
  auto ex = app->executor();
  util::asio::co_spawn(
      ex,
      [app = std::move(app), period]() -> util::Task<void> {
        util::asio::steady_timer timer(co_await util::asio::this_coro::executor);
        // The first purge is due at once. Later ones are counted from the planned time, so the
        // length of a purge does not shift the schedule.
        auto next = std::chrono::steady_clock::now();
        for (;;) {
          timer.expires_at(next);
          co_await timer.async_wait(util::asio::use_awaitable);
          next += period;
          // An exception caught here is logged and the loop goes on to the next period.
          try {
            auto n = co_await purge(app);
            if (n > 0) std::cerr << "logs: purge removed " << n << " old log file(s)\n";
          } catch (const std::exception& e) {
            std::cerr << "logs: purge failed: " << e.what() << "\n";
          }
        }
      },
      util::asio::detached);
}

util::Task<util::Result<std::uint32_t>> purge_log_events(std::shared_ptr<Host> app) {
  co_return co_await purge(app);
}

util::Task<util::Result<void>> set_log_retention(std::shared_ptr<Host> app, std::uint32_t months) {
  // Zero is refused because the current month, at age 0, would then be deleted too.
  if (months == 0 || months > 24) co_return util::fail("retention must be between 1 and 24 months");
  // Held until the save is done, since both the setting and save_store need the lock.
  auto guard = co_await app->store_lock().lock();
  app->log_retention_months() = months;
  BV_CO_TRY_VOID(app->save_store());
  co_return util::Result<void>{};
}

}  // namespace logs
