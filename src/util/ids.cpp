/*
 * Makes random identifiers, writes and reads timestamps, shortens text to its tail and finds a
 * name to show for this machine. Times are written in UTC with a numeric offset, a form the parser
 * here reads back. The machine's name comes from the environment first and from a child process
 * only when neither variable gives usable text; a fixed phrase stands in when nothing useful is
 * found.
 */
#include "util/ids.hpp"

// Boost.Process v2 calls Asio's throw_error without including it; with Asio compiled separately
// nothing else brings it in.
#include <boost/asio/detail/throw_error.hpp>
#include <boost/process/v2.hpp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "util/random.hpp"
#include "util/text.hpp"

namespace util {

std::string new_uuid() {
  unsigned char b[16];
  util::random_bytes(b, sizeof b);
  // Sets the version (4) and variant bits of a random UUID, leaving 122 bits random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 15]);
  }
  return s;
}

std::string new_id(std::string_view prefix) {
  std::string s(prefix);
  s.push_back('-');
  s += new_uuid();
  return s;
}

std::string format_iso(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns_total / 1'000'000'000;
  long long ns = ns_total % 1'000'000'000;
  // Division truncates towards zero, so a time before 1970 can leave a negative remainder. One
  // nanosecond before the epoch gives secs 0 and ns -1, which become -1 and 999999999, printed as
  // 23:59:59.999999999 of the day before.
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string s(buf, static_cast<std::size_t>(n));
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing, and is left out when
  // zero.
  if (ns != 0) {
    if (ns % 1'000'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%03lld", ns / 1'000'000);
    else if (ns % 1'000 == 0)
      n = std::snprintf(buf, sizeof buf, ".%06lld", ns / 1'000);
    else
      n = std::snprintf(buf, sizeof buf, ".%09lld", ns);
    s.append(buf, static_cast<std::size_t>(n));
  }
  s += "+00:00";
  return s;
}

std::string now_iso() { return format_iso(std::chrono::system_clock::now()); }

// Keeps at most the last max bytes and puts an ellipsis before them, whose three bytes come on top
// of max. The start moves forward past UTF-8 continuation bytes, so the tail doesn't begin in the
// middle of a character.
std::string tail_str(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t start = text.size() - max;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return "\xE2\x80\xA6" + std::string(text.substr(start));
}

// Checks the fixed-width date and time by position, then walks p over the optional fraction and
// the required zone; anything left after the zone refuses the text.
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view t) {
  // YYYY-MM-DD('T'|'t'|' ')HH:MM:SS(.frac)?(Z|z|(+|-)HH:MM)
  auto digits = [&](std::size_t pos, std::size_t n, int& out) {
    // The bounds check sits here, so callers may ask for digits past the end and simply get false.
    if (pos + n > t.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = t[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  };
  int Y, M, D, h, m, s;
  if (!digits(0, 4, Y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, M) || t[7] != '-' || !digits(8, 2, D))
    return std::nullopt;
  if (t[10] != 'T' && t[10] != 't' && t[10] != ' ') return std::nullopt;
  if (!digits(11, 2, h) || t[13] != ':' || !digits(14, 2, m) || t[16] != ':' || !digits(17, 2, s)) return std::nullopt;
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || s > 60) return std::nullopt;
  std::size_t p = 19;
  long long nanos = 0;
  if (p < t.size() && t[p] == '.') {
    ++p;
    std::size_t start = p;
    int count = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
      // Digits after the ninth are read but dropped, and shorter fractions are padded below: ".5"
      // becomes 500000000 nanoseconds.
      if (count < 9) nanos = nanos * 10 + (t[p] - '0');
      ++count;
      ++p;
    }
    if (p == start) return std::nullopt;
    for (; count < 9; ++count) nanos *= 10;
  }
  if (p >= t.size()) return std::nullopt;
  int offset = 0;
  if (t[p] == 'Z' || t[p] == 'z') {
    ++p;
  } else if (t[p] == '+' || t[p] == '-') {
    int oh, om;
    if (!digits(p + 1, 2, oh) || p + 3 >= t.size() || t[p + 3] != ':' || !digits(p + 4, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    // The offset is subtracted from the time further down: 12:00 at +02:00 gives 7200 seconds and
    // so 10:00 UTC.
    offset = (oh * 60 + om) * 60 * (t[p] == '-' ? -1 : 1);
    p += 6;
  } else {
    return std::nullopt;
  }
  if (p != t.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = Y - 1900;
  tm.tm_mon = M - 1;
  tm.tm_mday = D;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  // timegm rewrites tm in normal form, turning 31 February into a day in March, so the day is
  // compared afterwards.
  std::time_t secs = timegm(&tm);
  if (tm.tm_mday != D) return std::nullopt;  // 31 February and the like
  secs -= offset;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(secs) +
                                                                        std::chrono::nanoseconds(nanos)));
}

namespace {
// Set (even blank) and valid UTF-8 counts as found.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> computer_name_command() {
  // macOS names the machine through scutil; on Linux the same question goes to hostnamectl's
  // pretty name, and the command is skipped when it is not installed.
  namespace bp = boost::process::v2;
  try {
    boost::asio::io_context ctx;
    auto exe = bp::environment::find_executable("scutil");
    std::vector<std::string> args{"--get", "ComputerName"};
    if (exe.empty()) {
      exe = bp::environment::find_executable("hostnamectl");
      args = {"--pretty"};
    }
    if (exe.empty()) return std::nullopt;
    boost::asio::readable_pipe out(ctx);
    bp::process proc(ctx, exe, args, bp::process_stdio{{}, out, {}});
    std::string data;
    boost::system::error_code ec;
    // Reads until the pipe reports an error, end of file included, and only then waits: a child
    // blocked on a full pipe would never exit.
    for (;;) {
      char buf[512];
      std::size_t n = out.read_some(boost::asio::buffer(buf), ec);
      data.append(buf, n);
      if (ec) break;
    }
    if (proc.wait() != 0) return std::nullopt;
    return lossy_utf8(data);
  } catch (...) {
    return std::nullopt;
  }
}
}  // namespace

// A variable that is set but blank ends the search, so a blank HOSTNAME gives the fixed phrase
// without trying COMPUTERNAME or the command.
std::string hostname_for_display() {
  std::optional<std::string> found = env_text("HOSTNAME");
  if (!found) found = env_text("COMPUTERNAME");
  if (!found) found = computer_name_command();
  if (!found) return "a teammate's machine";
  std::string v = trim_ascii_ws(*found);
  if (v.empty() || v == "localhost" || v == "(none)") return "a teammate's machine";
  return v;
}

}  // namespace util
