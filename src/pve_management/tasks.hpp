#pragma once
// The hypervisor tasks of the previous run, read from "pve-tasks.json" at start. A damaged file
// keeps no task and disables hypervisor actions with a stated reason for the life of the process.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "models/hypervisor.hpp"
#include "util/records.hpp"
#include "util/result.hpp"

namespace models {

struct TrackedPveTask {
  PveTask task;
  std::string owner_user_id;
  std::string target_identity;
  bool operator==(const TrackedPveTask&) const = default;
};

}  // namespace models

template <>
struct rec::Describe<models::TrackedPveTask> {
  using T = models::TrackedPveTask;
  static constexpr std::string_view name = "TrackedPveTask";
  static constexpr auto fields =
      rec::fields(rec::field("task", &T::task), rec::field("ownerUserId", &T::owner_user_id),
                  rec::field("targetIdentity", &T::target_identity));
};

namespace pve_management {

inline constexpr std::size_t kMaxTrackedTasks = 100;

// (server id, task id) -> record.
using TrackedTasks = std::map<std::pair<std::string, std::string>, models::TrackedPveTask>;

struct PveTaskLoad {
  TrackedTasks tasks;
  std::optional<std::string> block_reason;
};

PveTaskLoad load_pve_task_records(const std::filesystem::path& path);

// Replaces the task file: a fresh O_EXCL temporary file (0600) beside it, written, flushed with
// fdatasync, set to 0600 again, renamed over the file, and the folder flushed (best effort). A
// failed write leaves the old file; its temporary file stays (every write uses a new name).
util::Result<void> write_pve_task_records(const std::filesystem::path& path,
                                          const std::vector<models::TrackedPveTask>& records);

// (integration id, vmid) of every task that has not finished.
std::set<std::pair<std::string, std::uint32_t>> busy_guest_set(const TrackedTasks& tasks);

}  // namespace pve_management
