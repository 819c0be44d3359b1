#pragma once
// The Proxmox VE work the application asks for, over the Services it lends: guest details,
// discovery and import, the overview, power actions with their tracked tasks, the hypervisor
// branch of the metrics poll and the one-time repair of stale imports. The commands of
// lib/pve_commands.cpp are its wrappers; they check the caller's rights first.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/hypervisor.hpp"
#include "models/integration.hpp"
#include "models/server.hpp"
#include "platform/docker_cli.hpp"
#include "pve/pve.hpp"
#include "pve_management/tasks.hpp"
#include "store/store.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace pve_management {

// (integration id, guest id) of tracked tasks not yet finished.
using BusyGuests = std::set<std::pair<std::string, std::uint32_t>>;
// Per-key operation locks, created on first use and kept.
using OperationLocks = std::map<std::string, std::shared_ptr<util::AsyncMutex>>;
// Discovered guests and containers by id, with the integration's settings at discovery.
using DiscoveryCache =
    std::map<std::string, std::pair<models::DiscoveredVm, std::map<std::string, std::string>>>;

// One event-log entry: category, severity, title, body and its fields.
using LogFn =
    std::function<void(std::string category, std::string severity, std::string title, std::string body,
                       std::optional<std::map<std::string, nlohmann::json>> meta)>;

// What the operations reach of the running application.
struct Services {
  util::AsyncMutex& store_lock;
  std::shared_ptr<Store>& store;  // read and changed only under store_lock
  util::Guarded<TrackedTasks>& tracked_tasks;
  const std::filesystem::path& task_file_path;
  // Set at start when the task file could not be read: every hypervisor action refuses with it.
  const std::optional<std::string>& task_file_block_reason;
  util::AsyncMutex& task_file_write_lock;  // held while "pve-tasks.json" is rewritten
  util::Guarded<BusyGuests>& busy_guests;
  util::Guarded<OperationLocks>& operation_locks;
  util::Guarded<DiscoveryCache>& discovery_cache;
  pve::StatsCache& stats;
  const platform::DockerSettings& docker;
  LogFn log;
  // The mail integration's connection check (mail::verify_integration), run before its settings
  // are stored.
  std::function<util::Task<util::Result<void>>(models::ConnectRequest)> verify_mail;
};

// The connection check of a Proxmox VE integration's settings: an SSH test command, then the
// inventory, each under the host-call bound. `secret` is the password given with the settings.
util::Task<util::Result<void>> verify_connection(std::map<std::string, std::string> config,
                                                 std::string integration_id,
                                                 std::optional<std::string> secret);

// The lock registered under `key` (an integration id), created untaken on first use and kept.
// The caller takes it and holds it for one operation; it is not re-entrant.
util::Task<std::shared_ptr<util::AsyncMutex>> operation_lock(util::Guarded<OperationLocks>& locks,
                                                             const std::string& key);

// Writes the whole tracked-task table to "pve-tasks.json", one write at a time.
util::Task<util::Result<void>> persist_task_records(Services& s);

// Asks the host for one tracked task's status and stores the outcome (see the message table of
// the task file's readers). Only the administrator who started the task (`user_id`) may refresh it.
util::Task<util::Result<models::PveTask>> refresh_task_status(Services& s, std::string user_id,
                                                              std::string server_id, std::string task_id);

// "run_pve_power_action" for the administrator `admin_id`.
util::Task<util::Result<models::PveTask>> run_power_action(Services& s, std::string admin_id,
                                                           std::string server_id,
                                                           models::PvePowerAction action,
                                                           std::string confirmation);

// "get_pve_overview" for the administrator `admin_id`: the host's lists and that administrator's
// tasks, the running ones refreshed first within a short budget. The reading is logged unless it is
// a refresh of a view already open.
util::Task<util::Result<models::PveOverview>> overview(Services& s, std::string admin_id,
                                                       std::string integration_id, bool is_refresh = false);

// "get_pve_vm_info": the guest's row of its integration's cached inventory.
util::Task<util::Result<models::PveVmInfo>> vm_info(Services& s, std::string server_id);

// The guests of one `pvesh get /cluster/resources --type vm` answer, templates and other kinds
// left out; an answer that is too long or not a list gives none.
std::vector<models::DiscoveredVm> parse_pve_vms(std::string_view text, const std::string& integration_id);

// "list_discovered_vms": the guests of a Proxmox VE integration or the containers of a docker one,
// remembered for a later import.
util::Task<util::Result<std::vector<models::DiscoveredVm>>> list_discovered_vms(Services& s,
                                                                                std::string integration_id);

// "import_vm": a discovered guest or container as a new server.
util::Task<util::Result<models::Server>> import_vm(Services& s, std::string vm_id);

// The hypervisor branch of "poll_metrics" for an imported guest: its row of the cached inventory as
// metrics, and the server's status from the guest's power state.
util::Task<util::Result<nlohmann::json>> poll_metrics(Services& s, models::Server server);

// One pass that relinks imported guests without a recorded VMID to the guests of the one Proxmox
// VE integration, by name.
util::Task<void> run_stale_import_repair(Services& s);

}  // namespace pve_management
