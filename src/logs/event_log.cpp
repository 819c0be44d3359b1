/*
 * Keeps an append-only event log, one JSON-lines file per UTC month, and answers filtered, paged
 * and incremental reads of it. Writing starts in log_event, which stamps the entry and spawns
 * write_and_dispatch; that appends the line on a dedicated thread and then calls the host's
 * after_logged hook. Listing goes through list_log_events, which narrows members to their granted
 * servers and runs read_filtered on the blocking pool. Month files are taken newest first and
 * their lines from the end, so append order decides the listing order within a file. The append
 * mutex and the in-flight counter live in Host.
 */
#include "logs/event_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "util/ids.hpp"
#include "util/text.hpp"

namespace logs {

namespace fs = std::filesystem;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end and January and February
  // belong to the year before. For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil. Day 0 becomes 719468, era 4 and doe 135080, then yoe 369 and doy
// 306; mp 10 turns into month 1, and the last line moves the year from 1969 to 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Reads exactly n decimal digits. It checks the length itself, so callers may pass a position past
// the end, and it leaves out untouched on failure.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

std::pair<int, unsigned> current_utc_year_month() {
  auto days =
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch().count();
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return {static_cast<int>(y), m};
}

bool is_leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// Checks the whole timestamp strictly, then shifts it to UTC, because the offset can change the
// month: 2024-01-01T00:30:00+01:00 is 23:30 on 31 December in UTC and yields {2023, 12}. Anything
// malformed yields nullopt.
std::optional<std::pair<int, unsigned>> utc_year_month(std::string_view ts) {
  // full-date "T" partial-time [frac] offset, as RFC 3339 defines it.
  int year, mon, day, hh, mm, ss;
  // The size test must come before the fixed positions are indexed. Twenty characters is the
  // shortest valid form: nineteen for date and time and one for the "Z".
  if (!digits(ts, 0, 4, year) || ts.size() < 20 || ts[4] != '-' || !digits(ts, 5, 2, mon) || ts[7] != '-' ||
      !digits(ts, 8, 2, day))
    return std::nullopt;
  if (ts[10] != 'T' && ts[10] != 't' && ts[10] != ' ') return std::nullopt;
  if (!digits(ts, 11, 2, hh) || ts[13] != ':' || !digits(ts, 14, 2, mm) || ts[16] != ':' ||
      !digits(ts, 17, 2, ss))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mon < 1 || mon > 12 || day < 1) return std::nullopt;
  if (day > kDays[mon - 1] + (mon == 2 && is_leap(year) ? 1 : 0)) return std::nullopt;
  // A second of 60 is accepted for leap seconds; it does not enter the minute arithmetic below.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  std::size_t p = 19;
  if (p < ts.size() && ts[p] == '.') {
    ++p;
    std::size_t start = p;
    while (p < ts.size() && ts[p] >= '0' && ts[p] <= '9') ++p;
    // A point must be followed by at least one digit.
    if (p == start) return std::nullopt;
  }
  if (p >= ts.size()) return std::nullopt;
  int offset_min = 0;
  if (ts[p] == 'Z' || ts[p] == 'z') {
    ++p;
  } else if (ts[p] == '+' || ts[p] == '-') {
    int oh, om;
    if (!digits(ts, p + 1, 2, oh) || p + 3 >= ts.size() || ts[p + 3] != ':' || !digits(ts, p + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    // Signed minutes ahead of UTC, subtracted below: "+01:00" gives 60 and "-05:30" gives -330.
    offset_min = (oh * 60 + om) * (ts[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  // Trailing characters make the timestamp invalid.
  if (p != ts.size()) return std::nullopt;
  // Minutes since the epoch in UTC; a leap second stays in its minute.
  std::int64_t minutes = days_from_civil(year, mon, day) * 1440 + hh * 60 + mm - offset_min;
  // Rounds down for times before 1970 too: minute -1 gives -((1 + 1439) / 1440) = -1, the last day
  // of 1969, where plain division would give 0.
  std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  std::int64_t y;
  unsigned m, d;
  civil_from_days(days, y, m, d);
  return std::pair<int, unsigned>{static_cast<int>(y), m};
}

// The event's own time picks the file, so an entry written just after midnight still goes to the
// month it is stamped with. An unreadable timestamp falls back to the current UTC month.
std::string month_file_name(const AppEvent& event) {
  auto ym = utc_year_month(event.ts);
  auto [y, m] = ym ? *ym : current_utc_year_month();
  return fmt::format("events-{:04}-{:02}.jsonl", y, m);
}

std::optional<fs::path> logs_dir(Host& app) {
  auto dir = app.data_dir();
  if (!dir) return std::nullopt;
  return *dir / "logs";
}

// Appends one event as one line and creates the folder if needed. The mutex is optional: a caller
// that passes null must keep appends from overlapping itself.
util::Result<void> append_event(const fs::path& dir, const AppEvent& event, std::mutex* serialise) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // Create missing parents; the log folder itself is private to the user.
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (ec) return util::fail(ec.message());
    // EEXIST is not a failure, since another writer may have created the folder in the meantime.
    // The check that follows catches the other case, a plain file of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return util::fail(std::strerror(errno));
    if (!fs::is_directory(dir, ec)) return util::fail(ec ? ec.message() : std::strerror(ENOTDIR));
  }
  std::string line = rec::to_compact(event);
  line.push_back('\n');
  const fs::path file = dir / month_file_name(event);

  std::unique_lock<std::mutex> guard;
  // Held from the open to the return, because a line may need more than one write and a second
  // writer in between would split it.
  if (serialise) guard = std::unique_lock<std::mutex>(*serialise);
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return util::fail(std::strerror(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < line.size()) {
    // A write may take only part of the line, so the loop goes on from done; an interrupted call
    // is simply repeated.
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a late write error. It counts only if no earlier error was seen, so the
  // first cause is the one returned.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return util::fail(std::strerror(err));
  return {};
}

// The default hook does nothing; a host overrides it to act on an entry once the append has been
// attempted.
util::Task<void> Host::after_logged(std::shared_ptr<Host>, AppEvent) {
  co_return;
}

namespace {
// Appends are short and one at a time (the append mutex): a thread of their own keeps the log, and
// the alerts that follow each entry, going while the shared blocking pool is taken by long calls.
util::asio::thread_pool& append_pool() {
  static util::asio::thread_pool pool(1);
  return pool;
}
}  // namespace

// Does the slow half of log_event. Failures end up on stderr rather than in the log, because
// logging them would start another append that could fail in the same way.
util::Task<void> write_and_dispatch(std::shared_ptr<Host> app, AppEvent event) {
  struct InFlight {
    // Undoes the increment made in log_event on every way out, exceptions included. The reference
    // stays valid because the app parameter outlives this local.
    Host& h;
    ~InFlight() { h.log_tasks_in_flight.fetch_sub(1); }
  } in_flight{*app};
  try {
    auto dir = logs_dir(*app);
    if (!dir) {
      std::cerr << "logs: could not resolve app data dir\n";
    } else {
      // Captures stay references into this frame, which outlives the blocking call.
      std::mutex* m = &app->log_append_mutex;
      const fs::path& d = *dir;
      auto r = co_await util::blocking_on(append_pool(), [&d, &event, m] { return append_event(d, event, m); });
      if (!r) std::cerr << "logs: append failed: " << r.error().message << "\n";
    }
    // Reached even when the folder was not resolved or the append failed, so alerts do not depend
    // on the disk.
    co_await app->after_logged(app, std::move(event));
  } catch (const std::exception& e) {
    std::cerr << "logs: event task failed: " << e.what() << "\n";
  }
}

// Returns without waiting for the write. The id and time are set here, so the timestamp tells when
// the event was logged, not when it reached the file.
void log_event(std::shared_ptr<Host> app, std::string category, std::string severity, std::string title,
               std::string body, std::optional<Meta> meta) {
  AppEvent ev{util::new_id("evt"), util::now_iso(), std::move(category), std::move(severity),
              std::move(title),    std::move(body), std::move(meta)};
  // Counted before the spawn, so there is no moment at which the task exists but the counter
  // misses it.
  app->log_tasks_in_flight.fetch_add(1);
  // Fetched first because app is moved in the next statement, and the order in which call
  // arguments are evaluated is not fixed.
  auto ex = app->executor();
  util::asio::co_spawn(ex, write_and_dispatch(std::move(app), std::move(ev)), util::asio::detached);
}

namespace {

std::optional<std::string> read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string s;
  std::error_code ec;
  // The size only saves reallocations; if it cannot be read, the file is still read in full.
  auto size = fs::file_size(p, ec);
  if (!ec) s.reserve(size);
  s.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  if (f.bad()) return std::nullopt;
  return s;
}

}  // namespace

namespace {
// The month files of the folder, newest first.
std::vector<std::string> month_files_newest_first(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return names;
  for (; it != end; it.increment(ec)) {
    // An error in mid-listing ends the walk but keeps the names found so far.
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!util::is_valid_utf8(name)) continue;
    if (name.starts_with("events-") && name.ends_with(".jsonl")) names.push_back(std::move(name));
  }
  // The year and month are zero-padded, so descending text order is also date order:
  // "events-2024-10" comes before "events-2024-09".
  std::stable_sort(names.begin(), names.end(), std::greater<>());
  return names;
}
}  // namespace

// Loads the whole log into memory, unlike read_filtered. A file that cannot be read or is not
// valid UTF-8 is skipped whole, while a line that does not parse is dropped on its own.
std::vector<AppEvent> read_all_events_newest_first(const fs::path& dir) {
  std::vector<AppEvent> out;
  for (const auto& name : month_files_newest_first(dir)) {
    auto text = read_whole(dir / name);
    if (!text || !util::is_valid_utf8(*text)) continue;
    std::vector<AppEvent> file_events;
    std::string_view rest(*text);
    while (!rest.empty()) {
      std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      // A last line without a line feed is still taken; rest then becomes empty and the loop ends.
      rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      auto ev = rec::from_text<AppEvent>(line);
      if (ev) file_events.push_back(std::move(*ev));
    }
    // Lines are stored oldest first, so each file's events are added in reverse.
    out.insert(out.end(), std::make_move_iterator(file_events.rbegin()),
               std::make_move_iterator(file_events.rend()));
  }
  return out;
}

namespace {
// Gives a metadata value only if it is a string; a missing entry and one of another type both
// count as absent.
std::optional<std::string> meta_string(const AppEvent& e, const char* key) {
  if (!e.meta) return std::nullopt;
  auto it = e.meta->find(key);
  if (it == e.meta->end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The needle must already be lowered; only the text is folded here.
bool contains_lowered(std::string_view text, const std::string& needle_lower) {
  if (is_ascii(text)) {
    // ASCII text lowers byte by byte; a non-ASCII needle can still never match it.
    auto it = std::search(text.begin(), text.end(), needle_lower.begin(), needle_lower.end(),
                          [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
    // With empty text std::search returns the end even for an empty needle, hence the second test.
    return it != text.end() || needle_lower.empty();
  }
  return lower_utf8(text).find(needle_lower) != std::string::npos;
}
}  // namespace

// ASCII text takes the cheap path; other text goes through ICU, whose lowering can change the byte
// length, so offsets into the result do not fit the original.
std::string lower_utf8(std::string_view text) {
  if (is_ascii(text)) return lower_ascii(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::optional<std::string> event_user(const AppEvent& event) {
  return meta_string(event, "user");
}
std::optional<std::string> event_server(const AppEvent& event) {
  return meta_string(event, "serverId");
}

// Prepares the parts that would otherwise be recomputed for each event. An empty search string
// counts as no search.
FilterTest::FilterTest(const EventFilter& filter) : filter_(filter) {
  min_rank_ = filter.min_severity ? severity_rank(*filter.min_severity) : 0;
  if (filter.search && !filter.search->empty()) search_ = lower_utf8(*filter.search);
}

// All conditions must hold, and an unset or empty one restricts nothing.
bool FilterTest::operator()(const AppEvent& e) const {
  if (!filter_.categories.empty() &&
      std::find(filter_.categories.begin(), filter_.categories.end(), e.category) == filter_.categories.end())
    return false;
  if (severity_rank(e.severity) < min_rank_) return false;
  if (filter_.user && !filter_.user->empty()) {
    auto u = event_user(e);
    // "local" selects the events that carry no user, so it tests for absence instead of comparing
    // names.
    if (*filter_.user == "local") {
      if (u) return false;
    } else if (!u || *u != *filter_.user) {
      return false;
    }
  }
  if (filter_.server_id && !filter_.server_id->empty()) {
    auto s = event_server(e);
    if (!s || *s != *filter_.server_id) return false;
  }
  if (search_) {
    if (!contains_lowered(e.title, *search_) && !contains_lowered(e.body, *search_)) return false;
  }
  return true;
}

// Filters first and pages afterwards, so total counts all matches. With 250 matches, offset 200
// and limit 100, the page holds 50 events and total is 250. The input order is kept.
FilteredPage apply_filter(std::vector<AppEvent> events, const EventFilter& filter,
                          const std::function<bool(const AppEvent&)>& narrow) {
  FilterTest test(filter);
  auto keep_end = std::remove_if(events.begin(), events.end(),
                                 [&](const AppEvent& e) { return !test(e) || (narrow && !narrow(e)); });
  events.erase(keep_end, events.end());
  FilteredPage page;
  page.total = static_cast<std::uint32_t>(std::min<std::size_t>(events.size(), UINT32_MAX));
  std::size_t offset = filter.offset.value_or(0);
  std::size_t limit = filter.limit.value_or(100);
  // An offset past the end gives an empty page with the true total, and keeps the erase below
  // within range.
  if (offset >= events.size()) {
    events.clear();
  } else {
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(offset));
    if (events.size() > limit) events.resize(limit);
  }
  page.events = std::move(events);
  return page;
}

namespace {

// Whether the line holds a backslash (an escape: its raw text may spell a value differently) and
// whether it is plain ASCII, eight bytes at a time.
struct LineShape {
  bool escapes = false;
  bool ascii = true;
};

// Gathers the high bits of all bytes in bits and the traces of backslashes in slash, and judges
// both only once at the end.
LineShape shape_of(std::string_view line) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  constexpr std::uint64_t kBackslashes = 0x5Cull * kOnes;
  const char* p = line.data();
  const char* const e = p + line.size();
  std::uint64_t bits = 0, slash = 0;
  for (; e - p >= 8; p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    bits |= w;
    // A backslash becomes a zero byte in x. Subtracting one from each byte then sets its high bit,
    // and ~x confirms it: 0x00 gives 0xFF & 0xFF & 0x80 = 0x80. A borrow can mark a neighbour too,
    // but only where a real zero exists, and only zero or nonzero is used.
    const std::uint64_t x = w ^ kBackslashes;
    slash |= (x - kOnes) & ~x & kHighs;
  }
  for (; p < e; ++p) {
    bits |= static_cast<unsigned char>(*p);
    if (*p == '\\') slash = 1;
  }
  return LineShape{slash != 0, (bits & kHighs) == 0};
}

// The JSON text of a string value written without escapes, or nullopt when it would need one.
std::optional<std::string> plain_quoted(std::string_view v) {
  for (char c : v)
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  return "\"" + std::string(v) + "\"";
}

// Decides from a line's raw text that its event cannot pass the filter. It refuses a line only
// when that is certain: a line without escapes spells each string value as it is, so a field equal
// to a term shows the quoted term; and in a plain-ASCII line title and body lower byte by byte, so
// a search hit in either shows as a hit in the line. Every other line is parsed in full.
class LineGate {
 public:
  // Turns the filter into groups of quoted terms. A line must show at least one term of every
  // group, so values of one field are alternatives while different fields add up.
  explicit LineGate(const EventFilter& f) {
    auto group = [this](const std::vector<std::string>& values) {
      std::vector<std::string> terms;
      for (const auto& v : values) {
        auto q = plain_quoted(v);
        if (!q) return;  // a value the raw text may spell with escapes: nothing can be ruled out
        terms.push_back(std::move(*q));
      }
      if (!terms.empty()) groups_.push_back(std::move(terms));
    };
    if (!f.categories.empty()) group(f.categories);
    // The lowest rank adds no group, since it excludes nothing.
    const int rank = f.min_severity ? severity_rank(*f.min_severity) : 0;
    if (rank == 2) group({"error"});
    if (rank == 1) group({"warn", "error"});
    // "local" looks for events without a user, which no term in the text could prove, so it is
    // left to FilterTest.
    if (f.user && !f.user->empty() && *f.user != "local") group({*f.user});
    if (f.server_id && !f.server_id->empty()) group({*f.server_id});
    if (f.search && !f.search->empty()) {
      needle_ = lower_utf8(*f.search);
      const std::size_t m = needle_.size();
      for (auto& s : shift_) s = m;
      // For "disk" the shifts are d 3, i 2 and s 1, and 4 for other bytes. The last byte is left
      // out of the loop, as it would get a shift of 0 and the search would stand still.
      for (std::size_t i = 0; i + 1 < m; ++i) shift_[static_cast<unsigned char>(needle_[i])] = m - 1 - i;
    }
  }

  // True means only that the line must be parsed. A term may stand in another field, such as a
  // category name inside the body, and FilterTest then has the last word.
  bool may_pass(std::string_view line, LineShape shape) const {
    if (shape.escapes) return true;
    for (const auto& terms : groups_) {
      bool any = false;
      for (const auto& t : terms)
        if (line.find(t) != std::string_view::npos) {
          any = true;
          break;
        }
      if (!any) return false;
    }
    // Lines with non-ASCII bytes skip this test, because full lowering can produce a match that
    // folding byte by byte would miss.
    if (!needle_.empty() && shape.ascii && !contains_folded(line)) return false;
    return true;
  }

 private:
  static unsigned char fold(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
  }
  // Horspool search of the lowered needle in text lowered byte by byte.
  bool contains_folded(std::string_view text) const {
    const std::size_t m = needle_.size(), n = text.size();
    // The needle is not empty here, as may_pass checks that first; otherwise m - 1 below would
    // wrap around.
    if (m > n) return false;
    for (std::size_t i = 0; i + m <= n;) {
      std::size_t j = m - 1;
      while (fold(text[i + j]) == static_cast<unsigned char>(needle_[j])) {
        if (j == 0) return true;
        --j;
      }
      // Shifts by the text byte under the needle's last position. Looking for "disk" in "the
      // disk", the first window ends in a space, so the search jumps 4 and matches at once.
      i += shift_[fold(text[i + m - 1])];
    }
    return false;
  }

  std::vector<std::vector<std::string>> groups_;  // each: at least one of these must appear
  std::string needle_;
  std::array<std::size_t, 256> shift_{};
};

// Reads up to len bytes at off and appends them; false on a read error.
bool append_at(int fd, std::uint64_t off, std::size_t len, std::string& out) {
  const std::size_t base = out.size();
  out.resize(base + len);
  std::size_t done = 0;
  while (done < len) {
    // pread takes its own offset and leaves the file position alone, so several blocks can read
    // through one descriptor at the same time.
    ssize_t n = ::pread(fd, out.data() + base + done, len - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      out.resize(base + done);
      return false;
    }
    // End of file is not an error: out is just shorter than asked, and callers must check its
    // size.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(base + done);
  return true;
}

// One block of a month file: the lines that start in [begin, end) of its first `size` bytes.
struct Block {
  std::uint64_t begin = 0, end = 0;
  std::string bytes;           // the file from `from` on
  std::uint64_t from = 0;
  std::vector<std::pair<std::size_t, std::size_t>> hits;  // offset and length in bytes, in file order
  bool unreadable = false;     // a read error or invalid UTF-8: the whole file is skipped
  // Carries an exception from a worker to the calling thread; one that escaped a thread function
  // would end the program.
  std::exception_ptr error;
};

// Finds the matching lines of one block and records where they are. It may run beside other blocks
// of the same file, so gate, test and narrow are used from several threads at once and must not
// change shared data.
void scan_block(int fd, std::uint64_t size, Block& b, const LineGate& gate, const FilterTest& test,
                const std::function<bool(const AppEvent&)>& narrow, const std::atomic<bool>& give_up) {
  try {
    // Starts one byte early to see whether a line begins exactly at begin. In "ab\ncd\n" with
    // begin 3, the byte at 2 is a line feed, so "cd" belongs to this block; without that byte, the
    // search would run past it.
    b.from = b.begin == 0 ? 0 : b.begin - 1;
    b.bytes.reserve(static_cast<std::size_t>(b.end - b.from) + 65536);
    if (!append_at(fd, b.from, static_cast<std::size_t>(b.end - b.from), b.bytes) ||
        b.bytes.size() != b.end - b.from) {
      b.unreadable = true;
      return;
    }
    // A line starts at 0 and after every line feed; this block owns those that start before `end`.
    std::size_t pos = 0;
    if (b.begin > 0) {
      std::size_t nl = b.bytes.find('\n');
      // No line feed means that the whole block lies inside a line that an earlier block owns.
      if (nl == std::string::npos) return;
      pos = nl + 1;
    }
    const std::size_t owned_end = static_cast<std::size_t>(b.end - b.from);
    std::size_t searched = pos;
    while (pos < owned_end) {
      // Another block has failed, so the file will be skipped and further work is wasted. A late
      // view of the flag costs only time.
      if (give_up.load(std::memory_order_relaxed)) return;
      std::size_t nl = b.bytes.find('\n', searched);
      while (nl == std::string::npos && b.from + b.bytes.size() < size) {
        // The last line runs past the block: read on until its end.
        searched = b.bytes.size();
        const std::uint64_t at = b.from + b.bytes.size();
        // Reads on in steps of at most 65536 bytes and not past size, so bytes appended later stay
        // out. No progress means that the file has become shorter, and it is then given up.
        if (!append_at(fd, at, static_cast<std::size_t>(std::min<std::uint64_t>(size - at, 65536)), b.bytes) ||
            b.from + b.bytes.size() == at) {
          b.unreadable = true;
          return;
        }
        nl = b.bytes.find('\n', searched);
      }
      // Without a line feed the line ends with the file, since the loop above has read up to size.
      const std::size_t stop = nl == std::string::npos ? b.bytes.size() : nl;
      std::string_view line(b.bytes.data() + pos, stop - pos);
      const std::size_t start = pos;
      pos = stop + 1;
      searched = pos;
      const LineShape shape = shape_of(line);
      // Pure ASCII is valid UTF-8, so only other lines need the full check. It comes before the
      // gate, so a bad line counts even if the filter would reject it.
      if (!shape.ascii && !util::is_valid_utf8(line)) {
        b.unreadable = true;
        return;
      }
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || !gate.may_pass(line, shape)) continue;
      auto ev = rec::from_text<AppEvent>(line);
      // Only the position is kept, so a large file with many hits does not hold a parsed event for
      // each; read_filtered parses the few that land on the page.
      if (ev && test(*ev) && (!narrow || narrow(*ev))) b.hits.emplace_back(start, line.size());
    }
  } catch (...) {
    b.error = std::current_exception();
  }
}

}  // namespace

// Gives the page and total of a filtered listing, scanning each file in parallel blocks. The
// narrow callback may be called from several threads at once. A max_blocks of 0 lets the hardware
// decide.
FilteredPage read_filtered(const fs::path& dir, const EventFilter& filter,
                           const std::function<bool(const AppEvent&)>& narrow, std::uint64_t min_block_bytes,
                           unsigned max_blocks) {
  const FilterTest test(filter);
  const LineGate gate(filter);
  const std::uint64_t offset = filter.offset.value_or(0);
  const std::uint64_t limit = filter.limit.value_or(100);
  // hardware_concurrency may return 0 when the number is unknown; the clamp then gives 1.
  const unsigned cores = max_blocks ? max_blocks : std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  // Keeps a minimum of 0 from causing a division by zero below.
  const std::uint64_t min_block = std::max<std::uint64_t>(min_block_bytes, 1);
  FilteredPage page;
  std::uint64_t total = 0;
  for (const auto& name : month_files_newest_first(dir)) {
    const fs::path file = dir / name;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
      ::close(fd);
      continue;
    }
    // Lines appended after this point belong to the next read, as with a whole-file read.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Small files stay in one block: with a minimum of 4 MiB, a 10 MiB file gets 10 / 4 = 2
    // blocks, if at least two are allowed.
    const unsigned n = static_cast<unsigned>(std::clamp<std::uint64_t>(size / min_block, 1, cores));
    std::vector<Block> blocks(n);
    for (unsigned i = 0; i < n; ++i) {
      // Both ends use the same formula, so blocks meet without gap or overlap: size 10 in 3 blocks
      // gives [0,3), [3,6) and [6,10).
      blocks[i].begin = size * i / n;
      blocks[i].end = size * (i + 1) / n;
    }
    std::atomic<bool> give_up{false};
    auto run = [&](Block& b) {
      scan_block(fd, size, b, gate, test, narrow, give_up);
      if (b.unreadable || b.error) give_up.store(true);
    };
    {
      // The threads join when this scope closes, so none of them uses the descriptor or the blocks
      // after that. The calling thread takes block 0 itself.
      std::vector<std::jthread> workers;
      for (unsigned i = 1; i < n; ++i) workers.emplace_back([&, i] { run(blocks[i]); });
      run(blocks[0]);
    }
    ::close(fd);
    bool skip = false;
    for (auto& b : blocks) {
      // An exception ends the whole listing, while an unreadable block drops only its own file.
      if (b.error) std::rethrow_exception(b.error);
      skip = skip || b.unreadable;
    }
    if (skip) continue;
    std::size_t count = 0;
    for (auto& b : blocks) count += b.hits.size();
    // Newest first: the file's last hit has index `total` in the whole listing.
    const std::uint64_t first = std::max(offset, total);
    // Cuts the wanted page down to this file's share. With offset 2, limit 3 and a first file of 4
    // hits, that file gives indexes 2 and 3; the next file starts at total 4 and gives only index
    // 4.
    const std::uint64_t last = std::min<std::uint64_t>(offset + limit, total + count);
    for (std::uint64_t g = first; g < last; ++g) {
      // Counts back from the file's newest hit, then walks the blocks to find the one holding it.
      // With 4 hits, index 2 is hit 1 in file order.
      std::size_t k = count - 1 - static_cast<std::size_t>(g - total);  // index in file order
      std::size_t bi = 0;
      while (k >= blocks[bi].hits.size()) k -= blocks[bi++].hits.size();
      const auto [at, len] = blocks[bi].hits[k];
      auto ev = rec::from_text<AppEvent>(std::string_view(blocks[bi].bytes).substr(at, len));
      if (ev) page.events.push_back(std::move(*ev));
    }
    // Counting goes on after the page is full, so total covers all files that could be read.
    total += count;
  }
  page.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
  return page;
}

// Returns events strictly later than the cursor, oldest first; an empty cursor takes all. Times
// are compared as text, which is right only while they share one format and offset. The limit is
// applied after sorting, so it keeps the oldest.
std::vector<AppEvent> events_since(Host& app, std::string_view cursor, std::size_t limit) {
  auto dir = logs_dir(app);
  if (!dir) return {};
  auto all = read_all_events_newest_first(*dir);
  std::vector<AppEvent> kept;
  for (auto& e : all)
    if (cursor.empty() || std::string_view(e.ts) > cursor) kept.push_back(std::move(e));
  std::stable_sort(kept.begin(), kept.end(),
                   [](const AppEvent& a, const AppEvent& b) { return a.ts < b.ts; });
  if (kept.size() > limit) kept.resize(limit);
  return kept;
}

// Administrators see everything that matches. For a member the granted servers are collected first
// and then applied inside the read.
util::Task<util::Result<EventPage>> list_log_events(std::shared_ptr<Host> app, EventFilter filter,
                                                    Viewer viewer) {
  const bool member = !viewer.admin;
  std::set<std::string> allowed;
  if (member) {
    auto guard = co_await app->store_lock().lock();
    // Without this callback the set stays empty, so the member sees no events at all.
    if (viewer.allowed_servers) {
      for (auto& id : viewer.allowed_servers(*app)) allowed.insert(std::move(id));
    }
    guard.release();
    // Asking for a server outside the grants is refused with a message, where narrowing alone
    // would show an empty list.
    if (filter.server_id && !filter.server_id->empty() && !allowed.contains(*filter.server_id))
      co_return util::fail("Log access has not been granted for this server");
  }
  auto dir = logs_dir(*app);
  if (!dir) co_return util::fail("could not resolve app data dir");
  const fs::path& d = *dir;
  std::function<bool(const AppEvent&)> narrow;
  if (member) {
    // A member sees only events of servers granted to them; narrowing before paging keeps pages
    // full and the total honest.
    narrow = [&allowed](const AppEvent& e) {
      auto s = event_server(e);
      // Events without a server id are hidden from members as well.
      return s && allowed.contains(*s);
    };
  }
  const EventFilter& f = filter;
  // The references point into this frame, which stays suspended until the read has finished. The
  // store lock is not needed for reading files.
  auto page = co_await util::blocking([&d, &f, &narrow] { return read_filtered(d, f, narrow); });
  EventPage out;
  out.events = std::move(page.events);
  out.total = page.total;
  {
    auto guard = co_await app->store_lock().lock();
    out.retention_months = app->log_retention_months();
  }
  co_return out;
}

}  // namespace logs
