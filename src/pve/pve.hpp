#pragma once
// Proxmox VE hosts over SSH: the target built from an integration's settings, the stored origin of
// an imported guest, and the guests' statistics read with one "pvesh" inventory per integration,
// cached for a few seconds so that many polled guests cost the host one command.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/hypervisor.hpp"
#include "models/metrics.hpp"
#include "models/server.hpp"
#include "ssh/target.hpp"
#include "store/store.hpp"
#include "util/result.hpp"
#include "util/runtime.hpp"

namespace pve {

inline constexpr std::string_view kInventoryCommand =
    "pvesh get /cluster/resources --output-format json 2>/dev/null";
inline constexpr std::string_view kGuestInventoryCommand =
    "pvesh get /cluster/resources --type vm --output-format json 2>/dev/null";
// Output above this size is not parsed: it reads as a reply that is not the expected JSON.
inline constexpr std::size_t kMaxPveshOutput = 16u << 20;
// Bound of the host calls that have one.
inline constexpr std::chrono::seconds kHostCallLimit{45};

// The SSH target of a Proxmox VE integration. A password login reads the vault entry under the
// integration id unless `password_override` is given. Blocking (vault, key file).
util::Result<ssh::SshTarget> pve_target(const std::map<std::string, std::string>& config,
                                        const std::string& integration_id,
                                        const std::optional<std::string>& password_override);

// The key file a key-login integration names, with "~/" resolved; none for a password login or a
// record without a key path. The file itself is not read.
util::Result<std::optional<std::string>> pve_key_file(const std::map<std::string, std::string>& config);
// The key file of an integration when it names one that is not on this machine (a backup carries
// only the path, not the file); none otherwise. Blocking (a file-system check).
std::optional<std::string> missing_pve_key_file(const std::map<std::string, std::string>& config);

// (integration id, VMID) recorded on an imported server.
util::Result<std::pair<std::string, std::uint32_t>> pve_source(const models::Server& server);

// "Some(N)" or "None", as the inventory and discovery messages show an optional exit status.
std::string exit_text(std::optional<std::uint32_t> status);

// One guest row of the host's inventory.
struct PveVmStat {
  std::string type;  // "qemu" or "lxc"
  std::uint32_t vmid = 0;
  std::string name;
  std::string node;
  std::string status;
  double cpu = 0;
  std::uint32_t maxcpu = 0;
  std::uint64_t mem = 0, maxmem = 0, disk = 0, maxdisk = 0, uptime = 0;
  bool operator==(const PveVmStat&) const = default;
};

// A row member when it is a non-negative JSON integer; a row member when it is a text, else fallback.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& row, const char* key);
std::string json_text(const nlohmann::json& row, const char* key, std::string fallback);

// Never fails: text that is not a JSON array gives no rows.
std::vector<PveVmStat> parse_cluster_resources(std::string_view text);
models::Metrics stat_to_metrics(const std::string& server_id, const PveVmStat& row, std::string timestamp);
models::PveVmInfo stat_to_info(const std::string& server_id, const PveVmStat& row);

using StatsResult = util::Result<std::vector<PveVmStat>>;

// One uncached inventory read through a ready target (no bound of its own).
util::Task<StatsResult> fetch_cluster_stats_with_target(const ssh::SshTarget& target);

// Where the statistics find the integrations: the store and its lock.
struct StoreAccess {
  util::AsyncMutex& lock;
  std::shared_ptr<Store>& store;
};

// The integration lookup, target and inventory read (no bound of its own).
util::Task<StatsResult> fetch_cluster_stats(StoreAccess store, std::string integration_id);

// The per-integration statistics cache. Reads of one integration run one at a time; a result,
// failure or not, answers every read for `fresh_for`.
class StatsCache {
 public:
  using Clock = std::chrono::steady_clock;
  struct Settings {
    Clock::duration fresh_for = std::chrono::seconds(10);
    Clock::duration fetch_limit = kHostCallLimit;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };
  StatsCache() : StatsCache(Settings{}) {}
  explicit StatsCache(Settings s) : settings_(std::move(s)) {}

  // The integration's rows, from the cache while fresh.
  util::Task<StatsResult> cluster_stats(StoreAccess store, std::string integration_id);
  // Forgets the integration's entry; the next read fetches afresh.
  util::Task<void> invalidate(std::string integration_id);

 private:
  struct Entry {
    util::AsyncMutex lock;
    std::optional<Clock::time_point> fetched_at;
    StatsResult result = std::vector<PveVmStat>{};
  };
  Settings settings_;
  util::AsyncMutex map_lock_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;
};

}  // namespace pve
