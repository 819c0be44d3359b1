#pragma once
// Proxmox VE data exchanged with the front-end: tracked power-action tasks, the inventory overview
// of one integration, the sizing of an imported guest and the guests and containers found by
// discovery.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/records.hpp"

namespace models {

inline constexpr std::string_view kPveTaskIdPrefix = "pvetask";
// Tracked tasks listed in one overview.
inline constexpr std::size_t kOverviewTaskLimit = 50;

enum class PveTaskState { Accepted, Running, Succeeded, Failed, Unknown };
enum class PvePowerAction { Start, Shutdown, Reboot };

struct PveTask {
  std::string id;
  std::string server_id;
  std::string integration_id;
  std::string upid;  // empty until the host has accepted the request
  std::string node;
  std::uint32_t vmid = 0;
  PvePowerAction action = PvePowerAction::Start;
  PveTaskState state = PveTaskState::Unknown;
  std::optional<std::string> message;
  std::string updated_at;
  bool operator==(const PveTask&) const = default;
};

struct PveNodeSummary {
  std::string node;
  std::string status;
  std::optional<double> cpu;
  std::optional<std::uint64_t> memory_used;
  std::optional<std::uint64_t> memory_total;
  bool operator==(const PveNodeSummary&) const = default;
};

struct PveGuestSummary {
  std::optional<std::string> server_id;
  std::uint32_t vmid = 0;
  std::string node;
  std::string type;  // "qemu" or "lxc"
  std::string name;
  std::string status;
  std::optional<double> cpu;
  std::optional<std::uint32_t> cpu_cores;
  std::optional<std::uint64_t> memory_used;
  std::optional<std::uint64_t> memory_total;
  std::optional<std::uint64_t> disk_used;  // always none for "qemu" guests
  std::optional<std::uint64_t> disk_total;
  std::optional<std::uint64_t> uptime_seconds;
  bool operator==(const PveGuestSummary&) const = default;
};

struct PveStorageSummary {
  std::string node;
  std::string storage;
  std::string type;
  std::string content;
  std::string status;
  std::optional<std::uint64_t> used;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  bool operator==(const PveStorageSummary&) const = default;
};

struct PveOverview {
  std::string integration_id;
  std::string captured_at;
  std::vector<PveNodeSummary> nodes;
  std::vector<PveGuestSummary> guests;
  std::vector<PveStorageSummary> storage;
  std::vector<PveTask> tasks;
  bool operator==(const PveOverview&) const = default;
};

struct PveVmInfo {
  std::string server_id;
  std::string node;
  std::uint32_t vmid = 0;
  std::string status;
  std::uint32_t max_cpu = 0;
  double max_mem_gb = 0;
  double max_disk_gb = 0;
  std::uint64_t uptime_sec = 0;
  bool operator==(const PveVmInfo&) const = default;
};

struct DiscoveredVm {
  std::string id;
  std::string integration_id;
  std::string name;
  std::string os;
  std::optional<std::string> ip;
  std::string power_state;
  bool imported = false;
  std::optional<std::uint32_t> vmid;  // hypervisor guests only
  std::optional<std::string> node;    // hypervisor guests only
  bool operator==(const DiscoveredVm&) const = default;
};

// The status line written together with each task state. For "unknown" it depends on whether the
// host ever accepted the request (a non-empty UPID).
std::string_view task_state_message(PveTaskState state, bool has_upid);

// The state that a Proxmox task status reply gives: "running"; "stopped" with "exitstatus" "OK"
// (succeeded) or anything else (failed); any other status is unknown.
PveTaskState task_state_from_status(std::string_view status, std::optional<std::string_view> exitstatus);

// A task record made just before the power request is sent: fresh id, state unknown, empty UPID.
PveTask new_pve_task(std::string server_id, std::string integration_id, std::string node, std::uint32_t vmid,
                     PvePowerAction action);

// Sets the state, its message and the update time.
void set_task_state(PveTask& task, PveTaskState state);

// The confirmation phrase of a power action: the action name in upper case, a blank, the VMID.
std::string power_action_confirmation(PvePowerAction action, std::uint32_t vmid);

// Bytes as GiB rounded to one decimal, halves away from zero.
double gib_one_decimal(std::uint64_t bytes);

// The tasks an overview lists: newest "updatedAt" first (stable, byte order of the text), at most 50.
std::vector<PveTask> overview_tasks(std::vector<PveTask> tasks);

}  // namespace models

template <>
struct rec::Describe<models::PveTaskState> {
  using E = models::PveTaskState;
  static constexpr std::string_view name = "PveTaskState";
  static constexpr auto variants = rec::variants<E>({{E::Accepted, "accepted"},
                                                     {E::Running, "running"},
                                                     {E::Succeeded, "succeeded"},
                                                     {E::Failed, "failed"},
                                                     {E::Unknown, "unknown"}});
};

template <>
struct rec::Describe<models::PvePowerAction> {
  using E = models::PvePowerAction;
  static constexpr std::string_view name = "PvePowerAction";
  static constexpr auto variants =
      rec::variants<E>({{E::Start, "start"}, {E::Shutdown, "shutdown"}, {E::Reboot, "reboot"}});
};

template <>
struct rec::Describe<models::PveTask> {
  using T = models::PveTask;
  static constexpr std::string_view name = "PveTask";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("serverId", &T::server_id), rec::field("integrationId", &T::integration_id),
      rec::field("upid", &T::upid), rec::field("node", &T::node), rec::field("vmid", &T::vmid),
      rec::field("action", &T::action), rec::field("state", &T::state),
      rec::field("message", &T::message, rec::skip_none), rec::field("updatedAt", &T::updated_at));
};

template <>
struct rec::Describe<models::PveNodeSummary> {
  using T = models::PveNodeSummary;
  static constexpr std::string_view name = "PveNodeSummary";
  static constexpr auto fields =
      rec::fields(rec::field("node", &T::node), rec::field("status", &T::status), rec::field("cpu", &T::cpu),
                  rec::field("memoryUsed", &T::memory_used), rec::field("memoryTotal", &T::memory_total));
};

template <>
struct rec::Describe<models::PveGuestSummary> {
  using T = models::PveGuestSummary;
  static constexpr std::string_view name = "PveGuestSummary";
  static constexpr auto fields = rec::fields(
      rec::field("serverId", &T::server_id), rec::field("vmid", &T::vmid), rec::field("node", &T::node),
      rec::field("type", &T::type), rec::field("name", &T::name), rec::field("status", &T::status),
      rec::field("cpu", &T::cpu), rec::field("cpuCores", &T::cpu_cores), rec::field("memoryUsed", &T::memory_used),
      rec::field("memoryTotal", &T::memory_total), rec::field("diskUsed", &T::disk_used),
      rec::field("diskTotal", &T::disk_total), rec::field("uptimeSeconds", &T::uptime_seconds));
};

template <>
struct rec::Describe<models::PveStorageSummary> {
  using T = models::PveStorageSummary;
  static constexpr std::string_view name = "PveStorageSummary";
  static constexpr auto fields =
      rec::fields(rec::field("node", &T::node), rec::field("storage", &T::storage), rec::field("type", &T::type),
                  rec::field("content", &T::content), rec::field("status", &T::status), rec::field("used", &T::used),
                  rec::field("total", &T::total), rec::field("available", &T::available));
};

template <>
struct rec::Describe<models::PveOverview> {
  using T = models::PveOverview;
  static constexpr std::string_view name = "PveOverview";
  static constexpr auto fields =
      rec::fields(rec::field("integrationId", &T::integration_id), rec::field("capturedAt", &T::captured_at),
                  rec::field("nodes", &T::nodes), rec::field("guests", &T::guests),
                  rec::field("storage", &T::storage), rec::field("tasks", &T::tasks));
};

template <>
struct rec::Describe<models::PveVmInfo> {
  using T = models::PveVmInfo;
  static constexpr std::string_view name = "PveVmInfo";
  static constexpr auto fields =
      rec::fields(rec::field("serverId", &T::server_id), rec::field("node", &T::node), rec::field("vmid", &T::vmid),
                  rec::field("status", &T::status), rec::field("maxCpu", &T::max_cpu),
                  rec::field("maxMemGb", &T::max_mem_gb), rec::field("maxDiskGb", &T::max_disk_gb),
                  rec::field("uptimeSec", &T::uptime_sec));
};

template <>
struct rec::Describe<models::DiscoveredVm> {
  using T = models::DiscoveredVm;
  static constexpr std::string_view name = "DiscoveredVm";
  static constexpr auto fields = rec::fields(
      rec::field("id", &T::id), rec::field("integrationId", &T::integration_id), rec::field("name", &T::name),
      rec::field("os", &T::os), rec::field("ip", &T::ip), rec::field("powerState", &T::power_state),
      rec::field("imported", &T::imported), rec::field("vmid", &T::vmid, rec::defaulted, rec::skip_none),
      rec::field("node", &T::node, rec::defaulted, rec::skip_none));
};
