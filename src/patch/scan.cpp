/*
 * Finds a server's package manager over SSH, lists its pending updates and turns the listing into
 * one common record per package. scan_inner calls probe_pm and then takes one of two paths: dnf
 * and yum are judged by the status of check-update, while the other managers share a single run of
 * their listing command, an exit check and a parser chosen by name. On that second path an empty
 * result counts only if the text looks like the manager's own empty list, so unreadable output
 * becomes an error instead of a clean report. Reboot checks come last, and their failure does not
 * fail the scan.
 */
#include "patch/scan.hpp"

#include <fmt/format.h>

#include <array>

#include "ssh/exec.hpp"
#include "util/ids.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

namespace patch {
namespace {

using models::PatchUpdate;
using util::Task;

constexpr std::size_t kOutputTail = 300;
// Printed by the apt listing line when "apt-get update" failed, so stale lists are not mistaken for
// a clean result.
constexpr std::string_view kRefreshFailedMark = "__brevane_refresh_failed__";

// The whitespace set of the C locale, fixed whatever locale the process uses. Bytes above 127, as
// in UTF-8 names, never count as space.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Lines as the parsers read them: split at line feeds, one carriage return dropped at the end of
// a line, no line after a closing line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into text, which must outlive them. "a\r\n\nb" gives "a", "" and "b": blank
  // lines inside the text are kept.
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::vector<std::string_view> tokens_of(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    // Trailing whitespace leaves start equal to i, and this test keeps it from adding an empty
    // word.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool contains(std::string_view s, std::string_view what) {
  return s.find(what) != std::string_view::npos;
}

// The position of the first "-" directly followed by an ASCII digit.
std::size_t version_dash(std::string_view s) {
  // For "busybox-1.36.1-r0" this is 7, the dash before the version; the later "-r0" is not
  // reached. Writing the bound as i + 1 keeps the look-ahead inside the text and copes with an
  // empty one.
  for (std::size_t i = 0; i + 1 < s.size(); ++i)
    if (s[i] == '-' && s[i + 1] >= '0' && s[i + 1] <= '9') return i;
  return std::string_view::npos;
}

// The name of a package from its full rpm label: the ".arch" suffix dropped, then the last two
// "-" fields are the [epoch:]version and the release. Names hold dashes and digits of their own
// (java-17-openjdk-headless, dotnet-runtime-8.0), so the first "-" before a digit is no boundary.
std::string_view rpm_name(std::string_view nevra) {
  // For "java-17-openjdk-headless-1:17.0.9-2.el9.x86_64" the last dot drops "x86_64", the last
  // dash cuts off "2.el9" and the one before it "1:17.0.9", leaving "java-17-openjdk-headless".
  const auto dot = nevra.rfind('.');
  const auto last_dash = nevra.rfind('-');
  // The arch follows the release's dash; a dot before it is part of the version or release.
  const bool has_arch =
      dot != std::string_view::npos && (last_dash == std::string_view::npos || dot > last_dash);
  const std::string_view nevr = has_arch ? nevra.substr(0, dot) : nevra;
  const auto release = nevr.rfind('-');
  // A label without all its fields is returned whole. The test for 0 also keeps release - 1 below
  // from wrapping round to the largest position.
  if (release == std::string_view::npos || release == 0) return nevra;
  const auto version = nevr.rfind('-', release - 1);
  if (version == std::string_view::npos || version == 0) return nevra;
  return nevr.substr(0, version);
}

// The security flag is set here only by parse_apt, whose listing names the archive; for dnf and
// yum merge_dnf_security sets it afterwards.
PatchUpdate update(std::string_view name, std::string_view current, std::string_view candidate,
                   bool security = false) {
  return PatchUpdate{std::string(name), std::string(current), std::string(candidate), security};
}

std::string output_tail(std::string_view output) {
  return util::tail_str(trim(output), kOutputTail);
}

// A command that ended without an exit status matches no value, not even 0.
bool status_is(const ssh::ExecResult& r, std::uint32_t v) {
  return r.exit_status && *r.exit_status == v;
}

// The header row of winget's table, by its English column names.
bool winget_header(std::string_view line) {
  return contains(line, "Name") && contains(line, "Id") && contains(line, "Available");
}

// The words of a winget table row, where an installed version winget knows only a bound of
// ("< 121.0") is one cell of two words, so it does not shift the Id column into the name.
std::vector<std::string_view> winget_cells(std::string_view line) {
  const auto tokens = tokens_of(line);
  std::vector<std::string_view> cells;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if ((tokens[i] == "<" || tokens[i] == ">") && i + 1 < tokens.size()) {
      const char* begin = tokens[i].data();
      // Both words are views into the same line, so the cell runs from the sign to the end of the
      // next word with the spaces between them. A sign that ends the line has no partner and stays
      // a cell of its own.
      cells.emplace_back(begin,
                         static_cast<std::size_t>(tokens[i + 1].data() + tokens[i + 1].size() - begin));
      ++i;
    } else {
      cells.push_back(tokens[i]);
    }
  }
  return cells;
}

bool has_line_starting(std::string_view text, std::string_view prefix) {
  for (std::string_view line : lines_of(text))
    if (trim(line).starts_with(prefix)) return true;
  return false;
}

// Whether a listing in which the parser found no update still has the shape of the manager's own
// empty list (its header, or its "nothing to do" line). Anything else is text the parser cannot read,
// such as a translated listing or an error printed with a success status, and says nothing about
// which updates are pending.
bool empty_listing(std::string_view raw, std::string_view text) {
  // Blank output is an empty list for each manager that gets here. It is the only empty form for
  // pacman and brew, which print no header, so other text without a parsed update ends in the
  // final false.
  if (trim(text).empty()) return true;
  if (raw == "apt-get") return has_line_starting(text, "Listing...");
  // A cell divider without any parsed row means that zypper printed its table but no row was
  // marked as an update.
  if (raw == "zypper") return contains(text, "No updates found") || contains(text, " | ");
  if (raw == "apk") return has_line_starting(text, "Installed:");
  if (raw == "winget") {
    if (contains(text, "No installed package")) return true;
    for (std::string_view line : lines_of(text))
      if (winget_header(line)) return true;
  }
  return false;
}

std::string unrecognised(std::string_view label, std::string_view output) {
  return fmt::format("{} list output was not recognised, so the pending updates are unknown: {}", label,
                     output_tail(output));
}

}  // namespace

// The first manager found is echoed and ends the script, so the order is a preference: a server
// with both dnf and yum is handled as dnf. The closing "true" gives status 0 when none is found,
// and probe_pm then sees empty output.
std::string probe_script() {
  std::string s;
  for (const char* pm : {"apt-get", "dnf", "yum", "zypper", "apk", "pacman", "brew"})
    s += fmt::format("command -v {0} >/dev/null 2>&1 && {{ echo {0}; exit 0; }}; ", pm);
  s += "true";
  return s;
}

std::string pm_label(std::string_view raw) {
  if (raw == "apt-get") return "apt";
  for (std::string_view known : {"dnf", "yum", "zypper", "apk", "pacman", "brew", "winget"})
    if (raw == known) return std::string(known);
  return "unknown";
}

// Returns the raw name, such as "apt-get", not the label. Both refusals must keep opening with "no
// supported package manager", since apply_inner matches that text to tell a refusal from an SSH
// error, which is passed on with its own message.
Task<util::Result<std::string>> probe_pm(const ssh::SshTarget& target, std::string os) {
  if (os == "windows") {
    auto r = co_await ssh::exec(target, "winget --version");
    if (!r) co_return util::fail(r.error().message);
    if (status_is(*r, 0)) co_return std::string("winget");
    co_return util::fail("no supported package manager found (winget is not available)");
  }
  auto r = co_await ssh::exec(target, probe_script());
  if (!r) co_return util::fail(r.error().message);
  auto tokens = tokens_of(r->output);
  std::string raw = tokens.empty() ? std::string() : std::string(tokens.front());
  // The word comes from the server and later becomes part of command lines, so only names pm_label
  // knows get through. Empty output is refused here as well.
  if (pm_label(raw) == "unknown") co_return util::fail("no supported package manager found");
  co_return raw;
}

std::string exit_text(std::optional<std::uint32_t> status) {
  // Status 100 reads "Some(100)" in messages and a missing one reads "None".
  return status ? fmt::format("Some({})", *status) : std::string("None");
}

// The result is the failure sentence, so an empty optional means the listing may be used. Whether
// the status is acceptable is decided by the caller, as the rule differs between managers.
std::optional<std::string> check_list_exit(std::string_view label, bool accepted,
                                           std::optional<std::uint32_t> status, std::string_view output) {
  if (accepted) return std::nullopt;
  return fmt::format("{} list command failed (exit {}): {}", label, exit_text(status), output_tail(output));
}

// The target is held by reference across every remote call, so the caller must keep it alive until
// the task has finished.
Task<util::Result<ScanOutcome>> scan_inner(const ssh::SshTarget& target, std::string os) {
  BV_CO_TRY(probed, co_await probe_pm(target, os));
  const std::string raw = probed;
  ScanOutcome out;
  out.pm = pm_label(raw);
  // Windows shells take no POSIX assignments; every other listing is read in the C locale, whose
  // texts are the ones the parsers know.
  auto run = [&target, windows = raw == "winget"](std::string cmd) {
    return ssh::exec(target, windows ? std::move(cmd) : util::in_c_locale(cmd));
  };

  if (raw == "dnf" || raw == "yum") {
    // check-update exits with 100 when updates are pending and 0 when there are none. Any other
    // status, or none at all, is a failure.
    auto r = co_await run(raw + " -q check-update 2>/dev/null");
    if (!r) co_return util::fail(r.error().message);
    if (status_is(*r, 100)) {
      out.updates = parse_dnf_check_update(r->output);
      // 100 says updates are pending: a table the parser found none in is not an empty one.
      if (out.updates.empty()) co_return util::fail(unrecognised(raw, r->output));
    } else if (!status_is(*r, 0)) {
      co_return util::fail(fmt::format("{} check-update failed (exit {}): {}", raw, exit_text(r->exit_status),
                                       output_tail(r->output)));
    }
    // check-update does not say which updates are security fixes, so the advisories are listed
    // separately and matched by name. An SSH error here leaves the flags unset and the scan goes
    // on.
    auto sec = co_await run(raw + " -q updateinfo list security 2>/dev/null");
    if (sec) merge_dnf_security(out.updates, sec->output);
    // needs-restarting -r exits with 1 when a reboot is needed. Testing for exactly 1 keeps a
    // server without the tool, where the shell gives 127, from being reported as needing one.
    auto reboot = co_await run("needs-restarting -r >/dev/null 2>&1");
    out.reboot_required = reboot && status_is(*reboot, 1);
    co_return out;
  }

  std::string command;
  if (raw == "apt-get")
    // The refresh's own failure is marked rather than swallowed: lists it could not refresh are stale.
    command = fmt::format("apt-get update -qq >/dev/null 2>&1 || echo {}; apt list --upgradable 2>/dev/null",
                          kRefreshFailedMark);
  else if (raw == "zypper")
    command = "zypper -q lu";
  else if (raw == "apk")
    command = "apk version -l '<'";
  else if (raw == "pacman")
    command = "pacman -Qu";
  else if (raw == "brew")
    command = "brew outdated --verbose";
  else
    command = "winget upgrade";
  auto r = co_await run(command);
  if (!r) co_return util::fail(r.error().message);
  std::string text = r->output;
  if (raw == "apt-get") {
    const auto mark = text.find(kRefreshFailedMark);
    if (mark != std::string::npos) {
      // Removes the mark and the line feed echo put after it, if there is one. Left in place, the
      // mark would make an otherwise blank listing look like text the parser cannot read.
      text.erase(mark, kRefreshFailedMark.size() + (mark + kRefreshFailedMark.size() < text.size() ? 1 : 0));
      out.refresh_warning =
          "apt-get update failed: the package lists could not be refreshed, so the updates "
          "shown may be out of date";
    }
  }
  const bool ok0 = status_is(*r, 0);
  bool accepted = false;
  // These two are parsed before the exit check because finding updates is part of what makes their
  // status acceptable.
  if (raw == "brew" || raw == "winget") {
    out.updates = raw == "brew" ? parse_brew(text) : parse_winget(text);
    // For brew, status 1 passes only with parsed updates or blank output. For winget the text
    // outweighs the status: a parsed row or one of its known summary phrases is enough.
    if (raw == "brew")
      accepted = ok0 || (status_is(*r, 1) && (!out.updates.empty() || trim(text).empty()));
    else
      accepted = ok0 || !out.updates.empty() || contains(text, "No installed package") ||
                 contains(text, "upgrades available");
  } else if (raw == "pacman") {
    // pacman -Qu exits with 1 and prints nothing when no update is pending, so status 1 along with
    // some text is a real error.
    accepted = ok0 || (status_is(*r, 1) && trim(text).empty());
  } else {
    accepted = ok0;
  }
  // The remaining parsers run only after this check, so an error text is not searched for
  // packages. It quotes the text with the refresh mark already taken out.
  if (auto failed = check_list_exit(out.pm, accepted, r->exit_status, text)) co_return util::fail(*failed);
  if (raw == "apt-get")
    out.updates = parse_apt(text);
  else if (raw == "zypper")
    out.updates = parse_zypper(text);
  else if (raw == "apk")
    out.updates = parse_apk(text);
  else if (raw == "pacman")
    out.updates = parse_pacman(text);
  // Catches a listing that passed the exit check but gave no update and does not look empty
  // either.
  if (out.updates.empty() && !empty_listing(raw, text)) co_return util::fail(unrecognised(out.pm, text));

  if (raw == "apt-get") {
    // Debian and Ubuntu create this file when an installed update asks for a reboot, so status 0
    // means one is due.
    auto reboot = co_await run("test -f /var/run/reboot-required");
    out.reboot_required = reboot && status_is(*reboot, 0);
  }
  co_return out;
}

// From "openssl/jammy-security 3.0.2-15 amd64 [upgradable from: 3.0.2-10]" come the name
// "openssl", the candidate "3.0.2-15", the current "3.0.2-10" and, through "-security" in the
// archive name, the security flag. The "Listing..." header has no slash and is skipped.
std::vector<PatchUpdate> parse_apt(std::string_view text) {
  constexpr std::string_view kFrom = "[upgradable from:";
  std::vector<PatchUpdate> out;
  for (std::string_view line : lines_of(text)) {
    const auto slash = line.find('/');
    if (slash == std::string_view::npos) continue;
    const auto from = line.find(kFrom);
    if (from == std::string_view::npos) continue;
    auto tokens = tokens_of(line.substr(slash + 1));
    if (tokens.size() < 2) continue;
    std::string_view current = line.substr(from);
    while (current.substr(0, kFrom.size()) == kFrom) current.remove_prefix(kFrom.size());
    while (!current.empty() && current.back() == ']') current.remove_suffix(1);
    current = trim(current);
    const std::string_view name = trim(line.substr(0, slash));
    if (name.empty()) continue;
    out.push_back(update(name, current, tokens[1], contains(tokens[0], "-security")));
  }
  return out;
}

// Cutting at the last dot removes only the architecture: "python3.11.x86_64" becomes "python3.11".
// The current version stays empty because check-update does not print it.
PatchUpdate parse_dnf_check_update_entry(std::string_view package, std::string_view version) {
  const auto dot = package.rfind('.');
  return update(dot == std::string_view::npos ? package : package.substr(0, dot), "", version);
}

// A normal row has three words: package, version and repository. A long package name can stand
// alone on its line with version and repository on the next, so a lone word with a dot waits in
// pending for a two-word line. Any other line clears it, which keeps a stray word from being
// joined to a later row.
std::vector<PatchUpdate> parse_dnf_check_update(std::string_view text) {
  std::vector<PatchUpdate> out;
  std::optional<std::string_view> pending;
  for (std::string_view line : lines_of(text)) {
    // The section after this heading lists replaced packages, whose rows would otherwise be read
    // as further updates.
    if (line.size() >= 10 && line.substr(0, 10) == "Obsoleting") break;
    auto tokens = tokens_of(line);
    if (tokens.size() == 1) {
      if (contains(tokens[0], "."))
        pending = tokens[0];
      else
        pending.reset();
    } else if (tokens.size() == 2) {
      if (pending) out.push_back(parse_dnf_check_update_entry(*pending, tokens[0]));
      pending.reset();
    } else if (tokens.size() == 3) {
      if (contains(tokens[0], ".")) out.push_back(parse_dnf_check_update_entry(tokens[0], tokens[1]));
      pending.reset();
    } else {
      pending.reset();
    }
  }
  return out;
}

// A row such as "ADV-1 Important/Sec. bash-5.1.8-6.el9.x86_64" flags every update named "bash".
// Neither version nor architecture is compared, and an advisory for a package not in the list
// changes nothing.
void merge_dnf_security(std::vector<PatchUpdate>& updates, std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    auto tokens = tokens_of(line);
    if (tokens.size() < 3 || !contains(tokens[1], "/Sec")) continue;
    const std::string_view pkg = rpm_name(tokens[2]);
    for (auto& u : updates)
      if (u.name == pkg) u.security = true;
  }
}

// In "v | repo | vim | 9.0 | 9.1 | x86_64" the cells at 2, 3 and 4 are name, current and
// candidate. Only rows with status "v" are taken, which leaves out the header, and the ruler line
// has no bars to split at.
std::vector<PatchUpdate> parse_zypper(std::string_view text) {
  std::vector<PatchUpdate> out;
  for (std::string_view line : lines_of(text)) {
    std::vector<std::string_view> cells;
    std::size_t pos = 0;
    for (;;) {
      const auto bar = line.find('|', pos);
      cells.push_back(
          trim(line.substr(pos, bar == std::string_view::npos ? std::string_view::npos : bar - pos)));
      if (bar == std::string_view::npos) break;
      pos = bar + 1;
    }
    if (cells.size() >= 5 && cells[0] == "v") out.push_back(update(cells[2], cells[3], cells[4]));
  }
  return out;
}

// "busybox-1.36.1-r0 < 1.36.1-r2" gives "busybox", "1.36.1-r0" and "1.36.1-r2". The header holds
// no "<" and is passed over.
std::vector<PatchUpdate> parse_apk(std::string_view text) {
  std::vector<PatchUpdate> out;
  for (std::string_view line : lines_of(text)) {
    const auto lt = line.find('<');
    if (lt == std::string_view::npos) continue;
    const std::string_view left = trim(line.substr(0, lt));
    const auto dash = version_dash(left);
    if (dash == std::string_view::npos) continue;
    const std::string_view name = left.substr(0, dash);
    const std::string_view current = left.substr(dash + 1);
    const std::string_view candidate = trim(line.substr(lt + 1));
    if (name.empty() || current.empty() || candidate.empty()) continue;
    out.push_back(update(name, current, candidate));
  }
  return out;
}

// Reads "linux 6.6.1-1 -> 6.6.2-1"; words after the fourth are ignored.
std::vector<PatchUpdate> parse_pacman(std::string_view text) {
  std::vector<PatchUpdate> out;
  for (std::string_view line : lines_of(text)) {
    auto tokens = tokens_of(line);
    if (tokens.size() >= 4 && tokens[2] == "->") out.push_back(update(tokens[0], tokens[1], tokens[3]));
  }
  return out;
}

// "git (2.43.0, 2.42.0) < 2.44.0" gives "git", "2.43.0" and "2.44.0": when several versions are
// installed, the first one listed is the current.
std::vector<PatchUpdate> parse_brew(std::string_view text) {
  std::vector<PatchUpdate> out;
  for (std::string_view line : lines_of(text)) {
    const auto lt = line.find(" < ");
    if (lt == std::string_view::npos) continue;
    const std::string_view left = trim(line.substr(0, lt));
    const auto paren = left.find(" (");
    if (paren == std::string_view::npos) continue;
    const std::string_view name = left.substr(0, paren);
    std::string_view versions = left.substr(paren + 2);
    while (!versions.empty() && versions.back() == ')') versions.remove_suffix(1);
    const std::string_view current = trim(versions.substr(0, versions.find(',')));
    auto right = tokens_of(line.substr(lt + 3));
    if (right.empty() || name.empty() || current.empty()) continue;
    out.push_back(update(name, current, right[0]));
  }
  return out;
}

std::vector<PatchUpdate> parse_winget(std::string_view text) {
  std::vector<PatchUpdate> out;
  bool header = false;
  bool source = false;
  for (std::string_view raw : lines_of(text)) {
    // Everything up to the header is skipped, including progress text. The header also tells
    // whether rows end in a source column.
    if (!header) {
      if (winget_header(raw)) {
        header = true;
        source = contains(raw, "Source");
      }
      continue;
    }
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '-') continue;
    const auto tokens = winget_cells(line);
    // Columns are counted from the right because a name may hold spaces. "Mozilla Firefox
    // Mozilla.Firefox 120.0 121.0 winget" has six cells; without the source n is 5, so the
    // candidate is cell 4, the current version cell 3, the skipped id cell 2, and cells 0 and 1
    // form the name.
    std::size_t n = tokens.size();
    if (source && n >= 5) --n;
    // Name, id and two versions are the least a row can have, which also drops a footer such as "2
    // upgrades available."
    if (n < 4) continue;
    const std::string_view candidate = tokens[n - 1];
    const std::string_view current = tokens[n - 2];
    std::string name;
    for (std::size_t i = 0; i + 3 < n; ++i) {
      if (!name.empty()) name += ' ';
      name += tokens[i];
    }
    if (name.empty() || current.empty() || candidate.empty()) continue;
    out.push_back(update(name, current, candidate));
  }
  return out;
}

}  // namespace patch
