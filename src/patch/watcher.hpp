#pragma once
// One status per server from its latest update scan: scanning and recording a server, the
// background watcher that rescans servers whose own interval ran out, and the apply run.
#include <memory>
#include <string>

#include "models/patch.hpp"
#include "patch/services.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace patch {

// Scans the server (bounded by the scan limit) and stores, notifies, logs and emits its status.
// The only failure is "server not found"; a failed scan is a status with `error`.
util::Task<util::Result<models::PatchStatus>> scan_and_record(std::shared_ptr<Services> sv,
                                                              std::string server_id, Limits limits = {});

// One pass of the watcher: prunes statuses of removed servers, then scans the due servers one
// after another. Answers the ids it scanned.
util::Task<std::vector<std::string>> tick(std::shared_ptr<Services> sv, Limits limits = {});

// Starts the watcher: a pass at once, then one every pass interval; passes never overlap.
void spawn(std::shared_ptr<Services> sv, Limits limits = {});

// The apply command's body: detection, the upgrade line under the apply limit, the history entry,
// notification, log entry and, after a real upgrade that succeeded, a rescan. Refusals and lookup
// failures are the error; every run that started is a result.
util::Task<util::Result<models::PatchApplyResult>> apply_and_record(std::shared_ptr<Services> sv,
                                                                    std::string server_id,
                                                                    models::PatchApplyOpts opts,
                                                                    Limits limits = {});

}  // namespace patch
