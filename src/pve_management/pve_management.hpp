#pragma once
// Pure rules of the Proxmox VE host work: node names, the inventory check, the target identity of
// an integration's connection settings.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/hypervisor.hpp"
#include "util/result.hpp"

namespace pve_management {

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_", and neither "." nor "..".
bool valid_node(std::string_view node);

// An inventory reply counts only with exit status 0 and a JSON array as output.
util::Result<void> validate_inventory_output(std::string_view output,
                                             std::optional<std::uint32_t> exit_status);

// SHA-256 (64 lowercase hex digits) over the connection fields of a Proxmox VE config: a task or a
// stored password belongs to the host these fields name, never to another one.
std::string target_identity(const std::map<std::string, std::string>& config);

// A server that manages a guest: (server id, VMID, node).
struct ImportedGuest {
  std::string server_id;
  std::uint32_t vmid = 0;
  std::string node;
};

struct OverviewLists {
  std::vector<models::PveNodeSummary> nodes;
  std::vector<models::PveGuestSummary> guests;
  std::vector<models::PveStorageSummary> storage;
};
// The full inventory as nodes, guests and storage, or "PVE returned an invalid overview response".
util::Result<OverviewLists> parse_overview(std::string_view output,
                                           const std::vector<ImportedGuest>& imported);

// The typed confirmation must equal "ACTION VMID" byte for byte ("invalid PVE VMID" for VMID 0).
util::Result<void> confirm(models::PvePowerAction action, std::uint32_t vmid, std::string_view typed);

// Whether the guest's power state allows the action.
util::Result<void> validate_power_state(models::PvePowerAction action, std::string_view status);

// "pvesh create /nodes/NODE/TYPE/VMID/status/ACTION 2>&1", or "invalid Proxmox guest coordinates".
util::Result<std::string> action_command(std::string_view node, std::uint32_t vmid,
                                         std::string_view guest_type, models::PvePowerAction action);

// The status command of one task, or "invalid Proxmox task coordinates".
util::Result<std::string> task_status_command(std::string_view node, std::string_view upid);

// The task id in a power command's output: the first "UPID:" token, when well formed.
std::optional<std::string> find_upid(std::string_view output);

std::string_view action_name(models::PvePowerAction action);

}  // namespace pve_management
