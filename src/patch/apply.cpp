/*
 * Builds the upgrade command for a package manager and runs it on a server over SSH. apply_inner
 * has the manager probed, checks that a security-only run is possible, takes the line from
 * apply_command and executes it. A refusal means no upgrade was started because the server or the
 * request does not allow it, and a failure carries an error from an SSH call. A command that ran
 * is reported with its exit status even when that is not zero.
 */
#include "patch/apply.hpp"

#include <fmt/format.h>

#include "patch/scan.hpp"
#include "ssh/exec.hpp"

namespace patch {

std::string_view mode_label(bool security_only, bool dry_run) {
  if (dry_run) return "Dry run";
  return security_only ? "Security update" : "Full update";
}

util::Result<std::string> apply_command(std::string_view raw, bool security_only, bool dry_run) {
  if (raw == "apt-get") {
    if (security_only)
      return std::string(dry_run ? "unattended-upgrade --dry-run -v" : "unattended-upgrade -v");
    return std::string(dry_run ? "apt-get -s upgrade" : "DEBIAN_FRONTEND=noninteractive apt-get -y upgrade");
  }
  // The manager's name comes from the fixed list above, never from the server's output.
  if (raw == "dnf" || raw == "yum") {
    // With --assumeno the manager declines its own transaction and exits non-zero although the
    // preview worked, hence the "|| true" on dry runs.
    if (security_only)
      return dry_run ? fmt::format("{} -y --assumeno upgrade --security || true", raw)
                     : fmt::format("{} -y upgrade --security", raw);
    return dry_run ? fmt::format("{} -y --assumeno upgrade || true", raw) : fmt::format("{} -y upgrade", raw);
  }
  struct Line {
    std::string_view raw, full, dry;
  };
  // The dry forms of zypper and apk simulate the upgrade, while those of pacman, brew and winget
  // list what is pending.
  static constexpr Line kLines[] = {
      {"zypper", "zypper -n up", "zypper -n up -D"},
      {"apk", "apk upgrade", "apk upgrade -s"},
      {"pacman", "pacman -Syu --noconfirm", "pacman -Qu"},
      {"brew", "brew upgrade", "brew outdated --verbose"},
      {"winget", "winget upgrade --all --silent", "winget upgrade"},
  };
  // Refused before the table is searched, so a security-only request never falls through to a full
  // upgrade.
  if (security_only)
    return util::fail(fmt::format("security-only apply is not supported by {}", pm_label(raw)));
  for (const auto& l : kLines)
    if (l.raw == raw) return std::string(dry_run ? l.dry : l.full);
  return util::fail(fmt::format("unsupported package manager: {}", raw));
}

util::Task<ApplyOutcome> apply_inner(const ssh::SshTarget& target, std::string os, bool security_only,
                                     bool dry_run) {
  auto raw = co_await probe_pm(target, std::move(os));
  if (!raw) {
    const std::string& m = raw.error().message;
    if (m.rfind("no supported package manager", 0) == 0) co_return ApplyRefused{m};
    co_return ApplyFailed{m};
  }
  if (*raw == "apt-get" && security_only) {
    // Dry runs need the tool too. A missing exit status counts as not installed.
    auto check = co_await ssh::exec(target, "command -v unattended-upgrade >/dev/null 2>&1");
    if (!check) co_return ApplyFailed{check.error().message};
    if (!check->exit_status || *check->exit_status != 0)
      co_return ApplyRefused{"security-only apply needs unattended-upgrades installed"};
  }
  auto line = apply_command(*raw, security_only, dry_run);
  if (!line) co_return ApplyRefused{line.error().message};
  auto r = co_await ssh::exec(target, *line);
  if (!r) co_return ApplyFailed{r.error().message};
  co_return ApplyRan{std::move(r->output), r->exit_status};
}

}  // namespace patch
