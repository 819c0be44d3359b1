#pragma once
// OS package patching results: the latest scan of a server with its pending updates, one apply run,
// and the options of an apply run.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kPatchIdPrefix = "patch";
inline constexpr std::size_t kMaxPatchHistory = 100;
inline constexpr std::size_t kPatchOutputLimit = 4000;

struct PatchUpdate {
  std::string name;
  std::string current;  // empty on dnf servers
  std::string candidate;
  bool security = false;
  bool operator==(const PatchUpdate&) const = default;
};

struct PatchStatus {
  std::string server_id;
  std::string pm;  // free text on read
  std::vector<PatchUpdate> updates;
  bool reboot_required = false;
  std::string scanned_at;
  std::optional<std::string> error;  // absent after a successful scan
  // A scan that succeeded from lists that could not be refreshed: its updates stand, with this reason
  // beside them. Never set together with `error`.
  std::optional<std::string> warning;
  bool operator==(const PatchStatus&) const = default;
};

struct PatchApplyResult {
  std::string id;
  std::string server_id;
  std::string started_at;
  std::string finished_at;
  bool ok = false;
  bool dry_run = false;
  bool security_only = false;
  std::optional<std::int32_t> exit_code;  // absent when the command never reached an exit status
  std::string output;
  bool operator==(const PatchApplyResult&) const = default;
};

struct PatchApplyOpts {
  bool security_only = false;
  bool dry_run = false;
  bool operator==(const PatchApplyOpts&) const = default;
};

// The status of a scan that failed: pm "unknown", no updates, no reboot, scannedAt now.
PatchStatus failed_scan_status(std::string server_id, std::string error);

// The result of one apply run. With an exit status the output is the command's text (trailing white
// space removed, cut to its last 4,000 bytes after "…"); without one, `output` is the failure message.
PatchApplyResult apply_result(std::string server_id, std::string started_at, const PatchApplyOpts& opts,
                              std::optional<std::int32_t> exit_code, std::string_view output);

// Puts a result at the front of the newest-first history and keeps the first 100.
void insert_patch_history(std::vector<PatchApplyResult>& history, PatchApplyResult result);

}  // namespace models

template <>
struct rec::Describe<models::PatchUpdate> {
  using T = models::PatchUpdate;
  static constexpr std::string_view name = "PatchUpdate";
  static constexpr auto fields = rec::fields(rec::field("name", &T::name), rec::field("current", &T::current),
                                             rec::field("candidate", &T::candidate),
                                             rec::field("security", &T::security));
};

template <>
struct rec::Describe<models::PatchStatus> {
  using T = models::PatchStatus;
  static constexpr std::string_view name = "PatchStatus";
  static constexpr auto fields =
      rec::fields(rec::field("serverId", &T::server_id), rec::field("pm", &T::pm), rec::field("updates", &T::updates),
                  rec::field("rebootRequired", &T::reboot_required), rec::field("scannedAt", &T::scanned_at),
                  rec::field("error", &T::error, rec::defaulted, rec::skip_none),
                  rec::field("warning", &T::warning, rec::defaulted, rec::skip_none));
};

template <>
struct rec::Describe<models::PatchApplyResult> {
  using T = models::PatchApplyResult;
  static constexpr std::string_view name = "PatchApplyResult";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("serverId", &T::server_id), rec::field("startedAt", &T::started_at),
      rec::field("finishedAt", &T::finished_at), rec::field("ok", &T::ok), rec::field("dryRun", &T::dry_run),
      rec::field("securityOnly", &T::security_only), rec::field("exitCode", &T::exit_code, rec::skip_none),
      rec::field("output", &T::output));
};

template <>
struct rec::Describe<models::PatchApplyOpts> {
  using T = models::PatchApplyOpts;
  static constexpr std::string_view name = "PatchApplyOpts";
  static constexpr auto fields =
      rec::fields(rec::field("securityOnly", &T::security_only), rec::field("dryRun", &T::dry_run));
};
