/*
 * Keeps the records of Proxmox power actions and prepares them for display. A record starts as
 * unknown in new_pve_task, and a status reply is turned into a state by task_state_from_status.
 * State, message and update time change together in set_task_state, so writing the state field
 * alone would leave the other two stale. overview_tasks then orders records by that update time.
 */
#include "models/hypervisor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "util/ids.hpp"

namespace models {

std::string_view task_state_message(PveTaskState state, bool has_upid) {
  switch (state) {
    case PveTaskState::Accepted: return "Proxmox accepted the request; completion is still pending.";
    case PveTaskState::Running: return "Proxmox task is still running.";
    case PveTaskState::Succeeded: return "Proxmox task completed successfully.";
    case PveTaskState::Failed: return "Proxmox task stopped with an error.";
    // Leaves the switch, so a value outside the enum also ends in the unresolved texts below.
    case PveTaskState::Unknown: break;
  }
  return has_upid ? "Task status could not be confirmed; verify this guest in Proxmox before any further action."
                  : "Action outcome unresolved; verify this guest in Proxmox before any further action.";
}

PveTaskState task_state_from_status(std::string_view status, std::optional<std::string_view> exitstatus) {
  if (status == "running") return PveTaskState::Running;
  // A stopped task without an exitstatus counts as failed; the match with "OK" is exact.
  if (status == "stopped") return exitstatus && *exitstatus == "OK" ? PveTaskState::Succeeded : PveTaskState::Failed;
  return PveTaskState::Unknown;
}

void set_task_state(PveTask& task, PveTaskState state) {
  task.state = state;
  // The unknown message depends on the UPID, so store a received UPID in the task before calling
  // this.
  task.message = std::string(task_state_message(state, !task.upid.empty()));
  task.updated_at = util::now_iso();
}

PveTask new_pve_task(std::string server_id, std::string integration_id, std::string node, std::uint32_t vmid,
                     PvePowerAction action) {
  PveTask t;
  t.id = util::new_id(kPveTaskIdPrefix);
  t.server_id = std::move(server_id);
  t.integration_id = std::move(integration_id);
  t.node = std::move(node);
  t.vmid = vmid;
  t.action = action;
  set_task_state(t, PveTaskState::Unknown);
  return t;
}

std::string power_action_confirmation(PvePowerAction action, std::uint32_t vmid) {
  std::string name(rec::enum_name(action));
  // Shifts only ASCII a-z, whatever the locale: Reboot with VMID 101 gives "REBOOT 101".
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return fmt::format("{} {}", name, vmid);
}

double gib_one_decimal(std::uint64_t bytes) {
  double gib = static_cast<double>(bytes) / 1073741824.0;
  // 1342177280 bytes are 1.25 GiB; times ten is 12.5, rounded to 13, giving 1.3.
  return std::round(gib * 10.0) / 10.0;  // std::round takes halves away from zero
}

std::vector<PveTask> overview_tasks(std::vector<PveTask> tasks) {
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const PveTask& a, const PveTask& b) { return a.updated_at > b.updated_at; });
  // Cutting must follow the sort, or newer tasks could be dropped; the size test keeps resize from
  // padding a short list with blank tasks.
  if (tasks.size() > kOverviewTaskLimit) tasks.resize(kOverviewTaskLimit);
  return tasks;
}

}  // namespace models
