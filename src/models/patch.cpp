/*
 * Turns the outcome of a patch scan or an apply run into a record, and puts apply runs into a
 * capped history.
 */
#include "models/patch.hpp"

#include <utility>

#include "models/results.hpp"
#include "util/ids.hpp"

namespace models {

PatchStatus failed_scan_status(std::string server_id, std::string error) {
  PatchStatus s;
  s.server_id = std::move(server_id);
  s.pm = "unknown";
  s.reboot_required = false;
  s.scanned_at = util::now_iso();
  s.error = std::move(error);
  return s;
}

PatchApplyResult apply_result(std::string server_id, std::string started_at, const PatchApplyOpts& opts,
                              std::optional<std::int32_t> exit_code, std::string_view output) {
  PatchApplyResult r;
  r.id = util::new_id(kPatchIdPrefix);
  r.server_id = std::move(server_id);
  r.started_at = std::move(started_at);
  r.finished_at = util::now_iso();
  r.exit_code = exit_code;
  // A run without an exit status is not ok; testing for the value first keeps the dereference from
  // reading an empty optional.
  r.ok = exit_code && *exit_code == 0;
  r.dry_run = opts.dry_run;
  r.security_only = opts.security_only;
  // Only command output is trimmed and cut; a failure message is kept whole, whatever its length.
  r.output = exit_code ? run_output(output, kPatchOutputLimit) : std::string(output);
  return r;
}

void insert_patch_history(std::vector<PatchApplyResult>& history, PatchApplyResult result) {
  history.insert(history.begin(), std::move(result));
  if (history.size() > kMaxPatchHistory) history.resize(kMaxPatchHistory);
}

}  // namespace models
