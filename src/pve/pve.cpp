/*
 * Turns an integration's settings into an SSH target, and the JSON a host prints into guest rows,
 * metrics and guest info. A cached read runs from StatsCache::cluster_stats through
 * fetch_cluster_stats, which copies the settings under the store lock and builds the target, to
 * fetch_cluster_stats_with_target, which runs the command and parses the reply. The row converters
 * work on their arguments alone and hold no state. The cache uses one lock for its map and another
 * in each entry, so a slow host holds up only reads of its own integration.
 */
#include "pve/pve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "models/integration.hpp"
#include "ssh/exec.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"
#include "vault/vault.hpp"

namespace pve {

namespace {

// HOME wins over USERPROFILE; a value that is not valid UTF-8 counts as unset and the next
// variable is tried.
std::optional<std::string> home_folder() {
  for (const char* var : {"HOME", "USERPROFILE"}) {
    const char* v = std::getenv(var);
    if (v && util::is_valid_utf8(v)) return std::string(v);
  }
  return std::nullopt;
}

// Scales, rounds and scales back: 0.25 becomes 2.5, then 3, then 0.3. Halves round away from zero.
double round1(double x) {
  return std::round(x * 10.0) / 10.0;
}

}  // namespace

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // The JSON parser stores non-negative integers as unsigned, so this branch serves values held as
  // signed ones. -1, 4.0 and the text "4" all end as nullopt.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// A member that is null or a number gives the fallback just like a missing one, but an empty text
// that is present is returned as it is.
std::string json_text(const nlohmann::json& row, const char* key, std::string fallback) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : fallback;
}

util::Result<std::optional<std::string>> pve_key_file(const std::map<std::string, std::string>& config) {
  if (models::pve_uses_password(config)) return std::optional<std::string>();
  auto key = config.find("keyPath");
  if (key == config.end()) return std::optional<std::string>();
  std::string path = key->second;
  // Only a leading "~/" is expanded: with home "/home/u", "~/.ssh/id" becomes "/home/u/.ssh/id",
  // while "~other/id" passes through unchanged.
  if (path.starts_with("~/")) {
    auto home = home_folder();
    if (!home) return util::fail("HOME not set");
    path = *home + "/" + path.substr(2);
  }
  return std::optional<std::string>(std::move(path));
}

std::optional<std::string> missing_pve_key_file(const std::map<std::string, std::string>& config) {
  auto key = pve_key_file(config);
  // An unresolved home folder is not reported as a missing file; pve_target returns that error
  // when the key is needed.
  if (!key || !*key) return std::nullopt;
  std::error_code ec;
  // Only a file that is certainly not there: an unreadable folder says nothing about it.
  if (std::filesystem::exists(**key, ec) || ec) return std::nullopt;
  return **key;
}

util::Result<ssh::SshTarget> pve_target(const std::map<std::string, std::string>& config,
                                        const std::string& integration_id,
                                        const std::optional<std::string>& password_override) {
  auto host = config.find("host");
  if (host == config.end()) return util::fail("PVE host not configured");
  ssh::SshTarget t;
  t.host = host->second;
  t.port = models::pve_ssh_port(config);
  t.user = models::pve_ssh_user(config);
  if (models::pve_uses_password(config)) {
    // An override wins even when it is empty, and the vault is then not read, so a password can be
    // tried before it is stored.
    if (password_override) {
      t.secret = *password_override;
    } else {
      auto stored = vault::get_secret(integration_id);
      if (!stored) return util::fail("PVE password not set — reconnect the integration");
      t.secret = std::move(*stored);
    }
    t.kind = "password";
    return t;
  }
  auto key = pve_key_file(config);
  if (!key) return util::fail(std::move(key).error());
  if (!*key) return util::fail("PVE SSH key path not configured");
  const std::string path = **key;
  // Binary mode keeps the key's line endings exactly as they are in the file.
  std::ifstream f(path, std::ios::binary);
  if (!f) return util::fail(fmt::format("read key {}: {}", path, std::strerror(errno)));
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) return util::fail(fmt::format("read key {}: {}", path, std::strerror(EIO)));
  std::string text = s.str();
  // The key is passed on as text, so a file in a binary format is refused here with a clear
  // message.
  if (!util::is_valid_utf8(text))
    return util::fail(fmt::format("read key {}: {}", path, "stream did not contain valid UTF-8"));
  t.kind = "ssh-key";
  t.secret = std::move(text);
  return t;
}

util::Result<std::pair<std::string, std::uint32_t>> pve_source(const models::Server& server) {
  if (!server.source_integration_id)
    return util::fail("not a PVE-managed server — no source integration recorded");
  if (!server.source_vmid) return util::fail("not a PVE-managed server — no source VMID recorded");
  return std::make_pair(*server.source_integration_id, *server.source_vmid);
}

std::string exit_text(std::optional<std::uint32_t> status) {
  return status ? fmt::format("Some({})", *status) : std::string("None");
}

// Bad rows are skipped one by one, so a single odd entry does not cost the rest of the inventory.
// Missing numbers become 0 and a missing status becomes "unknown".
std::vector<PveVmStat> parse_cluster_resources(std::string_view text) {
  std::vector<PveVmStat> out;
  if (text.size() > kMaxPveshOutput) return out;
  // The last argument turns parser exceptions off; a syntax error then shows up as a discarded
  // value.
  auto v = nlohmann::json::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_array()) return out;
  for (const auto& row : v) {
    if (!row.is_object()) continue;
    auto type = row.find("type");
    if (type == row.end() || !type->is_string() || (*type != "qemu" && *type != "lxc")) continue;
    // Templates are left out. Only the integer 1 marks one; true or "1" keeps the row.
    if (auto t = row.find("template");
        t != row.end() && t->is_number_integer() && t->get<std::int64_t>() == 1)
      continue;
    auto vmid = json_unsigned(row, "vmid");
    if (!vmid) continue;
    PveVmStat s;
    s.type = type->get<std::string>();
    s.vmid = static_cast<std::uint32_t>(*vmid);
    s.name = json_text(row, "name", "");
    s.node = json_text(row, "node", "");
    s.status = json_text(row, "status", "unknown");
    if (auto c = row.find("cpu"); c != row.end() && c->is_number()) s.cpu = c->get<double>();
    // Too large a count is capped before the cast: 5000000000 becomes 4294967295 instead of
    // wrapping to 705032704.
    s.maxcpu = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(json_unsigned(row, "maxcpu").value_or(0), UINT32_MAX));
    s.mem = json_unsigned(row, "mem").value_or(0);
    s.maxmem = json_unsigned(row, "maxmem").value_or(0);
    s.disk = json_unsigned(row, "disk").value_or(0);
    s.maxdisk = json_unsigned(row, "maxdisk").value_or(0);
    s.uptime = json_unsigned(row, "uptime").value_or(0);
    out.push_back(std::move(s));
  }
  return out;
}

models::Metrics stat_to_metrics(const std::string& server_id, const PveVmStat& row, std::string timestamp) {
  models::Metrics m;
  m.server_id = server_id;
  // The row's cpu is a fraction: 0.1234 becomes 12.34, then 12.3. The clamp keeps the result
  // within 0 to 100.
  m.cpu_pct = std::clamp(round1(row.cpu * 100.0), 0.0, 100.0);
  // A zero total means the figure is unknown, and testing for it avoids a division by zero. 3 GiB
  // of 4 GiB gives 75.0, and use above the total is capped at 100.
  m.mem_pct =
      row.maxmem == 0
          ? 0.0
          : std::min(round1(static_cast<double>(row.mem) / static_cast<double>(row.maxmem) * 100.0), 100.0);
  m.mem_used_gb = models::gib_one_decimal(row.mem);
  m.mem_total_gb = models::gib_one_decimal(row.maxmem);
  // Only a container row yields a disk entry; parse_overview likewise takes the used disk from
  // "lxc" rows alone.
  if (row.type == "lxc") {
    models::DiskUsage d;
    d.mount = "allocated";
    d.used_gb = models::gib_one_decimal(row.disk);
    d.total_gb = row.maxdisk == 0 ? 0.0 : models::gib_one_decimal(row.maxdisk);
    d.pct = row.maxdisk == 0
                ? 0.0
                : std::min(round1(static_cast<double>(row.disk) / static_cast<double>(row.maxdisk) * 100.0),
                           100.0);
    m.disks.push_back(std::move(d));
  }
  m.uptime_sec = row.uptime;
  // The parser writes 0 for a missing core count, so 0 leaves the field at its default instead of
  // claiming no cores.
  if (row.maxcpu != 0) m.cpu_cores = row.maxcpu;
  m.updated_at = std::move(timestamp);
  return m;
}

models::PveVmInfo stat_to_info(const std::string& server_id, const PveVmStat& row) {
  models::PveVmInfo i;
  i.server_id = server_id;
  i.node = row.node;
  i.vmid = row.vmid;
  // Callers see three states only; a status such as "paused" is folded into "unknown".
  i.status = row.status == "running" || row.status == "stopped" ? row.status : "unknown";
  i.max_cpu = row.maxcpu;
  i.max_mem_gb = models::gib_one_decimal(row.maxmem);
  i.max_disk_gb = models::gib_one_decimal(row.maxdisk);
  i.uptime_sec = row.uptime;
  return i;
}

util::Task<StatsResult> fetch_cluster_stats_with_target(const ssh::SshTarget& target) {
  auto r = co_await ssh::exec(target, util::in_c_locale(kGuestInventoryCommand));
  if (!r) co_return util::fail(r.error().message);
  // A missing exit status counts as a failure too, so output of a command that did not report its
  // end is not used.
  if (!r->exit_status || *r->exit_status != 0)
    co_return util::fail(fmt::format("pvesh cluster inventory failed (exit {})", exit_text(r->exit_status)));
  if (r->output.size() > kMaxPveshOutput)
    co_return util::fail("pvesh cluster inventory returned invalid JSON");
  // This parse only tells a broken reply from an empty one, because parse_cluster_resources
  // returns no rows for both. The text "[]" passes and gives a successful empty list.
  auto v = nlohmann::json::parse(r->output, nullptr, false);
  if (v.is_discarded() || !v.is_array())
    co_return util::fail("pvesh cluster inventory returned invalid JSON");
  co_return parse_cluster_resources(r->output);
}

util::Task<StatsResult> fetch_cluster_stats(StoreAccess store, std::string integration_id) {
  std::map<std::string, std::string> config;
  {
    // The settings are copied so that the store lock is free again before the vault, key file and
    // network steps, which can be slow.
    auto g = co_await store.lock.lock();
    const auto& list = store.store->integrations;
    auto it = std::find_if(list.begin(), list.end(), [&](const models::Integration& i) {
      return i.id == integration_id && i.kind == "pve";
    });
    if (it == list.end()) co_return util::fail("PVE integration not found — was it removed?");
    config = it->config;
  }
  // The lambda may capture by reference because this coroutine keeps its locals alive while it
  // waits for the result.
  BV_CO_TRY(target,
            co_await util::blocking([&] { return pve_target(config, integration_id, std::nullopt); }));
  co_return co_await fetch_cluster_stats_with_target(target);
}

util::Task<StatsResult> StatsCache::cluster_stats(StoreAccess store, std::string integration_id) {
  std::shared_ptr<Entry> entry;
  {
    // The map lock covers only finding or creating the entry. The shared pointer keeps that entry
    // alive if invalidate erases it during the fetch.
    auto g = co_await map_lock_.lock();
    auto& slot = entries_[integration_id];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  // Reads of the same integration queue here; those that waited normally find the result of the
  // first one and return it without a new command.
  auto held = co_await entry->lock.lock();
  const auto now = settings_.now();
  // The comparison is strict: with 10 seconds of freshness, a result from second 100 still answers
  // at 109 but not at 110.
  if (entry->fetched_at && now - *entry->fetched_at < settings_.fresh_for) co_return entry->result;
  // There are two layers of outcome: an empty outer value means the time limit passed, while a
  // failure inside is the fetch's own error. Both are cached, so a dead host is not tried again by
  // every waiting read.
  auto fetched =
      co_await util::with_timeout(fetch_cluster_stats(store, integration_id), settings_.fetch_limit);
  if (fetched) {
    entry->result = std::move(*fetched);
  } else {
    entry->result = util::fail(
        fmt::format("the PVE host did not answer within {}s — retrying on the next poll",
                    std::chrono::duration_cast<std::chrono::seconds>(settings_.fetch_limit).count()));
  }
  // The time is taken again after the fetch, so a command that ran for 40 seconds still gets its
  // full period of freshness.
  entry->fetched_at = settings_.now();
  co_return entry->result;
}

// A read already under way keeps the erased entry and answers its own callers from it. The next
// read creates a new entry and may therefore fetch alongside the old one.
util::Task<void> StatsCache::invalidate(std::string integration_id) {
  auto g = co_await map_lock_.lock();
  entries_.erase(integration_id);
}

}  // namespace pve
