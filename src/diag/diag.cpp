/*
 * Runs diagnostics for a server: a ping from the local machine, and CPU, RAM, disk and database
 * tests over SSH. The main command of a test runs under a time limit; its text output goes through
 * the small parsers, and the caller gets a model record or a sentence saying what failed.
 * guard_start and guard_end track busy servers behind one lock, but the test functions don't call
 * them, so that is up to the caller. Severity, summary and logging are likewise separate steps.
 * Load scores are decimal megabytes per second.
 */
#include "diag/diag.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ssh/exec.hpp"
#include "util/ids.hpp"
#include "util/log_hook.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

// Handed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace diag {

namespace {

using Clock = std::chrono::steady_clock;

// The floor of one millisecond keeps divisions such as data_mb / s finite when a command returns
// almost at once.
double seconds_since(Clock::time_point t0) {
  return std::max(std::chrono::duration<double>(Clock::now() - t0).count(), 0.001);
}

std::uint64_t ms_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Wording for error texts: "Some(1)" for a known exit status, "None" when there was none.
std::string status_text(const std::optional<std::uint32_t>& s) {
  return s ? fmt::format("Some({})", *s) : std::string("None");
}

// Splits on newlines and drops one trailing carriage return per line, so "a\r\nb\n" gives "a", "b"
// and a final "". The views point into text, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  // The comparison includes the end position, which is what yields the empty last line after a
  // final newline and one empty line for empty text.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

// Keeps empty fields and returns at least one element, so callers may use back() on the result.
// The views borrow from s.
std::vector<std::string_view> split_on(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t c = s.find(sep, pos);
    out.push_back(s.substr(pos, c == std::string_view::npos ? std::string_view::npos : c - pos));
    if (c == std::string_view::npos) break;
    pos = c + 1;
  }
  return out;
}

// Accepts the whole string or nothing: "+5" gives 5, while "5x", "-5", "" and a value too large
// for U give nullopt.
template <class U>
std::optional<U> read_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0]))) return std::nullopt;
  U v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal number: optional sign, digits with an optional point and exponent; nothing else.
std::optional<double> read_decimal(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // from_chars would also accept words such as "inf" and "nan"; asking for a digit or a point
  // first keeps them out, along with a second sign.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return neg ? -v : v;
}

// Collects the whole numbers of a line whatever the words between them say, so it doesn't depend
// on the language of the output. "Sent = 4, Received = 3, Lost = 1 (25% loss)" gives 4, 3, 1, 25.
// A run that doesn't fit 32 bits is left out.
std::vector<std::uint32_t> digit_runs(std::string_view line) {
  std::vector<std::uint32_t> out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < line.size() && std::isdigit(static_cast<unsigned char>(line[j]))) ++j;
    if (auto v = read_unsigned<std::uint32_t>(line.substr(i, j - i))) out.push_back(*v);
    i = j;
  }
  return out;
}

std::size_t count_ms(std::string_view line) {
  std::size_t n = 0, pos = 0;
  while ((pos = line.find("ms", pos)) != std::string_view::npos) {
    ++n;
    pos += 2;
  }
  return n;
}

// Trims before cutting, so trailing newlines don't use up the n allowed.
std::string trimmed_tail(std::string_view output, std::size_t n) {
  return util::tail_str(util::trim_ascii_ws(output), n);
}

// The local program with argv (never a shell), both streams captured, until it exits or the
// caller gives up (the process is then left to its own deadline and reaped in the background).
struct LocalRun {
  std::string out, err;
  // The raw word from waitpid; read it with WIFEXITED, WEXITSTATUS and WTERMSIG.
  int status = 0;
};

// Spawns the program with its output and error streams on two pipes, reads both through one poll
// loop until they close or cancel is set, then collects the exit status. Reading them together
// matters: draining one first could leave the child blocked on the other once that pipe is full. A
// non-zero exit is not an error here; the caller judges status.
util::Result<LocalRun> run_captured(const std::vector<std::string>& argv, const util::CancelFlag& cancel) {
  int po[2], pe[2];
  if (::pipe2(po, O_CLOEXEC) != 0) return util::fail(std::strerror(errno));
  if (::pipe2(pe, O_CLOEXEC) != 0) {
    // Saved first, because the close calls may overwrite errno.
    int e = errno;
    ::close(po[0]);
    ::close(po[1]);
    return util::fail(std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With /dev/null as its input the child can't wait on, or consume, this process's stdin.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The pipe ends are close-on-exec, but the copies dup2 makes on 1 and 2 are not, so the child
  // keeps exactly those.
  posix_spawn_file_actions_adddup2(&fa, po[1], 1);
  posix_spawn_file_actions_adddup2(&fa, pe[1], 2);
  std::vector<char*> args;
  // The pointers lead into argv's own strings, so argv must stay unchanged until the spawn. The
  // array needs the closing null added below.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // Reports failure through its return value and not through errno, hence strerror(rc) below.
  int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  // After the spawn the parent also closes its write ends. If it kept them, the reads would not
  // reach end of file when the child exits, and the loop would not finish.
  posix_spawn_file_actions_destroy(&fa);
  ::close(po[1]);
  ::close(pe[1]);
  if (rc != 0) {
    ::close(po[0]);
    ::close(pe[0]);
    return util::fail(std::strerror(rc));
  }
  LocalRun run;
  std::array<pollfd, 2> fds{{{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0 && !cancel.load()) {
    // The 100 ms limit lets the loop look at cancel regularly even when the child prints nothing.
    int n = ::poll(fds.data(), fds.size(), 100);
    if (n < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        // Output stops being stored once a stream has reached 1 MiB, but reading goes on so that
        // the child doesn't block on a full pipe. The test comes before the append, so the last
        // chunk may go slightly past the limit.
        if (sinks[i]->size() < (1u << 20)) sinks[i]->append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores entries with a negative descriptor, and the loop above and the cleanup
        // below test for the same value.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  // A detached thread waits for the child so that it doesn't stay a zombie, while the caller gets
  // its answer at once. The pid is captured by value because this frame will be gone.
  if (cancel.load()) {
    std::thread([pid] {
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return util::fail("the run was abandoned");
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return util::fail(std::strerror(errno));
  }
  run.status = st;
  return run;
}

bool has_control(std::string_view s) {
  // The loop variable is unsigned so that UTF-8 bytes from 0x80 up don't turn negative and count
  // as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- frame

util::Task<util::Result<void>> guard_start(Guard g, std::string server_id) {
  auto lk = co_await g.lock.lock();
  // insert reports whether the id was new, so the check and the claim are one step under the lock.
  // A refused caller holds no claim.
  if (!g.running.insert(std::move(server_id)).second)
    co_return util::fail("a test is already running on this server");
  co_return util::Result<void>{};
}

// Call this only after guard_start has succeeded. After a refusal it would remove the claim of the
// test that is still running.
util::Task<void> guard_end(Guard g, std::string server_id) {
  auto lk = co_await g.lock.lock();
  g.running.erase(server_id);
}

// An unknown kind comes back as it is, so the view may refer to the caller's string.
std::string_view test_label(std::string_view kind) {
  if (kind == "ping") return "Ping";
  if (kind == "cpu") return "CPU load";
  if (kind == "ram") return "RAM load";
  if (kind == "disk") return "Disk write";
  if (kind == "db") return "Database";
  return kind;
}

void log_test_result(util::AppHandle* app, std::string_view server_id, std::string_view server_name,
                     std::string_view kind, std::string_view severity, double score, std::string summary) {
  util::log_event(app, "server", severity, fmt::format("{} test on \"{}\"", test_label(kind), server_name),
                  std::move(summary),
                  nlohmann::json{{"serverId", server_id}, {"test", kind}, {"score", score}});
}

void log_test_ok(util::AppHandle* app, std::string_view server_id, std::string_view server_name,
                 std::string_view kind, double score, std::string summary) {
  log_test_result(app, server_id, server_name, kind, "info", score, std::move(summary));
}

// Unlike log_test_result, the record has no score, because a failed test has none; the severity is
// fixed at "warn".
void log_test_err(util::AppHandle* app, std::string_view server_id, std::string_view server_name,
                  std::string_view kind, std::string error) {
  util::log_event(app, "server", "warn",
                  fmt::format("{} test failed on \"{}\"", test_label(kind), server_name), std::move(error),
                  nlohmann::json{{"serverId", server_id}, {"test", kind}});
}

// ---------------------------------------------------------------- ping

util::Task<util::Result<std::string>> run_local_ping(std::string host, std::string program) {
  // A leading dash could be read as an option. This check comes before the "--" in argv, which
  // guards the same spot a second time.
  if (host.starts_with('-') || has_control(host))
    co_return util::fail("the server's host address is not a valid address to ping");
  // Five probes with an overall deadline of ten seconds, which ping enforces itself.
  std::vector<std::string> argv{std::move(program), "-c", "5", "-w", "10", "--", std::move(host)};
  auto run = co_await util::blocking_cancellable(
      [&argv](const util::CancelFlag& cancel) { return run_captured(argv, cancel); });
  if (!run) co_return util::fail("failed to run the local ping binary: " + run.error().message);
  std::string out = util::lossy_utf8(run->out);
  if (WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) co_return out;
  // ping exits non-zero when replies are missing but still prints its statistics, so any output is
  // passed on for parse_ping_output to judge. The error stream is used only when the output is
  // blank.
  if (!util::trim_ascii_ws(out).empty()) co_return out;
  std::string err = util::trim_ascii_ws(util::lossy_utf8(run->err));
  if (!err.empty()) co_return util::fail(err);
  // Reached when both streams were blank, so the exit status or signal is all there is to report.
  std::string how = WIFEXITED(run->status) ? fmt::format("exit status: {}", WEXITSTATUS(run->status))
                                           : fmt::format("signal: {}", WTERMSIG(run->status));
  co_return util::fail(fmt::format("ping exited with {} and produced no output", how));
}

// Tries the Windows layout first and then the Unix one. server_id is not filled in here; ping_host
// does that.
util::Result<models::PingResult> parse_ping_output(std::string_view text) {
  auto lines = lines_of(text);
  models::PingResult r;
  // Windows form.
  for (auto line : lines) {
    // The first line that looks like statistics decides. A Unix line such as "5 packets
    // transmitted, 5 received, 0% packet loss" has a percent sign but no "= ", so it is passed
    // over.
    bool stats = line.find("Sent =") != std::string_view::npos;
    if (!stats && !(line.find('%') != std::string_view::npos && line.find("= ") != std::string_view::npos))
      continue;
    auto n = digit_runs(line);
    // Leaving the loop here is not a failure; it hands the text to the Unix parser below.
    if (!stats || n.size() < 3) break;
    r.sent = n[0];
    r.received = n[1];
    // Worked out from the counts and not read from the text: 4 sent and 3 received give 25. The
    // subtraction is done in double, so it can't wrap, and zero sent gives 0 instead of a division
    // by zero.
    r.loss_pct = r.sent == 0 ? 0.0 : (static_cast<double>(r.sent) - r.received) * 100.0 / r.sent;
    for (auto l2 : lines) {
      // The times line is known by three "ms" marks and not by its words. If there is none, the
      // times keep their initial values.
      if (count_ms(l2) < 3) continue;
      auto t = digit_runs(l2);
      if (t.size() >= 3) {
        r.min_ms = t[0];
        // Windows prints minimum, maximum, average, whereas the Unix line has the average in the
        // middle.
        r.max_ms = t[1];
        r.avg_ms = t[2];
      }
      break;
    }
    return r;
  }
  // Unix form.
  std::optional<std::string_view> stats;
  for (auto line : lines)
    if (line.find("packets transmitted") != std::string_view::npos) {
      stats = line;
      break;
    }
  if (!stats) return util::fail("could not parse ping output: no statistics line found");
  auto words = util::split_ascii_ws(*stats);
  auto sent = words.empty() ? std::nullopt : read_unsigned<std::uint32_t>(words[0]);
  if (!sent) return util::fail("could not parse sent packet count");
  r.sent = *sent;
  auto fields = split_on(*stats, ',');
  std::optional<std::uint32_t> received;
  // The first word of the comma field that mentions "received" is the count, which fits both "5
  // received" and "5 packets received".
  for (auto p : fields)
    if (p.find("received") != std::string_view::npos) {
      auto w = util::split_ascii_ws(p);
      if (!w.empty()) received = read_unsigned<std::uint32_t>(w[0]);
      break;
    }
  if (!received) return util::fail("could not parse received packet count");
  r.received = *received;
  std::optional<double> loss;
  for (auto p : fields)
    if (p.find("packet loss") != std::string_view::npos) {
      // Looks for the word with the percent sign, so " 0% packet loss" gives 0 and "33.3333%"
      // keeps its fraction.
      for (auto w : util::split_ascii_ws(p))
        if (w.ends_with('%')) {
          while (!w.empty() && w.back() == '%') w.remove_suffix(1);
          loss = read_decimal(w);
          break;
        }
      break;
    }
  if (!loss) return util::fail("could not parse packet loss percentage");
  r.loss_pct = *loss;
  std::optional<std::string_view> rtt;
  for (auto line : lines)
    if (line.find("min/avg/max") != std::string_view::npos) {
      rtt = line;
      break;
    }
  if (!rtt) {
    // With no replies there are no times to print, so a missing line is normal and the result
    // stands as total loss. With replies it means the output wasn't understood.
    if (r.received == 0) return r;
    return util::fail("could not parse ping output: no round-trip stats line");
  }
  std::string_view values = *rtt;
  // "rtt min/avg/max/mdev = 10.1/12.3/15.0/1.2 ms" is cut down to "10.1/12.3/15.0/1.2". The first
  // three values are used, so the form without a fourth works too.
  if (auto eq = values.rfind('='); eq != std::string_view::npos) values = values.substr(eq + 1);
  std::string t = util::trim_ascii_ws(values);
  while (t.ends_with("ms")) t.resize(t.size() - 2);
  t = util::trim_ascii_ws(t);
  auto vals = split_on(t, '/');
  if (vals.size() < 3) return util::fail("could not parse round-trip min/avg/max values");
  const char* names[] = {"invalid min rtt", "invalid avg rtt", "invalid max rtt"};
  double v[3];
  for (int i = 0; i < 3; ++i) {
    auto d = read_decimal(util::trim_ascii_ws(vals[static_cast<std::size_t>(i)]));
    if (!d) return util::fail(names[i]);
    v[i] = *d;
  }
  r.min_ms = v[0];
  r.avg_ms = v[1];
  r.max_ms = v[2];
  return r;
}

util::Task<util::Result<models::PingResult>> ping_host(std::string server_id, std::string host,
                                                       std::string program) {
  if (util::trim_ascii_ws(host).empty()) co_return util::fail("server has no host address to ping");
  // Two layers of result: the outer one is empty on a time-out, the inner one carries the error of
  // the ping itself.
  auto out = co_await util::with_timeout(run_local_ping(std::move(host), std::move(program)),
                                         std::chrono::seconds(kPingTimeoutSec));
  if (!out) co_return util::fail(fmt::format("ping timed out after {}s", kPingTimeoutSec));
  BV_CO_TRY(text, std::move(*out));
  BV_CO_TRY(r, parse_ping_output(text));
  r.server_id = std::move(server_id);
  co_return r;
}

std::string_view ping_severity(double loss_pct) {
  // Total loss is an error and any partial loss a warning, so 0.1 already gives "warn".
  if (loss_pct >= 100) return "error";
  if (loss_pct > 0) return "warn";
  return "info";
}

std::string ping_summary(const models::PingResult& r) {
  return fmt::format("{}/{} received, {:.1f}% loss, avg {:.1f} ms", r.received, r.sent, r.loss_pct, r.avg_ms);
}

// ---------------------------------------------------------------- load and disk

std::optional<std::uint64_t> parse_df_free_kb(std::string_view text) {
  // Blank lines are dropped so that kept[1] is the first row after the header.
  std::vector<std::string_view> kept;
  for (auto line : lines_of(text))
    if (!util::trim_ascii_ws(line).empty()) kept.push_back(line);
  if (kept.size() < 2) return std::nullopt;
  auto w = util::split_ascii_ws(kept[1]);
  if (w.size() < 4) return std::nullopt;
  // The fourth column of df -Pk is the available space in KiB: "/dev/sda1 1000 400 600 40% /"
  // gives 600.
  return read_unsigned<std::uint64_t>(w[3]);
}

// "1.2 GB" gives 1.2 and "GB". Text without a leading number or without a unit gives nullopt, and
// so does a malformed number such as "1.2.3 MB", because the whole run has to parse.
std::optional<std::pair<double, std::string>> split_num_unit(std::string_view text) {
  std::string t = util::trim_ascii_ws(text);
  std::size_t i = 0;
  while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.')) ++i;
  if (i == 0 || i == t.size()) return std::nullopt;
  std::string_view run(t.data(), i);
  double v = 0;
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), v, std::chars_format::fixed);
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return std::pair{v, util::trim_ascii_ws(std::string_view(t).substr(i))};
}

// Factors are decimal, as in dd's own MB figures. Binary units such as MiB aren't listed and give
// nullopt.
std::optional<double> unit_to_mb_multiplier(std::string_view unit) {
  std::string u(unit);
  for (char& c : u) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (u == "b" || u == "byte" || u == "bytes") return 0.000001;
  if (u == "kb") return 0.001;
  if (u == "mb") return 1.0;
  if (u == "gb") return 1000.0;
  if (u == "tb") return 1000000.0;
  return std::nullopt;
}

// Reads the rate from either common dd layout and returns the first that parses. "536870912 bytes
// (537 MB, 512 MiB) copied, 1.23 s, 436 MB/s" gives 436; "(436480416 bytes/sec)" gives about
// 436.48.
std::optional<double> parse_dd_throughput_mb_s(std::string_view text) {
  auto rate = [](std::string_view s) -> std::optional<double> {
    auto nu = split_num_unit(s);
    if (!nu) return std::nullopt;
    auto f = unit_to_mb_multiplier(nu->second);
    if (!f) return std::nullopt;
    return nu->first * *f;
  };
  for (auto raw : lines_of(text)) {
    std::string line = util::trim_ascii_ws(raw);
    if (line.find("copied,") != std::string::npos) {
      std::string last = util::trim_ascii_ws(split_on(line, ',').back());
      if (last.size() >= 2 && last.ends_with("/s"))
        if (auto v = rate(std::string_view(last).substr(0, last.size() - 2))) return v;
    }
    // The last pair of parentheses is taken. The sizes in the first layout are in parentheses too,
    // but don't end in "/sec" and so are ignored.
    auto open = line.rfind('('), close = line.rfind(')');
    if (open != std::string::npos && close != std::string::npos && open < close) {
      std::string inner = util::trim_ascii_ws(std::string_view(line).substr(open + 1, close - open - 1));
      if (inner.size() >= 4 && inner.ends_with("/sec"))
        if (auto v = rate(std::string_view(inner).substr(0, inner.size() - 4))) return v;
    }
  }
  return std::nullopt;
}

namespace {

struct LoadKind {
  std::string_view kind, name;  // name as the failure sentences spell it
  // Both in seconds. ssh_timeout is the longer one, so the remote timeout normally ends a slow
  // command first and its exit status still arrives.
  int remote_limit, ssh_timeout;
  // The amount processed, in units of 1,000,000 bytes: 512 MiB is 536.870912. It must agree with
  // bs times count in load_command, or the computed score is off.
  double data_mb;
  // A format string that takes the elapsed seconds and then the tail of the output, in that order.
  std::string_view detail;
  std::size_t detail_tail;
  // False for cpu, whose command discards dd's report, so that score comes from elapsed time.
  bool reads_dd;
};

constexpr LoadKind kKinds[] = {
    {"cpu", "CPU", 12, 32, 536.870912, "hashed 512 MiB via sha256sum in {:.2f}s \u2014 {}", 120, false},
    {"ram", "RAM", 12, 32, 4294.967296, "streamed 4096 MiB memcpy in {:.2f}s \u2014 {}", 200, true},
    {"disk", "disk", 30, 50, 536.870912, "wrote 512 MiB with fdatasync in {:.2f}s \u2014 {}", 200, true},
};

const LoadKind* find_kind(std::string_view kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The exec of one command under a time-out: the sentence of the time-out or of the SSH layer.
util::Task<util::Result<ssh::ExecResult>> exec_within(const ssh::SshTarget& target, std::string command,
                                                      int secs, std::string timeout_sentence) {
  // The target is held by reference and has to outlive the task. An empty r is the time-out;
  // otherwise the SSH layer's own result, error or not, is passed on.
  auto r =
      co_await util::with_timeout(ssh::exec(target, util::in_c_locale(command)), std::chrono::seconds(secs));
  if (!r) co_return util::fail(std::move(timeout_sentence));
  co_return std::move(*r);
}

}  // namespace

// An unknown kind gives an empty string. The disk command uses conv=fdatasync so that dd flushes
// the data before it reports, and the time covers the write to storage.
std::string load_command(std::string_view kind) {
  const LoadKind* k = find_kind(kind);
  if (!k) return {};
  if (kind == "cpu")
    return fmt::format("timeout {} sh -c \"dd if=/dev/zero bs=1M count=512 2>/dev/null | sha256sum\"",
                       k->remote_limit);
  if (kind == "ram")
    return fmt::format("timeout {} dd if=/dev/zero of=/dev/null bs=64M count=64", k->remote_limit);
  // A fresh file from mktemp (a fixed name in a shared /tmp lets a planted symlink redirect the
  // write), removed afterwards, and dd's own status as the line's status.
  return fmt::format(
      "timeout {} sh -c 'f=$(mktemp /tmp/bv-disktest.XXXXXX) || exit 1; "
      "dd if=/dev/zero of=\"$f\" bs=4M count=128 conv=fdatasync 2>&1; s=$?; rm -f \"$f\"; exit $s'",
      k->remote_limit);
}

util::Task<util::Result<models::LoadTestResult>> load_test(const ssh::SshTarget& target,
                                                           std::string server_id, std::string kind) {
  const LoadKind* k = find_kind(kind);
  if (!k) co_return util::fail(fmt::format("unknown load test kind '{}' (expected cpu, ram, or disk)", kind));
  // Started before the disk space check, so r.ms covers the whole test; t1 below covers the
  // measured command alone.
  auto t0 = Clock::now();
  if (kind == "disk") {
    BV_CO_TRY(df, co_await ssh::exec(target, util::in_c_locale("df -Pk /tmp")));
    if (!df.exit_status || *df.exit_status != 0)
      co_return util::fail(fmt::format("could not check free space on /tmp (exit {}): {}",
                                       status_text(df.exit_status), trimmed_tail(df.output, 300)));
    auto free_kb = parse_df_free_kb(df.output);
    if (!free_kb) co_return util::fail("could not parse free space from df output");
    // df counts in KiB, so 1048576 is 1 GiB, twice the 512 MiB that the test writes.
    if (*free_kb < 1048576)
      co_return util::fail(
          fmt::format("not enough free space on /tmp for the disk test: {:.2f} GiB free, need at least 1 GiB",
                      static_cast<double>(*free_kb) / 1048576.0));
  }
  auto t1 = Clock::now();
  BV_CO_TRY(out, co_await exec_within(target, load_command(kind), k->ssh_timeout,
                                      fmt::format("{} test timed out after {}s", k->name, k->ssh_timeout)));
  if (!out.exit_status || *out.exit_status != 0)
    co_return util::fail(fmt::format("{} test command failed (exit {}): {}", k->name,
                                     status_text(out.exit_status), trimmed_tail(out.output, 300)));
  double s = seconds_since(t1);
  // dd's own rate is preferred, as the elapsed time also includes the SSH round trip. If it can't
  // be read, time decides: 536.870912 MB in 2 s gives about 268.4.
  std::optional<double> reported = k->reads_dd ? parse_dd_throughput_mb_s(out.output) : std::nullopt;
  models::LoadTestResult r;
  r.server_id = std::move(server_id);
  r.kind = std::move(kind);
  r.score = reported ? *reported : k->data_mb / s;
  r.unit = "MB/s";
  // fmt::runtime is needed because the format comes from the table row and isn't a compile-time
  // constant here.
  r.detail = fmt::format(fmt::runtime(k->detail), s, trimmed_tail(out.output, k->detail_tail));
  r.ms = ms_since(t0);
  co_return r;
}

std::string load_summary(const models::LoadTestResult& r) {
  return fmt::format("{:.1f} {} \u2014 {}", r.score, r.unit, r.detail);
}

// ---------------------------------------------------------------- database

bool is_cloud_engine(std::string_view e) {
  // These values have no row in kEngines; the check only selects a more helpful refusal in
  // db_engine_for.
  return e == "aws-rds" || e == "aws-aurora" || e == "gcp-cloudsql" || e == "azure-sql" || e == "cloud-other";
}

// Runs the query 100 times, starting the client anew each time, and stops with status 1 at the
// first failure. The query sits inside a single-quoted sh script, so it must not contain a single
// quote itself. db_test passes on the elapsed time but not this count, so check
// models::db_test_result before changing it.
std::string db_loop_command(std::string_view query_command) {
  return fmt::format(
      "timeout {} sh -c 'i=0; while [ $i -lt {} ]; do {} >/dev/null 2>&1 || exit 1; i=$((i+1)); done'", 30,
      100, query_command);
}

namespace {
// Fixed texts only: nothing a user typed reaches these command lines (the engine value selects a
// row, and the client runs with the server's local socket authentication, no credentials).
constexpr DbEngine kEngines[] = {
    {"postgresql", "PostgreSQL", "psql", "sudo -n -u postgres psql -tAc \"SELECT 1\"", "SELECT 1"},
    {"mysql", "MySQL", "mysql", "mysql -e \"SELECT 1\"", "SELECT 1"},
    {"mariadb", "MariaDB", "mysql", "mysql -e \"SELECT 1\"", "SELECT 1"},
    {"mssql", "Microsoft SQL Server", "sqlcmd", "sqlcmd -Q \"SELECT 1\"", "SELECT 1"},
    {"mongodb", "MongoDB", "mongosh", "mongosh --quiet --eval \"db.runCommand({ping:1})\"", "ping"},
    {"redis", "Redis", "redis-cli", "redis-cli PING", "PING"},
};
}  // namespace

// Matches the value exactly, case included. The pointer refers to the constant table, so it stays
// valid and callers don't free it.
const DbEngine* find_db_engine(std::string_view value) {
  for (const auto& e : kEngines)
    if (e.value == value) return &e;
  return nullptr;
}

util::Result<const DbEngine*> db_engine_for(std::string_view value) {
  if (const DbEngine* e = find_db_engine(value)) return e;
  if (is_cloud_engine(value))
    return util::fail(
        "managed cloud databases (Amazon RDS/Aurora, Google Cloud SQL, Azure SQL) need a connection endpoint "
        "and "
        "credentials \u2014 that's coming in a later release. For a database running ON this server, pick "
        "its "
        "self-hosted engine (PostgreSQL, MySQL, MariaDB, SQL Server, MongoDB, Redis).");
  return util::fail(fmt::format("unsupported database engine '{}'", value));
}

// Checks for the client program first, so that a missing client gets its own message and isn't
// mistaken for a refused login. The engine is held by reference; rows from find_db_engine last
// long enough.
util::Task<util::Result<models::DbTestResult>> db_test(const ssh::SshTarget& target, std::string server_id,
                                                       const DbEngine& engine) {
  BV_CO_TRY(check, co_await ssh::exec(target, fmt::format("command -v {}", engine.client)));
  if (!check.exit_status || *check.exit_status != 0)
    co_return util::fail(
        fmt::format("the {} client ('{}') is not installed on this server", engine.label, engine.client));
  // Started after the client check, so that round trip isn't part of the measured time.
  auto t1 = Clock::now();
  BV_CO_TRY(loop, co_await exec_within(target, db_loop_command(engine.query_command), 50,
                                       "database test timed out after 50s"));
  if (!loop.exit_status || *loop.exit_status != 0)
    co_return util::fail(
        fmt::format("local/socket auth to {} is unavailable on this server (auth refused) \u2014 "
                    "credentials-based DB benchmarking "
                    "is coming in a later release. Detail: {}",
                    engine.label, trimmed_tail(loop.output, 300)));
  co_return models::db_test_result(
      std::move(server_id), models::DbEngineProbe{engine.label, engine.query_shown}, seconds_since(t1));
}

std::string db_summary(const models::DbTestResult& r) {
  return fmt::format("{} queries, {:.1f} qps, avg {:.1f} ms ({})", r.queries, r.qps, r.avg_ms, r.engine);
}

}  // namespace diag
